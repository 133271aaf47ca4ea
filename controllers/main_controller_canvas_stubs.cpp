// Stand-ins for the canvas clipboard, layout and key commands and the canvas
// selection handler until their real definitions land: delete each one here
// when its real one does.
#include "controllers/main_controller.h"

void MainController::on_copy_element() {}
void MainController::on_paste_element() {}
void MainController::on_delete_element() {}
void MainController::on_layout_action_requested(const QString&) {}
bool MainController::on_canvas_page_key(QKeyEvent*) { return false; }
bool MainController::on_canvas_arrow_key(QKeyEvent*) { return false; }

void MainController::on_item_selected(const CanvasSelection& selection) {
    const ElementPtr* element = std::get_if<ElementPtr>(&selection);
    current_element = element ? *element : nullptr;
}
