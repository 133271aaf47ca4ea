// Device discovery: one UDP datagram that every panel and controller answers
// with a small JSON object, and the name rules that tell panels from
// controllers. Blocks its thread; call it from a worker.
#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/qor_panel_net.h"

namespace qor_panel_udp {

inline constexpr const char* BROADCAST_ADDR = "255.255.255.255";
inline constexpr quint16 DISCOVERY_PORT = 7888;
// The whole datagram: 17 ASCII bytes, no line end, no terminating zero.
inline constexpr std::string_view DISCOVERY_PAYLOAD = "WHO ARE YOU QOR-E";
inline constexpr const char* DEFAULT_PANEL_DEVICE_NAME = "QOR-E";
inline constexpr double DISCOVERY_TIMEOUT_SEC = 2.5;
inline constexpr double DISCOVERY_RECV_IDLE_SEC = 0.25;
inline constexpr double DISCOVERY_MIN_LISTEN_SEC = 0.4;
inline constexpr qsizetype DISCOVERY_MAX_DATAGRAM = 65535;

struct FoundDevice {
    QString ip;
    QString name;
    bool operator==(const FoundDevice&) const = default;
};

// Where the datagram goes. Tests and tools point it at loopback.
struct DiscoveryTarget {
    QString address = QString::fromLatin1(BROADCAST_ADDR);
    quint16 port = DISCOVERY_PORT;
};

// The target used by the overload without one; the broadcast address and
// port 7888 until set. Thread-safe.
DiscoveryTarget discovery_target();
void set_discovery_target(const DiscoveryTarget& target);

// ip (dotted quad, plain decimal), normalised name.
using DeviceCallback = std::function<void(const QString& ip, const QString& name)>;

// Sends the datagram once and listens (at least 0.4 s, until a quiet gap of
// 0.25 s, at most timeout_sec); calls on_device on this thread for each
// address the first time it is read. Returns the devices in first-read order,
// each with its last name. Socket failures raise qor_panel_net::SocketError
// after the socket is closed; unreadable replies are skipped.
std::vector<FoundDevice> discover_panel_devices(double timeout_sec = DISCOVERY_TIMEOUT_SEC,
                                                const DeviceCallback& on_device = {});
std::vector<FoundDevice> discover_panel_devices(const DiscoveryTarget& target, double timeout_sec,
                                                const DeviceCallback& on_device = {});

// Trimmed; "QOR-E" when nothing is left.
QString normalize_panel_device_name(const QString& name = QString());
// True when the normalised name is "QOR-E" in any letter case (so also for an
// empty name); every other name is a controller.
bool is_qor_e_panel_device(const QString& name);
// Trimmed text of the first of "name", "device_name", "hostname" that is text
// with something other than blanks; empty when none is.
QString _parse_device_name(const nlohmann::ordered_json& reply);

// Reads one reply datagram: the device's address (validated, plain decimal)
// and its raw name; false when the datagram is to be skipped.
bool _parse_reply(const QByteArray& datagram, QString& ip, QString& name);

}  // namespace qor_panel_udp
