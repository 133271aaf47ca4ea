// The LinkID tools on big projects: collecting the index of 20,000 elements
// with their action steps, and the LinkID board up to LinkID 100,000: laying
// it out, a full repaint, and scrolling by one row and by one page, with the
// share of the viewport each scroll repaints. Offscreen unless QT_QPA_PLATFORM
// says otherwise (xvfb-run with QT_QPA_PLATFORM=xcb measures the real one).
#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QScrollBar>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>

#include "models/project.h"
#include "utils/linkid_index.h"
#include "views/linkid_map_dialog.h"

namespace {

using ordered_json = nlohmann::ordered_json;

// The index bench uses 100 pages × 200 elements = 20,000 elements.
constexpr int PAGES = 100;
constexpr int ELEMENTS_PER_PAGE = 200;
constexpr int GRID_MAX = 100000;

// A "Value" action step. It carries a link_id only when one is given.
ordered_json step(const QString& link_id) {
    ordered_json r = ordered_json::object();
    r["value"] = "1";
    r["target"] = "el_1";
    r["state"] = "";
    r["property"] = "Value";
    if (!link_id.isEmpty()) r["link_id"] = link_id.toStdString();
    return r;
}

// LinkIDs: every fifth element gets "0", and others divisible by 97 get a text id. For example, n
// = 97 gives "room_6" because 97 % 13 = 6. The rest get numeric ids, such as n = 3 → 1 + 21 = 22.
// Action steps add LinkIDs for n % 3 == 0 and n % 11 == 0.
std::unique_ptr<Project> big_project() {
    auto project = std::make_unique<Project>();
    project->screensaver_link_id = "99";
    int n = 0;
    for (int p = 0; p < PAGES; ++p) {
        auto page = std::make_shared<Page>(QStringLiteral("Page %1").arg(p), QStringLiteral("page_%1").arg(p));
        // Page LinkIDs 50000..50099 sit above every element LinkID.
        page->link_id = QString::number(50000 + p);
        for (int i = 0; i < ELEMENTS_PER_PAGE; ++i, ++n) {
            auto e = std::make_shared<BaseElement>(QStringLiteral("button"), QStringLiteral("Button %1").arg(n),
                                                   QStringLiteral("el_%1").arg(n));
            // Most elements have a LinkID, some none, a few text ones.
            e->attributes.set("LinkID", n % 5 == 0 ? QStringLiteral("0")
                                        : n % 97 == 0 ? QStringLiteral("room_%1").arg(n % 13)
                                                      : QString::number(1 + (n * 7) % 30000));
            ordered_json cond = ordered_json::object();
            cond["type"] = "CONDITION";
            cond["property"] = "if Value == 1";
            cond["children"] = ordered_json::array({step(n % 3 == 0 ? QString::number(n % 4000 + 1) : QString())});
            e->action1 = ordered_json::array({step(QString()), cond});
            e->action0 = ordered_json::array({step(n % 11 == 0 ? QString::number(n) : QString())});
            page->elements.push_back(std::move(e));
        }
        project->pages.push_back(std::move(page));
    }
    return project;
}

// Steps by 2 or 1 in turn: 1, 3, 4, 6, 7, 9, …, leaving gaps on the board. A usage for GRID_MAX is
// then added explicitly, so the board reaches 100,000.
std::shared_ptr<LinkIdIndex> grid_index() {
    auto index = std::make_shared<LinkIdIndex>();
    for (int id = 1; id <= GRID_MAX; id += (id % 3) + 1) {
        LinkIdUsage u;
        u.kind = "element";
        u.link_id = QString::number(id);
        index->add(std::move(u));
    }
    LinkIdUsage last;
    last.kind = "element";
    last.link_id = QString::number(GRID_MAX);
    index->add(last);
    return index;
}

// These are set in main before any benchmark runs.
Project* g_project = nullptr;
_LinkIdGridView* g_grid = nullptr;
std::shared_ptr<LinkIdIndex> g_grid_index;
int g_cols = 0;

// Rebuilds the whole index on each iteration. The counter reports how many distinct LinkIDs the
// index holds.
void BM_collect_index_20000_elements(benchmark::State& state) {
    size_t usages = 0;
    for (auto _ : state) {
        LinkIdIndex index = linkid_index::collect_linkid_index(g_project);
        usages = index.by_id.size();
        benchmark::DoNotOptimize(usages);
    }
    state.counters["linkids"] = double(usages);
}

void BM_sorted_ids_of_the_index(benchmark::State& state) {
    const LinkIdIndex index = linkid_index::collect_linkid_index(g_project);
    for (auto _ : state) benchmark::DoNotOptimize(index.sorted_ids());
}

void BM_grid_set_model_100000(benchmark::State& state) {
    for (auto _ : state) g_grid->set_model(g_grid_index, g_cols);
}

// Adds up the area the viewport is asked to paint.
class PaintedArea : public QObject {
public:
    double pixels = 0;

protected:
    // Returning false lets the paint proceed. Only the area of each requested rectangle is added
    // up.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            for (const QRect& r : static_cast<QPaintEvent*>(e)->region()) pixels += double(r.width()) * r.height();
        return false;
    }
};

// Renders the viewport straight into the image, so a full repaint is timed without the event loop.
void render(QImage& frame) {
    frame.fill(Qt::transparent);
    g_grid->viewport()->render(&frame);
}

void BM_grid_full_repaint(benchmark::State& state) {
    QImage frame(g_grid->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QScrollBar* v = g_grid->verticalScrollBar();
    // Starts from the middle of the board rather than its first rows.
    v->setValue(v->maximum() / 2);
    for (auto _ : state) render(frame);
}

// Scrolling by one row (a wheel notch or an arrow key: the painted pixels
// move, the new row is painted) or by one page (the whole viewport is new).
void scroll_by(benchmark::State& state, bool page) {
    // Starts at the top. On every iteration it moves the scroll bar and processes events so that
    // the repaint happens inside the timed loop.
    QScrollBar* v = g_grid->verticalScrollBar();
    v->setValue(0);
    QApplication::processEvents();
    const int step = page ? v->pageStep() : v->singleStep();
    PaintedArea painted;
    g_grid->viewport()->installEventFilter(&painted);
    for (auto _ : state) {
        // Wraps back to the top once the next step would reach the maximum.
        v->setValue(v->value() + step >= v->maximum() ? 0 : v->value() + step);
        QApplication::processEvents();
    }
    g_grid->viewport()->removeEventFilter(&painted);
    const QSize size = g_grid->viewport()->size();
    // This is the painted area divided by (viewport area × iterations). 1.0 means every scroll
    // repainted the whole viewport, and a one-row scroll should stay well below that.
    state.counters["repainted_share"] =
        painted.pixels / (double(size.width()) * size.height() * double(state.iterations()));
}

void BM_grid_scroll_one_row(benchmark::State& state) { scroll_by(state, false); }
void BM_grid_scroll_one_page(benchmark::State& state) { scroll_by(state, true); }

BENCHMARK(BM_collect_index_20000_elements)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_sorted_ids_of_the_index)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_grid_set_model_100000)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_grid_full_repaint)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_grid_scroll_one_row)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_grid_scroll_one_page)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    auto project = big_project();
    g_project = project.get();
    g_grid_index = grid_index();
    _LinkIdGridView grid;
    g_grid = &grid;
    grid.resize(1600, 1000);
    grid.show();
    QApplication::processEvents();
    // The column count depends on the viewport's width and the highest LinkID in use. It is
    // computed after show() so that the viewport has its real size.
    g_cols = linkid_map_dialog::column_count(grid.viewport()->width(), g_grid_index->max_used());
    grid.set_model(g_grid_index, g_cols);
    std::printf("index: %d pages x %d elements; board: %d cells in %d columns, viewport %dx%d, platform %s\n",
                PAGES, ELEMENTS_PER_PAGE, grid.total_cells(), g_cols, grid.viewport()->width(),
                grid.viewport()->height(), qPrintable(QGuiApplication::platformName()));

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
