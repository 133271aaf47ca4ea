// Layout commands and keyboard editing: the alignment table, distribution,
// which items a command re-places, arrow moves and resizes, and Page Up /
// Page Down state stepping.
#include <QKeyEvent>
#include <QLineEdit>
#include <QTreeWidget>
#include <QtTest/QtTest>

#include "tests/support/canvas_fixture.h"
#include "tests/support/controller_fixture.h"
#include "tests/support/test_env.h"

using canvas_fixture::Editor;
using canvas_fixture::element;

namespace {

// Fixture with an editor and its "Main" page; `ed` is declared first, so it already exists when
// `add_page` runs for `page`.
struct Board {
    Editor ed;
    PagePtr page = ed.add_page("Main");

    // Searches the canvas's element items for the one whose model is `e`. It returns nullptr when
    // the element is not on the loaded page, and callers dereference the result straight away.
    CanvasItem* item_of(const ElementPtr& e) const {
        for (CanvasItem* it : ed.element_items())
            if (it->model == e)
                return it;
        return nullptr;
    }
    // Loads the page and selects the elements in this order (the last is the anchor).
    void select(const std::vector<ElementPtr>& elements) {
        // Reloads whichever page is current, and falls back to Main only when none is, so a
        // sub-page loaded earlier by a test stays loaded.
        ed.c.load_page(ed.c.current_page ? ed.c.current_page : page);
        for (const ElementPtr& e : elements)
            item_of(e)->setSelected(true);
        ed.c.save_state();  // the page as built, so each command's own step counts
    }
    // Sends one synthetic key press to the page-key handler first and to the arrow handler only if
    // the first declines. The result is true when either one consumed the key.
    bool key(int k, Qt::KeyboardModifiers mods = {}) {
        QKeyEvent ev(QEvent::KeyPress, k, mods);
        return ed.c.on_canvas_page_key(&ev) || ed.c.on_canvas_arrow_key(&ev);
    }
};

using Geometries = QList<QRect>;  // left, top, width, height of each item, anchor last

// Builds a "button" element from the rectangle's left, top, width and height and adds it to `page`
// under the given id.
ElementPtr add_box(const PagePtr& page, const QRect& g, const QString& id) {
    auto e = element("button", g.x(), g.y(), g.width(), g.height(), id);
    page->add_element(e);
    return e;
}

// Reads each element's left/top/width/height styles back as integers. "px" is stripped and
// QString::toInt gives 0 for anything unparsable, such as "10.5".
QList<QRect> geometries(const std::vector<ElementPtr>& elements) {
    QList<QRect> out;
    for (const ElementPtr& e : elements) {
        auto num = [&e](const char* key) { return QString(e->get_style(key)).remove("px").toInt(); };
        out << QRect(num("left"), num("top"), num("width"), num("height"));
    }
    return out;
}

}  // namespace

class TestCanvasLayout : public QObject {
    Q_OBJECT

private slots:
    // Loads the English catalogue so any translated text these tests touch is in English.
    void initTestCase() { controller_fixture::use_english_catalogue(); }

    // Each row gives a command, the geometries before it (anchor last) and the expected geometries
    // after it. The page rows imply a 1920 × 1200 page: right alignment gives 1920 − 101 = 1819,
    // and the horizontal centre gives floor((1920 − 101) / 2) = 909.
    void commands_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<Geometries>("before");
        QTest::addColumn<Geometries>("after");
        // `a` is the item that gets moved and `k` is the anchor; `k` never changes in these rows.
        const QRect a(300, 300, 101, 40), k(500, 500, 10, 60);
        QTest::newRow("page left") << "align_page_left" << Geometries{a} << Geometries{QRect(0, 300, 101, 40)};
        QTest::newRow("page right") << "align_page_right" << Geometries{a} << Geometries{QRect(1819, 300, 101, 40)};
        QTest::newRow("page top") << "align_page_top" << Geometries{a} << Geometries{QRect(300, 0, 101, 40)};
        QTest::newRow("page bottom") << "align_page_bottom" << Geometries{a} << Geometries{QRect(300, 1160, 101, 40)};
        QTest::newRow("page centre h") << "align_page_center_h" << Geometries{a} << Geometries{QRect(909, 300, 101, 40)};
        QTest::newRow("page centre v") << "align_page_center_v" << Geometries{a} << Geometries{QRect(300, 580, 101, 40)};
        QTest::newRow("match width") << "match_width" << Geometries{a, k} << Geometries{QRect(300, 300, 10, 40), k};
        QTest::newRow("match height") << "match_height" << Geometries{a, k} << Geometries{QRect(300, 300, 101, 60), k};
        QTest::newRow("match size") << "match_size" << Geometries{a, k} << Geometries{QRect(300, 300, 10, 60), k};
        QTest::newRow("align left") << "align_left" << Geometries{a, k} << Geometries{QRect(500, 300, 101, 40), k};
        // Right edges meet: the anchor's right is 500 + 10 = 510, so the left becomes 510 − 101 =
        // 409.
        QTest::newRow("align right") << "align_right" << Geometries{a, k} << Geometries{QRect(409, 300, 101, 40), k};
        QTest::newRow("align top") << "align_top" << Geometries{a, k} << Geometries{QRect(300, 500, 101, 40), k};
        // Bottom edges meet: 500 + 60 − 40 = 520.
        QTest::newRow("align bottom") << "align_bottom" << Geometries{a, k} << Geometries{QRect(300, 520, 101, 40), k};
        // The anchor's centre is 50 + 10/2 = 55, so the left is 55 − 21/2 = 44.5, which becomes
        // 44.
        QTest::newRow("align centre x rounds down below 0")
            << "align_center_x" << Geometries{QRect(300, 300, 21, 40), QRect(50, 500, 10, 60)}
            << Geometries{QRect(44, 300, 21, 40), QRect(50, 500, 10, 60)};
        // The anchor's centre is 500 + 30 = 530, so the top is 530 − 40/2 = 510.
        QTest::newRow("align centre y") << "align_center_y" << Geometries{a, k} << Geometries{QRect(300, 510, 101, 40), k};
        QTest::newRow("relative needs two") << "align_left" << Geometries{a} << Geometries{a};
        // The outer items stay where they are. The free span from 100 to 300 is 200; minus the
        // middle width of 50 this leaves 150, or two gaps of 75, so the middle item's left is 100
        // + 75 = 175.
        QTest::newRow("distribute h")
            << "distribute_h" << Geometries{QRect(0, 100, 100, 20), QRect(10, 200, 50, 20), QRect(300, 300, 100, 20)}
            << Geometries{QRect(0, 100, 100, 20), QRect(175, 200, 50, 20), QRect(300, 300, 100, 20)};
        // Items are ordered by top, not by selection order: tops 0, 10 and 300 place the 50-high
        // item at 100 + (200 − 50) / 2 = 175.
        QTest::newRow("distribute v by top order")
            << "distribute_v" << Geometries{QRect(100, 300, 20, 100), QRect(200, 0, 20, 100), QRect(300, 10, 20, 50)}
            << Geometries{QRect(100, 300, 20, 100), QRect(200, 0, 20, 100), QRect(300, 175, 20, 50)};
        // The span from 100 to 150 is narrower than the middle width of 150, so the gap would be
        // negative and nothing moves.
        QTest::newRow("distribute when overlapping does nothing")
            << "distribute_h" << Geometries{QRect(0, 100, 100, 20), QRect(10, 200, 150, 20), QRect(150, 300, 100, 20)}
            << Geometries{QRect(0, 100, 100, 20), QRect(10, 200, 150, 20), QRect(150, 300, 100, 20)};
        QTest::newRow("distribute needs three") << "distribute_h"
                                                << Geometries{QRect(0, 100, 100, 20), QRect(300, 300, 100, 20)}
                                                << Geometries{QRect(0, 100, 100, 20), QRect(300, 300, 100, 20)};
        // Aligning to the anchor's left of 3 lands within 4 of the page edge, so the moved item
        // snaps to 0 while the anchor stays at 3.
        QTest::newRow("a result near the page edge snaps onto it")
            << "align_left" << Geometries{a, QRect(3, 500, 10, 60)}
            << Geometries{QRect(0, 300, 101, 40), QRect(3, 500, 10, 60)};
    }
    // Runs one command on a fresh board. The model styles and the canvas positions must both match
    // the expected geometries, and the command must add exactly one undo step whenever anything
    // changed.
    void commands() {
        QFETCH(QString, command);
        QFETCH(Geometries, before);
        QFETCH(Geometries, after);
        Board b;
        std::vector<ElementPtr> elements;
        for (qsizetype i = 0; i < before.size(); ++i)
            elements.push_back(add_box(b.page, before[i], QStringLiteral("el_%1").arg(i + 1)));
        b.select(elements);
        // Measured after `select` has saved the built page, so only the command's own step is
        // counted.
        const size_t undo_before = b.ed.c.undo_stack->size();
        b.ed.c.on_layout_action_requested(command);
        QCOMPARE(geometries(elements), after);
        for (size_t i = 0; i < elements.size(); ++i)
            QCOMPARE(b.item_of(elements[i])->pos(), QPointF(after[qsizetype(i)].topLeft()));
        QCOMPARE(b.ed.c.undo_stack->size(), undo_before + (before == after ? 0 : 1));
    }

    // On a sub-page at (100, 40), the style stays relative to the sub-page while the scene
    // position adds the offset: 349 + 100 = 449 and 10 + 40 = 50.
    void page_centre_on_a_subpage() {
        Board b;
        PagePtr sub = b.ed.add_page("Sub", true);
        sub->x = 100;
        sub->y = 40;
        const ElementPtr e = add_box(sub, QRect(10, 10, 101, 20), "el_1");
        b.ed.c.load_page(sub);
        b.select({e});
        b.ed.c.on_layout_action_requested("align_page_center_h");
        QCOMPARE(e->get_style("left"), QStringLiteral("349px"));
        QCOMPARE(b.item_of(e)->pos(), QPointF(449, 50));
    }

    // Aligns left to a locked anchor at 0. An item that already parses as 0 keeps its original
    // text, a locked item keeps both its style and its position, and only `moved` is rewritten.
    void locked_and_untouched_items_keep_their_values() {
        Board b;
        const ElementPtr same = add_box(b.page, QRect(0, 200, 50, 40), "el_1");
        same->set_style("left", "10.5px");  // counts as 0, already "aligned"
        const ElementPtr locked = add_box(b.page, QRect(2, 300, 30, 40), "el_2");
        locked->locked = true;
        const ElementPtr moved = add_box(b.page, QRect(300, 400, 60, 40), "el_3");
        const ElementPtr anchor = add_box(b.page, QRect(0, 500, 80, 40), "el_4");
        anchor->locked = true;
        b.select({same, locked, moved, anchor});
        b.ed.c.on_layout_action_requested("align_left");
        QCOMPARE(same->get_style("left"), QStringLiteral("10.5px"));
        QCOMPARE(locked->get_style("left"), QStringLiteral("2px"));
        QCOMPARE(b.item_of(locked)->pos(), QPointF(2, 300));
        QCOMPARE(moved->get_style("left"), QStringLiteral("0px"));
        // A locked anchor still gives its width.
        b.ed.c.on_layout_action_requested("match_width");
        QCOMPARE(moved->get_style("width"), QStringLiteral("80px"));
        QCOMPARE(locked->get_style("width"), QStringLiteral("30px"));
    }

    // The element starts at top 2, just inside the page edge. Unmodified arrows step by 1, Ctrl by
    // 10, and Shift resizes instead of moving.
    void arrow_keys() {
        Board b;
        const ElementPtr e = add_box(b.page, QRect(100, 2, 1, 40), "el_1");
        b.select({e});
        // The element the panel rows belong to, so the rows below follow the key moves.
        b.ed.c.current_element = e;
        // Geometry rows of the panel follow.
        auto* left_row = new QTreeWidgetItem(b.ed.w.properties_tree, QStringList{"left", "100"});
        auto* top_row = new QTreeWidgetItem(b.ed.w.properties_tree, QStringList{"top", "2"});
        const size_t undo_before = b.ed.c.undo_stack->size();
        QVERIFY(b.key(Qt::Key_Right));
        QCOMPARE(e->get_style("left"), QStringLiteral("101px"));
        QCOMPARE(left_row->text(1), QStringLiteral("101"));
        // Ctrl steps by 10 and never snaps, even 2 units from the edge.
        QVERIFY(b.key(Qt::Key_Up, Qt::ControlModifier));
        QCOMPARE(e->get_style("top"), QStringLiteral("-8px"));
        QCOMPARE(top_row->text(1), QStringLiteral("-8"));
        QVERIFY(b.key(Qt::Key_Down));
        QCOMPARE(e->get_style("top"), QStringLiteral("-7px"));
        // Shift resizes; a width never drops below 1.
        QVERIFY(b.key(Qt::Key_Left, Qt::ShiftModifier));
        QCOMPARE(e->get_style("width"), QStringLiteral("1px"));
        QVERIFY(b.key(Qt::Key_Right, Qt::ShiftModifier | Qt::ControlModifier));
        QCOMPARE(e->get_style("width"), QStringLiteral("11px"));
        QCOMPARE(b.item_of(e)->rect(), QRectF(0, 0, 11, 40));
        QVERIFY(b.key(Qt::Key_Up, Qt::ShiftModifier));
        QCOMPARE(e->get_style("height"), QStringLiteral("39px"));
        // Shift+Left on the 1-wide element changed nothing and recorded nothing.
        QCOMPARE(b.ed.c.undo_stack->size(), undo_before + 5);
        // Key moves must not leave the scene's magnetic-snap suppression switched on.
        QVERIFY(!b.ed.scene()->_suppress_magnetic_snap);
        // Other keys and locked selections go on.
        QVERIFY(!b.key(Qt::Key_A));
        e->locked = true;
        QVERIFY(!b.key(Qt::Key_Right));
    }

    // Real key clicks go through the view rather than the handlers directly. Ctrl+Left moves the
    // selected overlay's page 300 → 290, and Shift+Down grows its height by 1, to 601.
    void arrows_through_the_view_move_an_overlay() {
        Board b;
        PagePtr sub = b.ed.add_page("Sub", true);
        sub->x = 300;
        // Naming the sub-page here is what makes `load_page` create its overlay.
        b.page->editor_visible_subpages = {"Sub"};
        b.ed.c.load_page(b.page);
        b.ed.overlays()[0]->setSelected(true);
        b.ed.view()->setFocus();
        QTest::keyClick(b.ed.view(), Qt::Key_Left, Qt::ControlModifier);
        QCOMPARE(sub->x, 290);
        QTest::keyClick(b.ed.view(), Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(sub->height, 601);
    }

    // While a line edit has focus, both handlers decline arrow and page keys, so the text field
    // gets them and the element stays at left 100.
    void keys_left_to_a_line_edit() {
        Board b;
        const ElementPtr e = add_box(b.page, QRect(100, 100, 10, 10), "el_1");
        b.select({e});
        auto* edit = new QLineEdit(&b.ed.w);
        edit->show();
        QApplication::setActiveWindow(&b.ed.w);
        edit->setFocus();
        QCOMPARE(QApplication::focusWidget(), edit);
        QVERIFY(!b.key(Qt::Key_Right));
        QVERIFY(!b.key(Qt::Key_PageDown));
        QCOMPARE(e->get_style("left"), QStringLiteral("100px"));
    }

    // `a` and the anchor have states "0", "1" and "2"; `stream` has type "stream". Page keys step
    // from the anchor's state and give every selected item the result.
    void page_keys_step_states() {
        Board b;
        auto make = [&b](const QString& id, int x) {
            auto e = add_box(b.page, QRect(x, 0, 10, 10), id);
            // Copies state "0" under new keys, so "1" and "2" exist with the same styles.
            e->states.insert_or_assign("1", *e->states.find("0"));
            e->states.insert_or_assign("2", *e->states.find("0"));
            return e;
        };
        const ElementPtr a = make("el_1", 0), anchor = make("el_2", 50);
        auto stream = add_box(b.page, QRect(100, 0, 10, 10), "el_3");
        stream->type = "stream";
        anchor->current_state = "2";
        a->current_state = "0";
        b.select({a, stream, anchor});
        const size_t undo_before = b.ed.c.undo_stack->size();
        // The anchor is at "2", the last state, so PageDown wraps to "0".
        QVERIFY(b.key(Qt::Key_PageDown));  // wraps from the last state to the first
        QCOMPARE(anchor->current_state, QStringLiteral("0"));
        QCOMPARE(a->current_state, QStringLiteral("0"));
        QCOMPARE(stream->current_state, QStringLiteral("0"));
        // PageUp from "0" wraps back to the last state, "2".
        QVERIFY(b.key(Qt::Key_PageUp));
        QCOMPARE(anchor->current_state, QStringLiteral("2"));
        QCOMPARE(a->current_state, QStringLiteral("2"));
        anchor->current_state = BaseElement::ALL_STATES;
        a->current_state = "1";
        QVERIFY(b.key(Qt::Key_PageUp));  // from "All States": the last
        QCOMPARE(anchor->current_state, QStringLiteral("2"));
        QCOMPARE(a->current_state, QStringLiteral("2"));
        // The same states as after the second step: no new snapshot.
        QCOMPARE(b.ed.c.undo_stack->size(), undo_before + 2);
    }

    // The anchor has a state "7" that `a` lacks, and starts at "1". PageDown takes both to "7".
    // `a` reads the anchor's background for that state, while its own left of 0px stays instead of
    // the anchor's 50px.
    void page_key_gives_a_missing_state_from_the_anchor() {
        Board b;
        const ElementPtr a = add_box(b.page, QRect(0, 0, 10, 10), "el_1");
        const ElementPtr anchor = add_box(b.page, QRect(50, 0, 10, 10), "el_2");
        anchor->states.insert_or_assign("7", *anchor->states.find("0"));
        anchor->set_style("background-color", "#123456", QStringLiteral("7"));
        anchor->current_state = "1";
        b.select({a, anchor});
        QVERIFY(b.key(Qt::Key_PageDown));
        QCOMPARE(a->current_state, QStringLiteral("7"));
        QCOMPARE(a->get_style("background-color"), QStringLiteral("#123456"));
        QCOMPARE(a->get_style("left"), QStringLiteral("0px"));
    }
};

// Runs every slot of TestCanvasLayout through the project's test main.
QORSV_TEST_MAIN(TestCanvasLayout)
#include "test_canvas_layout.moc"
