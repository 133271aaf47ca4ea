// Stand-ins for the canvas clipboard, layout and key commands until their
// real definitions land: delete each one here when its real one does.
#include "controllers/main_controller.h"

void MainController::on_copy_element() {}
void MainController::on_paste_element() {}
void MainController::on_delete_element() {}
void MainController::on_layout_action_requested(const QString&) {}
bool MainController::on_canvas_page_key(QKeyEvent*) { return false; }
bool MainController::on_canvas_arrow_key(QKeyEvent*) { return false; }

