// Stand-in for the run command until main_controller_run.cpp defines it.
#include "controllers/main_controller.h"

void MainController::on_run_project() {}
