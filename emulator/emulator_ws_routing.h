// Inbound "updates" from the controller routed to the elements on screen
// that take their value from it, and the window's WebSocket link set-up.
#pragma once

#include <QString>
#include <QUrl>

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

// Parses, logs and applies one inbound text. Bad input is logged with one
// "[WS ERROR]" line and skipped; good updates of the same message still apply.
void on_ws_message(EmulatorWindow& window, const QString& text);

// Gives the window a WebSocket link to its project's controller: connecting
// asks for the start states, messages are routed to the window.
EmulatorWsLink* attach_ws_link(EmulatorWindow* window, int reconnect_delay_ms = EmulatorWsLink::RECONNECT_DELAY_MS);
// The same with an explicit address (tests).
EmulatorWsLink* attach_ws_link(EmulatorWindow* window, const QUrl& url, int reconnect_delay_ms);

}  // namespace emulator_ws
