/*
 * Runs one device upload on its own thread. The bundle goes to a panel by FTP or to a controller
 * by SFTP, and then the device gets a TCP notice naming the stored file. run reports progress
 * through status_phase, partly by way of _emit_status, and each of its paths emits finished
 * exactly once. The SSH password is cleared as soon as the transfer step ends, whether it
 * succeeded or failed.
 */
#include "utils/qor_panel_upload.h"

#include "utils/qor_panel_tcp.h"

namespace {

// Gives the result a readable text even when what() is empty.
QString error_text(const std::exception& e) {
    const QString t = QString::fromUtf8(e.what());
    return t.isEmpty() ? QStringLiteral("unknown error") : t;
}

}  // namespace

// The host and user are trimmed, and a blank user becomes "root".
_DeviceUploadThread::_DeviceUploadThread(const QString& host, const QString& local_path, const QString& remote_name,
                                         bool qor_e, const QString& ssh_user, const QString& ssh_password,
                                         const DeviceUploadOptions& options)
    : QThread(nullptr),
      _host(host.trimmed()),
      _local_path(local_path),
      _remote_name(remote_name),
      _qor_e(qor_e),
      _ssh_user(ssh_user.trimmed().isEmpty() ? QStringLiteral("root") : ssh_user.trimmed()),
      _ssh_password(ssh_password),
      _options(options) {}

// Controllers report the "connect" phase as "connect_sftp"; every other phase and every panel
// phase passes through unchanged.
void _DeviceUploadThread::_emit_status(const QString& phase) {
    if (!_qor_e && phase == u"connect")
        emit status_phase(QStringLiteral("connect_sftp"));
    else
        emit status_phase(phase);
}

void _DeviceUploadThread::run() {
    QString remote;
    try {
        // One name for both the stored file and the notice, so the device is
        // never told of a file other than the one it got.
        remote = qor_panel_net::remote_file_name(_remote_name, "remote_filename is empty");
        // Lets the transfer functions report their phases through the same renaming rule.
        auto status = [this](const QString& phase) { _emit_status(phase); };
        if (_qor_e)
            qor_panel_ftp::upload_eqor_via_ftp(_host, _local_path, remote, status, _options.ftp);
        else
            qor_panel_sftp::upload_eqor_via_sftp(_host, _local_path, remote, _ssh_user, _ssh_password, status,
                                                 _options.ssh);
    } catch (const std::exception& e) {
        // The password is dropped before the failure is reported, so it does not stay in memory
        // after the transfer.
        _ssh_password.clear();
        emit finished(false, error_text(e));
        return;
    } catch (...) {
        _ssh_password.clear();
        emit finished(false, QStringLiteral("unknown error"));
        return;
    }
    _ssh_password.clear();

    emit status_phase(QStringLiteral("notify_tcp"));
    // The transfer has already succeeded here, so a notice failure still reports ok as true, with
    // the notice error as the text.
    try {
        if (_qor_e)
            qor_panel_tcp::notify_project_downloaded_tcp(_host, remote, qor_panel_tcp::NOTIFY_TIMEOUT_SEC,
                                                         _options.tcp_port);
        else
            qor_panel_tcp::notify_project_upload_json_tcp(_host, remote, qor_panel_tcp::NOTIFY_TIMEOUT_SEC,
                                                          _options.tcp_port);
    } catch (const std::exception& e) {
        emit finished(true, error_text(e));
        return;
    } catch (...) {
        emit finished(true, QStringLiteral("unknown error"));
        return;
    }
    emit finished(true, QString());
}
