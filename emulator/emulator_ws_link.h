// The emulator's WebSocket client to the controller: one connection per
// window, tried again after a fixed delay while it is down. The socket reads
// and decodes frames on a thread of its own, so that a big message never
// holds the window's thread; the link's course (its log lines, the retry
// timer, its flags) stays on the window's thread.
#pragma once

#include <QAbstractSocket>
#include <QString>
#include <QUrl>

#include "emulator/emulator_link.h"

class QThread;
class QTimer;
class WsSocketSide;

class EmulatorWsLink : public EmulatorLink {
    Q_OBJECT

public:
    static constexpr int RECONNECT_DELAY_MS = 5000;
    // Larger inbound frames or messages are refused by the socket.
    static constexpr qint64 MAX_INBOUND_BYTES = 16 * 1024 * 1024;

    // Opens at once; the caller need not wait for the connection.
    explicit EmulatorWsLink(const QUrl& url, QObject* parent = nullptr, int reconnect_delay_ms = RECONNECT_DELAY_MS);
    // Waits for the socket's thread, which ends as soon as it has finished
    // the frame in hand.
    ~EmulatorWsLink() override;

    // As the socket last reported.
    bool is_valid() const override;
    bool send_text_message(const QString& text) override;
    void shut_down() override;

    QUrl url() const { return _ws_qurl; }
    bool reconnect_pending() const;

signals:
    void link_connected();
    void message_received(const QString& text);
    // To the socket's side.
    void open_requested(const QUrl& url);
    void reopen_requested(const QUrl& url);
    void send_requested(const QString& text);
    void abort_requested();

private slots:
    void on_ws_connected();
    // `own_abort`: caused by the retry's abort of a half-open socket.
    void on_ws_disconnected(int close_code, const QString& close_reason, bool own_abort);
    void on_ws_error_occurred(const QString& label, const QString& detail);
    void on_ws_message(const QString& text);
    void _ws_try_reconnect();

private:
    void _schedule_ws_reconnect(const QString& reason);

    WsSocketSide* ws = nullptr;  // lives on _ws_thread
    QThread* _ws_thread = nullptr;
    QAbstractSocket::SocketState _ws_state = QAbstractSocket::UnconnectedState;
    QUrl _ws_qurl;
    QTimer* _ws_reconnect_timer = nullptr;
    int _reconnect_delay_ms;
    bool _ws_shutting_down = false;
};
