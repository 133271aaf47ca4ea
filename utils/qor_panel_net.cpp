/*
 * Blocking socket helpers built on non-blocking descriptors. Each call turns its time-out into one
 * absolute steady-clock deadline, then loops on the system call: it retries on EINTR and waits in
 * poll on EAGAIN until the deadline. connect_tcp, send_all and recv_some share wait_for for those
 * waits. Failures become SocketError with errno_text's message, and expired deadlines become
 * TimeoutError or RecvStatus::Timeout. SigpipeGuard separately blocks SIGPIPE on the calling
 * thread and discards one raised during its life.
 */
#include "utils/qor_panel_net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#ifndef MSG_NOSIGNAL
// Defined as 0 where the platform lacks the flag, so send_all still builds; there the flag does
// nothing.
#define MSG_NOSIGNAL 0
#endif

namespace qor_panel_net {

QString errno_text(int err) {
    char buf[256];
    buf[0] = 0;
    // GNU strerror_r returns the text (maybe not in buf); XSI fills buf.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    const char* s = strerror_r(err, buf, sizeof buf);
    return QString::fromLocal8Bit(s);
#else
    strerror_r(err, buf, sizeof buf);
    return QString::fromLocal8Bit(buf);
#endif
}

QString remote_file_name(const QString& name, const char* empty_text) {
    QString n = name;
    n.replace(u'\\', u'/');
    n = n.mid(n.lastIndexOf(u'/') + 1).trimmed();
    if (n.isEmpty())
        throw DeviceError(QString::fromLatin1(empty_text));
    bool control = false;
    for (const QChar c : n) {
        const char16_t u = c.unicode();
        // Control means U+0000 to U+001F, U+007F to U+009F, and the line and paragraph separators.
        if (u < 0x20 || (u >= 0x7f && u < 0xa0) || u == 0x2028 || u == 0x2029)
            control = true;
    }
    if (control || n == u"." || n == u"..") {
        QString what = QString::fromLatin1(empty_text);
        what.replace(QLatin1String(" is empty"), QLatin1String(" is invalid"));
        throw DeviceError(what);
    }
    return n;
}

Socket& Socket::operator=(Socket&& o) noexcept {
    // The self-move check keeps the object from closing its own descriptor. The old descriptor is
    // closed before the new one is taken over.
    if (this != &o) {
        close();
        _fd = o._fd;
        o._fd = -1;
    }
    return *this;
}

void Socket::close() noexcept {
    if (_fd >= 0) {
        ::close(_fd);
        _fd = -1;
    }
}

double seconds_until(Clock::time_point deadline) {
    const auto left = std::chrono::duration<double>(deadline - Clock::now()).count();
    return left > 0 ? left : 0.0;
}

// Negative or non-finite values give a deadline of now. The one-year cap keeps the duration cast
// from overflowing the clock's representation.
Clock::time_point deadline_after(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    seconds = std::min(seconds, 86400.0 * 365);
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

namespace {

// Rounds up so a wait never ends before the deadline: 0.0004 s gives 1 ms. Values are capped at
// INT_MAX for poll.
int poll_ms(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0)
        return 0;
    const double ms = std::ceil(seconds * 1000.0);
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// Waits for `events` until the deadline; false on time-out.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    // poll can return 0 just before the deadline because of rounding, so the loop only gives up
    // once the clock has passed it. r > 0 also covers POLLERR and POLLHUP, which the caller's next
    // call then reports.
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, poll_ms(seconds_until(deadline)));
        if (r > 0)
            return true;
        if (r == 0) {
            if (Clock::now() >= deadline)
                return false;
            continue;
        }
        if (errno == EINTR)
            continue;
        const int e = errno;
        throw SocketError(errno_text(e), e);
    }
}

}  // namespace

Socket connect_tcp(const QString& ipv4, quint16 port, double timeout_sec) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    const QByteArray host = ipv4.toLatin1();
    if (::inet_pton(AF_INET, host.constData(), &addr.sin_addr) != 1)
        throw SocketError(QStringLiteral("invalid IPv4 address: '%1'").arg(ipv4), EINVAL);

    // Non-blocking, so connect can be bounded by poll. CLOEXEC keeps the descriptor out of child
    // processes.
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s.is_open()) {
        const int e = errno;
        throw SocketError(errno_text(e), e);
    }
    const auto deadline = deadline_after(timeout_sec);
    // A non-blocking connect normally reports EINPROGRESS, while immediate success skips the wait.
    // After EINTR the connect goes on in the background, so it is waited on the same way.
    if (::connect(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) {
            const int e = errno;
            throw SocketError(errno_text(e), e);
        }
        if (!wait_for(s.fd(), POLLOUT, deadline))
            throw TimeoutError();
        // Writability only means the attempt ended; SO_ERROR says whether it succeeded, for
        // example ECONNREFUSED.
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            err = errno;
        if (err != 0)
            throw SocketError(errno_text(err), err);
    }
    // On any throw above, the Socket's destructor closes the descriptor.
    return s;
}

void send_all(int fd, const QByteArray& data, double timeout_sec) {
    // One deadline covers the whole buffer, not each send. Partial sends advance `sent` until
    // every byte is out.
    const auto deadline = deadline_after(timeout_sec);
    qsizetype sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL: a device that closed its end gives EPIPE, not a dead process.
        const ssize_t n = ::send(fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n >= 0) {
            sent += n;
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait_for(fd, POLLOUT, deadline))
                throw TimeoutError();
            continue;
        }
        const int e = errno;
        throw SocketError(errno_text(e), e);
    }
}

// Returns after the first successful recv, so out may gain fewer than max_bytes. MSG_DONTWAIT
// keeps recv from blocking even on a blocking descriptor, and a return of 0 means the peer closed
// its end.
RecvStatus recv_some(int fd, QByteArray& out, qsizetype max_bytes, double timeout_sec) {
    const auto deadline = deadline_after(timeout_sec);
    QByteArray buf(max_bytes, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::recv(fd, buf.data(), size_t(buf.size()), MSG_DONTWAIT);
        if (n > 0) {
            out.append(buf.constData(), n);
            return RecvStatus::Data;
        }
        if (n == 0)
            return RecvStatus::End;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait_for(fd, POLLIN, deadline))
                return RecvStatus::Timeout;
            continue;
        }
        const int e = errno;
        throw SocketError(errno_text(e), e);
    }
}

void shutdown_write(int fd) noexcept { ::shutdown(fd, SHUT_WR); }
void shutdown_both(int fd) noexcept { ::shutdown(fd, SHUT_RDWR); }

// Records whether SIGPIPE was already pending, so the destructor consumes only one that arrived
// during the guard. The previous mask is saved for restoring.
SigpipeGuard::SigpipeGuard() {
    sigset_t pipe_set, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigemptyset(&pending);
    sigpending(&pending);
    _was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_set, &_old);
}

SigpipeGuard::~SigpipeGuard() {
    sigset_t pipe_set, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigemptyset(&pending);
    // While SIGPIPE is still blocked, sigtimedwait with a zero wait takes the pending signal,
    // retrying on EINTR. Restoring the mask first would deliver it instead.
    if (!_was_pending && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        const timespec zero{0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &_old, nullptr);
}

}  // namespace qor_panel_net
