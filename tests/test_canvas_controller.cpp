// The controller's canvas editing: page load with overlays, arming an insert,
// drawn and dropped elements, element ids and stacking values.
#include <QMimeData>
#include <QSignalSpy>
#include <QtTest/QtTest>
#include <memory>

#include "controllers/main_controller.h"
#include "tests/support/canvas_fixture.h"
#include "tests/support/controller_fixture.h"
#include "tests/support/test_env.h"
#include "utils/i18n.h"
#include "views/canvas.h"
#include "views/main_window.h"
#include "views/prompts.h"
#include "views/subpage_item.h"

using canvas_fixture::element;

namespace {

using namespace controller_fixture;

using canvas_fixture::Editor;

// Builds a model from the tag and id, without the fixture's geometry, for tests that care only
// about ids or that set z themselves.
ElementPtr with_id(const QString& tag, const QString& id) { return std::make_shared<BaseElement>(tag, tag, id); }

// Writes z-index text as given into all states, so junk and "12px" values can be fed to the z
// readers.
void set_z(const ElementPtr& e, const QString& z) { e->set_style("z-index", z, BaseElement::ALL_STATES); }

// The key's value in every state, in entry order, so a test can check that a value reached each
// state.
QStringList state_values(const BaseElement& e, const char* key) {
    QStringList out;
    for (const auto& [k, rec] : e.states.entries())
        out << rec.text(key);
    return out;
}

}  // namespace

class TestCanvasController : public QObject {
    Q_OBJECT

private slots:
    // The no-page case compares warning texts, so load the English catalogue once for every slot.
    void initTestCase() {
        controller_fixture::use_english_catalogue();
    }

    // The next id is one above the highest el_<digits> number on any page. Ids that do not match
    // that exact form, such as Button_3, el_5_1, el_, EL_9 or el_-4, count as nothing.
    void next_element_id_data() {
        QTest::addColumn<QStringList>("page1");
        QTest::addColumn<QStringList>("page2");
        QTest::addColumn<QString>("next");
        QTest::newRow("highest over all pages") << QStringList{"el_2"} << QStringList{"el_10"} << "el_11";
        QTest::newRow("no el ids") << QStringList{"Button_3", "3f1c0c0e-8d1a-4c55-9b43-0d5f8e2b7a11"} << QStringList{}
                                   << "el_1";
        QTest::newRow("gaps are not filled") << QStringList{"el_1", "el_5"} << QStringList{} << "el_6";
        QTest::newRow("suffixed and bare forms do not count")
            << QStringList{"el_5_1", "el_", "el_x", "EL_9", "el_-4"} << QStringList{} << "el_1";
        // Leading zeros are read as a number: el_007 counts as 7, so the next id is el_8.
        QTest::newRow("leading zeros") << QStringList{"el_007"} << QStringList{} << "el_8";
        // An overlong number still matches the form and counts as taken, but it does not become
        // the maximum; the highest usable number is 3, giving el_4.
        QTest::newRow("overlong number still counts as taken")
            << QStringList{"el_99999999999999999999999", "el_3"} << QStringList{} << "el_4";
    }
    // Models are pushed straight into both pages without load_page, so the scan reads every page's
    // models rather than canvas items.
    void next_element_id() {
        QFETCH(QStringList, page1);
        QFETCH(QStringList, page2);
        QFETCH(QString, next);
        Editor ed;
        PagePtr a = ed.add_page("A"), b = ed.add_page("B");
        for (const QString& id : page1)
            a->elements.push_back(with_id("button", id));
        for (const QString& id : page2)
            b->elements.push_back(with_id("button", id));
        QCOMPARE(ed.c._next_global_element_id(), next);
    }

    // el_12 sits two levels deep, yet it still counts, so the next id is el_13.
    void nested_children_count_for_ids() {
        Editor ed;
        PagePtr a = ed.add_page("A");
        auto parent = with_id("scrolling", "el_1");
        auto child = with_id("button", "el_7");
        child->children.push_back(with_id("text", "el_12"));
        parent->children.push_back(child);
        a->elements.push_back(parent);
        QCOMPARE(ed.c._next_global_element_id(), QStringLiteral("el_13"));
        QStringList order;
        // The walk is depth first with the parent before its children. Passing false limits it to
        // top-level elements.
        ed.c._iter_project_element_models([&order](const ElementPtr& e) { order << e->id; });
        QCOMPARE(order, (QStringList{"el_1", "el_7", "el_12"}));
        order.clear();
        ed.c._iter_project_element_models([&order](const ElementPtr& e) { order << e->id; }, false);
        QCOMPARE(order, QStringList{"el_1"});
    }

    // The desired id is trimmed and kept if free. Otherwise the first free _n suffix is used. Ids
    // in the reserved set count as taken, and an empty or blank id becomes "el".
    void unique_id_for_copies_data() {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QStringList>("reserved");
        QTest::addColumn<QString>("desired");
        QTest::addColumn<QString>("result");
        QTest::newRow("free id kept") << QStringList{"el_1"} << QStringList{} << "el_3" << "el_3";
        QTest::newRow("first free suffix") << QStringList{"el_3", "el_3_1"} << QStringList{} << "el_3" << "el_3_2";
        QTest::newRow("reserved ids are taken") << QStringList{"el_3"} << QStringList{"el_3_1"} << "el_3" << "el_3_2";
        QTest::newRow("trimmed") << QStringList{} << QStringList{} << "  b1 " << "b1";
        QTest::newRow("empty becomes el") << QStringList{} << QStringList{} << "" << "el";
        QTest::newRow("blank becomes el, taken el") << QStringList{"el"} << QStringList{} << "  " << "el_1";
    }
    void unique_id_for_copies() {
        QFETCH(QStringList, existing);
        QFETCH(QStringList, reserved);
        QFETCH(QString, desired);
        QFETCH(QString, result);
        Editor ed;
        PagePtr a = ed.add_page("A");
        for (const QString& id : existing)
            a->elements.push_back(with_id("button", id));
        const QSet<QString> res(reserved.begin(), reserved.end());
        QCOMPARE(ed.c._allocate_unique_element_id(desired, res), result);
    }

    // The same taken set is passed on every call and three calls give three different ids, so each
    // allocated id is added to taken before the next call.
    void batch_allocation_hands_out_distinct_ids() {
        QSet<QString> taken{"el_3"};
        QStringList got;
        for (int i = 0; i < 3; ++i)
            got << MainController::_allocate_unique_element_id_in(QStringLiteral("el_3"), taken);
        QCOMPARE(got, (QStringList{"el_3_1", "el_3_2", "el_3_3"}));
    }

    // The sub-page's offset (100, 50) is subtracted from the drawn scene rectangle before anything
    // is stored.
    void drawn_element_on_subpage() {
        Editor ed;
        PagePtr sub = ed.add_page("Sub", true);
        sub->x = 100;
        sub->y = 50;
        ed.c.load_page(sub);
        const size_t undo_before = ed.c.undo_stack->size();
        // Worked case: 130.7 - 100 = 30.7 becomes 30, and 80.2 - 50 = 30.2 becomes 30. Width 40.9
        // becomes 40 and height 1.6 becomes 1, so values are truncated, not rounded.
        ed.c.on_canvas_element_inserted(QStringLiteral("SLIDER"), QRectF(130.7, 80.2, 40.9, 1.6));
        QCOMPARE(int(sub->elements.size()), 1);
        const ElementPtr e = sub->elements.front();
        QCOMPARE(e->id, QStringLiteral("el_1"));
        // The inserted type is lowercased to "slider" and titled "Slider". z-index is 1 on an
        // empty page, and every state gets the same geometry.
        QCOMPARE(e->type, QStringLiteral("slider"));
        QCOMPARE(e->title, QStringLiteral("Slider"));
        QCOMPARE(state_values(*e, "left"), QStringList(int(e->states.size()), "30px"));
        QCOMPARE(state_values(*e, "top"), QStringList(int(e->states.size()), "30px"));
        QCOMPARE(state_values(*e, "width"), QStringList(int(e->states.size()), "40px"));
        QCOMPARE(state_values(*e, "height"), QStringList(int(e->states.size()), "1px"));
        QCOMPARE(state_values(*e, "z-index"), QStringList(int(e->states.size()), "1"));
        // Its item stands at the sub-page offset, selected and announced.
        const QList<CanvasItem*> items = ed.element_items();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0]->model, e);
        // The item is placed at offset plus model position: (100 + 30, 50 + 30).
        QCOMPARE(items[0]->pos(), QPointF(130, 80));
        QVERIFY(items[0]->isSelected());
        QCOMPARE(ed.c.current_element, e);
        QCOMPARE(ed.c.undo_stack->size(), undo_before + 1);
    }

    // An insert request arms the view with the type and a cross cursor and clears current_element.
    // The drag from (200, 150) to (260, 190) then draws a 60x40 button.
    void insert_by_drawing_through_the_view() {
        Editor ed;
        PagePtr page = ed.add_page("Main");
        ed.c.load_page(page);
        // The view is centred first so the scene points used below fall inside the viewport when
        // mapped by ed.at.
        ed.view()->centerOn(400, 300);
        ed.c.on_insert_element_requested(QStringLiteral("button"));
        QCOMPARE(ed.view()->_inserting_type.value_or(QString()), QStringLiteral("button"));
        QCOMPARE(ed.view()->viewport()->cursor().shape(), Qt::CrossCursor);
        QVERIFY(!ed.c.current_element);
        QTest::mousePress(ed.view()->viewport(), Qt::LeftButton, {}, ed.at(QPointF(200, 150)));
        QTest::mouseMove(ed.view()->viewport(), ed.at(QPointF(260, 190)));
        QTest::mouseRelease(ed.view()->viewport(), Qt::LeftButton, {}, ed.at(QPointF(260, 190)));
        QCOMPARE(int(page->elements.size()), 1);
        const ElementPtr e = page->elements.front();
        QCOMPARE(e->get_style("left"), QStringLiteral("200px"));
        QCOMPARE(e->get_style("top"), QStringLiteral("150px"));
        QCOMPARE(e->get_style("width"), QStringLiteral("60px"));
        QCOMPARE(e->get_style("height"), QStringLiteral("40px"));
        // The armed type is cleared after the element is drawn, so the next press does not insert
        // again.
        QVERIFY(!ed.view()->_inserting_type);
        QCOMPARE(ed.c.current_element, e);
    }

    // With no current page, the insert request does not arm the view. The three calls together
    // produce two warnings, the first asking for a page and the second specific to the drop, and
    // no item appears.
    void without_a_page() {
        Editor ed;
        ed.c.current_page.reset();
        ed.c.on_insert_element_requested(QStringLiteral("button"));
        QVERIFY(!ed.view()->_inserting_type);
        ed.c.on_canvas_element_dropped(QStringLiteral("button"), QPointF(10, 10));
        ed.c.on_canvas_element_inserted(QStringLiteral("button"), QRectF(0, 0, 10, 10));
        const auto warnings = ed.scripted->calls_of(QStringLiteral("warning"));
        QCOMPARE(int(warnings.size()), 2);
        QCOMPARE(warnings[0].title, i18n::tr(QStringLiteral("msg.warning")));
        QCOMPARE(warnings[0].text, i18n::tr(QStringLiteral("msg.select_page_first")));
        QCOMPARE(warnings[1].text, i18n::tr(QStringLiteral("msg.select_page_drop")));
        QVERIFY(ed.element_items().isEmpty());
    }

    // The dropped text is trimmed and lowercased into the tag. Text that names no known kind still
    // becomes that tag, with the Button Type. z goes one above the page's highest value, or to 1
    // when nothing is above zero; "12px" counts as 12, giving 13.
    void dropped_element_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("existing_z");
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("z");
        QTest::newRow("kind above zeros") << "button" << QStringList{"0", "0"} << "button" << "Button" << "1";
        QTest::newRow("above the highest") << "Text" << QStringList{"3", "7", "2"} << "text" << "Text" << "8";
        QTest::newRow("trimmed") << "  slider \t" << QStringList{} << "slider" << "Slider" << "1";
        QTest::newRow("any other text is a box tag") << "Widget" << QStringList{"-5"} << "widget" << "Button" << "1";
        QTest::newRow("negative page") << "stream" << QStringList{"-5", "-9"} << "stream" << "Stream" << "1";
        QTest::newRow("px z counts as its number") << "button" << QStringList{"12px"} << "button" << "Button" << "13";
    }
    // The existing elements get only a z-index, so the new element's z depends on nothing else.
    void dropped_element() {
        QFETCH(QString, text);
        QFETCH(QStringList, existing_z);
        QFETCH(QString, tag);
        QFETCH(QString, type);
        QFETCH(QString, z);
        Editor ed;
        PagePtr page = ed.add_page("Main");
        for (int i = 0; i < existing_z.size(); ++i) {
            auto e = with_id("button", QStringLiteral("b%1").arg(i));
            set_z(e, existing_z[i]);
            page->elements.push_back(e);
        }
        ed.c.load_page(page);
        // Worked case: 310.9 becomes 310 and -20.5 becomes -20, so the drop point is truncated
        // toward zero; flooring would give -21.
        ed.c.on_canvas_element_dropped(text, QPointF(310.9, -20.5));
        QCOMPARE(int(page->elements.size()), existing_z.size() + 1);
        const ElementPtr e = page->elements.back();
        QCOMPARE(e->type, tag);
        QCOMPARE(e->attributes.text("Type"), type);
        QCOMPARE(e->get_style("left"), QStringLiteral("310px"));
        QCOMPARE(e->get_style("top"), QStringLiteral("-20px"));
        QCOMPARE(e->get_style("width"), QStringLiteral("100"));  // the model's default size
        QCOMPARE(e->get_style("z-index"), z);
        QVERIFY(ed.element_items().last()->isSelected());
    }

    // Empty, blank, multi-line or over-64-character drop text must produce neither an element nor
    // an undo entry.
    void dropped_junk_text_makes_nothing_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("blank") << " \t ";
        QTest::newRow("two lines") << "button\nslider";
        QTest::newRow("over 64 characters") << QString(65, QLatin1Char('b'));
    }
    void dropped_junk_text_makes_nothing() {
        QFETCH(QString, text);
        Editor ed;
        PagePtr page = ed.add_page("Main");
        ed.c.load_page(page);
        const size_t undo_before = ed.c.undo_stack->size();
        ed.c.on_canvas_element_dropped(text, QPointF(10, 10));
        QVERIFY(page->elements.empty());
        QCOMPARE(ed.c.undo_stack->size(), undo_before);
    }

    // A drag-enter is sent before the drop, as a real drag would do. The text " text " is trimmed
    // to the text kind.
    void drop_through_the_view_makes_an_element() {
        Editor ed;
        PagePtr page = ed.add_page("Main");
        ed.c.load_page(page);
        auto* mime = new QMimeData;
        mime->setText(QStringLiteral(" text "));
        const QPoint at = ed.at(QPointF(400, 300));
        QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(ed.view()->viewport(), &enter);
        QDropEvent drop(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(ed.view()->viewport(), &drop);
        // The events do not take ownership of the mime data, so the test deletes it itself once
        // the drop has been handled.
        delete mime;
        QCOMPARE(int(page->elements.size()), 1);
        QCOMPARE(page->elements[0]->type, QStringLiteral("text"));
    }

    // With no page the maximum is 0. A non-numeric z-index such as "junk" is ignored, so the
    // maximum is 4.
    void page_max_z_index() {
        Editor ed;
        QCOMPARE(ed.c._page_max_z_index(), 0);  // no page
        PagePtr page = ed.add_page("Main");
        auto a = with_id("button", "a"), b = with_id("button", "b");
        set_z(a, "4");
        set_z(b, "junk");
        page->elements = {a, b};
        ed.c.load_page(page);
        QCOMPARE(ed.c._page_max_z_index(), 4);
        // An item raised above its model's value counts by its z.
        ed.element_items()[1]->setZValue(9.7);
        QCOMPARE(ed.c._page_max_z_index(), 9);
        // All non-positive: the page's highest, which may be negative.
        set_z(a, "-3");
        set_z(b, "-8");
        // Reloading rebuilds the items, dropping the 9.7 raise, so only the model values now
        // count.
        ed.c.load_page(page);
        // When every value is negative the maximum stays negative (-3) instead of being clamped to
        // 0.
        QCOMPARE(ed.c._page_max_z_index(), -3);
        QCOMPARE(MainController::_model_z_index(*b), -8);
    }

    // Only top-level elements get items. Overlays follow editor_visible_subpages order and skip
    // ids with no matching page.
    void load_page_builds_items_and_overlays() {
        Editor ed;
        PagePtr main = ed.add_page("Main");
        PagePtr s1 = ed.add_page("S1", true), s2 = ed.add_page("S2", true);
        s1->x = 300;
        s1->y = 200;
        s1->elements.push_back(element("button", 10, 20, 50, 50, "s1_a"));
        s1->elements.push_back(element("text", 60, 20, 50, 50, "s1_b"));
        auto top = element("button", 40, 40, 50, 50, "m_a");
        set_z(top, "25000000");
        top->children.push_back(element("button", 0, 0, 5, 5, "m_child"));
        main->elements = {top, element("slider", 100, 100, 200, 40, "m_b")};
        main->editor_visible_subpages = {"S2", "deleted", "S1"};
        ed.c.load_page(main);
        QCOMPARE(ed.c.current_page, main);

        const QList<CanvasItem*> items = ed.element_items();
        QCOMPARE(items.size(), 2);  // children of elements get no items
        const QList<SubPageItem*> overlays = ed.overlays();
        QCOMPARE(overlays.size(), 2);  // the deleted id is skipped
        QCOMPARE(overlays[0]->model, s2);
        QCOMPARE(overlays[1]->model, s1);
        QCOMPARE(overlays[1]->pos(), QPointF(300, 200));
        // Overlays stand above every element, in list order.
        QCOMPARE(overlays[0]->zValue(), 25000001.0);
        QCOMPARE(overlays[1]->zValue(), 25000002.0);
        // The sub-page's elements are inert children at their own positions.
        const QList<QGraphicsItem*> kids = overlays[1]->childItems();
        QCOMPARE(kids.size(), 2);
        for (QGraphicsItem* k : kids) {
            QVERIFY(!(k->flags() & QGraphicsItem::ItemIsSelectable));
            QVERIFY(!(k->flags() & QGraphicsItem::ItemIsMovable));
            QCOMPARE(k->acceptedMouseButtons(), Qt::NoButton);
            QCOMPARE(k->opacity(), 0.8);
        }
        QCOMPARE(kids[0]->pos(), QPointF(10, 20));
        // A press on an element inside the overlay selects the overlay.
        ed.view()->centerOn(400, 300);
        // Scene point (330, 240) is (30, 40) inside S1, which falls within s1_a (x 10 to 60, y 20
        // to 70). The hit still resolves to the overlay, not to the child.
        QGraphicsItem* hit = ed.view()->canvas_item_at(ed.at(QPointF(330, 240)));
        QCOMPARE(hit, static_cast<QGraphicsItem*>(overlays[1]));
    }

    void load_page_replaces_items_and_keeps_the_zoom() {
        Editor ed;
        PagePtr a = ed.add_page("A"), b = ed.add_page("B");
        a->elements = {element("button", 10, 10, 50, 50, "a1"), element("button", 100, 10, 50, 50, "a2")};
        b->elements = {element("button", 10, 10, 50, 50, "b1")};
        ed.c.load_page(a);
        QList<CanvasItem*> items = ed.element_items();
        items[0]->setSelected(true);
        items[1]->setSelected(true);
        // Arms a drag of both items so the test can check that load_page clears the drag state
        // along with the selection order.
        canvas_item::begin_drag_arm(items[0], {items[0], items[1]});
        QCOMPARE(ed.scene()->selection_order().size(), 2);
        ed.view()->scale(0.5, 0.5);
        ed.c.load_page(b);
        QCOMPARE(ed.element_items().size(), 1);
        QVERIFY(ed.scene()->selection_order().isEmpty());
        QVERIFY(ed.scene()->_drag_arm_items.isEmpty());
        QCOMPARE(ed.scene()->_drag_arm_deadline, 0.0);
        // The zoom set before loading survives the page switch.
        QCOMPARE(ed.view()->zoom(), 0.5);
        // Centred on the page.
        const QPointF centre = ed.view()->mapToScene(ed.view()->viewport()->rect().center());
        // By default the view is centred on the page, expected at (960, 600) within 3 scene units.
        QVERIFY(std::abs(centre.x() - 960) < 3 && std::abs(centre.y() - 600) < 3);
        // Without centring the scroll position stays.
        ed.view()->centerOn(100, 100);
        const QPointF before = ed.view()->mapToScene(ed.view()->viewport()->rect().center());
        // With both flags false, the scroll position set by centerOn stays exactly where it was.
        ed.c.load_page(a, false, false);
        QCOMPARE(ed.view()->mapToScene(ed.view()->viewport()->rect().center()), before);
    }

    // Stored style text such as "10.7" and " 20 " is parsed for placement, giving 10 and 20 plus
    // the offset, that is (110, 70). to_dict stays identical, so loading never rewrites the
    // model's text.
    void load_page_writes_nothing_back() {
        Editor ed;
        PagePtr sub = ed.add_page("Sub", true);
        sub->x = 100;
        sub->y = 50;
        auto e = std::make_shared<BaseElement>(QStringLiteral("button"), QStringLiteral("Button"), QStringLiteral("e"));
        e->set_style("left", QStringLiteral("10.7"));
        e->set_style("top", QStringLiteral(" 20 "));
        sub->elements.push_back(e);
        const auto before = e->to_dict();
        ed.c.load_page(sub);
        QCOMPARE(ed.element_items().value(0)->pos(), QPointF(110, 70));
        QVERIFY(e->to_dict() == before);
    }
};

QORSV_TEST_MAIN(TestCanvasController)
#include "test_canvas_controller.moc"
