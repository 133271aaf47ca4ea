// One run of an action list in the emulator: the records still to process
// and the source they run for.
#pragma once

#include <QPointer>
#include <QWidget>
#include <deque>
#include <memory>
#include <vector>

#include "emulator/emulator_window.h"

struct EmulatorWindow::Queue {
    std::deque<Record*> items;
    // Deep copies the run works on (page and screensaver lists, deferred
    // release lists, one-step lists), kept alive until the run ends.
    std::vector<std::shared_ptr<json>> keep;
    QPointer<QWidget> source_widget;
    Record* source_record = nullptr;
    bool loop_while_pressed = false;
};
