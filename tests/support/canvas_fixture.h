// A shown canvas view with a fake clock and mouse-button state for the drag
// arm, and helpers that press, move and release at scene points; a shown main
// window with its controller for tests that drive the canvas through it.
#pragma once

#include <QScrollBar>
#include <QtTest/QtTest>
#include <memory>

#include "controllers/main_controller.h"
#include "models/element.h"
#include "views/canvas.h"
#include "views/canvas_item.h"
#include "views/main_window.h"
#include "views/prompts.h"
#include "views/subpage_item.h"

namespace canvas_fixture {

// Builds a bare element whose four geometry styles are pixel strings; element("div", 10, 20, 30,
// 40) gives left "10px", top "20px", width "30px", height "40px". An empty id becomes std::nullopt
// rather than an empty id.
inline ElementPtr element(const QString& tag, double left, double top, double w, double h,
                          const QString& id = QString()) {
    auto e = std::make_shared<BaseElement>(tag, QStringLiteral("T"), id.isEmpty() ? std::nullopt
                                                                                   : std::optional<QString>(id));
    e->set_style("left", QString::number(left) + QStringLiteral("px"));
    e->set_style("top", QString::number(top) + QStringLiteral("px"));
    e->set_style("width", QString::number(w) + QStringLiteral("px"));
    e->set_style("height", QString::number(h) + QStringLiteral("px"));
    return e;
}

// The clock and mouse-button hooks capture this, so a Canvas must stay at one address while they
// are installed; copying or moving it would leave the hooks reading a stale object.
struct Canvas {
    // Fake clock read through canvas_item's monotonic clock hook; tests change it to stand for
    // time passing.
    double now = 1000.0;
    // Buttons the hook reports as held; press and release keep it in step with the events they
    // send.
    Qt::MouseButtons held = Qt::NoButton;
    CanvasView* view = nullptr;
    // Set only when no parent is given; with a parent the view belongs to that widget and owned
    // stays empty, so view is always the pointer to use.
    std::unique_ptr<CanvasView> owned;

    // A view of its own, or one placed in parent (a main window).
    explicit Canvas(QWidget* parent = nullptr) {
        // Hooks go in before the view exists, so nothing in it reads the real clock or buttons.
        canvas_item::set_monotonic_clock([this] { return now; });
        canvas_item::set_mouse_buttons_source([this] { return held; });
        if (parent) {
            view = new CanvasView(parent);
        } else {
            owned = std::make_unique<CanvasView>();
            view = owned.get();
        }
        view->resize(800, 600);
        view->show();
        // A view not yet exposed may not map points or take mouse events reliably, hence the wait;
        // failure only warns.
        if (!QTest::qWaitForWindowExposed(view->window()))
            qWarning("canvas view not exposed");
        view->centerOn(400, 300);
    }
    // Drives a view that lives elsewhere (a main window's canvas).
    struct Existing {};
    // Tag constructor: installs the hooks but neither resizes nor shows the view, which stays
    // owned by whoever made it.
    Canvas(Existing, CanvasView* existing) : view(existing) {
        canvas_item::set_monotonic_clock([this] { return now; });
        canvas_item::set_mouse_buttons_source([this] { return held; });
    }
    // Clears both hooks so canvas_item is no longer pointed at this fixture's now and held once it
    // is gone.
    ~Canvas() {
        canvas_item::set_monotonic_clock({});
        canvas_item::set_mouse_buttons_source({});
    }

    ExtendedScene* scene() const { return view->scene(); }
    // QTest events go to the viewport, so scene points are mapped into viewport coordinates first.
    QPoint at(const QPointF& p) const { return view->mapFromScene(p); }

    CanvasItem* add(const ElementPtr& e, double ox = 0, double oy = 0) {
        // The scene takes ownership of the item once added; ox and oy are passed to CanvasItem
        // unchanged.
        auto* it = new CanvasItem(e, ox, oy);
        scene()->addItem(it);
        return it;
    }

    void press(const QPointF& p, Qt::KeyboardModifiers mods = {}, Qt::MouseButton b = Qt::LeftButton) {
        // held is set before the press so a hook read while the press is handled already sees the
        // button down.
        held |= b;
        QTest::mousePress(view->viewport(), b, mods, at(p));
    }
    void move(const QPointF& p) { QTest::mouseMove(view->viewport(), at(p)); }
    void release(const QPointF& p, Qt::KeyboardModifiers mods = {}, Qt::MouseButton b = Qt::LeftButton) {
        // Clears only this button's bit, leaving any other held button set.
        held &= ~Qt::MouseButtons(b);
        QTest::mouseRelease(view->viewport(), b, mods, at(p));
    }
    // Left button only, with one stop at the midpoint: from (0,0) to (100,40) moves through
    // (50,20) and then (100,40).
    void drag(const QPointF& from, const QPointF& to, Qt::KeyboardModifiers mods = {}) {
        press(from, mods);
        move((from + to) / 2);
        move(to);
        release(to, mods);
    }
};

// A shown main window with its controller and the active project's pages.
struct Editor {
    // Declared first, so the scripted prompts are in place before the window and controller exist
    // and are removed after both.
    prompts::ScopedScriptedPrompts scripted;
    MainWindow w;
    // Declared after w, so the window is built before the controller is given its address.
    MainController c{&w};

    Editor() {
        w.resize(1400, 900);
        w.show();
        if (!QTest::qWaitForWindowExposed(&w))
            qWarning("main window not exposed");
        view()->resize(800, 600);
    }
    CanvasView* view() const { return c.canvas_view(); }
    ExtendedScene* scene() const { return c.canvas_scene(); }
    // Only appends to the project's pages; no tree row or snapshot is made.
    PagePtr add_page(const QString& name, bool subpage = false) {
        auto p = std::make_shared<Page>(name, name, subpage);
        c.project->pages.push_back(p);
        return p;
    }
    // Top-level CanvasItems in ascending stacking order; child items of any type are skipped.
    QList<CanvasItem*> element_items() const {
        QList<CanvasItem*> out;
        for (QGraphicsItem* it : scene()->items(Qt::AscendingOrder))
            if (!it->parentItem() && it->type() == CanvasItem::Type)
                out << static_cast<CanvasItem*>(it);
        return out;
    }
    QList<SubPageItem*> overlays() const {
        QList<SubPageItem*> out;
        // Unlike element_items, nested overlays count too, since parentItem is not checked.
        for (QGraphicsItem* it : scene()->items(Qt::AscendingOrder))
            if (it->type() == SubPageItem::Type)
                out << static_cast<SubPageItem*>(it);
        return out;
    }
    QPoint at(const QPointF& p) const { return view()->mapFromScene(p); }
};


}  // namespace canvas_fixture
