// WebSocket client of the emulator: connect, the fixed-delay reconnect and
// the "[WS]" lines of the connection's course.
#include "emulator/emulator_ws_link.h"

#include <QMetaEnum>
#include <QTimer>
#include <QWebSocket>

using emulator_link::_ws_log;

EmulatorWsLink::EmulatorWsLink(const QUrl& url, QObject* parent, int reconnect_delay_ms)
    : EmulatorLink(parent), _ws_qurl(url), _reconnect_delay_ms(std::max(0, reconnect_delay_ms)) {
    _ws_reconnect_timer = new QTimer(this);
    _ws_reconnect_timer->setSingleShot(true);
    // A coarse timer may fire up to 5% early; the retry must never come sooner.
    _ws_reconnect_timer->setTimerType(Qt::PreciseTimer);
    connect(_ws_reconnect_timer, &QTimer::timeout, this, &EmulatorWsLink::_ws_try_reconnect);
    ws = new QWebSocket;
    ws->setMaxAllowedIncomingFrameSize(quint64(MAX_INBOUND_BYTES));
    ws->setMaxAllowedIncomingMessageSize(quint64(MAX_INBOUND_BYTES));
    connect(ws, &QWebSocket::connected, this, &EmulatorWsLink::on_ws_connected);
    connect(ws, &QWebSocket::disconnected, this, &EmulatorWsLink::on_ws_disconnected);
    // Qt 6.4 names the signal error(); later versions errorOccurred().
    connect(ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, &EmulatorWsLink::on_ws_error_occurred);
    connect(ws, &QWebSocket::textMessageReceived, this, &EmulatorWsLink::on_ws_message);
    _ws_log(QStringLiteral("[WS] client: opening %1 \u2026").arg(_ws_qurl.toString()));
    ws->open(_ws_qurl);
}

EmulatorWsLink::~EmulatorWsLink() {
    _ws_shutting_down = true;
    ws->disconnect(this);
    ws->abort();
    delete ws;
}

bool EmulatorWsLink::is_valid() const { return ws && ws->isValid(); }

bool EmulatorWsLink::send_text_message(const QString& text) {
    if (!is_valid())
        return false;
    ws->sendTextMessage(text);
    return true;
}

bool EmulatorWsLink::reconnect_pending() const { return _ws_reconnect_timer->isActive(); }

void EmulatorWsLink::shut_down() {
    _ws_shutting_down = true;
    _ws_reconnect_timer->stop();
    ws->abort();
}

void EmulatorWsLink::on_ws_connected() {
    _ws_reconnect_timer->stop();
    _ws_log(QStringLiteral("[WS] client: connected to %1").arg(_ws_qurl.toString()));
    emit link_connected();
}

void EmulatorWsLink::on_ws_disconnected() {
    _ws_log(QStringLiteral("[WS] client: disconnected"));
    if (ws->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
        _ws_log(QStringLiteral("[WS ERROR] inbound frame over %1 MiB refused: %2")
                    .arg(MAX_INBOUND_BYTES / (1024 * 1024))
                    .arg(ws->closeReason()));
    if (_ws_shutting_down)
        return;
    if (_ws_skip_disconnect_schedule) {
        _ws_skip_disconnect_schedule = false;
        return;
    }
    _schedule_ws_reconnect(QStringLiteral("disconnected"));
}

void EmulatorWsLink::on_ws_error_occurred(QAbstractSocket::SocketError error) {
    const char* name = QMetaEnum::fromType<QAbstractSocket::SocketError>().valueToKey(int(error));
    const QString label = name ? QString::fromLatin1(name) : ws->errorString();
    _ws_log(QStringLiteral("[WS] client: error %1 \u2014 %2").arg(label, ws->errorString()));
    if (!_ws_shutting_down)
        _schedule_ws_reconnect(QStringLiteral("socket error"));
}

void EmulatorWsLink::on_ws_message(const QString& text) {
    if (!_ws_shutting_down)
        emit message_received(text);
}

void EmulatorWsLink::_schedule_ws_reconnect(const QString& reason) {
    if (_ws_shutting_down || ws->state() == QAbstractSocket::ConnectedState)
        return;
    _ws_log(QStringLiteral("[WS] will retry connection in %1s (%2)").arg(double(_reconnect_delay_ms) / 1000.0).arg(reason));
    _ws_reconnect_timer->stop();
    _ws_reconnect_timer->start(_reconnect_delay_ms);
}

void EmulatorWsLink::_ws_try_reconnect() {
    if (_ws_shutting_down || !ws || ws->state() == QAbstractSocket::ConnectedState)
        return;
    if (ws->state() != QAbstractSocket::UnconnectedState) {
        // The abort's own "disconnected" (emitted inside abort) schedules
        // nothing; the flag is cleared after it so that an abort that emits
        // nothing cannot swallow a later real disconnection.
        _ws_skip_disconnect_schedule = true;
        ws->abort();
        _ws_skip_disconnect_schedule = false;
    }
    _ws_log(QStringLiteral("[WS] client: reconnect attempt \u2026"));
    ws->open(_ws_qurl);
}
