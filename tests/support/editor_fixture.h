// A shown main window with its controller and scripted prompts, for tests
// that drive the editor as a user would.
#pragma once

#include <QtTest/QtTest>

#include "controllers/main_controller.h"
#include "views/main_window.h"
#include "views/prompts.h"

namespace editor_fixture {

struct ShownEditor {
    prompts::ScopedScriptedPrompts scripted;
    MainWindow w;
    MainController c{&w};
    ShownEditor() {
        w.resize(1400, 900);
        w.show();
        if (!QTest::qWaitForWindowExposed(&w)) qWarning("main window not exposed");
    }
};

}  // namespace editor_fixture
