// save_state on generated projects of 2,000 and 20,000 elements (median per
// call, one element moved before each call, as an edit does), the memory a
// full 50-snapshot history holds against the raw snapshot text (pieces shared
// by several entries counted once), and undo and redo, each timed on its own.
#include <QApplication>
#include <QFile>
#include <QStandardItem>
#include <QStandardItemModel>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "controllers/main_controller.h"
#include "controllers/undo_snapshot.h"
#include "models/element.h"
#include "models/project.h"
#include "views/main_window.h"

namespace {

// Editor makes element_count / 100 pages of exactly 100 elements each. A count that is not a
// multiple of 100 loses its remainder: 2,000 gives 20 pages and 20,000 gives 200.
constexpr int ELEMENTS_PER_PAGE = 100;

// Results of one BM_save_state run. main prints them as one table row per element count.
struct Figures {
    double median_ms = 0, p90_ms = 0;
    size_t text_bytes = 0;     // one snapshot's text
    size_t history_raw = 0;    // the 50 texts together
    size_t history_held = 0;   // what the 50 entries hold
    long rss_growth_kb = 0;    // resident size added while the history filled
    double undo_ms = 0, redo_ms = 0;  // medians
    double first_ms = 0;              // the project's first snapshot: every page written
};
// Keyed by element count, so the table prints in increasing count. A later run with the same count
// writes over the earlier row.
std::map<int, Figures> g_figures;

// Returns the VmRSS figure of /proc/self/status in kilobytes. It returns 0 when the file cannot be
// opened or has no such line.
long rss_kb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    // mid(6) drops "VmRSS:", trimmed() drops the padding, and the first space-separated field is
    // the number. For example, "VmRSS:   123456 kB" gives 123456.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// Element n gets KINDS[n % 5], so the five kinds repeat in order across the whole project.
const char* const KINDS[] = {"button", "text", "slider", "multistate", "scrolling"};

// Builds a window and controller that hold a generated project, with one tree row per page as an
// opened project has. elements keeps every element in creation order so that edit() can pick one
// by index.
struct Editor {
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<MainController> owned;  // goes before the window, as in the editor's tests
    MainController* c = nullptr;
    std::vector<ElementPtr> elements;

    // Order matters here: pages first, then the tree rows, then the clean mark, and only then the
    // timed first save_state of the filled project.
    explicit Editor(int element_count) {
        window = std::make_unique<MainWindow>();
        owned = std::make_unique<MainController>(window.get());
        c = owned.get();
        Project& p = *c->project;
        p.name = QStringLiteral("Bench");
        for (int pi = 0; pi < element_count / ELEMENTS_PER_PAGE; ++pi) {
            const QString name = QStringLiteral("Page_%1").arg(pi + 1);
            auto page = std::make_shared<Page>(name, name, pi % 10 == 9);
            for (int j = 0; j < ELEMENTS_PER_PAGE; ++j) {
                // n is the element's index across the whole project. Page 3, slot 7 gives n = 307,
                // id el_308 and LinkID 1307.
                const int n = pi * ELEMENTS_PER_PAGE + j;
                auto e = std::make_shared<BaseElement>(QString::fromLatin1(KINDS[n % 5]), QStringLiteral("Element"),
                                                       QStringLiteral("el_%1").arg(n + 1));
                // Lays the elements out on a 10 by 10 grid of 180 by 110 px cells. Slot 37 lands
                // at left 1260px, top 330px.
                e->set_style("left", QStringLiteral("%1px").arg((j % 10) * 180));
                e->set_style("top", QStringLiteral("%1px").arg((j / 10) * 110));
                e->set_style("width", QStringLiteral("160px"));
                e->set_style("height", QStringLiteral("90px"));
                e->set_style("z-index", QString::number(j));
                e->content = QStringLiteral("Label %1").arg(n + 1);
                e->attributes.set("LinkID", QString::number(1000 + n));
                page->add_element(e);
                elements.push_back(e);
            }
            p.pages.push_back(page);
        }
        // The root row with one row per page, as an opened project has it.
        {
            // The constructor already appended a root row for the empty sample project.
            // _append_project_tree_for_session only relabels a root that exists, so the row is
            // removed first to get the page rows built. OwnTreeWrite keeps the removal from
            // reaching the rename slot.
            OwnTreeWrite own(c);
            window->project_model->removeRows(0, window->project_model->rowCount());
        }
        c->_append_project_tree_for_session(c->_active_session_id);
        // Keeps only the newest undo entry and empties redo, so the history starts from a single
        // entry before the first snapshot of the filled project.
        c->_mark_session_clean();
        const auto t0 = std::chrono::steady_clock::now();
        c->save_state();
        first_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    // The default initializer runs before the constructor body, so the value the body assigns
    // stands even though the field is declared after the constructor.
    double first_ms = 0;

    // The picked index is (i * 7919) % count. With 2,000 elements, i = 1 gives 1919 and i = 2
    // gives 1838. left becomes 2000 + i, a value no earlier call wrote, so each call really
    // changes the project.
    void edit(int i) {
        ElementPtr& e = elements[size_t(i * 7919) % elements.size()];
        e->set_style("left", QStringLiteral("%1px").arg(2000 + i));
    }
};

// Takes a copy and sorts it. For an even count it returns the upper middle value (4 samples give
// index 2), and 0 when there are no samples.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_save_state(benchmark::State& state) {
    const int count = int(state.range(0));
    Editor ed(count);
    // Sampled after the Editor is built, so the growth reflects the history filling up and not the
    // project itself.
    const long rss_before = rss_kb();
    std::vector<double> ms;
    int i = 0;
    for (auto _ : state) {
        // The edit stays outside the timed span, and only save_state is measured.
        ed.edit(i++);
        const auto t0 = std::chrono::steady_clock::now();
        ed.c->save_state();
        const auto t1 = std::chrono::steady_clock::now();
        const double s = std::chrono::duration<double>(t1 - t0).count();
        // With UseManualTime, the framework reports this span instead of the whole loop body.
        state.SetIterationTime(s);
        ms.push_back(s * 1000);
    }
    Figures& f = g_figures[count];
    f.median_ms = median(ms);
    std::sort(ms.begin(), ms.end());
    // The index is size * 9 / 10: 120 samples give index 108, and 60 samples give index 54.
    f.p90_ms = ms.empty() ? 0 : ms[ms.size() * 9 / 10];
    f.rss_growth_kb = rss_kb() - rss_before;
    f.history_raw = f.history_held = 0;
    // Several entries can point at the same segment. A set of addresses counts each segment's
    // packed bytes once, the first time insert succeeds.
    std::set<const undo_snapshot::Segment*> held;
    for (const undo_snapshot::Entry& e : *ed.c->undo_stack) {
        f.history_raw += e.text_size();
        for (const auto& seg : e.segments())
            if (held.insert(seg.get()).second) f.history_held += size_t(seg->packed.size());
    }
    // back() is the newest entry. The stack cannot be empty here because the Editor's constructor
    // called save_state.
    f.text_bytes = ed.c->undo_stack->back().text_size();
    state.counters["median_ms"] = f.median_ms;
    state.counters["snapshots"] = double(ed.c->undo_stack->size());
    // Guards against dividing by zero when the history holds no text.
    state.counters["held/raw"] = f.history_raw ? double(f.history_held) / double(f.history_raw) : 0;

    // Undo and redo over the full history: several steps back, then forward again.
    std::vector<double> undo, redo;
    const auto timed = [](auto&& fn) {
        const auto t0 = std::chrono::steady_clock::now();
        fn();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    };
    // Three rounds of 4 undos followed by 4 redos. Each round ends where it started, so every
    // round walks the same four steps and yields 12 samples per direction.
    for (int k = 0; k < 3; ++k) {
        for (int s = 0; s < 4; ++s) undo.push_back(timed([&] { ed.c->on_undo(); }));
        for (int s = 0; s < 4; ++s) redo.push_back(timed([&] { ed.c->on_redo(); }));
    }
    f.first_ms = ed.first_ms;
    f.undo_ms = median(undo);
    f.redo_ms = median(redo);
}

// An edit of every element (as a new size for all does): undo and redo each
// rebuild every page.
void BM_undo_every_page(benchmark::State& state) {
    Editor ed(int(state.range(0)));
    std::vector<double> undo, redo;
    int round = 0;
    for (auto _ : state) {
        ++round;
        // round changes every iteration, so every element gets a new left value and each snapshot
        // differs on every page.
        for (const ElementPtr& e : ed.elements) e->set_style("left", QStringLiteral("%1px").arg(3000 + round));
        // Undo returns to the previous snapshot and redo reapplies this one. Each iteration
        // therefore ends on its own edit, and the next iteration stacks another on top.
        ed.c->save_state();
        auto t0 = std::chrono::steady_clock::now();
        ed.c->on_undo();
        const auto t1 = std::chrono::steady_clock::now();
        ed.c->on_redo();
        const auto t2 = std::chrono::steady_clock::now();
        undo.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        redo.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        // Only the undo span becomes the iteration time; redo appears only in its counter.
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["undo_ms"] = median(undo);
    state.counters["redo_ms"] = median(redo);
}

}  // namespace

// Each run uses a fixed iteration count. BM_save_state is registered once per size, so g_figures
// gets both a 2,000 row and a 20,000 row.
BENCHMARK(BM_undo_every_page)->Arg(20000)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_save_state)->Arg(2000)->Iterations(120)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_save_state)->Arg(20000)->Iterations(60)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // An unset or empty QT_QPA_PLATFORM becomes offscreen, so the benchmarks run without a
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication must exist before the benchmarks run because Editor creates widgets.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%-9s %10s %9s %12s %14s %14s %9s %11s %9s %9s %9s\n", "elements", "median_ms", "p90_ms", "text_MB",
                "history_raw_MB", "history_held_MB", "held/raw", "rss_grow_MB", "undo_ms", "redo_ms", "first_ms");
    // Bytes are divided by 1e6 and kilobytes by 1024 to print megabytes.
    for (const auto& [count, f] : g_figures)
        std::printf("%-9d %10.2f %9.2f %12.2f %14.1f %14.2f %9.3f %11.1f %9.1f %9.1f %9.1f\n", count, f.median_ms, f.p90_ms,
                    double(f.text_bytes) / 1e6, double(f.history_raw) / 1e6, double(f.history_held) / 1e6,
                    f.history_raw ? double(f.history_held) / double(f.history_raw) : 0.0,
                    double(f.rss_growth_kb) / 1024.0, f.undo_ms, f.redo_ms, f.first_ms);
    // Printed only when both rows exist and the smaller median is nonzero. For example, 4 ms and
    // 48 ms print x12.0 against the tenfold element count.
    if (g_figures.count(2000) && g_figures.count(20000) && g_figures[2000].median_ms > 0)
        std::printf("growth 2,000 -> 20,000: x%.1f (elements x10)\n",
                    g_figures[20000].median_ms / g_figures[2000].median_ms);
    return 0;
}
