// Bundle transfer to a controller by SFTP (libssh): password login after the
// device's host key has been checked against our own known-hosts file, which
// records the first key each device shows and refuses any other later on.
#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include "utils/qor_panel_net.h"

namespace qor_panel_sftp {

inline constexpr quint16 SSH_PORT = 22;
inline constexpr const char* SSH_USER = "root";
// SSH_PASSWORD is the device password: qor_panel_password::device_password().
inline constexpr const char* REMOTE_VISUALS_DIR = "/com/visuals";
inline constexpr double SSH_TIMEOUT_SEC = 15.0;
inline constexpr qsizetype SFTP_BLOCK_SIZE = 32768;

// A failed connection, login or SFTP request; what() is the cause's text.
class SshError : public qor_panel_net::DeviceError {
public:
    using DeviceError::DeviceError;
};

// The device showed another host key than the one recorded for it; raised
// before any password is sent.
class HostKeyError : public SshError {
public:
    using SshError::SshError;
};

// The bundle to remove is not on the controller.
class RemoteFileNotFoundError : public SshError {
public:
    using SshError::SshError;
};

using StatusCallback = std::function<void(const QString& phase)>;

struct SshOptions {
    quint16 port = 0;              // 0: ssh_port()
    QString known_hosts_path;      // empty: known_hosts_path()
    double timeout_sec = SSH_TIMEOUT_SEC;  // connect and every later wait
};

// The port used when SshOptions::port is 0: 22 until set. Thread-safe.
quint16 ssh_port();
void set_ssh_port(quint16 port);

// Our known-hosts file: "device_known_hosts" in the editor's settings folder
// unless set. Thread-safe.
QString known_hosts_path();
void set_known_hosts_path(const QString& path);
QString default_known_hosts_path();

// One SSH connection with an SFTP channel; closes both (channel first) when
// destroyed.
class SftpConnection {
public:
    SftpConnection() = default;
    ~SftpConnection();
    SftpConnection(const SftpConnection&) = delete;
    SftpConnection& operator=(const SftpConnection&) = delete;

    // Connects, checks or records the host key, then logs in with the
    // password (empty user: "root"; empty password: the device password).
    void connect(const QString& host, const QString& username, const QString& password,
                 const SshOptions& options = {});
    void open_sftp();

    ssh_session ssh() const { return _ssh; }
    sftp_session sftp() const { return _sftp; }

private:
    ssh_session _ssh = nullptr;
    sftp_session _sftp = nullptr;
};

// Creates the missing levels of a remote folder ("/com", then "/com/visuals").
void _ensure_remote_dir(sftp_session sftp, const QString& folder);

// Puts the file at "/com/visuals/<remote name>", creating the folder when
// missing. Phases "connect", "login", "upload" on the caller's thread.
void upload_eqor_via_sftp(const QString& host, const QString& local_path, const QString& remote_filename,
                          const QString& username = QString::fromLatin1(SSH_USER),
                          const QString& password = QString(), const StatusCallback& status = {},
                          const SshOptions& options = {});

// Removes "/com/visuals/<name>"; RemoteFileNotFoundError when it is not there.
void delete_project_via_sftp(const QString& host, const QString& project_filename,
                             const QString& username = QString::fromLatin1(SSH_USER),
                             const QString& password = QString(), const SshOptions& options = {});

}  // namespace qor_panel_sftp
