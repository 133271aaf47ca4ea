// One whole process per run for bench/whole_process.py and bench/paired_open.py:
// generate a project.json, open and save it as the editor does, pack it as an
// archive, or save a project opened from an archive over it. Prints its own
// figures as "key=value" on stdout. Links only what these need (the model and
// the project files, no widgets), as a command-line open and save would.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "bench/generated_project.h"
#include "models/project.h"
#include "utils/project_bundle.h"
#include "utils/project_loader.h"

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
                 "       qorsv_open_save save ARCHIVE.vqor\n");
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
        if (mode == "save" && argc == 3) {
            // As Save does on a project opened from the archive: pack its workspace over it.
            QCoreApplication app(argc, argv);
            const QString archive = QString::fromLocal8Bit(argv[2]);
            auto opened = project_loader::open_project_bundle(archive);
            // What the open left for the disk goes there first: a save some
            // time after an open does not meet it in its flush.
            if (std::getenv("QORSV_SAVE_RIGHT_AFTER_OPEN") == nullptr) ::sync();
            const double open_ms = ms_since_start();
            project_bundle::pack_workspace_to_zip(opened.workspace, *opened.project, archive, {archive});
            const double saved_ms = ms_since_start();
            std::printf("open_ms=%.1f save_ms=%.1f\n", open_ms, saved_ms - open_ms);
            std::fflush(stdout);
            std::_Exit(0);  // tearing down a big model is not part of a save
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return usage();
}
