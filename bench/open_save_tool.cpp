// One whole process per run for bench/whole_process.py: generate a project.json,
// open and save it as the editor does, or open an archive in the editor until
// its first page is drawn. Prints its own figures as "key=value" on stdout.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/generated_project.h"
#include "controllers/main_controller.h"
#include "models/project.h"
#include "utils/project_bundle.h"
#include "utils/project_loader.h"
#include "views/main_window.h"

namespace {

const auto g_start = std::chrono::steady_clock::now();

double ms_since_start() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g_start).count();
}

int usage() {
    std::fprintf(stderr,
                 "usage: qorsv_open_save generate PAGES OUT.json\n"
                 "       qorsv_open_save open-save IN.json OUT.json\n"
                 "       qorsv_open_save pack IN.json OUT.vqor\n"
                 "       qorsv_open_save editor-open FILE.vqor\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string mode = argv[1];
    try {
        if (mode == "generate" && argc == 4) {
            generated_project::make_project(std::atoi(argv[2]))->save_to_file(QString::fromLocal8Bit(argv[3]));
            return 0;
        }
        if (mode == "open-save" && argc == 4) {
            // As an open does: read (paths made absolute in the file's folder), build, write back.
            auto opened = project_loader::open_project_bundle(QString::fromLocal8Bit(argv[2]));
            const double read_ms = ms_since_start();
            opened.project->save_to_file(QString::fromLocal8Bit(argv[3]));
            std::printf("read_ms=%.1f total_ms=%.1f\n", read_ms, ms_since_start());
            return 0;
        }
        if (mode == "pack" && argc == 4) {
            QCoreApplication app(argc, argv);
            QTemporaryDir ws;
            auto opened = project_loader::open_project_bundle(QString::fromLocal8Bit(argv[2]));
            project_bundle::pack_workspace_to_zip(ws.path(), *opened.project, QString::fromLocal8Bit(argv[3]));
            return 0;
        }
        if (mode == "editor-open" && argc == 3) {
            if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
            QApplication app(argc, argv);
            MainWindow window;
            auto* controller = new MainController(&window);
            window.show();
            app.processEvents();
            const double shown_ms = ms_since_start();
            controller->open_external_project(QString::fromLocal8Bit(argv[2]));
            // First page drawn: the canvas holds the page's items and has painted them.
            if (!window.scene || window.scene->items().isEmpty()) {
                std::fprintf(stderr, "no page was loaded\n");
                return 1;
            }
            if (window.view) window.view->viewport()->repaint();
            app.processEvents();
            std::printf("window_ms=%.1f first_page_ms=%.1f items=%lld\n", shown_ms, ms_since_start(),
                        (long long)window.scene->items().size());
            std::fflush(stdout);
            std::_Exit(0);  // the figures are out; tearing down a big model is not part of an open
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return usage();
}
