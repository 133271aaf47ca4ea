// Canvas items beyond moving: resize zones and their arithmetic, group resize,
// locking, restacking, the item menus, sub-page overlays and the dialog that
// chooses them.
#include <QListWidget>
#include <QMenu>
#include <QTimer>
#include <QtTest/QtTest>

#include "tests/support/canvas_fixture.h"
#include "tests/support/controller_fixture.h"
#include "tests/support/test_env.h"
#include "views/subpage_visibility_dialog.h"

using canvas_fixture::Canvas;
using canvas_fixture::Editor;
using canvas_fixture::element;

namespace {

// An editor whose canvas shows one main page at zoom 1, driven by a fake clock.
struct Board {
    // Declared before `drive` and `page`, which both use it during construction.
    Editor ed;
    // Drives mouse presses, moves and releases on the editor's existing view, with a clock of its
    // own (`now`).
    Canvas drive{Canvas::Existing{}, ed.view()};
    PagePtr page = ed.add_page("Main");

    // Loads Main at zoom 1, centred on (400, 300), so the scene points the tests use fall inside
    // the viewport.
    void load() {
        ed.c.load_page(page);
        ed.view()->resetTransform();
        ed.view()->centerOn(400, 300);
        ed.c.save_state();  // the page as built, so each command's own step counts
    }
    CanvasItem* item_of(const ElementPtr& e) const {
        for (CanvasItem* it : ed.element_items())
            if (it->model == e)
                return it;
        return nullptr;
    }
    ElementPtr add(double l, double t, double w, double h, const QString& id) {
        auto e = element("button", l, t, w, h, id);
        page->add_element(e);
        return e;
    }
    // A body drag held past the arm.
    void held_drag(const QPointF& from, const QPointF& to) {
        drive.press(from);
        drive.now += 0.3;
        drive.move((from + to) / 2);
        drive.move(to);
        drive.release(to);
    }
    // Adds to the current selection; it does not clear it first.
    void select(std::initializer_list<ElementPtr> elements) {
        for (const ElementPtr& e : elements)
            item_of(e)->setSelected(true);
    }
    size_t undo_size() const { return ed.c.undo_stack->size(); }
    QAction* menu_entry(QMenu& menu, const QString& text) {
        for (QAction* a : menu.actions())
            if (a->text() == text)
                return a;
        return nullptr;
    }
};

QString style(const ElementPtr& e, const char* key) { return e->get_style(key); }

}  // namespace

class TestCanvasResize : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { controller_fixture::use_english_catalogue(); }

    // Each row gives a box size, a point in item coordinates, and the zone expected there (""
    // means none). The 100 × 50 box has hit 12 and pad 3 (see handle_metrics_and_cursors).
    void zones_data() {
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<QString>("zone");
        const QSizeF box(100, 50);
        QTest::newRow("top-left corner") << box << QPointF(5, 5) << "tl";
        QTest::newRow("between handle and core") << box << QPointF(10, 10) << "";
        QTest::newRow("core") << box << QPointF(50, 25) << "";
        QTest::newRow("core corner is inclusive") << box << QPointF(12, 12) << "";
        // A point 3 outside both sides of the box still counts as the top-left corner.
        QTest::newRow("outside reach of pad") << box << QPointF(-3, -3) << "tl";
        QTest::newRow("top edge") << box << QPointF(50, 1) << "t";
        QTest::newRow("bottom edge") << box << QPointF(50, 49) << "b";
        QTest::newRow("left edge") << box << QPointF(1, 25) << "l";
        QTest::newRow("right edge") << box << QPointF(99, 25) << "r";
        QTest::newRow("top-right") << box << QPointF(99, 1) << "tr";
        QTest::newRow("bottom-left") << box << QPointF(1, 49) << "bl";
        QTest::newRow("bottom-right") << box << QPointF(99, 49) << "br";
        // On a 6 × 6 box only the bottom-right grip remains; its centre and its other corners give
        // no zone.
        QTest::newRow("tiny: grip") << QSizeF(6, 6) << QPointF(5, 5) << "br";
        QTest::newRow("tiny: core moves") << QSizeF(6, 6) << QPointF(3, 3) << "";
        QTest::newRow("tiny: no other corner") << QSizeF(6, 6) << QPointF(0.5, 0.5) << "";
        // A box only 10 high keeps its top edge and corners but loses its left and right edge
        // zones.
        QTest::newRow("low: no side edges") << QSizeF(200, 10) << QPointF(1, 5) << "";
        QTest::newRow("low: top edge kept") << QSizeF(200, 10) << QPointF(100, 1) << "t";
        QTest::newRow("low: corner kept") << QSizeF(200, 10) << QPointF(199, 9) << "br";
    }
    // Tests the zone lookup for a rectangle placed at the origin. No zone (nullopt) is compared as
    // an empty string.
    void zones() {
        QFETCH(QSizeF, size);
        QFETCH(QPointF, point);
        QFETCH(QString, zone);
        const auto got = canvas_item::_resize_zone_at(point, QRectF(QPointF(0, 0), size));
        QCOMPARE(got.value_or(QString()), zone);
    }

    // The 100 × 50 box gives hit 12 and pad 3, and the 6 × 6 box gives 5 and 1.25. Opposite
    // corners share a diagonal cursor, edges get a vertical or horizontal cursor, and no zone
    // gives the arrow cursor.
    void handle_metrics_and_cursors() {
        const auto m = canvas_item::_resize_handle_metrics(QRectF(0, 0, 100, 50));
        QCOMPARE(m.hit, 12.0);
        QCOMPARE(m.pad, 3.0);
        const auto small = canvas_item::_resize_handle_metrics(QRectF(0, 0, 6, 6));
        QCOMPARE(small.hit, 5.0);
        QCOMPARE(small.pad, 1.25);
        using canvas_item::_cursor_for_resize_zone;
        QCOMPARE(_cursor_for_resize_zone(QStringLiteral("tl")), Qt::SizeFDiagCursor);
        QCOMPARE(_cursor_for_resize_zone(QStringLiteral("br")), Qt::SizeFDiagCursor);
        QCOMPARE(_cursor_for_resize_zone(QStringLiteral("tr")), Qt::SizeBDiagCursor);
        QCOMPARE(_cursor_for_resize_zone(QStringLiteral("bl")), Qt::SizeBDiagCursor);
        QCOMPARE(_cursor_for_resize_zone(QStringLiteral("t")), Qt::SizeVerCursor);
        QCOMPARE(_cursor_for_resize_zone(QStringLiteral("l")), Qt::SizeHorCursor);
        QCOMPARE(_cursor_for_resize_zone(std::nullopt), Qt::ArrowCursor);
    }

    // The element is at (200, 100), 100 × 50; `grab` is added to that position to get the scene
    // point of the press.
    void single_resize_data() {
        QTest::addColumn<QPointF>("grab");  // in item coordinates
        QTest::addColumn<QPointF>("by");
        QTest::addColumn<QRectF>("result");  // left, top, width, height
        QTest::newRow("right edge") << QPointF(99, 25) << QPointF(30, 0) << QRectF(200, 100, 130, 50);
        QTest::newRow("bottom edge") << QPointF(50, 49) << QPointF(0, 12) << QRectF(200, 100, 100, 62);
        // The left edge moves by 20 while the right stays at 300: left 220, width 80.
        QTest::newRow("left edge") << QPointF(1, 25) << QPointF(20, 0) << QRectF(220, 100, 80, 50);
        QTest::newRow("top-left corner") << QPointF(2, 2) << QPointF(-10, -20) << QRectF(190, 80, 110, 70);
        QTest::newRow("bottom-right corner") << QPointF(98, 48) << QPointF(5, 7) << QRectF(200, 100, 105, 57);
        // Dragging the left edge 250 past a right edge at 300 keeps a width of 1, so the left
        // becomes 299.
        QTest::newRow("left edge past the right one") << QPointF(1, 25) << QPointF(250, 0)
                                                      << QRectF(299, 100, 1, 50);
        // The bottom edge stays at 150, so the top clamps to 149 with a height of 1.
        QTest::newRow("top edge past the bottom one") << QPointF(50, 1) << QPointF(0, 80)
                                                      << QRectF(200, 149, 100, 1);
    }
    // A plain drag from a resize zone resizes with no hold. Position, rect and all four styles
    // must agree, the item stays selected, its resize zone is cleared, and one undo step is added.
    void single_resize() {
        QFETCH(QPointF, grab);
        QFETCH(QPointF, by);
        QFETCH(QRectF, result);
        Board b;
        const ElementPtr e = b.add(200, 100, 100, 50, "el_1");
        b.load();
        const size_t undo_before = b.undo_size();
        const QPointF from = QPointF(200, 100) + grab;
        b.drive.drag(from, from + by);
        CanvasItem* it = b.item_of(e);
        QCOMPARE(it->pos(), result.topLeft());
        QCOMPARE(it->rect(), QRectF(0, 0, result.width(), result.height()));
        // QString::number prints these whole values without a fraction, matching styles such as
        // "220px".
        QCOMPARE(style(e, "left"), QString::number(result.left()) + "px");
        QCOMPARE(style(e, "top"), QString::number(result.top()) + "px");
        QCOMPARE(style(e, "width"), QString::number(result.width()) + "px");
        QCOMPARE(style(e, "height"), QString::number(result.height()) + "px");
        QVERIFY(it->isSelected());
        QVERIFY(!it->_resize_zone);
        QCOMPARE(b.undo_size(), undo_before + 1);
    }

    // Only the dragged right edge snaps: 1917 is 3 from 1920, so the width becomes 1920 − 1700 =
    // 220 while the left stays at 1700.
    void resize_snaps_only_the_dragged_edge() {
        Board b;
        const ElementPtr e = b.add(1700, 100, 100, 50, "el_1");
        b.load();
        b.ed.view()->centerOn(1700, 300);
        // Right edge to 1917: within 4 of the page's right edge.
        b.drive.drag(QPointF(1799, 125), QPointF(1917, 125));
        QCOMPARE(style(e, "left"), QStringLiteral("1700px"));
        QCOMPARE(style(e, "width"), QStringLiteral("220px"));
    }

    // The group box spans 100 to 300. Dragging its right edge by 200 doubles the horizontal scale
    // from the left: `a` keeps left 100 and its width becomes 100, `c`'s left goes from 200 to 100
    // + 100 × 2 = 300 with width 200, and heights stay the same.
    void group_resize_scales_members() {
        Board b;
        const ElementPtr a = b.add(100, 100, 50, 40, "el_1");
        const ElementPtr c = b.add(200, 150, 100, 50, "el_2");
        b.load();
        b.select({a, c});
        const size_t undo_before = b.undo_size();
        // Group box 100..300 wide 200: the right edge of el_2 dragged by 200.
        b.drive.drag(QPointF(299, 175), QPointF(499, 175));
        QCOMPARE(style(a, "left"), QStringLiteral("100px"));
        QCOMPARE(style(a, "width"), QStringLiteral("100px"));
        QCOMPARE(style(c, "left"), QStringLiteral("300px"));
        QCOMPARE(style(c, "width"), QStringLiteral("200px"));
        QCOMPARE(style(c, "height"), QStringLiteral("50px"));
        QVERIFY(b.item_of(a)->isSelected() && b.item_of(c)->isSelected());
        QCOMPARE(b.undo_size(), undo_before + 1);
    }

    // `edge` moves by 3 and snaps back to 0, because 3 is within 4 of the page edge; `other` moves
    // to 303. The move still counts as one undo step, although the pressed item ends where it
    // began.
    void group_drag_records_when_only_others_moved() {
        Board b;
        const ElementPtr edge = b.add(0, 100, 50, 50, "el_1");
        const ElementPtr other = b.add(300, 100, 50, 50, "el_2");
        b.load();
        b.select({edge, other});
        const size_t undo_before = b.undo_size();
        // The pressed item snaps back onto the page edge; the other one moves.
        b.held_drag(QPointF(25, 125), QPointF(28, 125));
        QCOMPARE(b.item_of(edge)->pos(), QPointF(0, 100));
        QCOMPARE(style(other, "left"), QStringLiteral("303px"));
        QCOMPARE(b.undo_size(), undo_before + 1);
    }

    // A body drag released before the hold time moves nothing and records nothing.
    void early_release_records_nothing() {
        Board b;
        b.add(300, 100, 50, 50, "el_1");
        b.load();
        const size_t undo_before = b.undo_size();
        b.drive.drag(QPointF(325, 125), QPointF(360, 160));
        QCOMPARE(b.undo_size(), undo_before);
    }

    // Lock on one item's menu locks the whole selection and clears its movable flag in one undo
    // step. A locked item then ignores both the held drag and the edge drag, its Delete leaves
    // both elements in place, and Unlock restores the movable flag.
    void lock_from_the_menu_locks_the_selection() {
        Board b;
        const ElementPtr a = b.add(100, 100, 50, 50, "el_1");
        const ElementPtr c = b.add(300, 100, 50, 50, "el_2");
        b.load();
        b.select({a, c});
        const size_t undo_before = b.undo_size();
        QMenu menu;
        b.item_of(a)->build_context_menu(menu);
        QStringList texts;
        for (QAction* act : menu.actions())
            texts << (act->isSeparator() ? QStringLiteral("-") : act->text());
        QCOMPARE(texts, (QStringList{"Bring to Front", "Send to Back", "-", "Lock", "Copy", "Delete"}));
        b.menu_entry(menu, "Lock")->trigger();
        QVERIFY(a->locked && c->locked);
        QVERIFY(!(b.item_of(a)->flags() & QGraphicsItem::ItemIsMovable));
        QCOMPARE(b.undo_size(), undo_before + 1);

        // A locked item neither moves nor resizes, and its menu's Delete does nothing.
        b.held_drag(QPointF(125, 125), QPointF(160, 160));
        b.drive.drag(QPointF(149, 125), QPointF(190, 125));
        QCOMPARE(b.item_of(a)->pos(), QPointF(100, 100));
        QCOMPARE(style(a, "width"), QStringLiteral("50px"));
        QMenu again;
        b.item_of(a)->build_context_menu(again);
        QVERIFY(b.menu_entry(again, "Unlock"));
        b.menu_entry(again, "Delete")->trigger();
        QCOMPARE(int(b.page->elements.size()), 2);
        b.menu_entry(again, "Unlock")->trigger();
        QVERIFY(!a->locked && (b.item_of(a)->flags() & QGraphicsItem::ItemIsMovable));
    }

    // Bringing e0 to the front shifts the others down by one (1 → 0, 2 → 1) and gives e0 the top
    // value, 2, in the style and the scene alike, in one undo step.
    void restacking() {
        Board b;
        const ElementPtr e0 = b.add(0, 0, 10, 10, "el_1");
        const ElementPtr e1 = b.add(20, 0, 10, 10, "el_2");
        const ElementPtr e2 = b.add(40, 0, 10, 10, "el_3");
        e0->set_style("z-index", "0", BaseElement::ALL_STATES);
        e1->set_style("z-index", "1", BaseElement::ALL_STATES);
        e2->set_style("z-index", "2", BaseElement::ALL_STATES);
        auto sub = b.ed.add_page("Sub", true);
        b.page->editor_visible_subpages = {"Sub"};
        b.load();
        const size_t undo_before = b.undo_size();
        b.item_of(e0)->bring_to_front();
        QCOMPARE(style(e1, "z-index"), QStringLiteral("0"));
        QCOMPARE(style(e2, "z-index"), QStringLiteral("1"));
        QCOMPARE(style(e0, "z-index"), QStringLiteral("2"));
        QCOMPARE(b.item_of(e0)->zValue(), 2.0);
        QCOMPARE(b.undo_size(), undo_before + 1);

        // Equal z values are renumbered in page order; a selected pair moves together.
        for (const ElementPtr& e : {e0, e1, e2})
            e->set_style("z-index", "5", BaseElement::ALL_STATES);
        // Reloads so the items take the equal z of 5 before the selection is made.
        b.load();
        b.select({e1, e2});
        // The selected pair goes to the back together, keeping its order (e1 0, e2 1), and e0
        // takes 2. The overlay's z stays at or above SUBPAGE_OVERLAY_Z_BASE throughout.
        b.item_of(e2)->send_to_back();
        QCOMPARE(style(e1, "z-index"), QStringLiteral("0"));
        QCOMPARE(style(e2, "z-index"), QStringLiteral("1"));
        QCOMPARE(style(e0, "z-index"), QStringLiteral("2"));
        QCOMPARE(b.ed.overlays().size(), 1);
        QVERIFY(b.ed.overlays()[0]->zValue() >= canvas_item::SUBPAGE_OVERLAY_Z_BASE);
        Q_UNUSED(sub);
    }

    // `ed.at` maps the scene point inside `c` to a viewport position. The double-click leaves only
    // `c` selected.
    void double_click_selects_only_the_item() {
        Board b;
        const ElementPtr a = b.add(100, 100, 50, 50, "el_1");
        const ElementPtr c = b.add(300, 100, 50, 50, "el_2");
        b.load();
        b.select({a, c});
        QTest::mouseDClick(b.ed.view()->viewport(), Qt::LeftButton, {}, b.ed.at(QPointF(325, 125)));
        QVERIFY(b.item_of(c)->isSelected());
        QVERIFY(!b.item_of(a)->isSelected());
    }

    // --- overlays ---

    void overlays_only_for_other_subpages() {
        // Of the names listed, only Sub gets an overlay: Other was added without the flag Sub has,
        // Main is the loaded page itself, and Gone does not exist.
        Board b;
        auto sub = b.ed.add_page("Sub", true);
        b.ed.add_page("Other");
        b.page->editor_visible_subpages = {"Other", "Main", "Sub", "Gone"};
        b.load();
        QCOMPARE(b.ed.overlays().size(), 1);
        QCOMPARE(b.ed.overlays()[0]->model, sub);
    }

    // The sub-page sits at (300, 200), 400 × 300, and holds an element drawn as the overlay's only
    // child item.
    void overlay_drag_and_resize() {
        Board b;
        auto sub = b.ed.add_page("Sub", true);
        sub->x = 300;
        sub->y = 200;
        sub->width = 400;
        sub->height = 300;
        auto inner = element("button", 10, 20, 50, 40, "el_9");
        sub->add_element(inner);
        b.page->editor_visible_subpages = {"Sub"};
        b.load();
        SubPageItem* overlay = b.ed.overlays()[0];
        QCOMPARE(overlay->childItems().size(), 1);
        const size_t undo_before = b.undo_size();

        // A press on the element drawn inside moves the overlay.
        b.held_drag(QPointF(330, 235), QPointF(340, 231));
        QCOMPARE(sub->x, 310);
        QCOMPARE(sub->y, 196);
        QVERIFY(overlay->isSelected());
        QCOMPARE(b.undo_size(), undo_before + 1);
        // Fractional positions are cut to whole pixels.
        overlay->setPos(310.6, 195.8);
        QCOMPARE(sub->x, 310);
        QCOMPARE(sub->y, 195);

        // Left edge by 20: x + 20, width − 20; the inner element keeps its place.
        b.drive.drag(QPointF(overlay->pos().x() + 1, 300), QPointF(overlay->pos().x() + 21, 300));
        QCOMPARE(sub->x, 330);
        QCOMPARE(sub->width, 380);
        QCOMPARE(inner->get_style("left"), QStringLiteral("10px"));
        QCOMPARE(b.undo_size(), undo_before + 2);
    }

    // The overlay menu has Lock, a separator and Delete. Once locked, Delete keeps the overlay.
    // After Unlock and selection, Delete removes the overlay while the page's visible list still
    // names Sub.
    void overlay_menu_and_lock() {
        Board b;
        auto sub = b.ed.add_page("Sub", true);
        b.page->editor_visible_subpages = {"Sub"};
        b.load();
        SubPageItem* overlay = b.ed.overlays()[0];
        QMenu menu;
        overlay->build_context_menu(menu);
        QStringList texts;
        for (QAction* act : menu.actions())
            texts << (act->isSeparator() ? QStringLiteral("-") : act->text());
        QCOMPARE(texts, (QStringList{"Lock", "-", "Delete"}));
        b.menu_entry(menu, "Lock")->trigger();
        QVERIFY(sub->locked);
        QVERIFY(!(overlay->flags() & QGraphicsItem::ItemIsMovable));
        QMenu again;
        overlay->build_context_menu(again);
        b.menu_entry(again, "Delete")->trigger();  // locked: stays
        QCOMPARE(b.ed.overlays().size(), 1);
        b.menu_entry(again, "Unlock")->trigger();
        overlay->setSelected(true);
        QMenu third;
        overlay->build_context_menu(third);
        b.menu_entry(third, "Delete")->trigger();
        QCOMPARE(b.ed.overlays().size(), 0);
        QCOMPARE(b.page->editor_visible_subpages, QStringList{"Sub"});
    }

    // The rgba row gives white at alpha 0.5 × 255 ≈ 128, not its black. Unparsable text gives
    // transparent, and a hex colour comes back unchanged.
    void overlay_fill() {
        QCOMPARE(SubPageItem::fill_for(QStringLiteral("rgba(0,0,0,0.5)")), QColor(255, 255, 255, 128));
        QCOMPARE(SubPageItem::fill_for(QStringLiteral("Transparent-ish")), QColor(Qt::transparent));
        QCOMPARE(SubPageItem::fill_for(QStringLiteral("#102030")), QColor(16, 32, 48));
    }

    // Only the pages passed in are listed, A first; the unknown id "gone" appears neither in the
    // list nor among the selected ids. Ticking A gives both ids in list order.
    void visibility_dialog() {
        auto a = std::make_shared<Page>("A", "sub_a", true);
        auto c = std::make_shared<Page>("C", "sub_c", true);
        SubPageVisibilityDialog dialog({a, c}, {"sub_c", "gone"});
        QCOMPARE(dialog.windowTitle(), i18n::tr("dlg.subpage_visibility"));
        QCOMPARE(dialog.list()->count(), 2);
        QCOMPARE(dialog.list()->item(0)->text(), QStringLiteral("A"));
        QCOMPARE(dialog.get_selected_subpage_ids(), QStringList{"sub_c"});
        dialog.list()->item(0)->setCheckState(Qt::Checked);
        QCOMPARE(dialog.get_selected_subpage_ids(), (QStringList{"sub_a", "sub_c"}));
    }

    void show_hide_subpages_through_the_dialog_data() {
        QTest::addColumn<bool>("accept");
        QTest::newRow("ok with none ticked") << true;
        QTest::newRow("cancel") << false;
    }
    // `on_show_hide_subpages` blocks in the modal dialog, so the zero-delay timer fires inside its
    // event loop. It finds the dialog, unticks Sub, and accepts or rejects. Only accepting empties
    // the visible list and removes the overlay.
    void show_hide_subpages_through_the_dialog() {
        QFETCH(bool, accept);
        Board b;
        b.ed.add_page("Sub", true);
        b.page->editor_visible_subpages = {"Sub"};
        b.load();
        QTimer::singleShot(0, &b.ed.w, [accept] {
            auto* dialog = qobject_cast<SubPageVisibilityDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            dialog->list()->item(0)->setCheckState(Qt::Unchecked);
            accept ? dialog->accept() : dialog->reject();
        });
        b.ed.c.on_show_hide_subpages();
        QCOMPARE(b.page->editor_visible_subpages.isEmpty(), accept);
        QCOMPARE(b.ed.overlays().isEmpty(), accept);
    }
};

// Runs every slot of TestCanvasResize through the project's test main.
QORSV_TEST_MAIN(TestCanvasResize)
#include "test_canvas_resize.moc"
