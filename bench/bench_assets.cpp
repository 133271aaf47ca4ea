// Project fonts: registering a workspace of 200 font files (once per run, as
// the editor does), then resolving 10,000 family names through the aliases.
// Runs offscreen.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>

#include "controllers/main_controller.h"
#include "models/project.h"
#include "views/main_window.h"

namespace {

// Each registration copies this many files, taking SOURCES[i % 4] for file i, so several files
// share one family: Face0 and Face4 are both copies of LiberationSans, and Face5 is a copy of
// LiberationSerif.
constexpr int FONT_FILES = 200;
constexpr int NAMES = 10000;
const char* const SOURCES[] = {"/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
                               "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf",
                               "/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf",
                               "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"};

struct Fixture {
    QTemporaryDir tmp;
    std::unique_ptr<MainWindow> window;
    MainController* controller = nullptr;
    QStringList names;
};
Fixture* g = nullptr;

// Each iteration registers a fresh workspace: a registered path is never registered again.
void BM_register_200_fonts(benchmark::State& state) {
    // Each iteration gets its own directory (ws0, ws1, ws2 over the three iterations), because a
    // workspace path that has been registered once is not registered again.
    int round = 0;
    for (auto _ : state) {
        // Creating the directory, copying the 200 files and resetting the project all run untimed,
        // so only _load_registered_fonts is measured.
        state.PauseTiming();
        const QString ws = g->tmp.filePath(QStringLiteral("ws%1").arg(round++));
        QDir().mkpath(ws + QStringLiteral("/fonts"));
        for (int i = 0; i < FONT_FILES; ++i)
            QFile::copy(QString::fromLatin1(SOURCES[i % 4]), ws + QStringLiteral("/fonts/Face%1.ttf").arg(i));
        g->controller->project_path = ws;
        // The project's font list is emptied so that every iteration registers the fonts from
        // nothing.
        g->controller->project->fonts.clear();
        state.ResumeTiming();
        g->controller->_load_registered_fonts();
    }
}
BENCHMARK(BM_register_200_fonts)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_resolve_10000_names(benchmark::State& state) {
    for (auto _ : state) {
        int hits = 0;
        // The sizes of the resolved results are summed, and DoNotOptimize keeps the whole loop
        // from being dropped.
        for (const QString& n : g->names) hits += g->controller->resolve_font_family(n).size();
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_resolve_10000_names)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Fixture f;
    g = &f;
    f.window = std::make_unique<MainWindow>();
    f.controller = new MainController(f.window.get());
    // Names as stored in projects: base names, families, other cases, unknown ones.
    for (int i = 0; i < NAMES; ++i) {
        // The four cases take turns, 2,500 names each: i=4 gives "Face4", i=5 gives "face5", i=6
        // gives "liberation sans", and i=7 gives "Unknown Family 7"; i=204 gives "Face4" again
        // because 204 % 200 is 4.
        switch (i % 4) {
            case 0: f.names << QStringLiteral("Face%1").arg(i % FONT_FILES); break;
            case 1: f.names << QStringLiteral("face%1").arg(i % FONT_FILES); break;
            case 2: f.names << QStringLiteral("liberation sans"); break;
            default: f.names << QStringLiteral("Unknown Family %1").arg(i); break;
        }
    }
    std::printf("fonts: %d files per registration, %d names resolved\n", FONT_FILES, NAMES);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    f.window.reset();
    return 0;
}
