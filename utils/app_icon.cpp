// Application and window icons.
#include "utils/app_icon.h"

#include "utils/path_utils.h"
#include "utils/platform_shell.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QWidget>

namespace app_icon {

QStringList icon_candidates() {
    return {QStringLiteral("resources/icons/app_icon.ico"), QStringLiteral("resources/icons/app_icon.png"),
            QStringLiteral("resources/app_icon.ico"), QStringLiteral("resources/app_icon.png")};
}

// Each candidate goes through get_app_resource_path, and the first that is a regular file wins;
// the empty string for none makes set_application_icon return false.
QString find_icon_file() {
    for (const QString& relative : icon_candidates()) {
        const QString path = path_utils::get_app_resource_path(relative);
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

bool set_application_icon(QObject* target) {
    const QString path = find_icon_file();
    if (path.isEmpty())
        return false;
    const QIcon icon(path);
    // A file that exists but does not load offers no sizes, so it is rejected here as well.
    if (icon.isNull() || icon.availableSizes().isEmpty())
        return false;
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setWindowIcon(icon);
    // For a target that is not a widget, qobject_cast gives null and only the application icon is
    // set.
    auto* widget = qobject_cast<QWidget*>(target);
    if (widget) {
        widget->setWindowIcon(icon);
#ifdef _WIN32
        platform_shell::set_native_window_icons(static_cast<quintptr>(widget->winId()), path);
#endif
    }
    return true;
}

}  // namespace app_icon
