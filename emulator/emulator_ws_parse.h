// Inbound controller texts read into messages: the nesting check, the parse
// and the text of the first log lines, on the user-interface thread for a
// small text and on the window's parse thread for a big one, so that the
// window keeps answering while a big text is read.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <vector>

#include "emulator/emulator_data.h"

namespace emulator_ws {

// Real messages nest four or five levels; deeper texts are refused before
// the recursive parts (the parsed tree, its printing) see them.
constexpr int MAX_NESTING_DEPTH = 64;

// One inbound text as read: the lines to log when its turn comes, and the
// message when it parsed.
struct InboundText {
    std::vector<QString> log;
    bool parsed = false;
    emulator_data::json message;
};

// Reads one inbound text. Once `cancel` is set the parse stops early and the
// result is to be thrown away.
InboundText read_inbound_text(const QString& text, const std::atomic<bool>* cancel = nullptr);

}  // namespace emulator_ws

// Lives on a parse thread: reads the texts it is given, one after another,
// and hands each result back as a queued signal; frees what it is given.
class WsParseWorker : public QObject {
    Q_OBJECT

public:
    using Result = std::shared_ptr<emulator_ws::InboundText>;
    using Message = std::shared_ptr<emulator_data::json>;

    // Stops the text being read; later texts are dropped unread.
    void cancel() { _cancel = true; }

public slots:
    void read(const QString& text);
    void free(WsParseWorker::Message message) { message.reset(); }

signals:
    void text_read(WsParseWorker::Result result);

private:
    std::atomic<bool> _cancel{false};
};

// The parse thread of one window, started on first use; requests reach it,
// and results come back, as queued signals. Stopping cancels the text being
// read and, when asked, waits until the thread has ended.
class WsParseThread : public QObject {
    Q_OBJECT

public:
    WsParseThread() = default;
    ~WsParseThread() override { stop(true); }

    // Starts reading the text there; false once stopped.
    bool read(const QString& text);
    // Frees a message there: a tree of many thousand values takes too long
    // to free between two turns of the event loop. At once when stopped.
    void free_there(emulator_data::json&& message);
    void stop(bool wait);

signals:
    void text_read(WsParseWorker::Result result);
    // To the worker.
    void read_requested(const QString& text);
    void free_requested(WsParseWorker::Message message);

private:
    bool _start();

    class QThread* _thread = nullptr;
    WsParseWorker* _worker = nullptr;  // lives on _thread
    bool _stopped = false;
};
