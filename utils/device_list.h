// The device manager's list of panels and controllers and its stored form:
// one line of JSON text in the settings, without passwords (those live in the
// credential store). Reads every older form of the list.
#pragma once

#include <QString>
#include <QVariant>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace device_list {

inline constexpr const char* SETTINGS_KEY = "qor_panel_device_ips";
inline constexpr const char* DEFAULT_SSH_USER = "root";

struct DeviceRecord {
    QString ip;
    QString name;          // normalised; "QOR-E" in any letter case is a panel
    bool online = false;   // never stored
    QString ssh_user = QString::fromLatin1(DEFAULT_SSH_USER);
    QString ssh_password;  // empty: the device password
    bool operator==(const DeviceRecord&) const = default;
};

// One item of a stored list, with the plain-text password an older list held.
struct StoredDevice {
    DeviceRecord record;
    std::optional<QString> legacy_password;
};

// A new record: offline, "root", the device password.
DeviceRecord new_record(const QString& ip, const QString& name = QString());

// Trimmed user, "root" when empty.
QString user_or_root(const QString& user);

// One stored item: a bare address, or an object with a non-blank "ip".
std::optional<StoredDevice> _normalize_stored_device(const nlohmann::ordered_json& item);
// The whole stored value: missing reads as "[]"; anything that is not JSON
// text of an array reads as an empty list. Repeats are kept.
std::vector<StoredDevice> parse_stored_devices(const QVariant& value);
// [{"ip": ..., "name": ..., "ssh_user": ...}, ...] on one line, non-ASCII raw.
QString stored_devices_text(const std::vector<DeviceRecord>& devices);

// Settings store of the editor.
std::vector<StoredDevice> read_settings();
void write_settings(const std::vector<DeviceRecord>& devices);

}  // namespace device_list
