// Stand-ins for the canvas operations and the canvas selection handler until
// main_controller_canvas.cpp (and the properties panel) define them: delete
// each definition here when its real one lands.
#include <QGraphicsScene>

#include "controllers/main_controller.h"
#include "views/main_window.h"

void MainController::load_page(const PagePtr& page, bool, bool) { current_page = page; }

void MainController::_clear_canvas_scene() {
    if (window && window->scene) window->scene->clear();
}

void MainController::_clear_canvas_selection() {
    if (window && window->scene) window->scene->clearSelection();
}

void MainController::on_insert_element_requested(const QString&) {}
void MainController::on_canvas_element_inserted(const QString&, const QRectF&) {}
void MainController::on_canvas_element_dropped(const QString&, const QPointF&) {}
void MainController::on_copy_element() {}
void MainController::on_paste_element() {}
void MainController::on_delete_element() {}
void MainController::on_layout_action_requested(const QString&) {}
bool MainController::on_canvas_page_key(QKeyEvent*) { return false; }
bool MainController::on_canvas_arrow_key(QKeyEvent*) { return false; }
void MainController::on_toggle_rulers(bool) {}

void MainController::on_item_selected(const CanvasSelection& selection) {
    const ElementPtr* element = std::get_if<ElementPtr>(&selection);
    current_element = element ? *element : nullptr;
}
