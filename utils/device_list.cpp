/*
 * Converts the saved device list between its settings text and DeviceRecord values.
 * parse_stored_devices reads a JSON array and keeps each usable item through
 * _normalize_stored_device; stored_devices_text writes records back as one-line JSON;
 * read_settings and write_settings move that text through QSettings under SETTINGS_KEY. Names are
 * normalised and blank users defaulted on both paths.
 */
#include "utils/device_list.h"

#include <QSettings>

#include "utils/json_text.h"
#include "utils/qor_panel_udp.h"

namespace device_list {

using ordered_json = nlohmann::ordered_json;

DeviceRecord new_record(const QString& ip, const QString& name) {
    DeviceRecord r;
    r.ip = ip;
    r.name = qor_panel_udp::normalize_panel_device_name(name);
    return r;
}

QString user_or_root(const QString& user) {
    const QString u = user.trimmed();
    return u.isEmpty() ? QString::fromLatin1(DEFAULT_SSH_USER) : u;
}

// Non-string values read as empty, so a numeric "name" becomes blank and a numeric "ssh_user"
// falls back to the default user.
static QString text_of(const ordered_json& v) {
    if (v.is_string()) return QString::fromStdString(v.get<std::string>());
    return QString();
}

std::optional<StoredDevice> _normalize_stored_device(const ordered_json& item) {
    // A bare string item is an address with no other fields.
    if (item.is_string()) {
        const QString ip = text_of(item).trimmed();
        if (ip.isEmpty()) return std::nullopt;
        return StoredDevice{new_record(ip), std::nullopt};
    }
    if (!item.is_object()) return std::nullopt;
    const auto ip_it = item.find("ip");
    // Items whose "ip" is missing, not a string or blank are dropped.
    if (ip_it == item.end() || !ip_it->is_string()) return std::nullopt;
    const QString ip = text_of(*ip_it).trimmed();
    if (ip.isEmpty()) return std::nullopt;
    StoredDevice out{new_record(ip, item.contains("name") ? text_of(item["name"]) : QString()), std::nullopt};
    // Without "ssh_user" the record keeps new_record's value.
    if (item.contains("ssh_user")) out.record.ssh_user = user_or_root(text_of(item["ssh_user"]));
    // Captured only when a string; the writer below never emits it, so saving the list drops it
    // from the settings.
    if (const auto pw = item.find("ssh_password"); pw != item.end() && pw->is_string())
        out.legacy_password = text_of(*pw);
    return out;
}

std::vector<StoredDevice> parse_stored_devices(const QVariant& value) {
    std::vector<StoredDevice> out;
    // No setting at all parses as "[]", giving an empty list; a non-string setting gives an empty
    // list too.
    QString text = QStringLiteral("[]");
    if (value.isValid()) {
        if (value.typeId() != QMetaType::QString) return out;
        text = value.toString();
    }
    // Parsing without exceptions: malformed text comes back discarded and yields an empty list.
    const ordered_json doc = ordered_json::parse(text.toStdString(), nullptr, false);
    if (doc.is_discarded() || !doc.is_array()) return out;
    for (const auto& item : doc)
        if (auto d = _normalize_stored_device(item)) out.push_back(std::move(*d));
    return out;
}

QString stored_devices_text(const std::vector<DeviceRecord>& devices) {
    std::string out;
    json_text::Writer w(out, json_text::Style::Line);
    w.begin_array();
    for (const auto& d : devices) {
        w.begin_object();
        w.key("ip");
        w.value_string(QStringView(d.ip));
        w.key("name");
        // Normalised again on write, so records built elsewhere are stored in the same form.
        w.value_string(QStringView(qor_panel_udp::normalize_panel_device_name(d.name)));
        w.key("ssh_user");
        w.value_string(QStringView(user_or_root(d.ssh_user)));
        w.end_object();
    }
    w.end_array();
    return QString::fromStdString(out);
}


std::vector<StoredDevice> read_settings() {
    return parse_stored_devices(QSettings(QStringLiteral("QORV"), QStringLiteral("Plenorix"))
                                    .value(QString::fromLatin1(SETTINGS_KEY)));
}

void write_settings(const std::vector<DeviceRecord>& devices) {
    QSettings s(QStringLiteral("QORV"), QStringLiteral("Plenorix"));
    s.setValue(QString::fromLatin1(SETTINGS_KEY), stored_devices_text(devices));
    // Writes to storage now rather than at some later time.
    s.sync();
}

}  // namespace device_list
