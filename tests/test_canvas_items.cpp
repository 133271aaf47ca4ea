// Canvas items: geometry from the element, write-back, move snap, the drag
// arm, click selection, the click order and items going away.
#include <QSignalSpy>
#include <QtTest/QtTest>

#include "tests/support/canvas_fixture.h"
#include "tests/support/test_env.h"

using canvas_fixture::Canvas;
using canvas_fixture::element;

namespace {

// A stand-in overlay: a selectable canvas item holding non-selectable
// element items, as sub-page overlays do.
class FakeOverlay : public CanvasSceneItem {
public:
    // The rectangle is set at the local origin and the position at r's top-left, so the overlay's
    // scene rectangle equals r.
    explicit FakeOverlay(const QRectF& r) {
        setRect(0, 0, r.width(), r.height());
        setPos(r.topLeft());
        setFlag(ItemIsSelectable, true);
    }
    // Reports the sub-page item type, so scene code handles this item as an overlay rather than as
    // a plain element.
    int type() const override { return canvas_item::SUBPAGE_ITEM_TYPE; }
    // Selecting the overlay selects its page.
    CanvasSelection selection_model() const override { return page; }
    bool has_model() const override { return true; }
    bool model_locked() const override { return false; }
    void _set_model_locked(bool) override {}
    void build_context_menu(QMenu&) override {}
    PagePtr page = std::make_shared<Page>(QStringLiteral("sub"), QStringLiteral("sub_1"), true);

protected:
    // These are no-ops, so moving or resizing the overlay never writes anything to a model.
    void _write_back_position(const QPointF&) override {}
    void _write_back_geometry() override {}
    void _announce_resize_step() override {}
};

// Collects the text of one key from each state, in the order entries() returns them, one value per
// state.
QStringList states_values(const ElementPtr& e, const char* key) {
    QStringList out;
    for (const auto& [k, st] : e->states.entries())
        out << st.text(key);
    return out;
}

}  // namespace

class TestCanvasItems : public QObject {
    Q_OBJECT

private slots:
    void build_geometry_data() {
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("top");
        QTest::addColumn<QString>("width");
        QTest::addColumn<QString>("height");
        QTest::addColumn<QString>("z");
        QTest::addColumn<QPointF>("pos");
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<double>("zvalue");
        // "10px" and "20" both read as numbers, and width "30.9px" is cut to 30.
        QTest::newRow("px and fractions cut") << "10px" << "20" << "30.9px" << "40" << "5" << QPointF(10, 20)
                                              << QSizeF(30, 40) << 5.0;
        // Values are truncated, not floored: 12.9 becomes 12 and -3.7 becomes -3, where floor
        // would give -4.
        QTest::newRow("position cut toward zero") << "12.9px" << "-3.7" << "10" << "10" << "0" << QPointF(12, -3)
                                                  << QSizeF(10, 10) << 0.0;
        // One unreadable dimension resets both, so the valid height 40 is dropped as well.
        QTest::newRow("unreadable size gives 100 x 100") << "1" << "2" << "wide" << "40" << "" << QPointF(1, 2)
                                                         << QSizeF(100, 100) << 0.0;
        // "inf" is a number, but an infinite one, so it counts as unreadable.
        QTest::newRow("infinite size is unreadable") << "1" << "2" << "inf" << "40" << "" << QPointF(1, 2)
                                                     << QSizeF(100, 100) << 0.0;
        // One unreadable coordinate resets both, so top 25 is dropped too.
        QTest::newRow("unreadable position gives 0, 0") << "x" << "25" << "10" << "10" << "" << QPointF(0, 0)
                                                        << QSizeF(10, 10) << 0.0;
        // Unlike left and top, z-index does not accept a px suffix, so "5px" gives 0.
        QTest::newRow("z with px is unreadable") << "0" << "0" << "10" << "10" << "5px" << QPointF(0, 0)
                                                 << QSizeF(10, 10) << 0.0;
        // A large z-index is kept exactly and is not clamped.
        QTest::newRow("large z") << "0" << "0" << "10" << "10" << "30000000" << QPointF(0, 0) << QSizeF(10, 10)
                                 << 30000000.0;
    }
    void build_geometry() {
        QFETCH(QString, left);
        QFETCH(QString, top);
        QFETCH(QString, width);
        QFETCH(QString, height);
        QFETCH(QString, z);
        QFETCH(QPointF, pos);
        QFETCH(QSizeF, size);
        QFETCH(double, zvalue);
        auto e = std::make_shared<BaseElement>(QStringLiteral("button"));
        e->set_style("left", left);
        e->set_style("top", top);
        e->set_style("width", width);
        e->set_style("height", height);
        // An empty z string means no z-index style is set, so the z value stays at its default of
        // 0.
        if (!z.isEmpty())
            e->set_style("z-index", z, QStringLiteral("All States"));
        Canvas c;
        CanvasItem* it = c.add(e);
        QCOMPARE(it->pos(), pos);
        QCOMPARE(it->rect(), QRectF(QPointF(0, 0), size));
        QCOMPARE(it->zValue(), zvalue);
        // Building an item never writes its position back into the model.
        QCOMPARE(e->get_style("left"), left);
        QCOMPARE(e->get_style("top"), top);
    }

    void build_with_offset_and_flags() {
        auto e = element("button", 30, 40, 20, 20);
        e->locked = true;
        // The offset (100, 50) is added to the model position: 30 + 100 = 130 and 40 + 50 = 90.
        CanvasItem it(e, 100, 50);
        QCOMPARE(it.pos(), QPointF(130, 90));
        QVERIFY(it.flags() & QGraphicsItem::ItemIsSelectable);
        // A locked element stays selectable but cannot be moved.
        QVERIFY(!(it.flags() & QGraphicsItem::ItemIsMovable));
        QVERIFY(it.flags() & QGraphicsItem::ItemSendsGeometryChanges);
        QVERIFY(it.acceptHoverEvents());
        QCOMPARE(it.opacity(), 1.0);
        // The offset only shifts the item; the model still holds the bare position.
        QCOMPARE(e->get_style("left"), QStringLiteral("30px"));
    }

    void write_back_into_every_state() {
        Canvas c;
        auto e = element("button", 10, 10, 40, 40);
        CanvasItem* it = c.add(e, 100, 50);
        // Removing the offset leaves 30.6 and 30.2. Both are truncated to "30px" and written into
        // every state.
        it->setPos(130.6, 80.2);
        QCOMPARE(it->pos(), QPointF(130.6, 80.2));  // the item keeps its exact position
        // Two values means the element has two states, and both received the write-back.
        QCOMPARE(states_values(e, "left"), QStringList({"30px", "30px"}));
        QCOMPARE(states_values(e, "top"), QStringList({"30px", "30px"}));
    }

    void move_snaps_to_page_edges_data() {
        QTest::addColumn<QPointF>("proposed");
        QTest::addColumn<bool>("suppress");
        QTest::addColumn<QPointF>("expected");
        // A gap of 3 snaps and a gap of 5 does not, so the snap distance lies between those two.
        QTest::newRow("3 from the left edge") << QPointF(3, 500) << false << QPointF(0, 500);
        QTest::newRow("5 from the left edge") << QPointF(5, 500) << false << QPointF(5, 500);
        // The page is 1920 by 1200 and the item 40 by 40. Its right edge at 1918 snaps to 1920,
        // giving x 1880, and its bottom edge at 1197 snaps to 1200, giving y 1160.
        QTest::newRow("near the bottom-right corner") << QPointF(1878, 1157) << false << QPointF(1880, 1160);
        // Setting the suppress flag turns snapping off, as happens for keyboard moves.
        QTest::newRow("keyboard moves never snap") << QPointF(3, 2) << true << QPointF(3, 2);
    }
    void move_snaps_to_page_edges() {
        QFETCH(QPointF, proposed);
        QFETCH(bool, suppress);
        QFETCH(QPointF, expected);
        Canvas c;
        auto e = element("button", 500, 500, 40, 40);
        CanvasItem* it = c.add(e);
        c.scene()->_suppress_magnetic_snap = suppress;
        it->setPos(proposed);
        QCOMPARE(it->pos(), expected);
        // The model gets the truncated px text of the final, already snapped position.
        QCOMPARE(e->get_style("left"), canvas_item::px_text(std::trunc(expected.x())));
    }

    void page_wide_element_left_edge_wins() {
        Canvas c;
        auto e = element("button", 0, 100, 1920, 40);
        CanvasItem* it = c.add(e);
        // At x 2, the left edge is 2 from 0 and the right edge at 1922 is 2 from 1920. Both are in
        // range, and the test expects the left edge to win.
        it->setPos(2, 100);
        QCOMPARE(it->pos().x(), 0.0);
    }

    void early_release_restores_and_moves_nothing() {
        Canvas c;
        auto a = element("button", 100, 100, 50, 50);
        auto b = element("button", 300, 100, 50, 50);
        CanvasItem* ia = c.add(a);
        CanvasItem* ib = c.add(b);
        ia->setSelected(true);
        ib->setSelected(true);
        c.press(QPointF(125, 125));
        // Moves 0.1 after the press are refused; the next test shows that 0.3 is late enough.
        c.now += 0.1;
        c.move(QPointF(160, 140));
        c.move(QPointF(175, 150));
        QCOMPARE(ia->pos(), QPointF(100, 100));
        QCOMPARE(ib->pos(), QPointF(300, 100));
        c.now += 0.1;
        // A release before the arm period ends puts items back, writes nothing, and clears both
        // the armed list and the deadline.
        c.release(QPointF(175, 150));
        QCOMPARE(ia->pos(), QPointF(100, 100));
        QCOMPARE(ib->pos(), QPointF(300, 100));
        QCOMPARE(a->get_style("left"), QStringLiteral("100px"));
        QVERIFY(c.scene()->_drag_arm_items.isEmpty());
        QCOMPARE(c.scene()->_drag_arm_deadline, 0.0);
        // A click of one item of the selection without moving keeps only it.
        QCOMPARE(c.scene()->selectedItems().size(), 2);
        // A press and release with no movement on b, which spans 300 to 350, narrows the selection
        // to b alone.
        c.press(QPointF(320, 120));
        c.release(QPointF(320, 120));
        QCOMPARE(c.scene()->selectedItems(), QList<QGraphicsItem*>{ib});
    }

    void held_press_moves_the_whole_selection() {
        Canvas c;
        auto a = element("button", 100, 100, 50, 50);
        auto b = element("button", 300, 100, 50, 50);
        CanvasItem* ia = c.add(a);
        CanvasItem* ib = c.add(b);
        ia->setSelected(true);
        ib->setSelected(true);
        c.press(QPointF(125, 125));
        c.move(QPointF(140, 125));  // refused: still armed
        QCOMPARE(ia->pos(), QPointF(100, 100));
        c.now += 0.3;
        // The whole offset from the press applies at once: (175 - 125, 145 - 125) = (50, 20). So a
        // goes from (100, 100) to (150, 120), and b from (300, 100) to (350, 120).
        c.move(QPointF(175, 145));  // jumps to the pointer's offset
        QCOMPARE(ia->pos(), QPointF(150, 120));
        QCOMPARE(ib->pos(), QPointF(350, 120));
        // The next move adds another (10, 10) to every selected item.
        c.move(QPointF(185, 155));
        QCOMPARE(ia->pos(), QPointF(160, 130));
        c.release(QPointF(185, 155));
        QCOMPARE(a->get_style("left"), QStringLiteral("160px"));
        QCOMPARE(b->get_style("top"), QStringLiteral("130px"));
        QCOMPARE(c.scene()->selectedItems().size(), 2);
    }

    void press_on_unselected_item_selects_only_it() {
        Canvas c;
        CanvasItem* ia = c.add(element("button", 100, 100, 50, 50));
        CanvasItem* ib = c.add(element("button", 300, 100, 50, 50));
        ia->setSelected(true);
        // A press on an unselected item replaces the selection and arms only that item.
        c.press(QPointF(320, 120));
        QVERIFY(ib->isSelected());
        QVERIFY(!ia->isSelected());
        QCOMPARE(c.scene()->_drag_arm_items, QList<QGraphicsItem*>{ib});
        c.release(QPointF(320, 120));
    }

    void click_order_and_anchor() {
        Canvas c;
        // The spy records each itemSelected payload, which is a CanvasSelection variant.
        QSignalSpy spy(c.scene(), &ExtendedScene::itemSelected);
        auto ea = element("button", 0, 0, 10, 10), eb = element("button", 50, 0, 10, 10),
             ec = element("button", 100, 0, 10, 10);
        CanvasItem* a = c.add(ea);
        CanvasItem* b = c.add(eb);
        CanvasItem* cc = c.add(ec);
        a->setSelected(true);
        b->setSelected(true);
        cc->setSelected(true);
        QCOMPARE(c.scene()->selected_items_ordered(), (QList<QGraphicsItem*>{a, b, cc}));
        // Deselecting a and selecting it again moves it to the end of the click order.
        a->setSelected(false);
        a->setSelected(true);
        QCOMPARE(c.scene()->selected_items_ordered(), (QList<QGraphicsItem*>{b, cc, a}));
        // The last signal carries the element of the most recently selected item.
        QCOMPARE(std::get<ElementPtr>(spy.last().at(0).value<CanvasSelection>()), ea);
        // An item that goes away leaves the click order.
        delete b;
        QCOMPARE(c.scene()->selection_order(), (QList<QGraphicsItem*>{cc, a}));
        c.scene()->clearSelection();
        QVERIFY(c.scene()->selection_order().isEmpty());
        // After clearSelection the last signal carries monostate, meaning nothing is selected.
        QVERIFY(std::holds_alternative<std::monostate>(spy.last().at(0).value<CanvasSelection>()));
    }

    void removing_items_clears_selection_order_and_arm_first() {
        Canvas c;
        QSignalSpy spy(c.scene(), &ExtendedScene::itemSelected);
        CanvasItem* a = c.add(element("button", 100, 100, 50, 50));
        CanvasItem* b = c.add(element("button", 300, 100, 50, 50));
        a->setSelected(true);
        b->setSelected(true);
        // Pressing on a selected item arms every selected item, which here is both.
        c.press(QPointF(125, 125));  // arms both
        QCOMPARE(c.scene()->_drag_arm_items.size(), 2);
        // Removal must clear the click order, the armed items, their stored start positions and
        // the selection, and then report an empty selection.
        c.scene()->remove_canvas_items({a, b});
        QVERIFY(c.scene()->selection_order().isEmpty());
        QVERIFY(c.scene()->_drag_arm_items.isEmpty());
        QVERIFY(c.scene()->_drag_arm_initial.isEmpty());
        QVERIFY(c.scene()->selectedItems().isEmpty());
        QVERIFY(std::holds_alternative<std::monostate>(spy.last().at(0).value<CanvasSelection>()));
        QVERIFY(c.scene()->canvas_items().isEmpty());
        c.release(QPointF(125, 125));  // the grabbed item is gone: nothing happens
    }

    void deleting_an_armed_item_disarms_it() {
        Canvas c;
        CanvasItem* a = c.add(element("button", 100, 100, 50, 50));
        c.press(QPointF(125, 125));
        // Armed items are keys of _drag_arm_initial, which holds each item's start position.
        QVERIFY(c.scene()->_drag_arm_initial.contains(a));
        delete a;
        QVERIFY(c.scene()->_drag_arm_initial.isEmpty());
        QVERIFY(c.scene()->_drag_arm_items.isEmpty());
        // A release after the armed item was deleted must finish without using it.
        c.release(QPointF(125, 125));
    }

    void scene_teardown_with_selection() {
        auto c = std::make_unique<Canvas>();
        CanvasItem* a = c->add(element("button", 100, 100, 50, 50));
        a->setSelected(true);
        c->press(QPointF(125, 125));
        // There is no assertion: the test passes when the canvas can be destroyed while an item is
        // still selected and armed.
        c.reset();  // no use of a half-destroyed scene
    }

    void item_at_point_gives_the_enclosing_overlay() {
        Canvas c;
        auto* overlay = new FakeOverlay(QRectF(400, 300, 200, 100));
        c.scene()->addItem(overlay);
        // The child sits at overlay-local (10, 10) with size 50 and takes no selection, movement
        // or mouse buttons.
        auto* child = new CanvasItem(element("button", 10, 10, 50, 50), 0, 0, overlay);
        child->setFlag(QGraphicsItem::ItemIsSelectable, false);
        child->setFlag(QGraphicsItem::ItemIsMovable, false);
        child->setAcceptedMouseButtons(Qt::NoButton);
        CanvasItem* top = c.add(element("button", 100, 100, 50, 50));
        // Scene point (430, 330) is overlay-local (30, 30), which is on the child, yet the overlay
        // is returned. Point (590, 390) is inside the overlay but off the child, and (700, 700)
        // hits nothing.
        QCOMPARE(c.view->canvas_item_at(c.at(QPointF(430, 330))), static_cast<QGraphicsItem*>(overlay));
        QCOMPARE(c.view->canvas_item_at(c.at(QPointF(590, 390))), static_cast<QGraphicsItem*>(overlay));
        QCOMPARE(c.view->canvas_item_at(c.at(QPointF(120, 120))), static_cast<QGraphicsItem*>(top));
        QCOMPARE(c.view->canvas_item_at(c.at(QPointF(700, 700))), nullptr);
        // A band-less click release on the child selects the overlay with Ctrl.
        c.press(QPointF(430, 330), Qt::ControlModifier);
        c.release(QPointF(430, 330), Qt::ControlModifier);
        QVERIFY(overlay->isSelected());
        QVERIFY(!child->isSelected());
    }

    void snap_bounds() {
        Canvas c;
        auto* overlay = new FakeOverlay(QRectF(400, 300, 200, 100));
        c.scene()->addItem(overlay);
        auto* child = new CanvasItem(element("button", 10, 10, 50, 50), 0, 0, overlay);
        CanvasItem* top = c.add(element("button", 100, 100, 50, 50));
        // A child of the overlay is bounded by the overlay's own rectangle in local coordinates,
        // here 200 by 100.
        QCOMPARE(canvas_item::page_bounds_for_item(child), QRectF(0, 0, 200, 100));
        QCOMPARE(canvas_item::page_bounds_for_item(top), QRectF(0, 0, 1920, 1200));
        // This item is in no scene, yet it still gets the full 1920 by 1200 page bounds.
        CanvasItem loose(element("button", 0, 0, 5, 5));
        QCOMPARE(canvas_item::page_bounds_for_item(&loose), QRectF(0, 0, 1920, 1200));
    }

    void move_group() {
        Canvas c;
        CanvasItem* a = c.add(element("button", 0, 0, 10, 10));
        CanvasItem* b = c.add(element("button", 50, 0, 10, 10));
        CanvasItem* d = c.add(element("button", 90, 0, 10, 10));
        // An unselected item, or one selected alone, moves by itself.
        QCOMPARE(canvas_item::_move_group_for_item(a), QList<QGraphicsItem*>{a});
        a->setSelected(true);
        QCOMPARE(canvas_item::_move_group_for_item(a), QList<QGraphicsItem*>{a});
        b->setSelected(true);
        // With two items selected, dragging either one moves both.
        QCOMPARE(canvas_item::_move_group_for_item(a).size(), 2);
        // The unselected d moves alone even while other items are selected.
        QCOMPARE(canvas_item::_move_group_for_item(d), QList<QGraphicsItem*>{d});
    }
};

QORSV_TEST_MAIN(TestCanvasItems)
#include "test_canvas_items.moc"
