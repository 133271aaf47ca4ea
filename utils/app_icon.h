// The application icon, from the first icon file found below the root.
#pragma once

#include <QString>
#include <QStringList>

class QObject;

namespace app_icon {

// Icon files below the application root, in the order tried.
QStringList icon_candidates();
// The first existing icon file (absolute), or "".
QString find_icon_file();

// Sets the icon on the application and, when the target is a window, on it
// too (on Windows also as its native small and big icons). False when no
// icon file was found or it did not load.
bool set_application_icon(QObject* target);

}  // namespace app_icon
