// Stand-ins for images and fonts until main_controller_assets.cpp defines them.
#include <QDir>

#include "controllers/main_controller.h"

void MainController::on_files_dropped(const QStringList&, QStandardItem*) {}
void MainController::on_add_resource(QStandardItem*) {}
void MainController::on_add_font(QStandardItem*) {}
void MainController::sync_resources_tree() {}
void MainController::sync_fonts_tree() {}
void MainController::_load_registered_fonts() {}
// An empty name resolves to "Arial"; any other name comes back unchanged, whether or not such a
// font exists.
QString MainController::resolve_font_family(const QString& name) const {
    return name.isEmpty() ? QStringLiteral("Arial") : name;
}
// mkpath also creates missing parent folders, and its success result is ignored, so a failure here
// goes unreported.
void MainController::_ensure_dir_exists(const QString& path) { QDir().mkpath(path); }
