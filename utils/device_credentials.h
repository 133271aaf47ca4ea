// Device passwords in the platform's credential store (the secret service via
// qtkeychain, never its plain-text fallback): one entry per device address and
// one for the device password. Without a store they live for this run only.
#pragma once

#include <QHash>
#include <QString>
#include <optional>

namespace device_credentials {

// The service name every entry is filed under.
inline constexpr const char* SERVICE = "QORS-V devices";
// Entry of the device password (FTP password, default SSH password).
inline constexpr const char* DEVICE_PASSWORD_KEY = "device_password";

// Entry of a device's own SSH password.
QString device_key(const QString& ip);

// Values are read and written on the calling thread (the user-interface
// thread), each call waiting for the store's answer.
class CredentialStore {
public:
    static CredentialStore& instance();

    // nullopt when there is no entry.
    std::optional<QString> read(const QString& key);
    void write(const QString& key, const QString& value);
    void remove(const QString& key);

    // False once the store failed to answer; from then on values are kept in
    // memory only.
    bool available() const { return _available; }
    // True the first time it is asked after the store was found missing.
    bool take_unavailable_notice();

    // Tests: forget the session values and ask the store again.
    void reset();

private:
    void _mark_unavailable(const QString& why);

    QHash<QString, std::optional<QString>> _session;
    bool _available = true;
    bool _noticed = false;
};

// Reads the stored device password into qor_panel_password (the default
// when none is stored).
void load_device_password();
// Stores it and makes it current; empty text goes back to the default.
void save_device_password(const QString& password);

}  // namespace device_credentials
