// The upload worker of the device manager: one bundle transfer (FTP to a
// panel, SFTP to a controller) followed by the device's TCP notice, with the
// phases and the one result reported by queued signals.
#pragma once

#include <QString>
#include <QThread>

#include "utils/qor_panel_ftp.h"
#include "utils/qor_panel_sftp.h"

// Where the worker reaches the device; the defaults are the devices' ports.
struct DeviceUploadOptions {
    qor_panel_ftp::FtpOptions ftp;
    qor_panel_sftp::SshOptions ssh;
    quint16 tcp_port = 0;  // 0: qor_panel_tcp::notify_port()
};

class _DeviceUploadThread : public QThread {
    Q_OBJECT
public:
    // Made without a parent; the owner keeps it until the thread has ended.
    // An empty ssh_user means "root", an empty ssh_password the device password.
    _DeviceUploadThread(const QString& host, const QString& local_path, const QString& remote_name, bool qor_e,
                        const QString& ssh_user = QStringLiteral("root"), const QString& ssh_password = QString(),
                        const DeviceUploadOptions& options = {});

    void _emit_status(const QString& phase);

signals:
    // "connect" (panels) or "connect_sftp" (controllers), "login", "upload", "notify_tcp".
    void status_phase(const QString& phase);
    // Exactly one per run: (false, transfer error), (true, notice error) or (true, "").
    // Beside QThread's own argument-less finished().
    void finished(bool ok, const QString& error);

protected:
    void run() override;

private:
    QString _host;
    QString _local_path;
    QString _remote_name;
    bool _qor_e;
    QString _ssh_user;
    QString _ssh_password;
    DeviceUploadOptions _options;
};
