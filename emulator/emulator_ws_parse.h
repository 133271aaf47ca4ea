// Inbound controller texts read into messages: the nesting check, the parse
// and the text of the first log lines, on the user-interface thread for a
// small text and on the window's parse thread for a big one, so that the
// window keeps answering while a big text is read.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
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

// What passes between the window's thread and the parse thread besides
// texts: results and messages to free, handed over under a lock (the
// toolkit's queued signals only say that there is something).
struct WsParseMailbox {
    std::mutex mutex;
    std::deque<std::shared_ptr<emulator_ws::InboundText>> results;
    std::vector<emulator_data::json> to_free;
};

// Lives on a parse thread: reads the texts it is given, one after another,
// and posts each result; frees what it is given.
class WsParseWorker : public QObject {
    Q_OBJECT

public:
    explicit WsParseWorker(std::shared_ptr<WsParseMailbox> mailbox) : _mailbox(std::move(mailbox)) {}
    // As the thread ends: what was left to free or to take is freed here too.
    ~WsParseWorker() override;
    // Stops the text being read; later texts are dropped unread.
    void cancel() { _cancel = true; }

public slots:
    void read(const QString& text);
    void free_posted();

signals:
    void result_posted();

private:
    std::shared_ptr<WsParseMailbox> _mailbox;
    std::atomic<bool> _cancel{false};
};

// The parse thread of one window, started on first use. Stopping cancels
// the text being read and, when asked, waits until the thread has ended.
class WsParseThread : public QObject {
    Q_OBJECT

public:
    using Result = std::shared_ptr<emulator_ws::InboundText>;

    WsParseThread() = default;
    ~WsParseThread() override { stop(true); }

    // Starts reading the text there; false once stopped.
    bool read(const QString& text);
    // Frees a message there: a tree of many thousand values takes too long
    // to free between two turns of the event loop. At once when stopped.
    void free_there(emulator_data::json&& message);
    void stop(bool wait);

signals:
    // On this object's thread, in the order the texts were given.
    void text_read(WsParseThread::Result result);
    // To the worker.
    void read_requested(const QString& text);
    void free_requested();

private:
    bool _start();
    void _take_result();

    std::shared_ptr<WsParseMailbox> _mailbox = std::make_shared<WsParseMailbox>();
    class QThread* _thread = nullptr;
    WsParseWorker* _worker = nullptr;  // lives on _thread
    bool _stopped = false;
};
