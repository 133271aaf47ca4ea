// The few desktop-shell calls the editor makes on Windows, behind one small
// interface. Outside Windows the calls do nothing, and the per-user registry
// has a stand-in kept in a file, so the association logic runs everywhere.
#pragma once

#include <QHash>
#include <QString>

#include <memory>
#include <optional>

namespace platform_shell {

inline constexpr char APP_USER_MODEL_ID[] = "QORV.Plenorix.QORS-V.1";

// Windows: the explicit taskbar identity of this process. Failures are ignored.
void configure_windows_taskbar_identity();

// Windows: the 16 x 16 and 32 x 32 icons of a native window from an icon
// file. A zero handle, an icon that does not load or any failure is ignored.
void set_native_window_icons(quintptr native_window, const QString& icon_path);

// The current user's registry (HKEY_CURRENT_USER). Key paths are relative to
// it, with backslashes; the empty value name is the key's default value.
class UserRegistry {
public:
    virtual ~UserRegistry() = default;
    // The text value, or none when the key or value is absent.
    virtual std::optional<QString> read_text(const QString& key, const QString& name) = 0;
    // Creates the key when needed; throws std::runtime_error on failure.
    virtual void write_text(const QString& key, const QString& name, const QString& data) = 0;
    // Deletes a key that has no subkeys; false when absent, not a leaf or failed.
    virtual bool delete_leaf_key(const QString& key) = 0;
    // Tells the shell that file associations changed; failures are ignored.
    virtual void notify_associations_changed() = 0;
};

// Windows: the real registry. Elsewhere: none.
std::unique_ptr<UserRegistry> open_user_registry();

// Stand-in registry kept in a JSON file:
// {"keys": {"Software\\Classes\\.vqor": {"": "...", ...}}, "shell_notifications": N}
class FileRegistry : public UserRegistry {
public:
    explicit FileRegistry(QString path);
    std::optional<QString> read_text(const QString& key, const QString& name) override;
    void write_text(const QString& key, const QString& name, const QString& data) override;
    bool delete_leaf_key(const QString& key) override;
    void notify_associations_changed() override;

    bool has_key(const QString& key) const;
    int shell_notifications() const { return _notifications; }
    QString path() const { return _path; }
    // Makes every later write fail (tests of the failure path).
    void set_read_only(bool read_only) { _read_only = read_only; }

private:
    void _load();
    void _save();

    QString _path;
    QHash<QString, QHash<QString, QString>> _keys;
    int _notifications = 0;
    bool _read_only = false;
};

}  // namespace platform_shell
