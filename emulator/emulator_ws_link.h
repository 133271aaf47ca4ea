// The emulator's WebSocket client to the controller: one connection per
// window, tried again after a fixed delay while it is down.
#pragma once

#include <QAbstractSocket>
#include <QString>
#include <QUrl>

#include "emulator/emulator_link.h"

class QTimer;
class QWebSocket;

class EmulatorWsLink : public EmulatorLink {
    Q_OBJECT

public:
    static constexpr int RECONNECT_DELAY_MS = 5000;
    // Larger inbound frames or messages are refused by the socket.
    static constexpr qint64 MAX_INBOUND_BYTES = 16 * 1024 * 1024;

    // Opens at once; the caller need not wait for the connection.
    explicit EmulatorWsLink(const QUrl& url, QObject* parent = nullptr, int reconnect_delay_ms = RECONNECT_DELAY_MS);
    ~EmulatorWsLink() override;

    bool is_valid() const override;
    bool send_text_message(const QString& text) override;
    void shut_down() override;

    QUrl url() const { return _ws_qurl; }
    bool reconnect_pending() const;

signals:
    void link_connected();
    void message_received(const QString& text);

private slots:
    void on_ws_connected();
    void on_ws_disconnected();
    void on_ws_error_occurred(QAbstractSocket::SocketError error);
    void on_ws_message(const QString& text);
    void _ws_try_reconnect();

private:
    void _schedule_ws_reconnect(const QString& reason);

    QWebSocket* ws = nullptr;
    QUrl _ws_qurl;
    QTimer* _ws_reconnect_timer = nullptr;
    int _reconnect_delay_ms;
    bool _ws_shutting_down = false;
    bool _ws_skip_disconnect_schedule = false;
};
