// The properties tree: the panel of one element on a 2,000-element page, one
// style edit committed to 1 and to 500 selected elements, and Apply Dimensions
// over 20,000 elements. Snapshots are left out (their own bench is bench_undo).
// Runs offscreen.
#include <QApplication>
#include <QGraphicsItem>
#include <QLoggingCategory>
#include <QTreeWidget>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>

#include "controllers/main_controller.h"
#include "models/element.h"
#include "models/project.h"
#include "views/canvas.h"
#include "views/canvas_item.h"
#include "views/main_window.h"

namespace {

// The Apply Dimensions bench uses 20 pages × 1,000 elements = 20,000 elements.
constexpr int PAGE_ELEMENTS = 2000;
constexpr int DIM_PAGES = 20;
constexpr int DIM_ELEMENTS_PER_PAGE = 1000;

// Its empty save_state keeps undo snapshots out of every timed edit.
class NoSnapshotController : public MainController {
public:
    using MainController::MainController;
    void save_state() override {}
};

struct Fixture {
    std::unique_ptr<MainWindow> window;
    NoSnapshotController* controller = nullptr;
    PagePtr page;
};
// Points at main's fixture, which is set up before any benchmark runs.
Fixture* g = nullptr;

QString px(int v) { return QString::number(v) + QStringLiteral("px"); }

// Types cycle through button, text, slider, button. The grid has 60 per row at a 30px pitch: i =
// 61 gets left 40px and top 40px. The 2,000 page elements fill 34 rows.
ElementPtr make_element(int i) {
    static const char* const kinds[] = {"button", "text", "slider", "button"};
    auto e = std::make_shared<BaseElement>(QString::fromLatin1(kinds[i % 4]), QStringLiteral("E"),
                                           QStringLiteral("el_%1").arg(i + 1));
    e->states.copy_state("0", "1");
    e->set_style("left", px(10 + (i % 60) * 30));
    e->set_style("top", px(10 + (i / 60) * 30));
    e->set_style("width", px(26));
    e->set_style("height", px(26));
    return e;
}

// Selects the first n non-slider canvas items in ascending order. The last one picked becomes the
// anchor handed to on_item_selected. The final processEvents lets the panel rebuild before timing
// starts.
void select_first(int n) {
    ExtendedScene* scene = g->controller->canvas_scene();
    scene->clearSelection();
    int picked = 0;
    ElementPtr anchor;
    for (QGraphicsItem* it : scene->items(Qt::AscendingOrder)) {
        if (it->type() != CanvasItem::Type || picked >= n) continue;
        auto* item = static_cast<CanvasItem*>(it);
        if (item->model->type == QLatin1String("slider")) continue;
        item->setSelected(true);
        anchor = item->model;
        ++picked;
    }
    g->controller->on_item_selected(CanvasSelection{anchor});
    QApplication::processEvents();
}

void BM_element_panel_build(benchmark::State& state) {
    g->controller->load_page(g->page);
    QApplication::processEvents();
    int i = 0;
    for (auto _ : state) {
        // Alternates between elements 1000 (even i) and 7 (odd i), so each iteration builds the
        // panel for a different element than the one before.
        g->controller->on_item_selected(CanvasSelection{g->page->elements[size_t(i++ % 2 ? 7 : 1000)]});
        state.PauseTiming();
        QApplication::processEvents();  // deferred deletes of the old cells
        state.ResumeTiming();
    }
    state.counters["rows"] = double(g->window->properties_tree->topLevelItemCount());
}

void BM_style_edit(benchmark::State& state) {
    g->controller->load_page(g->page);
    QApplication::processEvents();
    select_first(int(state.range(0)));
    QTreeWidgetItem* row = g->controller->_find_properties_tree_item_by_key(QStringLiteral("border-width"));
    int v = 1;
    for (auto _ : state) {
        // v++ % 9 + 1 cycles 2, 3, …, 9, 1, so each write differs from the previous one. The flush
        // then forces the pending commit to run inside the timed part.
        row->setText(1, QString::number(v++ % 9 + 1));  // schedules, with its targets
        g->controller->_flush_property_tree_commit();
        state.PauseTiming();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    // Counts the elements the edit was applied to, as resolved from the current selection.
    state.counters["targets"] = double(g->controller->_models_for_property_edit().size());
}

// Swaps in 20 generated pages for the duration of the bench. The original pages are restored at
// the end.
void BM_apply_dimensions(benchmark::State& state) {
    Project* project = g->controller->project;
    auto saved = project->pages;
    project->pages.clear();
    int id = 0;
    for (int p = 0; p < DIM_PAGES; ++p) {
        auto page = std::make_shared<Page>(QStringLiteral("P%1").arg(p), QStringLiteral("P%1").arg(p));
        for (int i = 0; i < DIM_ELEMENTS_PER_PAGE; ++i) page->elements.push_back(make_element(id++));
        project->pages.push_back(page);
    }
    project->scale_elements_mode = QStringLiteral("Proportional");
    g->controller->_show_project_panel();
    QTreeWidgetItem* settings = g->window->properties_tree->topLevelItem(0);
    bool big = false;
    for (auto _ : state) {
        state.PauseTiming();
        // Children 0 and 1 of the first project row take the width and height. They alternate
        // between 1280×800 and 1920×1200, so every apply rescales all elements.
        settings->child(0)->setText(1, big ? QStringLiteral("1920") : QStringLiteral("1280"));
        settings->child(1)->setText(1, big ? QStringLiteral("1200") : QStringLiteral("800"));
        big = !big;
        QApplication::processEvents();
        state.ResumeTiming();
        g->controller->on_project_dimensions_apply();
    }
    state.counters["elements"] = double(id);
    project->pages = saved;
}

// Fixed iterations: each one also pays untimed event processing (deferred
// deletes, the repaint of the page), which a minimum time does not bound.
BENCHMARK(BM_element_panel_build)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);
BENCHMARK(BM_style_edit)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);
BENCHMARK(BM_style_edit)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);
BENCHMARK(BM_apply_dimensions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

}  // namespace

int main(int argc, char** argv) {
    // Runs offscreen unless a platform is already chosen in the environment.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The editor's property trace (one line per edit, naming every target)
    // would be most of what is measured.
    QLoggingCategory::setFilterRules(QStringLiteral("qorsv.prop.trace=false"));
    Fixture f;
    g = &f;
    f.window = std::make_unique<MainWindow>();
    f.controller = new NoSnapshotController(f.window.get());
    f.window->resize(1920, 1200);
    f.window->show();
    QApplication::processEvents();
    f.page = std::make_shared<Page>(QStringLiteral("Main"), QStringLiteral("Main"));
    for (int i = 0; i < PAGE_ELEMENTS; ++i) f.page->elements.push_back(make_element(i));
    f.controller->project->pages.push_back(f.page);
    std::printf("properties: %d elements on the page, %d for Apply Dimensions\n", PAGE_ELEMENTS,
                DIM_PAGES * DIM_ELEMENTS_PER_PAGE);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    f.window.reset();
    return 0;
}
