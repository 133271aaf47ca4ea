// Stand-ins for the properties tree, element states and their dialogs until
// main_controller_properties.cpp and its siblings define them.
#include "controllers/main_controller.h"

void MainController::on_property_item_clicked(QTreeWidgetItem*, int) {}
void MainController::on_property_double_clicked(QTreeWidgetItem*, int) {}
void MainController::on_property_changed(QTreeWidgetItem*, int) {}
void MainController::on_subpage_property_changed(QTreeWidgetItem*, int) {}
void MainController::_ensure_properties_tree_key_filter() {}
void MainController::_flush_property_tree_commit() { _pending_property_tree_commit.reset(); }
void MainController::_clear_properties_tree_safely() {}
void MainController::on_project_dimensions_apply() {}
