// Blocking socket helpers shared by the device transports: connect, send and
// receive with time-outs on a monotonic clock, errors raised with the system's
// text, and no SIGPIPE when a device has closed its end.
#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <stdexcept>
#include <string>

#include <csignal>

namespace qor_panel_net {

using Clock = std::chrono::steady_clock;

// Base of every failure of a device operation; what() is the text the device
// dialogs show.
class DeviceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    explicit DeviceError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// A socket call failed; error_code() is the errno value (0 for a time-out).
class SocketError : public DeviceError {
public:
    SocketError(const QString& text, int error_code) : DeviceError(text), _code(error_code) {}
    int error_code() const { return _code; }

private:
    int _code;
};

class TimeoutError : public SocketError {
public:
    TimeoutError() : SocketError(QStringLiteral("timed out"), 0) {}
};

// The local file of a transfer is missing; what() is its path.
class LocalFileNotFoundError : public DeviceError {
public:
    using DeviceError::DeviceError;
};

// The file name a bundle gets on a device, worked out once and used for both
// the transfer and the notice: backslashes read as slashes, only the part
// after the last slash, blanks around it trimmed. Raises DeviceError with
// `empty_text` when nothing is left, and "<what> is invalid" for "." and ".."
// and for names with control characters.
QString remote_file_name(const QString& name, const char* empty_text = "remote_filename is empty");

// The system's text of an errno value.
QString errno_text(int err);

// Owns one socket descriptor.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : _fd(fd) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    Socket(Socket&& o) noexcept : _fd(o._fd) { o._fd = -1; }
    Socket& operator=(Socket&& o) noexcept;
    ~Socket() { close(); }

    int fd() const { return _fd; }
    bool is_open() const { return _fd >= 0; }
    void close() noexcept;

private:
    int _fd = -1;
};

// TCP connection to a dotted-quad IPv4 address (already validated) within
// timeout_sec. Raises SocketError / TimeoutError.
Socket connect_tcp(const QString& ipv4, quint16 port, double timeout_sec);

// Sends every byte within timeout_sec, never raising SIGPIPE.
void send_all(int fd, const QByteArray& data, double timeout_sec);

enum class RecvStatus { Data, Timeout, End };
// Waits up to timeout_sec for data and appends at most max_bytes of it.
RecvStatus recv_some(int fd, QByteArray& out, qsizetype max_bytes, double timeout_sec);

// Half-close and full shutdown; errors are ignored.
void shutdown_write(int fd) noexcept;
void shutdown_both(int fd) noexcept;

// Seconds left until `deadline` (never below zero).
double seconds_until(Clock::time_point deadline);
Clock::time_point deadline_after(double seconds);

// Blocks SIGPIPE on this thread for the guard's life and swallows one raised
// meanwhile, for libraries that write to sockets without MSG_NOSIGNAL.
class SigpipeGuard {
public:
    SigpipeGuard();
    ~SigpipeGuard();
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

private:
    sigset_t _old;
    bool _was_pending = false;
};

}  // namespace qor_panel_net
