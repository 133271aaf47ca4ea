// Stand-ins for the project-tree operations until main_controller_tree.cpp
// defines them.
#include "controllers/main_controller.h"

// These tree handlers return at once and change neither the model nor the view.
void MainController::on_tree_selection_changed(const QModelIndex&, const QModelIndex&) {}
void MainController::on_tree_clicked(const QModelIndex&) {}
void MainController::on_tree_item_changed(QStandardItem*) {}
void MainController::on_show_hide_subpages() {}
// Gives a fixed name chosen only by the flag: SubPage_1 for a subpage, Page_1 otherwise, the same
// on every call.
QString MainController::allocate_page_name(bool is_subpage) {
    return is_subpage ? QStringLiteral("SubPage_1") : QStringLiteral("Page_1");
}
void MainController::on_tree_copy(QStandardItem*) {}
void MainController::on_tree_paste(QStandardItem*) {}
// Always reports false and leaves the model and the tree as they are.
bool MainController::on_delete_tree_item(const QModelIndex&) { return false; }
// These project updates return without changing the project.
void MainController::_update_page_refs_in_project(const QString&, const QString&) {}
void MainController::_remove_page_refs_from_project(const QString&) {}
void MainController::_remove_page_from_project(const QString&) {}
