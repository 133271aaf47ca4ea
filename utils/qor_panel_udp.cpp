/*
 * Sends one discovery datagram over UDP and gathers the JSON replies into a list of devices, one
 * entry per address. discover_panel_devices builds the destination from a DiscoveryTarget, either
 * the process-wide one read under a mutex or one passed in, sends the payload once, and then polls
 * the socket until the deadline or a quiet gap. Each datagram passes through _parse_reply, which
 * keeps only a validated dotted-quad "ip_address" and a name from _parse_device_name. Collector
 * then merges repeats by address. Socket failures become SocketError carrying errno and its text.
 */
#include "utils/qor_panel_udp.h"

#include "utils/device_address.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#ifndef MSG_NOSIGNAL
// Where the platform has no MSG_NOSIGNAL, the flag becomes 0 and sendto gets no extra flag.
#define MSG_NOSIGNAL 0
#endif

namespace qor_panel_udp {

using qor_panel_net::Clock;
using qor_panel_net::SocketError;

namespace {

// Guards g_target; both accessors hold it, so a reader gets a whole copy, never a half-written
// target.
QMutex g_target_mutex;
DiscoveryTarget g_target;

// errno is copied first because the message is built with QString and errno_text calls, which
// could overwrite it.
[[noreturn]] void raise_errno(const char* what) {
    const int e = errno;
    throw SocketError(QStringLiteral("%1: %2").arg(QLatin1String(what), qor_panel_net::errno_text(e)), e);
}

// Seconds from a to b as a fraction, positive when b is later; 400 ms gives 0.4.
double seconds_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Keeps devices in first-read order; _index maps each address to its position in _devices.
class Collector {
public:
    explicit Collector(const DeviceCallback& cb) : _cb(cb) {}

    // A repeated address only replaces the name, and the callback runs just once per address.
    // Replies A "x", B, A "y" give [A "y", B] with two callbacks. A blank address is ignored.
    void add(const QString& raw_ip, const QString& raw_name) {
        const QString ip = raw_ip.trimmed();
        if (ip.isEmpty())
            return;
        const QString name = normalize_panel_device_name(raw_name);
        const auto it = _index.constFind(ip);
        if (it != _index.constEnd()) {
            _devices[size_t(*it)].name = name;
            return;
        }
        _index.insert(ip, qsizetype(_devices.size()));
        _devices.push_back({ip, name});
        if (_cb)
            _cb(ip, name);
    }

    // Moves the list out, so call it once, after the last add.
    std::vector<FoundDevice> take() { return std::move(_devices); }

private:
    // Held by reference, so the callback must outlive the Collector; here it is the caller's
    // on_device parameter.
    const DeviceCallback& _cb;
    std::vector<FoundDevice> _devices;
    QHash<QString, qsizetype> _index;
};

}  // namespace

DiscoveryTarget discovery_target() {
    QMutexLocker lock(&g_target_mutex);
    return g_target;
}

void set_discovery_target(const DiscoveryTarget& target) {
    QMutexLocker lock(&g_target_mutex);
    g_target = target;
}

QString normalize_panel_device_name(const QString& name) {
    const QString t = name.trimmed();
    return t.isEmpty() ? QString::fromLatin1(DEFAULT_PANEL_DEVICE_NAME) : t;
}

// An empty or blank name normalises to the default name, so it also counts as a panel.
bool is_qor_e_panel_device(const QString& name) {
    return normalize_panel_device_name(name).compare(QLatin1String(DEFAULT_PANEL_DEVICE_NAME), Qt::CaseInsensitive) == 0;
}

// Keys are tried in this priority order; a key that is not text, or is blank after trimming, falls
// through to the next one.
QString _parse_device_name(const nlohmann::ordered_json& reply) {
    if (!reply.is_object())
        return {};
    for (const char* key : {"name", "device_name", "hostname"}) {
        const auto it = reply.find(key);
        if (it == reply.end() || !it->is_string())
            continue;
        const QString t = QString::fromStdString(it->get_ref<const std::string&>()).trimmed();
        if (!t.isEmpty())
            return t;
    }
    return {};
}

bool _parse_reply(const QByteArray& datagram, QString& ip, QString& name) {
    // Invalid UTF-8 reads as replacement characters, as the devices' own
    // firmware texts sometimes need.
    const QString text = QString::fromUtf8(datagram).trimmed();
    if (text.isEmpty())
        return false;
    // With no callback and exceptions off, malformed JSON comes back as a discarded value instead
    // of throwing, so a bad reply is only skipped.
    const auto obj = nlohmann::ordered_json::parse(text.toStdString(), nullptr, false);
    if (obj.is_discarded() || !obj.is_object())
        return false;
    const auto it = obj.find("ip_address");
    if (it == obj.end() || !it->is_string())
        return false;
    // Only a dotted quad in plain decimal goes on to TCP, FTP and SSH: a name
    // would be looked up and "user@host" parsed, and "010" read as octal.
    const auto normalized = device_address::normalize_ipv4(QString::fromStdString(it->get_ref<const std::string&>()));
    if (!normalized)
        return false;
    ip = *normalized;
    name = _parse_device_name(obj);
    return true;
}

std::vector<FoundDevice> discover_panel_devices(double timeout_sec, const DeviceCallback& on_device) {
    return discover_panel_devices(discovery_target(), timeout_sec, on_device);
}

std::vector<FoundDevice> discover_panel_devices(const DiscoveryTarget& target, double timeout_sec,
                                                const DeviceCallback& on_device) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(target.port);
    const QByteArray addr = device_address::require_ipv4(target.address).toLatin1();
    ::inet_pton(AF_INET, addr.constData(), &to.sin_addr);

    // Socket owns the descriptor, so each raise_errno below leaves through its destructor and
    // closes it.
    qor_panel_net::Socket sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock.is_open())
        raise_errno("socket");
    const int on = 1;
    // Without SO_BROADCAST the kernel refuses to send to a broadcast address such as
    // 255.255.255.255.
    if (::setsockopt(sock.fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
        raise_errno("setsockopt");
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = 0;
    // Port 0 lets the kernel pick a free local port; the replies come back to it.
    if (::bind(sock.fd(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0)
        raise_errno("bind");

    ssize_t sent;
    // A send cut short by a signal is retried; any other failure throws.
    do {
        sent = ::sendto(sock.fd(), DISCOVERY_PAYLOAD.data(), DISCOVERY_PAYLOAD.size(), MSG_NOSIGNAL,
                        reinterpret_cast<sockaddr*>(&to), sizeof to);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0)
        raise_errno("sendto");

    const auto start = Clock::now();
    const auto deadline = qor_panel_net::deadline_after(timeout_sec);
    auto last = start;
    Collector collector(on_device);
    // Each reply that arrives resets `last`. Every other status is a quiet spell. No reply: the
    // loop stops at the first quiet spell after 0.4 s. A reply at 1.0 s: it stops at the first
    // quiet spell after 1.25 s. The deadline always caps the loop.
    while (Clock::now() < deadline) {
        QByteArray datagram;
        const auto st = qor_panel_net::recv_some(sock.fd(), datagram, DISCOVERY_MAX_DATAGRAM, DISCOVERY_RECV_IDLE_SEC);
        const auto now = Clock::now();
        if (st != qor_panel_net::RecvStatus::Data) {
            if (st == qor_panel_net::RecvStatus::End) {
                // An empty datagram: nothing to read, but it still counts as traffic.
                last = now;
                continue;
            }
            // Before the minimum listen time, quiet spells never end the loop, which leaves slow
            // devices time to answer.
            if (seconds_between(start, now) < DISCOVERY_MIN_LISTEN_SEC)
                continue;
            if (seconds_between(last, now) >= DISCOVERY_RECV_IDLE_SEC)
                break;
            continue;
        }
        // `last` is updated before parsing, so even an unreadable reply counts as traffic and
        // delays the end.
        last = now;
        QString ip, name;
        if (_parse_reply(datagram, ip, name))
            collector.add(ip, name);
    }
    return collector.take();
}

}  // namespace qor_panel_udp
