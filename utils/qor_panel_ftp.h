// Bundle upload to a QOR-E panel by FTP (libcurl): passive mode, binary
// store into the login folder, 64 KiB blocks, a time-out on every step.
#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

#include "utils/qor_panel_net.h"

namespace qor_panel_ftp {

inline constexpr quint16 FTP_PORT = 2121;
inline constexpr const char* FTP_USER = "root";
// FTP_PASSWORD is the device password: qor_panel_password::device_password().
inline constexpr double FTP_TIMEOUT_SEC = 60.0;
inline constexpr long FTP_BLOCK_SIZE = 65536;

// A refused login or command (the server's reply line), or a failed
// connection (the system's text).
class FtpError : public qor_panel_net::DeviceError {
public:
    using DeviceError::DeviceError;
};

// Progress: "connect", "login", "upload", in this order, on the caller's thread.
using StatusCallback = std::function<void(const QString& phase)>;

struct FtpOptions {
    quint16 port = 0;                         // 0: ftp_port()
    double timeout_sec = FTP_TIMEOUT_SEC;     // connect, every reply, data stalls
    QString password;                         // empty: the device password
};

// The port used when FtpOptions::port is 0: 2121 until set. Thread-safe.
quint16 ftp_port();
void set_ftp_port(quint16 port);

// Receives the FTP dialogue line by line for diagnostics; the PASS command is
// always shown as "PASS ****". Without a sink the dialogue goes to the debug
// log category "qorsv.device.ftp". Thread-safe.
using TraceSink = std::function<void(const QString& line)>;
void set_trace_sink(TraceSink sink);

// Puts the file into the panel's login folder under the remote name (see
// qor_panel_net::remote_file_name). Raises LocalFileNotFoundError (the path),
// DeviceError for the name, FtpError for the transfer.
void upload_eqor_via_ftp(const QString& host, const QString& local_path, const QString& remote_filename,
                         const StatusCallback& status = {}, const FtpOptions& options = {});

}  // namespace qor_panel_ftp
