// WebSocket client of the emulator: the socket on its own thread, connect,
// the fixed-delay reconnect and the "[WS]" lines of the connection's course.
#include "emulator/emulator_ws_link.h"

#include <QMetaEnum>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

using emulator_link::_ws_log;

// The socket's side of the link, living on the link's thread: it does what
// the link asks and reports what the socket does, as queued signals.
class WsSocketSide : public QObject {
    Q_OBJECT

public:
    ~WsSocketSide() override {
        if (!_socket)
            return;
        _socket->disconnect(this);
        _socket->abort();
        delete _socket;
    }

    void make_socket() {
        _socket = new QWebSocket;
        _socket->setMaxAllowedIncomingFrameSize(quint64(EmulatorWsLink::MAX_INBOUND_BYTES));
        _socket->setMaxAllowedIncomingMessageSize(quint64(EmulatorWsLink::MAX_INBOUND_BYTES));
        connect(_socket, &QWebSocket::stateChanged, this, [this](QAbstractSocket::SocketState s) { emit state_changed(int(s)); });
        // Each report carries the socket's state at that moment, so the link
        // judges by the state that went with it.
        connect(_socket, &QWebSocket::connected, this, [this] { emit connected(int(_socket->state())); });
        connect(_socket, &QWebSocket::disconnected, this, [this] {
            emit disconnected(int(_socket->state()), int(_socket->closeCode()), _socket->closeReason(),
                              _ws_skip_disconnect_schedule);
        });
        // Qt 6.4 names the signal error(); later versions errorOccurred().
        connect(_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                [this](QAbstractSocket::SocketError error) {
                    const char* name = QMetaEnum::fromType<QAbstractSocket::SocketError>().valueToKey(int(error));
                    emit error_occurred(int(_socket->state()), name ? QString::fromLatin1(name) : _socket->errorString(),
                                        _socket->errorString());
                });
        connect(_socket, &QWebSocket::textMessageReceived, this, &WsSocketSide::text_received);
    }
    void open(const QUrl& url) { _socket->open(url); }
    // A retry: nothing while connected; a socket in any other state but
    // unconnected is aborted first, and the disconnection that abort reports
    // is marked as the link's own.
    void reopen(const QUrl& url) {
        if (_socket->state() == QAbstractSocket::ConnectedState)
            return;
        if (_socket->state() != QAbstractSocket::UnconnectedState) {
            // Cleared after the abort, so that an abort that emits nothing
            // cannot swallow a later real disconnection.
            _ws_skip_disconnect_schedule = true;
            _socket->abort();
            _ws_skip_disconnect_schedule = false;
        }
        emit reopening();
        _socket->open(url);
    }
    void send(const QString& text) {
        if (_socket->isValid())
            _socket->sendTextMessage(text);
    }
    void abort() { _socket->abort(); }

signals:
    // Only types the toolkit itself copies cross the thread (a state as its number).
    void state_changed(int state);
    void connected(int state);
    void disconnected(int state, int close_code, const QString& close_reason, bool own_abort);
    void error_occurred(int state, const QString& label, const QString& detail);
    void text_received(const QString& text);
    void reopening();

private:
    QWebSocket* _socket = nullptr;
    bool _ws_skip_disconnect_schedule = false;
};

EmulatorWsLink::EmulatorWsLink(const QUrl& url, QObject* parent, int reconnect_delay_ms)
    : EmulatorLink(parent), _ws_qurl(url), _reconnect_delay_ms(std::max(0, reconnect_delay_ms)) {
    _ws_reconnect_timer = new QTimer(this);
    _ws_reconnect_timer->setSingleShot(true);
    // A coarse timer may fire up to 5% early; the retry must never come sooner.
    _ws_reconnect_timer->setTimerType(Qt::PreciseTimer);
    connect(_ws_reconnect_timer, &QTimer::timeout, this, &EmulatorWsLink::_ws_try_reconnect);
    _ws_thread = new QThread;
    _ws_thread->setObjectName(QStringLiteral("ws-link"));
    ws = new WsSocketSide;
    ws->moveToThread(_ws_thread);
    // Deleted on its own thread as the thread ends, the socket with it.
    connect(_ws_thread, &QThread::finished, ws, &QObject::deleteLater);
    connect(ws, &WsSocketSide::state_changed, this, [this](int s) { _ws_state = QAbstractSocket::SocketState(s); });
    connect(ws, &WsSocketSide::connected, this, [this](int s) {
        _ws_state = QAbstractSocket::SocketState(s);
        on_ws_connected();
    });
    connect(ws, &WsSocketSide::disconnected, this,
            [this](int s, int close_code, const QString& close_reason, bool own_abort) {
                _ws_state = QAbstractSocket::SocketState(s);
                on_ws_disconnected(close_code, close_reason, own_abort);
            });
    connect(ws, &WsSocketSide::error_occurred, this,
            [this](int s, const QString& label, const QString& detail) {
                _ws_state = QAbstractSocket::SocketState(s);
                on_ws_error_occurred(label, detail);
            });
    connect(ws, &WsSocketSide::text_received, this, &EmulatorWsLink::on_ws_message);
    connect(ws, &WsSocketSide::reopening, this, [this] {
        if (!_ws_shutting_down)
            _ws_log(QStringLiteral("[WS] client: reconnect attempt \u2026"));
    });
    // Requests reach the socket in the order they were made.
    connect(_ws_thread, &QThread::started, ws, &WsSocketSide::make_socket);
    connect(this, &EmulatorWsLink::open_requested, ws, &WsSocketSide::open);
    connect(this, &EmulatorWsLink::reopen_requested, ws, &WsSocketSide::reopen);
    connect(this, &EmulatorWsLink::send_requested, ws, &WsSocketSide::send);
    connect(this, &EmulatorWsLink::abort_requested, ws, &WsSocketSide::abort);
    _ws_thread->start();
    _ws_log(QStringLiteral("[WS] client: opening %1 \u2026").arg(_ws_qurl.toString()));
    emit open_requested(_ws_qurl);
}

EmulatorWsLink::~EmulatorWsLink() {
    _ws_shutting_down = true;
    ws->disconnect(this);
    _ws_thread->quit();
    _ws_thread->wait();
    delete _ws_thread;
}

bool EmulatorWsLink::is_valid() const { return _ws_state == QAbstractSocket::ConnectedState; }

bool EmulatorWsLink::send_text_message(const QString& text) {
    if (!is_valid())
        return false;
    emit send_requested(text);
    return true;
}

bool EmulatorWsLink::reconnect_pending() const { return _ws_reconnect_timer->isActive(); }

void EmulatorWsLink::shut_down() {
    _ws_shutting_down = true;
    _ws_reconnect_timer->stop();
    emit abort_requested();
}

void EmulatorWsLink::on_ws_connected() {
    _ws_reconnect_timer->stop();
    _ws_log(QStringLiteral("[WS] client: connected to %1").arg(_ws_qurl.toString()));
    emit link_connected();
}

void EmulatorWsLink::on_ws_disconnected(int close_code, const QString& close_reason, bool own_abort) {
    _ws_log(QStringLiteral("[WS] client: disconnected"));
    if (close_code == QWebSocketProtocol::CloseCodeTooMuchData)
        _ws_log(QStringLiteral("[WS ERROR] inbound frame over %1 MiB refused: %2")
                    .arg(MAX_INBOUND_BYTES / (1024 * 1024))
                    .arg(close_reason));
    if (_ws_shutting_down || own_abort)
        return;
    _schedule_ws_reconnect(QStringLiteral("disconnected"));
}

void EmulatorWsLink::on_ws_error_occurred(const QString& label, const QString& detail) {
    _ws_log(QStringLiteral("[WS] client: error %1 \u2014 %2").arg(label, detail));
    if (!_ws_shutting_down)
        _schedule_ws_reconnect(QStringLiteral("socket error"));
}

void EmulatorWsLink::on_ws_message(const QString& text) {
    if (!_ws_shutting_down)
        emit message_received(text);
}

void EmulatorWsLink::_schedule_ws_reconnect(const QString& reason) {
    if (_ws_shutting_down || _ws_state == QAbstractSocket::ConnectedState)
        return;
    _ws_log(QStringLiteral("[WS] will retry connection in %1s (%2)").arg(double(_reconnect_delay_ms) / 1000.0).arg(reason));
    _ws_reconnect_timer->stop();
    _ws_reconnect_timer->start(_reconnect_delay_ms);
}

void EmulatorWsLink::_ws_try_reconnect() {
    if (_ws_shutting_down || !ws || _ws_state == QAbstractSocket::ConnectedState)
        return;
    emit reopen_requested(_ws_qurl);
}

#include "emulator_ws_link.moc"
