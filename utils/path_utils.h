// Where the editor's built-in files live: the source tree in a development
// build, the installed data folder otherwise.
#pragma once

#include <QString>

namespace path_utils {

// Absolute path of the running executable ("" when it cannot be found).
// Works before the application object exists.
QString executable_path();

// The source tree this program was built from (compile-time).
QString source_root();

// True for an installed (packaged) build, false for a development build.
bool is_installed_build();

// The folder below which "resources/..." lies.
QString get_app_root();

// get_app_root() joined with a relative path.
QString get_app_resource_path(const QString& relative);

// How a build is classified; pure, so it can be tested with made-up folders.
struct AppRootInfo {
    QString root;
    bool installed = false;
};
// A development build runs from inside the source tree that still holds its
// resources; otherwise an installed build whose data sits in "resources"
// beside the executable or in ../share/qors-v.
AppRootInfo resolve_app_root(const QString& exe_path, const QString& source_root);

}  // namespace path_utils
