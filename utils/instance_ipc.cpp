// Single-instance channel: path check, hand-over client, probe and server.
#include "utils/instance_ipc.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace instance_ipc {

// Accepts the text of a command-line argument or a received line and returns its absolute native
// path when it names an existing file ending in .vqor in any case. Example: the text ` ""a.VQOR" `
// is trimmed, loses both leading quote marks and the trailing one, is resolved against the current
// folder, and passes if that file exists.
std::optional<QString> normalize_vqor_path(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    QString s = text.trimmed();
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && s.at(begin) == QLatin1Char('"'))
        ++begin;
    while (end > begin && s.at(end - 1) == QLatin1Char('"'))
        --end;
    s = s.mid(begin, end - begin);
    // A file: URL becomes a local path; a URL that is not local gives an empty string, which is
    // rejected just below.
    if (s.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        s = QUrl(s).toLocalFile();
    if (s.isEmpty())
        return std::nullopt;
    // Relative paths resolve against the process's current folder, and cleanPath drops "." and
    // ".." parts, so spellings such as a/./b.vqor and a/x/../b.vqor give one string, which the
    // server's duplicate checks compare.
    const QString absolute =
        QDir::toNativeSeparators(QDir::cleanPath(QDir::current().absoluteFilePath(s)));
    const QFileInfo info(absolute);
    if (!info.isFile() || !absolute.endsWith(QLatin1String(".vqor"), Qt::CaseInsensitive))
        return std::nullopt;
    return absolute;
}

std::optional<QString> normalize_vqor_path(const std::optional<QString>& text) {
    if (!text)
        return std::nullopt;
    return normalize_vqor_path(*text);
}

// Both ends must reach the same name to meet; on Unix an empty runtime location leaves the bare
// name.
QString default_server_name() {
#ifdef _WIN32
    return QString::fromLatin1(IPC_SERVER_NAME);
#else
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return QString::fromLatin1(IPC_SERVER_NAME);
    return QDir(runtime).filePath(QString::fromLatin1(IPC_SERVER_NAME));
#endif
}

bool is_worth_retrying(QLocalSocket::LocalSocketError error) {
    switch (error) {
    case QLocalSocket::ServerNotFoundError:       // no socket / pipe at all
    case QLocalSocket::ConnectionRefusedError:    // a stale socket nobody listens on
    case QLocalSocket::SocketAccessError:         // not ours to talk to
    case QLocalSocket::UnsupportedSocketOperationError:
        return false;
    default:                                      // busy, timed out, closed early
        return true;
    }
}

namespace {

// Writes the path and a closing newline as UTF-8, waits until every byte has left the buffer, then
// closes its end so the server sees the disconnect; a short write or a write timeout reports
// failure.
bool send_path(QLocalSocket& socket, const QString& path) {
    const QByteArray data = (path + QLatin1Char('\n')).toUtf8();
    if (socket.write(data) != data.size())
        return false;
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(HANDOVER_WRITE_MS))
            return false;
    }
    socket.flush();
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(HANDOVER_DISCONNECT_MS);
    return true;
}

}  // namespace

// Each try waits up to 500 ms to connect; a missing or refusing server ends the call at once, and
// other errors sleep 100 ms and try again. The counter adds only the sleep steps, so there are at
// most 301 tries (0 to 30000 in steps of 100), while the wall time also includes each connect
// wait.
bool try_delegate_open_project_to_running(const QString& path, const QString& server_name,
                                          HandOverReport* report) {
    HandOverReport local;
    // Callers that pass no report still get a scratch one, and the report is reset so counts never
    // carry over from an earlier call.
    HandOverReport& r = report ? *report : local;
    r = HandOverReport{};
    const auto normalized = normalize_vqor_path(path);
    // A path that is no existing .vqor file is never sent; false here means nothing was delivered.
    if (!normalized)
        return false;
    for (int counted = 0; counted <= HANDOVER_TOTAL_MS; counted += HANDOVER_STEP_MS) {
        ++r.tries;
        QLocalSocket socket;
        socket.connectToServer(server_name);
        if (socket.waitForConnected(HANDOVER_CONNECT_MS)) {
            const bool sent = send_path(socket, *normalized);
            // abort drops the socket at once, whatever send_path left behind, before the socket
            // goes out of scope.
            socket.abort();
            if (sent) {
                r.delivered = true;
                return true;
            }
        } else {
            const auto error = socket.error();
            socket.abort();
            // Nobody listens: waiting would only delay a first start.
            if (!is_worth_retrying(error))
                return false;
        }
        QThread::msleep(HANDOVER_STEP_MS);
        // Events are processed between tries only when an application object exists, so the loop
        // also works before one is made.
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
    }
    return false;
}

// A probe: an accepted connection counts as a live editor and is closed without sending anything,
// so the server reads an empty connection and opens nothing.
bool is_editor_instance_running(const QString& server_name) {
    QLocalSocket socket;
    socket.connectToServer(server_name);
    if (!socket.waitForConnected(PROBE_CONNECT_MS)) {
        socket.abort();
        return false;
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(PROBE_DISCONNECT_MS);
    socket.abort();
    return true;
}

}  // namespace instance_ipc

// UserAccessOption limits the socket or pipe to the current user. The delivery timer is
// single-shot, so each delivery happens only when _schedule_delivery starts it.
EditorIpcServer::EditorIpcServer(QObject* parent, const QString& server_name)
    : QObject(parent), _server_name(server_name), _server(new QLocalServer(this)), _delivery_timer(new QTimer(this)) {
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(_server, &QLocalServer::newConnection, this, &EditorIpcServer::_on_new_connection);
    _delivery_timer->setSingleShot(true);
    connect(_delivery_timer, &QTimer::timeout, this, &EditorIpcServer::_deliver_next);
}

EditorIpcServer::~EditorIpcServer() = default;

bool EditorIpcServer::is_listening() const { return _server->isListening(); }

bool EditorIpcServer::start() {
    if (_server->isListening())
        return true;
    // An editor that answers the probe keeps its name, and false tells the caller this process is
    // the second one.
    if (instance_ipc::is_editor_instance_running(_server_name))
        return false;
    if (_server->listen(_server_name))
        return true;
    // The name is taken: by a crashed editor's stale socket, or by an editor
    // that began listening a moment ago. Only the first may be removed.
    if (instance_ipc::is_editor_instance_running(_server_name))
        return false;
    // Deletes the stale socket name, then listening is tried once more.
    QLocalServer::removeServer(_server_name);
    return _server->listen(_server_name);
}

void EditorIpcServer::_on_new_connection() {
    // Drains every pending connection in one go; while 32 are being read, new ones are closed
    // unread. The count falls only when a counted socket is destroyed, after finish in
    // _read_connection schedules its deleteLater.
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        if (_open_connections >= instance_ipc::MAX_OPEN_CONNECTIONS) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++_open_connections;
        connect(socket, &QObject::destroyed, this, [this] { --_open_connections; });
        // Reading is deferred to the event loop; with the socket as context the call is dropped if
        // the socket is deleted first.
        QTimer::singleShot(0, socket, [this, socket] { _read_connection(socket); });
    }
}

void EditorIpcServer::_read_connection(QLocalSocket* socket) {
    // Read once, when data comes (or the limit passes), without blocking the
    // event loop while a client stays silent.
    auto done = std::make_shared<bool>(false);
    // The timer is a child of the socket so it dies with it, and the shared flag makes finish run
    // once although the timeout, readyRead and disconnected may all fire.
    auto* limit = new QTimer(socket);
    auto finish = [this, socket, done, limit] {
        if (*done)
            return;
        *done = true;
        limit->stop();
        // Only the bytes present at this moment are read, and the connection is closed right
        // after, so lines arriving later are not read.
        const QString text = QString::fromUtf8(socket->bytesAvailable() > 0 ? socket->readAll() : QByteArray());
        static const QRegularExpression line_break(QStringLiteral("\r\n|\r|\n"));
        QSet<QString> seen;
        // Lines split on any line ending; empty and repeated lines in one message are skipped, and
        // each line is normalised again here, so lines naming no existing .vqor file are dropped.
        // Example: "a.vqor\r\na.vqor\n" yields one hand-on.
        for (const QString& line : text.split(line_break)) {
            if (line.isEmpty() || seen.contains(line))
                continue;
            seen.insert(line);
            if (const auto path = instance_ipc::normalize_vqor_path(line))
                _hand_on(*path);
        }
        socket->close();
        socket->deleteLater();
    };
    if (socket->bytesAvailable() > 0) {
        finish();
        return;
    }
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, socket, finish);
    connect(socket, &QLocalSocket::readyRead, socket, finish);
    connect(socket, &QLocalSocket::disconnected, socket, finish);
    // If the client left before the signals were connected, disconnected will not fire again, so
    // finish runs now.
    if (socket->state() != QLocalSocket::ConnectedState) {
        finish();
        return;
    }
    limit->start(instance_ipc::SERVER_READ_MS);
}

void EditorIpcServer::_hand_on(const QString& path) {
    // Before a controller is attached paths collect in _pending_paths, afterwards in _queue. A
    // path equal to the one being opened, already listed, or arriving while 64 are waiting is
    // dropped.
    QStringList& list = _open ? _queue : _pending_paths;
    if (path == _in_flight || list.contains(path) || list.size() >= instance_ipc::MAX_QUEUED_PATHS)
        return;
    list.append(path);
    if (_open)
        _schedule_delivery(0);
}

void EditorIpcServer::_schedule_delivery(int delay_ms) {
    // A running timer is left alone, so repeated hand-ons neither push back an earlier scheduled
    // delivery nor shorten a busy retry.
    if (!_delivery_timer->isActive())
        _delivery_timer->start(delay_ms);
}

void EditorIpcServer::_deliver_next() {
    // An open that runs a box's event loop comes back here only when it returns.
    if (_delivering || _queue.isEmpty() || !_open)
        return;
    // A controller attached with a context that has since been destroyed gets nothing: every
    // waiting path is dropped.
    if (_has_context && !_controller_context) {
        _queue.clear();
        return;
    }
    // While the editor is busy, the path stays at the head of the queue and is checked again in
    // 100 ms.
    if (_busy && _busy()) {
        _schedule_delivery(instance_ipc::BUSY_RETRY_MS);
        return;
    }
    // The open may delete this server, so the cleanup checks a guarded pointer; the function is
    // called through a copy, so an attach_controller during the open cannot destroy the callable
    // being run.
    const QPointer<EditorIpcServer> self(this);
    const OpenFunction open = _open;
    _in_flight = _queue.takeFirst();
    _delivering = true;
    // Whatever way the open ends, the next path may go.
    struct Done {
        const QPointer<EditorIpcServer>& server;
        // Runs when open returns and also when an exception leaves it, clearing the flag and the
        // in-flight path and scheduling the next delivery if any path waits.
        ~Done() {
            if (!server)
                return;
            server->_delivering = false;
            server->_in_flight.clear();
            if (!server->_queue.isEmpty())
                server->_schedule_delivery(0);
        }
    } done{self};
    // The open receives its own copy, since Done clears _in_flight as soon as open returns.
    const QString path = _in_flight;
    open(path);
}

// Attaching again replaces the earlier functions. The pending list is emptied before it is
// replayed, so _hand_on, seeing _open set, moves each path to the queue in arrival order; with an
// empty open function the paths return to the pending list.
void EditorIpcServer::attach_controller(QObject* context, OpenFunction open, BusyFunction busy) {
    _open = std::move(open);
    _busy = std::move(busy);
    _controller_context = context;
    _has_context = context != nullptr;
    const QStringList pending = std::exchange(_pending_paths, {});
    for (const QString& path : pending)
        _hand_on(path);
}
