// Stand-in for the canvas selection handler until its real definition lands:
// delete it here when the real one does.
#include "controllers/main_controller.h"

void MainController::on_item_selected(const CanvasSelection& selection) {
    const ElementPtr* element = std::get_if<ElementPtr>(&selection);
    current_element = element ? *element : nullptr;
}
