// Inbound "updates" from the controller routed to the elements on screen
// that take their value from it, and the window's WebSocket link set-up.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QUrl>
#include <deque>
#include <memory>

#include "emulator/emulator_data.h"
#include "emulator/emulator_ws_link.h"
#include "emulator/emulator_ws_parse.h"

class EmulatorWindow;

namespace emulator_ws {

using emulator_data::json;

// "ws://" + "websocket_ip" ("127.0.0.1" when missing) + ":" + the project's port.
QUrl ws_url_for_project(const json& project_data);

// Text of an inbound member value: text as is, whole numbers as digits, other
// numbers as the shortest float text (whole values keep ".0"), true/false as
// "True"/"False", null as "None", arrays and objects as one-line JSON. None
// for a number that is not finite.
std::optional<QString> member_value_text(const json& value);

// The value of an inbound update's member `first`, else of `second`; null
// when it has neither.
const json* member_or(const json& update, const char* first, const char* second);

// The LinkID of one inbound update ("link_id" when present, else "LinkID"),
// trimmed; empty when it reaches no element (missing, null, false, empty
// text, the number zero).
QString update_link_id(const json& update);

// Parses, logs and applies one inbound text, after the texts that came
// before it. Bad input is logged with one "[WS ERROR]" line and skipped; good
// updates of the same message still apply.
void on_ws_message(EmulatorWindow& window, const QString& text);

// Gives the window a WebSocket link to its project's controller: connecting
// asks for the start states, messages are routed to the window.
EmulatorWsLink* attach_ws_link(EmulatorWindow* window, int reconnect_delay_ms = EmulatorWsLink::RECONNECT_DELAY_MS);
// The same with an explicit address (tests).
EmulatorWsLink* attach_ws_link(EmulatorWindow* window, const QUrl& url, int reconnect_delay_ms);

}  // namespace emulator_ws

// The inbound texts of one window, handled in the order they came. A big
// text is read on the parse thread while the event loop goes on; a message
// with many updates is applied a slice at a time, the event loop running in
// between so the window keeps answering; texts that arrive meanwhile wait
// behind it.
class WsInbound : public QObject {
    Q_OBJECT

public:
    static constexpr int MAX_NESTING_DEPTH = emulator_ws::MAX_NESTING_DEPTH;
    // Texts up to this size are read at once (a millisecond or two); bigger
    // ones on the parse thread.
    static constexpr qsizetype READ_HERE_CHARS = 64 * 1024;
    // One slice: at least MIN_SLICE_STEPS updates or element runs, then on
    // until SLICE_MS have passed.
    static constexpr int SLICE_MS = 10;
    static constexpr int MIN_SLICE_STEPS = 16;
    // While a big message is applied, the canvas is repainted this often.
    static constexpr int REPAINT_MS = 100;
    // Text waiting behind the message being applied; a text beyond it is refused.
    static constexpr qsizetype MAX_WAITING_CHARS = 32 * 1024 * 1024;

    explicit WsInbound(EmulatorWindow* window);
    ~WsInbound() override;

    void receive(const QString& text);
    // The window closes: nothing more is read or applied.
    void halt();
    // True while a message is being read or applied or texts wait.
    bool busy() const { return _applying || _reading || _read || !_waiting.empty(); }

private:
    struct Applying;
    void _run();
    void _on_text_read(WsParseThread::Result result);
    void _start(emulator_ws::InboundText&& read, bool read_there);
    // Applies updates until the slice is used up, or shows the canvas when
    // that is due (a turn of its own); true when the message is done.
    bool _apply_slice(Applying& a, const QElapsedTimer& slice, int& steps);
    void _finish(Applying& a);
    void _drop(std::unique_ptr<Applying> a);
    void _drop_all();

    EmulatorWindow* _window;  // the parent
    std::unique_ptr<Applying> _applying;
    std::deque<QString> _waiting;
    qsizetype _waiting_chars = 0;
    bool _reading = false;
    WsParseThread::Result _read;  // read on the parse thread, its turn not yet come
    bool _running = false;
    bool _resume_posted = false;
    WsParseThread _parser;
};

namespace emulator_ws {
// The window's inbound queue, made on first use.
WsInbound* inbound_for(EmulatorWindow* window);
// Stops the window's inbound queue, if it has one.
void halt_inbound(EmulatorWindow* window);
}  // namespace emulator_ws
