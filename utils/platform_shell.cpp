// Windows shell calls (taskbar identity, native icons, per-user registry,
// association notice) and the file-backed registry stand-in.
#include "utils/platform_shell.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#endif

namespace platform_shell {

#ifdef _WIN32

namespace {

// shell32 is resolved at run time: a missing entry point only loses the
// feature, never the start.
template <class Fn>
Fn shell32_entry(const char* name) {
    // An already loaded shell32 is reused; it is loaded only when absent.
    HMODULE module = ::GetModuleHandleW(L"shell32.dll");
    if (!module)
        module = ::LoadLibraryW(L"shell32.dll");
    if (!module)
        return nullptr;
    // GetProcAddress gives null for a missing entry point, which callers test before calling.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

std::wstring wide(const QString& text) { return text.toStdWString(); }

QString error_text(LONG code) {
    wchar_t* buffer = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text, hence LocalFree below; an
    // unknown code becomes "error N".
    QString text = n && buffer ? QString::fromWCharArray(buffer, static_cast<int>(n)).trimmed()
                               : QStringLiteral("error %1").arg(code);
    if (buffer)
        ::LocalFree(buffer);
    return text;
}

class WindowsUserRegistry : public UserRegistry {
public:
    std::optional<QString> read_text(const QString& key, const QString& name) override {
        HKEY handle = nullptr;
        if (::RegOpenKeyExW(HKEY_CURRENT_USER, wide(key).c_str(), 0, KEY_QUERY_VALUE, &handle) !=
            ERROR_SUCCESS)
            return std::nullopt;
        const std::wstring value_name = wide(name);
        DWORD type = 0;
        DWORD size = 0;
        std::optional<QString> result;
        // The first query passes no buffer and only learns the type and byte size; any non-string
        // type reads as absent.
        if (::RegQueryValueExW(handle, value_name.c_str(), nullptr, &type, nullptr, &size) ==
                ERROR_SUCCESS &&
            (type == REG_SZ || type == REG_EXPAND_SZ)) {
            // One extra character leaves room for a terminator when the stored data has none.
            std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
            DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
            if (::RegQueryValueExW(handle, value_name.c_str(), nullptr, &type,
                                   reinterpret_cast<BYTE*>(buffer.data()), &bytes) == ERROR_SUCCESS) {
                // Stored strings usually carry one or more terminating nulls, which are trimmed so
                // they do not end up in the QString.
                buffer.resize(bytes / sizeof(wchar_t));
                while (!buffer.empty() && buffer.back() == L'\0')
                    buffer.pop_back();
                result = QString::fromStdWString(buffer);
            }
        }
        ::RegCloseKey(handle);
        return result;
    }

    void write_text(const QString& key, const QString& name, const QString& data) override {
        HKEY handle = nullptr;
        LONG rc = ::RegCreateKeyExW(HKEY_CURRENT_USER, wide(key).c_str(), 0, nullptr, 0,
                                    KEY_SET_VALUE, nullptr, &handle, nullptr);
        if (rc != ERROR_SUCCESS)
            throw std::runtime_error((key + QStringLiteral(": ") + error_text(rc)).toStdString());
        const std::wstring value = wide(data);
        // The byte count includes the terminating null, as REG_SZ data is expected to end with
        // one.
        rc = ::RegSetValueExW(handle, wide(name).c_str(), 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        ::RegCloseKey(handle);
        if (rc != ERROR_SUCCESS)
            throw std::runtime_error((key + QStringLiteral(": ") + error_text(rc)).toStdString());
    }

    bool delete_leaf_key(const QString& key) override {
        // RegDeleteKeyW refuses a key that still has subkeys.
        return ::RegDeleteKeyW(HKEY_CURRENT_USER, wide(key).c_str()) == ERROR_SUCCESS;
    }

    void notify_associations_changed() override {
        using Fn = void(WINAPI*)(LONG, UINT, LPCVOID, LPCVOID);
        if (auto notify = shell32_entry<Fn>("SHChangeNotify"))
            notify(0x08000000 /* SHCNE_ASSOCCHANGED */, 0x0000 /* SHCNF_IDLIST */, nullptr, nullptr);
    }
};

}  // namespace

void configure_windows_taskbar_identity() {
    using Fn = HRESULT(WINAPI*)(PCWSTR);
    if (auto set_id = shell32_entry<Fn>("SetCurrentProcessExplicitAppUserModelID"))
        set_id(wide(QString::fromLatin1(APP_USER_MODEL_ID)).c_str());
}

void set_native_window_icons(quintptr native_window, const QString& icon_path) {
    // The handle arrives as an integer so the header needs no Windows types.
    HWND hwnd = reinterpret_cast<HWND>(native_window);
    if (!hwnd || icon_path.isEmpty())
        return;
    const std::wstring file = wide(QDir::toNativeSeparators(icon_path));
    const struct { int size; WPARAM kind; } wanted[] = {{16, ICON_SMALL}, {32, ICON_BIG}};
    for (const auto& w : wanted) {
        // LoadImageW picks the image of that size from the icon file; a size that fails is skipped
        // and the other still applies.
        HANDLE icon = ::LoadImageW(nullptr, file.c_str(), IMAGE_ICON, w.size, w.size, LR_LOADFROMFILE);
        if (icon)
            ::SendMessageW(hwnd, WM_SETICON, w.kind, reinterpret_cast<LPARAM>(icon));
    }
}

std::unique_ptr<UserRegistry> open_user_registry() { return std::make_unique<WindowsUserRegistry>(); }

#else

void configure_windows_taskbar_identity() {}

void set_native_window_icons(quintptr, const QString&) {}

std::unique_ptr<UserRegistry> open_user_registry() { return nullptr; }

#endif

// Loads at once; a missing or unreadable file starts an empty registry.
FileRegistry::FileRegistry(QString path) : _path(std::move(path)) { _load(); }

void FileRegistry::_load() {
    _keys.clear();
    _notifications = 0;
    QFile file(_path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Text that is not a JSON object yields an empty object, so a damaged file also reads as empty
    // rather than failing.
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    const QJsonObject keys = root.value(QStringLiteral("keys")).toObject();
    for (auto k = keys.begin(); k != keys.end(); ++k) {
        QHash<QString, QString>& values = _keys[k.key()];
        const QJsonObject v = k.value().toObject();
        for (auto it = v.begin(); it != v.end(); ++it)
            values.insert(it.key(), it.value().toString());
    }
    // An absent count reads as 0.
    _notifications = root.value(QStringLiteral("shell_notifications")).toInt();
}

void FileRegistry::_save() {
    QJsonObject keys;
    for (auto k = _keys.cbegin(); k != _keys.cend(); ++k) {
        QJsonObject values;
        for (auto it = k.value().cbegin(); it != k.value().cend(); ++it)
            values.insert(it.key(), it.value());
        keys.insert(k.key(), values);
    }
    QJsonObject root;
    root.insert(QStringLiteral("keys"), keys);
    root.insert(QStringLiteral("shell_notifications"), _notifications);
    // QSaveFile writes a temporary file and renames it on commit, so a failed save leaves the
    // previous file whole.
    QDir().mkpath(QFileInfo(_path).absolutePath());
    QSaveFile file(_path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QJsonDocument(root).toJson()) < 0 || !file.commit())
        throw std::runtime_error((_path + QStringLiteral(": ") + file.errorString()).toStdString());
}

std::optional<QString> FileRegistry::read_text(const QString& key, const QString& name) {
    const auto k = _keys.constFind(key);
    if (k == _keys.cend())
        return std::nullopt;
    const auto v = k->constFind(name);
    if (v == k->cend())
        return std::nullopt;
    return *v;
}

void FileRegistry::write_text(const QString& key, const QString& name, const QString& data) {
    if (_read_only)
        throw std::runtime_error((key + QStringLiteral(": access is denied")).toStdString());
    // Like the real registry, creating a key creates its parents.
    const QStringList parts = key.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    QString prefix;
    for (const QString& part : parts) {
        prefix = prefix.isEmpty() ? part : prefix + QLatin1Char('\\') + part;
        _keys[prefix];
    }
    _keys[key].insert(name, data);
    // Every write rewrites the whole file, and a failed save throws after the change is already in
    // memory.
    _save();
}

bool FileRegistry::has_key(const QString& key) const { return _keys.contains(key); }

bool FileRegistry::delete_leaf_key(const QString& key) {
    if (_read_only || !_keys.contains(key))
        return false;
    // The leaf test is by name prefix: deleting "Software\\Classes" fails while
    // "Software\\Classes\\.vqor" exists.
    const QString below = key + QLatin1Char('\\');
    for (auto k = _keys.cbegin(); k != _keys.cend(); ++k) {
        if (k.key().startsWith(below))
            return false;
    }
    _keys.remove(key);
    _save();
    return true;
}

void FileRegistry::notify_associations_changed() {
    // The count goes up even when saving fails; the save error is swallowed because the interface
    // promises that notification failures are ignored.
    ++_notifications;
    try {
        _save();
    } catch (const std::exception&) {
    }
}

}  // namespace platform_shell
