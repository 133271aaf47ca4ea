// Stand-ins for the action-list trees until main_controller_actions.cpp defines them.
#include "controllers/main_controller.h"

void MainController::populate_actions_trees() {}
void MainController::on_action1_context_menu(const QPoint&) {}
void MainController::on_action0_context_menu(const QPoint&) {}
void MainController::on_action_copy(QTreeWidget*) {}
void MainController::on_action_paste(QTreeWidget*, int, QTreeWidgetItem*) {}
void MainController::on_action_delete(QTreeWidget*, int) {}
