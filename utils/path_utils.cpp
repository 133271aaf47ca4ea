/*
 * Finds the folder that holds the editor's "resources" tree and says whether this is an installed
 * build. executable_path and source_root feed resolve_app_root exactly once, through the
 * function-local static in app_root_info, so the answer stays fixed for the rest of the process.
 * is_installed_build, get_app_root and get_app_resource_path all read that cached result.
 */
#include "utils/path_utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace path_utils {

QString executable_path() {
    if (QCoreApplication::instance()) {
        const QString p = QCoreApplication::applicationFilePath();
        if (!p.isEmpty()) return p;
    }
#if defined(Q_OS_WIN)
    // GetModuleFileNameW returns the full buffer size when the path was cut short, so only a count
    // below the buffer size is taken as a whole path.
    wchar_t buf[32768];
    const DWORD n = GetModuleFileNameW(nullptr, buf, DWORD(std::size(buf)));
    if (n > 0 && n < std::size(buf)) return QDir::cleanPath(QString::fromWCharArray(buf, int(n)));
    return {};
#else
    // The application object may not exist yet (the log is opened first).
    const QString p = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return p;
#endif
}

QString source_root() {
#ifdef QORSV_SOURCE_ROOT
    return QDir::cleanPath(QStringLiteral(QORSV_SOURCE_ROOT));
#else
    return {};
#endif
}

static bool is_inside(const QString& path, const QString& folder) {
    if (folder.isEmpty() || path.isEmpty()) return false;
#ifdef Q_OS_WIN
    const Qt::CaseSensitivity cs = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity cs = Qt::CaseSensitive;
#endif
    const QString f = QDir::cleanPath(folder);
    // The slash is added so that a folder "/src/app" does not match "/src/application/bin/x".
    return path.startsWith(f.endsWith(QLatin1Char('/')) ? f : f + QLatin1Char('/'), cs);
}

AppRootInfo resolve_app_root(const QString& exe_path, const QString& src_root) {
    const QString src = src_root.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(src_root).absoluteFilePath());
    const QString exe = exe_path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(exe_path).absoluteFilePath());
    const bool src_ok = !src.isEmpty() && QFileInfo(src + QStringLiteral("/resources")).isDir();
    // For example, exe "/src/build/qors" inside src "/src", which holds "/src/resources", is a
    // development build rooted at "/src".
    if (src_ok && is_inside(exe, src)) return {src, false};
    if (!exe.isEmpty()) {
        const QString dir = QFileInfo(exe).absolutePath();
        const QString candidates[] = {dir, QDir::cleanPath(dir + QStringLiteral("/../share/qors-v"))};
        for (const QString& c : candidates)
            if (QFileInfo(c + QStringLiteral("/resources")).isDir()) return {c, true};
    }
    // A source tree that has resources but does not contain the executable is still used when no
    // installed layout was found; an empty executable path also falls back to the source root.
    if (src_ok || exe.isEmpty()) return {src, false};
    // Neither layout found: treat the executable's folder as the installed root.
    return {QFileInfo(exe).absolutePath(), true};
}

static const AppRootInfo& app_root_info() {
    // Resolved on first use only; later changes to the executable or folders are not seen.
    static const AppRootInfo info = resolve_app_root(executable_path(), source_root());
    return info;
}

bool is_installed_build() { return app_root_info().installed; }

QString get_app_root() { return app_root_info().root; }

QString get_app_resource_path(const QString& relative) {
    const QString root = get_app_root();
    if (relative.isEmpty()) return root;
    // An absolute path ignores the root, so callers may pass either kind.
    if (QDir::isAbsolutePath(relative)) return QDir::cleanPath(relative);
    return QDir::cleanPath(root + QLatin1Char('/') + relative);
}

}  // namespace path_utils
