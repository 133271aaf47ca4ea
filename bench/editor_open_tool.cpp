// One whole process per run for bench/whole_process.py: the editor opening an
// archive until its first page is drawn. Prints its figures as "key=value".
#include <QApplication>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "controllers/main_controller.h"
#include "utils/app_version.h"
#include "views/main_window.h"

namespace {

const auto g_start = std::chrono::steady_clock::now();

double ms_since_start() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g_start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qorsv_editor_open FILE.vqor\n");
        return 2;
    }
    try {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        app_version::read_display_ahead();  // as the editor's start does
        MainWindow window;
        auto* controller = new MainController(&window);
        window.show();
        app.processEvents();
        const double shown_ms = ms_since_start();
        controller->open_external_project(QString::fromLocal8Bit(argv[1]));
        const double opened_ms = ms_since_start();
        // First page drawn: the canvas holds the page's items and has painted them.
        if (!window.scene || window.scene->items().isEmpty()) {
            std::fprintf(stderr, "no page was loaded\n");
            return 1;
        }
        if (window.view) window.view->viewport()->repaint();
        app.processEvents();
        std::printf("window_ms=%.1f opened_ms=%.1f first_page_ms=%.1f items=%lld\n", shown_ms, opened_ms,
                    ms_since_start(), (long long)window.scene->items().size());
        std::fflush(stdout);
        std::_Exit(0);  // the figures are out; tearing down a big model is not part of an open
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
