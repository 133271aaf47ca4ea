// Stand-in for the element text dialog until its real definition lands.
#include "controllers/main_controller.h"

void MainController::open_element_text_editor(const ElementPtr&) {}
