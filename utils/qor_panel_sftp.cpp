/*
 * Uploads a bundle to, or removes one from, a controller's REMOTE_VISUALS_DIR over SFTP, after a
 * password login on an SSH session held by SftpConnection. connect turns the host into an IPv4
 * address text and limits libssh to one known-hosts file. It then checks the device's key, or
 * records it on first contact, and only after that logs in. open_sftp opens the channel on that
 * session, so it must come after connect. The port and known-hosts path are shared by the whole
 * process, while the password being sent is held per thread so libssh's log lines can be masked.
 */
#include "utils/qor_panel_sftp.h"

#include "utils/app_logging.h"
#include "utils/device_address.h"
#include "utils/qor_panel_password.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

#include <libssh/callbacks.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>

namespace qor_panel_sftp {

namespace {

// Never holds 0, because set_ssh_port turns 0 back into SSH_PORT.
std::atomic<quint16> g_port{SSH_PORT};
QMutex g_path_mutex;
// Empty means default_known_hosts_path(); it is only read or written under g_path_mutex.
QString g_known_hosts;

// Whichever thread connects first runs ssh_init, and call_once makes any other thread arriving at
// the same time wait for it.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { ssh_init(); });
}

// The password being sent on this thread, kept out of any record.
thread_local QByteArray t_secret;

// libssh's log callback. A null buffer gives an empty message, and the password is masked only
// while connect has t_secret set on this thread. Priorities up to SSH_LOG_WARNING become Warning,
// SSH_LOG_PROTOCOL becomes Info, and anything else becomes Debug.
void ssh_record(int priority, const char* function, const char* buffer, void*) {
    QString message = QString::fromUtf8(buffer ? buffer : "");
    if (!t_secret.isEmpty())
        message.replace(QString::fromUtf8(t_secret), QStringLiteral("***"));
    const app_logging::Level level = priority <= SSH_LOG_WARNING    ? app_logging::Level::Warning
                                     : priority == SSH_LOG_PROTOCOL ? app_logging::Level::Info
                                                                    : app_logging::Level::Debug;
    Q_UNUSED(function);
    app_logging::log_record(level, QStringLiteral("libssh"), message);
}

// libssh keeps its log level and callback per thread: set them on each
// connecting thread. The protocol level names the steps (connection, key
// exchange, login methods); the packet and function levels, which can dump
// packet contents, are never turned on.
void route_ssh_records_to_log() {
    ssh_set_log_callback(ssh_record);
    ssh_set_log_level(SSH_LOG_PROTOCOL);
}

// Prefers the session's last libssh error; a null session or an empty error text gives the
// fallback.
QString ssh_error_text(ssh_session s, const char* fallback) {
    const char* e = s ? ssh_get_error(s) : nullptr;
    if (e && *e)
        return QString::fromUtf8(e);
    return QString::fromLatin1(fallback);
}

// Turns the SFTP status into fixed text. SSH_FX_OK and any unlisted code fall back to the
// session's error text, or "Failure". sftp must not be null, since its session is read.
QString sftp_error_text(sftp_session sftp) {
    switch (sftp_get_error(sftp)) {
    case SSH_FX_OK: return ssh_error_text(sftp->session, "Failure");
    case SSH_FX_EOF: return QStringLiteral("End of file");
    case SSH_FX_NO_SUCH_FILE: return QStringLiteral("No such file");
    case SSH_FX_PERMISSION_DENIED: return QStringLiteral("Permission denied");
    case SSH_FX_FAILURE: return QStringLiteral("Failure");
    case SSH_FX_BAD_MESSAGE: return QStringLiteral("Bad message");
    case SSH_FX_NO_CONNECTION: return QStringLiteral("No connection");
    case SSH_FX_CONNECTION_LOST: return QStringLiteral("Connection lost");
    case SSH_FX_OP_UNSUPPORTED: return QStringLiteral("Operation unsupported");
    case SSH_FX_INVALID_HANDLE: return QStringLiteral("Invalid handle");
    case SSH_FX_NO_SUCH_PATH: return QStringLiteral("No such path");
    case SSH_FX_FILE_ALREADY_EXISTS: return QStringLiteral("File already exists");
    case SSH_FX_WRITE_PROTECT: return QStringLiteral("Write protected");
    case SSH_FX_NO_MEDIA: return QStringLiteral("No media");
    default: return ssh_error_text(sftp->session, "Failure");
    }
}

// A path in the options wins over the process-wide one.
QString resolved_known_hosts(const SshOptions& o) {
    return o.known_hosts_path.isEmpty() ? known_hosts_path() : o.known_hosts_path;
}

}  // namespace

quint16 ssh_port() { return g_port.load(); }
// Passing 0 restores 22.
void set_ssh_port(quint16 port) { g_port.store(port ? port : SSH_PORT); }

QString default_known_hosts_path() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/QORV/device_known_hosts");
}

// The path is copied out while the lock is held.
QString known_hosts_path() {
    QMutexLocker lock(&g_path_mutex);
    return g_known_hosts.isEmpty() ? default_known_hosts_path() : g_known_hosts;
}

void set_known_hosts_path(const QString& path) {
    QMutexLocker lock(&g_path_mutex);
    g_known_hosts = path;
}

// The channel is freed before the session it runs on is disconnected and freed. Either handle may
// be null when connect or open_sftp threw partway.
SftpConnection::~SftpConnection() {
    if (_sftp)
        sftp_free(_sftp);
    if (_ssh) {
        ssh_disconnect(_ssh);
        ssh_free(_ssh);
    }
}

// Each failure throws and leaves _ssh set, so the destructor still frees it.
void SftpConnection::connect(const QString& host, const QString& username, const QString& password,
                             const SshOptions& options) {
    const QByteArray ip = device_address::require_ipv4(host).toLatin1();
    // A blank or whitespace-only user name becomes SSH_USER; any other name is used trimmed.
    const QString user_text = username.trimmed().isEmpty() ? QString::fromLatin1(SSH_USER) : username.trimmed();
    const QByteArray user = user_text.toUtf8();
    const QString known = resolved_known_hosts(options);
    // Creates the folder so that ssh_session_update_known_hosts has somewhere to write the file on
    // first contact.
    QDir().mkpath(QFileInfo(known).absolutePath());
    const QByteArray known_path = QFile::encodeName(known);

    global_init();
    // Set on this thread before the session exists, so every step of this connection is logged.
    route_ssh_records_to_log();
    _ssh = ssh_new();
    if (!_ssh)
        throw SshError(QStringLiteral("cannot start the SSH client"));
    // Precedence: options.port, then the process-wide ssh_port().
    unsigned int port = options.port ? options.port : ssh_port();
    // A non-finite, zero or negative time-out becomes SSH_TIMEOUT_SEC. For example, 2.5 s splits
    // into timeout_s 2 and timeout_us 500000.
    const double t = std::isfinite(options.timeout_sec) && options.timeout_sec > 0 ? options.timeout_sec : SSH_TIMEOUT_SEC;
    long timeout_s = long(t);
    long timeout_us = long(std::llround((t - double(timeout_s)) * 1e6));
    int no = 0;
    // Nothing from ~/.ssh/config or the system's known hosts: only our own file.
    ssh_options_set(_ssh, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(_ssh, SSH_OPTIONS_HOST, ip.constData());
    ssh_options_set(_ssh, SSH_OPTIONS_PORT, &port);
    ssh_options_set(_ssh, SSH_OPTIONS_USER, user.constData());
    ssh_options_set(_ssh, SSH_OPTIONS_KNOWNHOSTS, known_path.constData());
    ssh_options_set(_ssh, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, known_path.constData());
    // libssh reads both time-out options through pointers to long.
    ssh_options_set(_ssh, SSH_OPTIONS_TIMEOUT, &timeout_s);
    ssh_options_set(_ssh, SSH_OPTIONS_TIMEOUT_USEC, &timeout_us);

    if (ssh_connect(_ssh) != SSH_OK)
        throw SshError(ssh_error_text(_ssh, "connection failed"));

    // The key is checked (or recorded, the first time) before any password goes out.
    switch (ssh_session_is_known_server(_ssh)) {
    case SSH_KNOWN_HOSTS_OK:
        break;
    // CHANGED is a different key of the recorded type, and OTHER is a key of another type. Both
    // stop the login.
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
        throw HostKeyError(QStringLiteral("host key verification failed: %1 shows another key than the one "
                                          "recorded for it; not logging in")
                               .arg(QString::fromLatin1(ip)));
    // NOT_FOUND is a missing file and UNKNOWN is a host absent from it. Either way the shown key
    // is appended and trusted from then on.
    case SSH_KNOWN_HOSTS_NOT_FOUND:
    case SSH_KNOWN_HOSTS_UNKNOWN:
        if (ssh_session_update_known_hosts(_ssh) != SSH_OK)
            throw SshError(QStringLiteral("cannot record the host key of %1: %2")
                               .arg(QString::fromLatin1(ip), ssh_error_text(_ssh, "write failed")));
        break;
    case SSH_KNOWN_HOSTS_ERROR:
    default:
        throw SshError(ssh_error_text(_ssh, "host key check failed"));
    }

    // t_secret holds the password only for the duration of ssh_userauth_password. Any log line
    // libssh emits during login is therefore masked.
    QByteArray secret = qor_panel_password::password_or_default(password).toUtf8();
    t_secret = secret;
    const int rc = ssh_userauth_password(_ssh, nullptr, secret.constData());
    // Both copies are overwritten with zeros before they are released.
    t_secret.fill('\0');
    t_secret.clear();
    secret.fill('\0');
    // Only SSH_AUTH_ERROR carries libssh's error text; a denied, partial or unfinished login gets
    // the plain message.
    if (rc != SSH_AUTH_SUCCESS) {
        if (rc == SSH_AUTH_ERROR)
            throw SshError(ssh_error_text(_ssh, "Authentication failed."));
        throw SshError(QStringLiteral("Authentication failed."));
    }
}

// Needs a connected, logged-in _ssh. If sftp_init fails, _sftp stays set and the destructor frees
// it.
void SftpConnection::open_sftp() {
    _sftp = sftp_new(_ssh);
    if (!_sftp)
        throw SshError(ssh_error_text(_ssh, "cannot open the SFTP channel"));
    if (sftp_init(_sftp) != SSH_OK)
        throw SshError(sftp_error_text(_sftp));
}

// Normalises the path, then stats each prefix and creates the ones that are missing. For example,
// "com\visuals/" becomes "/com/visuals", so "/com" and then "/com/visuals" are checked. Any
// existing entry counts as present, and an empty folder creates nothing.
void _ensure_remote_dir(sftp_session sftp, const QString& folder) {
    QString f = folder;
    f.replace(u'\\', u'/');
    while (f.endsWith(u'/'))
        f.chop(1);
    if (!f.startsWith(u'/'))
        f.prepend(u'/');
    QString level;
    for (const QString& part : f.split(u'/', Qt::SkipEmptyParts)) {
        level += u'/' + part;
        const QByteArray path = level.toUtf8();
        sftp_attributes attrs = sftp_stat(sftp, path.constData());
        if (attrs) {
            sftp_attributes_free(attrs);
            continue;
        }
        if (sftp_mkdir(sftp, path.constData(), 0777) != 0)
            throw SshError(sftp_error_text(sftp));
    }
}

void upload_eqor_via_sftp(const QString& host, const QString& local_path, const QString& remote_filename,
                          const QString& username, const QString& password, const StatusCallback& status,
                          const SshOptions& options) {
    // The local file is checked and opened before any network work, so a bad path never connects.
    const QFileInfo info(local_path);
    if (!info.exists() || !info.isFile())
        throw qor_panel_net::LocalFileNotFoundError(local_path);
    const QString name = qor_panel_net::remote_file_name(remote_filename, "remote_filename is empty");
    const QByteArray remote_path = (QLatin1String(REMOTE_VISUALS_DIR) + u'/' + name).toUtf8();
    // A no-op when no callback was given.
    auto phase = [&](const char* p) {
        if (status)
            status(QString::fromLatin1(p));
    };

    QFile file(local_path);
    if (!file.open(QIODevice::ReadOnly))
        throw qor_panel_net::DeviceError(QStringLiteral("%1: %2").arg(local_path, file.errorString()));

    qor_panel_net::SigpipeGuard no_sigpipe;
    // Declared after the file and the guard, so the connection is torn down first, while both are
    // still alive.
    SftpConnection c;
    phase("connect");
    c.connect(host, username, password, options);
    phase("login");
    c.open_sftp();
    // The open below creates the file but not its folder.
    _ensure_remote_dir(c.sftp(), QString::fromLatin1(REMOTE_VISUALS_DIR));
    phase("upload");

    // O_TRUNC replaces an existing bundle of the same name; new files get mode 0644.
    sftp_file remote = sftp_open(c.sftp(), remote_path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!remote)
        throw SshError(sftp_error_text(c.sftp()));
    // Closes the remote file if anything below throws. It is released for the final close so that
    // the close's result can be checked.
    std::unique_ptr<sftp_file_struct, int (*)(sftp_file)> guard(remote, sftp_close);
    QByteArray block(SFTP_BLOCK_SIZE, Qt::Uninitialized);
    for (;;) {
        // A negative count is a read error and 0 is the end of the file.
        const qint64 n = file.read(block.data(), block.size());
        if (n < 0)
            throw qor_panel_net::DeviceError(QStringLiteral("%1: %2").arg(local_path, file.errorString()));
        if (n == 0)
            break;
        qint64 off = 0;
        // sftp_write may take less than asked, so the rest of the block is sent in turn. A result
        // of 0 counts as failure, so the loop cannot spin.
        while (off < n) {
            const ssize_t w = sftp_write(remote, block.constData() + off, size_t(n - off));
            if (w <= 0)
                throw SshError(sftp_error_text(c.sftp()));
            off += w;
        }
    }
    // A failed close can mean the server did not keep the data.
    if (sftp_close(guard.release()) != SSH_NO_ERROR)
        throw SshError(sftp_error_text(c.sftp()));
}

// No folder is created and no status is reported. Only SSH_FX_NO_SUCH_FILE becomes
// RemoteFileNotFoundError; every other failure is SshError.
void delete_project_via_sftp(const QString& host, const QString& project_filename, const QString& username,
                             const QString& password, const SshOptions& options) {
    const QString name = qor_panel_net::remote_file_name(project_filename, "project_filename is empty");
    const QByteArray remote_path = (QLatin1String(REMOTE_VISUALS_DIR) + u'/' + name).toUtf8();
    qor_panel_net::SigpipeGuard no_sigpipe;
    SftpConnection c;
    c.connect(host, username, password, options);
    c.open_sftp();
    if (sftp_unlink(c.sftp(), remote_path.constData()) != 0) {
        if (sftp_get_error(c.sftp()) == SSH_FX_NO_SUCH_FILE)
            throw RemoteFileNotFoundError(QStringLiteral("No such file"));
        throw SshError(sftp_error_text(c.sftp()));
    }
}

}  // namespace qor_panel_sftp
