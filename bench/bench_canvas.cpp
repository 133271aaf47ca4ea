// The design canvas on a page of 2,000 mixed elements, a quarter of them with
// images: loading the page, one full repaint of the view into an image, a
// repaint after moving one item, and pasting or deleting 1,000 of the
// elements (each with its undo snapshot). Runs offscreen.
#include <QApplication>
#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "controllers/main_controller.h"
#include "models/element.h"
#include "models/project.h"
#include "views/canvas.h"
#include "views/main_window.h"

namespace {

constexpr int ELEMENTS = 2000;
// The images grow with i, from 64x48 up to 432x232 for i=23.
constexpr int IMAGE_FILES = 24;
// "button" appears twice, so i % 6 makes a third of the elements buttons.
const char* const KINDS[] = {"button", "text", "slider", "stream", "scrolling", "button"};

struct Fixture {
    QTemporaryDir tmp;
    std::unique_ptr<MainWindow> window;
    MainController* controller = nullptr;
    PagePtr page;
    QImage frame;
};

Fixture* g = nullptr;

QString px(int v) { return QString::number(v) + QStringLiteral("px"); }

void build_page(Fixture& f) {
    QStringList images;
    for (int i = 0; i < IMAGE_FILES; ++i) {
        QImage img(64 + 16 * i, 48 + 8 * i, QImage::Format_ARGB32);
        // The hue steps by 37 degrees, so each image has its own colour.
        img.fill(QColor::fromHsv((i * 37) % 360, 200, 220));
        QPainter p(&img);
        p.setPen(Qt::black);
        p.drawEllipse(img.rect().adjusted(4, 4, -4, -4));
        p.end();
        const QString path = QDir(f.tmp.path()).filePath(QStringLiteral("img%1.png").arg(i));
        img.save(path);
        images << path;
    }
    Project* project = f.controller->project;
    // Six buttons in a row fill this page. The scrolling elements below name it through "SubPage
    // Show".
    auto scroll_target = std::make_shared<Page>(QStringLiteral("ScrollContent"), QStringLiteral("ScrollContent"), true);
    for (int i = 0; i < 6; ++i) {
        auto e = std::make_shared<BaseElement>(QStringLiteral("button"), QStringLiteral("Button"));
        e->set_style("left", px(10 + 40 * i));
        e->set_style("top", px(10));
        e->set_style("width", px(30));
        e->set_style("height", px(30));
        e->set_style("background-color", QStringLiteral("#3366cc"), BaseElement::ALL_STATES);
        scroll_target->add_element(e);
    }
    f.page = std::make_shared<Page>(QStringLiteral("Bench"), QStringLiteral("Bench"));
    f.page->background_color = QStringLiteral("#f0f0f0");
    // 50 columns x 40 rows over the 1920 x 1200 panel.
    for (int i = 0; i < ELEMENTS; ++i) {
        const QString kind = QString::fromLatin1(KINDS[i % 6]);
        // Ids run from el_1 to el_2000.
        auto e = std::make_shared<BaseElement>(kind, kind, QStringLiteral("el_%1").arg(i + 1));
        // For example, i=123 gives column 23 and row 2, so left is 23 * 38 + 2 = 876px and top is
        // 62px.
        const int col = i % 50, row = i / 50;
        e->set_style("left", px(col * 38 + 2));
        e->set_style("top", px(row * 30 + 2));
        e->set_style("width", px(34 + i % 3));
        e->set_style("height", px(26));
        // z-index cycles through 0..16, so the items do not share one stacking value.
        e->set_style("z-index", QString::number(i % 17), BaseElement::ALL_STATES);
        e->set_style("background-color", QColor::fromHsv((i * 7) % 360, 120, 230).name(), BaseElement::ALL_STATES);
        e->set_style("border-width", QStringLiteral("1"), BaseElement::ALL_STATES);
        e->set_style("border-color", QStringLiteral("#404040"), BaseElement::ALL_STATES);
        e->set_style("border-radius", QString::number(i % 5), BaseElement::ALL_STATES);
        if (kind != QLatin1String("slider"))
            e->set_style("text", QStringLiteral("Item %1").arg(i + 1), BaseElement::ALL_STATES);
        // Scrolling elements have i % 6 == 4, so i % 12 is 4 or 10. Only those with 4, half of
        // them, show ScrollContent.
        if (kind == QLatin1String("scrolling"))
            e->attributes.set("SubPage Show", QString::fromLatin1(i % 12 == 4 ? "ScrollContent" : "none"));
        // Every fourth element gets one of the 24 images, 500 in all, chosen by (i / 4) % 24;
        // those with i % 8 == 0, half of the 500, are stretched.
        if (i % 4 == 0) {
            e->set_style("image", images[(i / 4) % IMAGE_FILES], BaseElement::ALL_STATES);
            e->set_style("image-size", i % 8 == 0 ? QStringLiteral("stretch") : QStringLiteral("proportional"),
                         BaseElement::ALL_STATES);
        }
        f.page->add_element(e);
    }
    project->pages.push_back(f.page);
    project->pages.push_back(scroll_target);
}

void render_frame(Fixture& f) {
    // Clearing to black before every render makes each frame start from the same pixels.
    f.frame.fill(Qt::black);
    QPainter p(&f.frame);
    f.controller->canvas_view()->render(&p);
}

// Element pictures drawn afresh so far, over the page's items.
int picture_renders() {
    int n = 0;
    for (QGraphicsItem* it : g->controller->canvas_scene()->canvas_items())
        if (it->type() == CanvasItem::Type)
            n += static_cast<CanvasItem*>(it)->_paint_cache.renders();
    return n;
}

void BM_load_page(benchmark::State& state) {
    for (auto _ : state) {
        g->controller->load_page(g->page);
        // The scene polishes new items on the next turn of the event loop
        // (without it the list of items waiting for that grows with every
        // load); that turn also repaints the window, which is timed below.
        state.PauseTiming();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    // Set after the loop, so it reports the items of the last load.
    state.counters["items"] = double(g->controller->canvas_scene()->canvas_items().size());
}

void BM_full_repaint(benchmark::State& state) {
    g->controller->load_page(g->page);
    g->controller->canvas_view()->fit_to_page();
    render_frame(*g);  // first paint decodes and scales the images once
    const int before = picture_renders();
    for (auto _ : state)
        render_frame(*g);
    // Picture renders during the timed frames divided by the frame count. A value of 0 means no
    // element picture was redrawn once the first paint had filled the caches.
    state.counters["redrawn_per_frame"] = double(picture_renders() - before) / double(state.iterations());
}

void BM_repaint_after_moving_one_item(benchmark::State& state) {
    g->controller->load_page(g->page);
    g->controller->canvas_view()->fit_to_page();
    render_frame(*g);
    // The item at index 1000; QList::value gives null if the scene has fewer items.
    QGraphicsItem* item = g->controller->canvas_scene()->canvas_items().value(ELEMENTS / 2);
    double dx = 0;
    for (auto _ : state) {
        // dx goes 1.5, 3, ..., 21 and then back to 0, so the item moves back and forth over 21 px
        // along y = 300.
        dx = dx > 20 ? 0 : dx + 1.5;
        item->setPos(QPointF(400 + dx, 300));
        render_frame(*g);
    }
}

// The first repaint after a load draws every element's picture afresh.
void BM_first_repaint_after_load(benchmark::State& state) {
    g->controller->canvas_view()->fit_to_page();
    for (auto _ : state) {
        // Loading and the event-loop turn are untimed, so only the first render after the load is
        // measured.
        state.PauseTiming();
        g->controller->load_page(g->page, false, false);
        QApplication::processEvents();
        state.ResumeTiming();
        render_frame(*g);
    }
}

// Puts the page back to its 2,000 elements on the canvas and selects every
// second one of them.
void reset_and_select_half() {
    // The function-local static is copied once, on the first call, from the untouched page. Later
    // calls restore page->elements from it, since paste and delete change that list.
    static const std::vector<ElementPtr> original = g->page->elements;
    g->page->elements = original;
    g->controller->load_page(g->page, false, false);
    QApplication::processEvents();
    ExtendedScene* scene = g->controller->canvas_scene();
    // The batch object lives until the function returns, so it spans every setSelected call. Even
    // indices 0, 2, ..., 1998 are selected, which is 1,000 items.
    ExtendedScene::SelectionBatch batch(scene);
    const QList<QGraphicsItem*> items = scene->canvas_items();
    for (qsizetype i = 0; i < items.size(); i += 2)
        items[i]->setSelected(true);
}

// Properties-panel rebuilds per command: one announcement of the selection.
struct AnnouncementCounter {
    int count = 0;
    QMetaObject::Connection connection;
    // The lambda captures this. Disconnecting in the destructor ends the counting when the
    // benchmark returns, so counts do not carry over into the next benchmark.
    AnnouncementCounter() {
        connection = QObject::connect(g->controller->canvas_scene(), &ExtendedScene::itemSelected,
                                      [this](const CanvasSelection&) { ++count; });
    }
    ~AnnouncementCounter() { QObject::disconnect(connection); }
};

void BM_paste_1000_elements(benchmark::State& state) {
    AnnouncementCounter announced;
    for (auto _ : state) {
        state.PauseTiming();
        reset_and_select_half();
        // The copy runs untimed, and the count is reset after preparing, so it holds only the
        // announcements of the timed paste.
        g->controller->on_copy_element();
        announced.count = 0;
        state.ResumeTiming();
        g->controller->on_paste_element();
    }
    // Both counters reflect the last iteration: its clipboard and the announcements of its paste.
    state.counters["pasted"] = double(g->controller->clipboard_elements_list.size());
    state.counters["announcements"] = double(announced.count);
}

void BM_delete_1000_elements(benchmark::State& state) {
    AnnouncementCounter announced;
    for (auto _ : state) {
        state.PauseTiming();
        reset_and_select_half();
        announced.count = 0;
        state.ResumeTiming();
        g->controller->on_delete_element();
    }
    state.counters["left"] = double(g->page->elements.size());
    state.counters["announcements"] = double(announced.count);
}

BENCHMARK(BM_load_page)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_first_repaint_after_load)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_full_repaint)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_repaint_after_moving_one_item)->Unit(benchmark::kMillisecond)->MinTime(1.0);
// Each iteration reloads all 2,000 elements untimed, so a fixed 5 iterations keeps the run short.
BENCHMARK(BM_paste_1000_elements)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_delete_1000_elements)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    // The offscreen platform is used unless the caller chose one.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Fixture f;
    g = &f;
    f.window = std::make_unique<MainWindow>();
    f.controller = new MainController(f.window.get());
    // The window is sized, shown and given an event-loop turn before the frame is made, so the
    // viewport size used for the frame is final.
    f.window->resize(1920, 1200);
    f.window->show();
    QApplication::processEvents();
    f.controller->canvas_view()->resize(1600, 1000);
    f.frame = QImage(f.controller->canvas_view()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    build_page(f);
    std::printf("canvas: %d elements, %d with images, viewport %dx%d\n", ELEMENTS, ELEMENTS / 4,
                f.frame.width(), f.frame.height());

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    f.window.reset();  // owns the controller
    return 0;
}
