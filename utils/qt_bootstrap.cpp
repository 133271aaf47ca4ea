// Environment fixes before the toolkit starts, and the application object.
#include "utils/qt_bootstrap.h"

#include "utils/app_logging.h"
#include "utils/instance_ipc.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <exception>
#include <iostream>

namespace qt_bootstrap {

// Case-sensitive: "Yes" or "TRUE" do not allow headless mode.
bool headless_allowed(const QString& value) {
    const QString v = value.trimmed();
    return v == QLatin1String("1") || v == QLatin1String("yes") || v == QLatin1String("true");
}

// Lower-cased first, so "Offscreen" counts as headless.
bool is_headless_platform(const QString& value) {
    const QString v = value.trimmed().toLower();
    return v == QLatin1String("null") || v == QLatin1String("minimal") ||
           v == QLatin1String("offscreen");
}

QStringList system_font_dir_candidates() {
#ifdef _WIN32
    // When WINDIR is unset or empty, the usual Windows folder is assumed.
    QString windir = qEnvironmentVariable("WINDIR");
    if (windir.isEmpty())
        windir = QStringLiteral("C:\\Windows");
    return {QDir(windir).filePath(QStringLiteral("Fonts"))};
#else
    return {QStringLiteral("/usr/share/fonts"), QStringLiteral("/usr/local/share/fonts"),
            QDir(QDir::homePath()).filePath(QStringLiteral(".fonts"))};
#endif
}

std::optional<QString> first_existing_dir(const QStringList& candidates) {
    for (const QString& dir : candidates) {
        // Blank entries are skipped; the first entry that is an existing folder wins.
        if (!dir.isEmpty() && QFileInfo(dir).isDir())
            return dir;
    }
    return std::nullopt;
}

void configure_qt_environment() {
    // Only a headless platform is dropped, and only without the opt-in; other values such as "xcb"
    // stay. Qt reads these variables when the application object starts, so this must run before
    // that.
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM") &&
        is_headless_platform(qEnvironmentVariable("QT_QPA_PLATFORM")) &&
        !headless_allowed(qEnvironmentVariable("QORV_ALLOW_HEADLESS")))
        qunsetenv("QT_QPA_PLATFORM");
    // An empty value counts as unset, so an explicit empty QT_QPA_FONTDIR is also filled in.
    if (qEnvironmentVariableIsEmpty("QT_QPA_FONTDIR")) {
        if (const auto dir = first_existing_dir(system_font_dir_candidates()))
            qputenv("QT_QPA_FONTDIR", QDir::toNativeSeparators(*dir).toLocal8Bit());
    }
}

std::optional<QString> launch_file_from_arguments(const QStringList& arguments) {
    // Starts at 1 to skip the program name; the first argument that normalises to a project path
    // wins.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (const auto path = instance_ipc::normalize_vqor_path(arguments.at(i)))
            return path;
    }
    return std::nullopt;
}

}  // namespace qt_bootstrap

EditorApplication::EditorApplication(int& argc, char** argv) : QApplication(argc, argv) {}

// Any exception from an event handler is caught here, so it never reaches the event loop. The
// event is then reported as not handled.
bool EditorApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // The log gets the block, standard error the trace; the editor goes on.
        const QString trace = app_logging::exception_trace(std::current_exception());
        app_logging::write_uncaught_error(trace);
        std::cerr << trace.toStdString() << std::endl;
    }
    return false;
}
