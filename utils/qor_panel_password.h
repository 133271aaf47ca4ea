// The device password: the FTP password of every panel and the SSH password
// of a controller that has none of its own. Its lasting home is the platform's
// credential store (the device manager reads it from there and hands it over
// with set_device_password); this module only holds it in memory for the
// transfers. Never log, print or store it.
#pragma once

#include <QString>

namespace qor_panel_password {

// Default value of the device-password setting.
inline constexpr const char* DEFAULT_DEVICE_PASSWORD = "mivodrun";

// The current device password; DEFAULT_DEVICE_PASSWORD until set. Thread-safe.
QString device_password();
// Replaces it for this run (empty text restores the default). Thread-safe.
void set_device_password(const QString& password);

// `password` itself, or the device password when it is empty.
QString password_or_default(const QString& password);

}  // namespace qor_panel_password
