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

// The inbound texts of one window, handled in the order they came. A message
// with many updates is applied a slice at a time, the event loop running in
// between so the window keeps answering; texts that arrive meanwhile wait
// behind it.
class WsInbound : public QObject {
    Q_OBJECT

public:
    // Real messages nest four or five levels; deeper texts are refused before
    // the recursive parts (the parsed tree, its printing) see them.
    static constexpr int MAX_NESTING_DEPTH = 64;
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
    // True while a message is being applied or texts wait.
    bool busy() const { return _applying || !_waiting.empty(); }

private:
    struct Applying;
    void _run();
    void _start(const QString& text);
    // Applies updates until the slice is used up; true when the message is done.
    bool _apply_slice(Applying& a, const QElapsedTimer& slice, int& steps);
    void _finish(Applying& a);

    EmulatorWindow* _window;  // the parent
    std::unique_ptr<Applying> _applying;
    std::deque<QString> _waiting;
    qsizetype _waiting_chars = 0;
    bool _running = false;
    bool _resume_posted = false;
};

namespace emulator_ws {
// The window's inbound queue, made on first use.
WsInbound* inbound_for(EmulatorWindow* window);
}  // namespace emulator_ws
