// Stand-ins for the LinkID and help tool windows until main_controller_tools.cpp
// defines them.
#include "controllers/main_controller.h"

void MainController::open_linkid_map() {}
void MainController::refresh_linkid_map() {}
void MainController::open_linkid_usage(const QString&) {}
void MainController::retranslate_linkid_windows() {}

void MainController::close_linkid_windows() {
    if (_linkid_map_window) _linkid_map_window->close();
    if (_linkid_usage_window) _linkid_usage_window->close();
    _linkid_index.reset();
}

void MainController::open_help(const std::optional<QString>&) {}
void MainController::retranslate_help_window() {}
