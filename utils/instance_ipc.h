// Single-instance channel: a second editor hands its project file to the
// running one over a local socket private to the user, then exits.
#pragma once

#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <type_traits>

class QLocalServer;
class QTimer;

namespace instance_ipc {

inline constexpr char IPC_SERVER_NAME[] = "QORV_Plenorix_Editor_IPC_1";

// Hand-over: retry for this long, one try every step.
inline constexpr int HANDOVER_TOTAL_MS = 30000;
inline constexpr int HANDOVER_STEP_MS = 100;
inline constexpr int HANDOVER_CONNECT_MS = 500;
inline constexpr int HANDOVER_WRITE_MS = 5000;
inline constexpr int HANDOVER_DISCONNECT_MS = 2000;
// Probe.
inline constexpr int PROBE_CONNECT_MS = 400;
inline constexpr int PROBE_DISCONNECT_MS = 500;
// Server: how long a new connection may stay silent.
inline constexpr int SERVER_READ_MS = 10000;
// Server: distinct paths waiting to be opened; more are dropped.
inline constexpr int MAX_QUEUED_PATHS = 64;
// Server: connections being read at once; more are closed unread.
inline constexpr int MAX_OPEN_CONNECTIONS = 32;
// Server: how often a waiting path looks again whether the editor is free.
inline constexpr int BUSY_RETRY_MS = 100;

// The absolute, normalised path of an existing .vqor file, or none.
std::optional<QString> normalize_vqor_path(const QString& text);
std::optional<QString> normalize_vqor_path(const std::optional<QString>& text);

// The name the server listens on and clients connect to. On Unix it is a
// socket inside the user's runtime folder (mode 0700), so other accounts
// cannot reach it; on Windows it is the pipe name, guarded by the server's
// user-only access option.
QString default_server_name();

// True when a failed connection means an editor exists but has not answered
// yet (worth another try); false when nobody listens at all.
bool is_worth_retrying(QLocalSocket::LocalSocketError error);

struct HandOverReport {
    int tries = 0;
    bool delivered = false;
};

// Hands `path` to a running editor. Gives up at once when nobody listens;
// retries (every 100 ms, up to 30 s) while an editor exists but is busy.
bool try_delegate_open_project_to_running(const QString& path,
                                          const QString& server_name = default_server_name(),
                                          HandOverReport* report = nullptr);

// True when an editor accepts a connection within 400 ms.
bool is_editor_instance_running(const QString& server_name = default_server_name());

}  // namespace instance_ipc

// The running editor's end of the channel. Paths received before a controller
// is attached wait, in arrival order, and are passed on once it is. Paths are
// passed on one at a time, the next only after the previous open has returned
// and while the editor is not busy (a box or dialog open); a path already
// waiting or being opened is not queued again, and the queue is bounded, so no
// amount of channel input can stack up boxes or memory.
class EditorIpcServer : public QObject {
    Q_OBJECT
public:
    using OpenFunction = std::function<void(const QString&)>;
    using BusyFunction = std::function<bool()>;

    explicit EditorIpcServer(QObject* parent = nullptr,
                             const QString& server_name = instance_ipc::default_server_name());
    ~EditorIpcServer() override;

    // True when the server listens (already, or now).
    bool start();
    bool is_listening() const;
    QString server_name() const { return _server_name; }

    // Lets received paths through to `open`; `context` (when given) must be
    // alive for a path to be delivered. While `busy` answers true, paths wait.
    void attach_controller(QObject* context, OpenFunction open, BusyFunction busy = {});

    // Any object with open_external_project(const QString&); one that also
    // has handover_must_wait() holds paths back while that is true.
    template <class Controller>
    void attach_controller(Controller* controller) {
        QObject* context = nullptr;
        if constexpr (std::is_base_of_v<QObject, Controller>)
            context = controller;
        BusyFunction busy;
        if constexpr (requires { bool(controller->handover_must_wait()); })
            busy = [controller] { return bool(controller->handover_must_wait()); };
        attach_controller(
            context, [controller](const QString& path) { controller->open_external_project(path); },
            std::move(busy));
    }

    bool has_controller() const { return static_cast<bool>(_open); }
    QStringList pending_paths() const { return _pending_paths; }
    // Paths received after the attachment, not yet passed on.
    QStringList queued_paths() const { return _queue; }

private:
    void _on_new_connection();
    void _read_connection(QLocalSocket* socket);
    void _hand_on(const QString& path);
    void _schedule_delivery(int delay_ms);
    void _deliver_next();

    QString _server_name;
    QLocalServer* _server = nullptr;
    OpenFunction _open;
    BusyFunction _busy;
    QPointer<QObject> _controller_context;
    bool _has_context = false;
    QStringList _pending_paths;
    QStringList _queue;
    QString _in_flight;  // the path being opened right now
    bool _delivering = false;
    int _open_connections = 0;
    QTimer* _delivery_timer = nullptr;
};
