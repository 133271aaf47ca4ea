// The element clipboard and deletion: copy order, paste ids, offsets, stacking
// and re-aimed action targets, a pasted page's ids, deletion sparing locked
// elements, and one selection announcement per command.
#include <QSignalSpy>
#include <QtTest/QtTest>

#include "tests/support/canvas_fixture.h"
#include "tests/support/controller_fixture.h"
#include "tests/support/test_env.h"

using canvas_fixture::Editor;
using canvas_fixture::element;
using ordered_json = nlohmann::ordered_json;

namespace {

// Editor is declared before page, so it is constructed first and page can be created through
// ed.add_page("Main") in its initialiser; swapping the two members would call add_page on an
// unconstructed editor.
struct Board {
    Editor ed;
    PagePtr page = ed.add_page("Main");

    // Makes a 50x40 button at (l, t) with the given id, writes its z-index into every state and
    // appends it to p. It returns the model so a test can select it, lock it or compare it later.
    ElementPtr add(const PagePtr& p, double l, double t, const QString& id, int z = 0) {
        auto e = element("button", l, t, 50, 40, id);
        e->set_style("z-index", QString::number(z), BaseElement::ALL_STATES);
        p->add_element(e);
        return e;
    }
    // Linear scan of the canvas items for the one showing e. The result is nullptr when e has no
    // item, for instance before load_page or when e is a nested child.
    CanvasItem* item_of(const ElementPtr& e) const {
        for (CanvasItem* it : ed.element_items())
            if (it->model == e)
                return it;
        return nullptr;
    }
    // Clears the scene selection first so that only the listed elements end up selected. Each
    // element must already have an item on the loaded page, because item_of's result is
    // dereferenced.
    void select(std::initializer_list<ElementPtr> elements) {
        ed.scene()->clearSelection();
        for (const ElementPtr& e : elements)
            item_of(e)->setSelected(true);
    }
    // Top-level ids in page order; nested children are not listed, so the comparisons below see
    // only what paste appends at the top level.
    QStringList ids(const PagePtr& p) const {
        QStringList out;
        for (const ElementPtr& e : p->elements)
            out << e->id;
        return out;
    }
    // First top-level element with this id, or nullptr if there is none.
    ElementPtr find(const PagePtr& p, const QString& id) const {
        for (const ElementPtr& e : p->elements)
            if (e->id == id)
                return e;
        return nullptr;
    }
    // Collects every scripted "warning" call as "title / text", so a data row can compare the
    // titles and texts together in call order.
    QStringList warnings() {
        QStringList out;
        for (const auto& call : ed.scripted->calls)
            if (call.kind == QLatin1String("warning"))
                out << call.title + " / " + call.text;
        return out;
    }
};

// An action record aimed at target that sets property to "1", with an empty state.
ordered_json record(const QString& property, const QString& target) {
    return ordered_json{{"property", property.toStdString()}, {"value", "1"}, {"target", target.toStdString()}, {"state", ""}};
}

// A condition record captioned "old caption" that tests the target's Value == 3. Its one child
// record makes the same target Visible, so the tests can check whether paste re-aims the child and
// rebuilds the caption.
ordered_json condition(const QString& cond_type, const QString& target) {
    return ordered_json{{"property", "old caption"}, {"value", ""},           {"target", target.toStdString()},
                        {"state", ""},               {"type", "CONDITION"},   {"cond_type", cond_type.toStdString()},
                        {"cond_property", "Value"},  {"operator", "=="},      {"cond_value", "3"},
                        {"children", ordered_json::array({record("Visible", target)})}};
}

// Read the caption and the target back out of a record as QStrings.
QString caption(const ordered_json& r) { return QString::fromStdString(r["property"].get<std::string>()); }
QString target(const ordered_json& r) { return QString::fromStdString(r["target"].get<std::string>()); }

}  // namespace

class TestCanvasClipboard : public QObject {
    Q_OBJECT

private slots:
    // The delete rows compare English warning titles and texts, so the English catalogue must be
    // loaded before any slot runs.
    void initTestCase() { controller_fixture::use_english_catalogue(); }

    // Sources are el_x (z 5), el_1 (z 3, left 10.7) and el_2 (z 1). Only el_1 and el_2 are copied.
    void paste_on_the_same_page() {
        Board b;
        b.add(b.page, 100, 100, "el_x", 5);
        const ElementPtr high = b.add(b.page, 10.7, 20, "el_1", 3);
        const ElementPtr low = b.add(b.page, 200, 50, "el_2", 1);
        b.ed.c.load_page(b.page);
        b.select({high, low});
        // Snapshot taken here; the style edit two lines down must not show in the pasted copy.
        b.ed.c.on_copy_element();
        QCOMPARE(int(b.ed.c.clipboard_elements_list.size()), 2);
        QCOMPARE(b.ed.c.clipboard_source_page_id, QStringLiteral("Main"));
        // Later edits of the source do not reach the clipboard.
        high->set_style("left", "900px");

        QSignalSpy announced(b.ed.scene(), &ExtendedScene::itemSelected);
        const size_t undo_before = b.ed.c.undo_stack->size();
        b.ed.c.on_paste_element();
        // Copies are appended after every existing element, lowest source z first, so el_2's copy
        // comes before el_1's.
        QCOMPARE(b.ids(b.page), (QStringList{"el_x", "el_1", "el_2", "el_2_1", "el_1_1"}));
        const ElementPtr low_copy = b.find(b.page, "el_2_1"), high_copy = b.find(b.page, "el_1_1");
        // The highest z on the page is 5 (el_x), so the copies stack just above it at 6 and 7,
        // keeping low under high as in the source.
        QCOMPARE(low_copy->get_style("z-index"), QStringLiteral("6"));
        QCOMPARE(high_copy->get_style("z-index"), QStringLiteral("7"));
        // The id attribute follows the newly allocated id, not the source's.
        QCOMPARE(high_copy->attributes.text("id"), QStringLiteral("el_1_1"));
        // 15 right and below; a fractional left is cut first.
        QCOMPARE(high_copy->get_style("left"), QStringLiteral("25px"));
        QCOMPARE(high_copy->get_style("top"), QStringLiteral("35px"));
        QCOMPARE(low_copy->get_style("left"), QStringLiteral("215px"));
        // The offset is written into every state, not only the default one.
        for (const auto& [key, st] : high_copy->states.entries())
            QCOMPARE(st.text("left"), QStringLiteral("25px"));
        // The temporary ordering key used in the clipboard is stripped from the pasted model.
        QVERIFY(!high_copy->to_dict().contains("_clipboard_z_order"));
        // The copies alone are selected, announced once, the last copy as anchor.
        QVERIFY(b.item_of(low_copy)->isSelected() && b.item_of(high_copy)->isSelected());
        QVERIFY(!b.item_of(high)->isSelected());
        // The new item's scene z matches the copy's z-index of 7.
        QCOMPARE(b.item_of(high_copy)->zValue(), 7.0);
        // One itemSelected for the whole paste, carrying the last pasted copy (high_copy) as
        // anchor, rather than one per copy.
        QCOMPARE(announced.size(), 1);
        QCOMPARE(std::get<ElementPtr>(announced[0][0].value<CanvasSelection>()), high_copy);
        QCOMPARE(b.ed.c.undo_stack->size(), undo_before + 1);

        // Pasting again gives the next suffix.
        b.ed.c.on_paste_element();
        // el_1_1 and el_2_1 now exist, so the first free suffix is _2.
        QVERIFY(b.find(b.page, "el_1_2") && b.find(b.page, "el_2_2"));
    }

    // Both elements have z 0, so the order falls back to comparing id text: "el_10" sorts before
    // "el_9" because '1' < '9', even though 10 > 9.
    void copy_breaks_ties_by_id_text() {
        Board b;
        const ElementPtr nine = b.add(b.page, 0, 0, "el_9");
        const ElementPtr ten = b.add(b.page, 60, 0, "el_10");
        b.ed.c.load_page(b.page);
        b.select({nine, ten});
        b.ed.c.on_copy_element();
        QCOMPARE(b.ed.c.clipboard_elements_list[0]["id"].get<std::string>(), "el_10");
        // The second clipboard entry records its position in that order as 1.
        QCOMPARE(b.ed.c.clipboard_elements_list[1]["_clipboard_z_order"].get<int>(), 1);
    }

    // The sub-page sits at offset (100, 50) in the scene.
    void paste_elsewhere_and_on_a_subpage() {
        Board b;
        const ElementPtr e = b.add(b.page, 30, 40, "el_1");
        PagePtr other = b.ed.add_page("Other");
        PagePtr sub = b.ed.add_page("Sub", true);
        sub->x = 100;
        sub->y = 50;
        b.ed.c.load_page(b.page);
        b.select({e});
        b.ed.c.on_copy_element();
        // Another page: same place.
        b.ed.c.load_page(other);
        b.ed.c.on_paste_element();
        QCOMPARE(other->elements.front()->get_style("left"), QStringLiteral("30px"));

        // Copied on the sub-page being edited: offset plus 15, inside it.
        const ElementPtr inner = b.add(sub, 10, 20, "el_5");
        b.ed.c.load_page(sub);
        b.select({inner});
        b.ed.c.on_copy_element();
        b.ed.c.on_paste_element();
        const ElementPtr copy = sub->elements.back();
        QCOMPARE(copy->get_style("left"), QStringLiteral("25px"));
        // The item stands at the sub-page offset plus the model position: (100 + 25, 50 + 20 + 15)
        // = (125, 85).
        QCOMPARE(b.item_of(copy)->pos(), QPointF(125, 85));
    }

    // a and c are copied together, so records aimed at c's id can be re-aimed at c's copy.
    // el_other is not copied and must be left alone.
    void paste_reaims_actions_and_children() {
        Board b;
        const ElementPtr a = b.add(b.page, 0, 0, "el_1");
        const ElementPtr c = b.add(b.page, 60, 0, "el_2");
        auto child = element("text", 5, 5, 10, 10, "el_5");
        child->action1.push_back(record("text", "el_5"));
        a->children.push_back(child);
        a->action1.push_back(record("Visible", "el_2"));
        a->action1.push_back(record("Visible", "el_other"));
        a->action1.push_back(condition("if", "el_2"));
        a->action0.push_back(condition("else", "el_2"));
        b.ed.c.load_page(b.page);
        b.select({a, c});
        b.ed.c.on_copy_element();
        b.ed.c.on_paste_element();
        const ElementPtr a2 = b.find(b.page, "el_1_1");
        QVERIFY(a2);
        // The plain record aimed at el_2 now points at el_2_1, c's copy.
        QCOMPARE(target(a2->action1[0]), QStringLiteral("el_2_1"));
        QCOMPARE(target(a2->action1[1]), QStringLiteral("el_other"));
        QCOMPARE(target(a2->action1[2]), QStringLiteral("el_2_1"));
        // The "if" condition's caption is rebuilt from the new target, the property, the operator
        // and the value.
        QCOMPARE(caption(a2->action1[2]), QStringLiteral("IF el_2_1[Value] == 3"));
        QCOMPARE(target(a2->action1[2]["children"][0]), QStringLiteral("el_2_1"));
        // The "else" condition in action0 keeps its caption unchanged.
        QCOMPARE(caption(a2->action0[0]), QStringLiteral("old caption"));
        // The child got its own fresh id and its list follows it.
        QCOMPARE(a2->children.front()->id, QStringLiteral("el_5_1"));
        QCOMPARE(a2->children.front()->attributes.text("id"), QStringLiteral("el_5_1"));
        QCOMPARE(target(a2->children.front()->action1[0]), QStringLiteral("el_5_1"));
        // The sources are untouched.
        QCOMPARE(target(a->action1[0]), QStringLiteral("el_2"));
        QCOMPARE(child->id, QStringLiteral("el_5"));
    }

    // With nothing selected, copy falls back to current_element and records its z-index (4) as
    // _clipboard_scene_z.
    void copy_without_selection() {
        Board b;
        const ElementPtr e = b.add(b.page, 0, 0, "el_1", 4);
        b.ed.c.load_page(b.page);
        b.ed.c.current_element = e;
        b.ed.c.on_copy_element();
        QCOMPARE(int(b.ed.c.clipboard_elements_list.size()), 1);
        QCOMPARE(b.ed.c.clipboard_elements_list[0]["_clipboard_scene_z"].get<int>(), 4);
        b.ed.c.current_element = nullptr;
        // With neither a selection nor a current element, the clipboard is emptied rather than
        // left holding the earlier copy.
        b.ed.c.on_copy_element();
        QVERIFY(b.ed.c.clipboard_elements_list.empty());
        const size_t undo_before = b.ed.c.undo_stack->size();
        // Pasting an empty clipboard adds no element and pushes no undo entry.
        b.ed.c.on_paste_element();
        QCOMPARE(int(b.page->elements.size()), 1);
        QCOMPARE(b.ed.c.undo_stack->size(), undo_before);
    }

    // The pasted page is never added to the editor, but its element el_1 still clashes with Main's
    // el_1 and is renamed el_1_1.
    void pasted_page_ids_and_its_own_lists() {
        Board b;
        b.add(b.page, 0, 0, "el_1");
        auto pasted = std::make_shared<Page>("Copy", "Copy");
        auto e = element("button", 0, 0, 10, 10, "el_1");
        e->action1.push_back(record("Visible", "el_1"));
        pasted->add_element(e);
        pasted->action1.push_back(record("Visible", "el_1"));
        pasted->action0.push_back(condition("if", "el_1"));
        b.ed.c._reassign_pasted_page_element_ids(*pasted);
        QCOMPARE(e->id, QStringLiteral("el_1_1"));
        // The element's own records follow its new id.
        QCOMPARE(target(e->action1[0]), QStringLiteral("el_1_1"));
        // The page's own lists are left as they were.
        QCOMPARE(target(pasted->action1[0]), QStringLiteral("el_1"));
        QCOMPARE(target(pasted->action0[0]), QStringLiteral("el_1"));
        QCOMPARE(caption(pasted->action0[0]), QStringLiteral("old caption"));
    }

    // Rows lock el_1 and/or el_2; only those two are selected, so el_3 always survives. The
    // warning text differs between a partial delete and a fully locked selection.
    void delete_spares_locked_elements_data() {
        QTest::addColumn<bool>("lock_first");
        QTest::addColumn<bool>("lock_second");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<QStringList>("warnings");
        QTest::newRow("all deletable") << false << false << QStringList{"el_3"} << QStringList{};
        QTest::newRow("one locked") << true << false << QStringList{"el_1", "el_3"}
                                    << QStringList{"Not Everything Was Deleted / Locked elements were left in place; "
                                                   "the others have been deleted."};
        QTest::newRow("all locked") << true << true << QStringList{"el_1", "el_2", "el_3"}
                                    << QStringList{"Locked Element / The selected elements are locked and cannot be "
                                                   "deleted."};
    }
    void delete_spares_locked_elements() {
        QFETCH(bool, lock_first);
        QFETCH(bool, lock_second);
        QFETCH(QStringList, left);
        QFETCH(QStringList, warnings);
        Board b;
        const ElementPtr e1 = b.add(b.page, 0, 0, "el_1");
        const ElementPtr e2 = b.add(b.page, 60, 0, "el_2");
        b.add(b.page, 120, 0, "el_3");
        e1->locked = lock_first;
        e2->locked = lock_second;
        b.ed.c.load_page(b.page);
        b.select({e1, e2});
        b.ed.c.save_state();
        QSignalSpy announced(b.ed.scene(), &ExtendedScene::itemSelected);
        const size_t undo_before = b.ed.c.undo_stack->size();
        b.ed.c.on_delete_element();
        QCOMPARE(b.ids(b.page), left);
        QCOMPARE(b.warnings(), warnings);
        // Canvas items are removed together with their models, one item per surviving element.
        QCOMPARE(b.ed.element_items().size(), left.size());
        // Something was deleted exactly when fewer than all three remain. Only then is one undo
        // entry pushed and one selection announcement made; the all-locked case produces neither.
        const bool deleted = left.size() < 3;
        QCOMPARE(b.ed.c.undo_stack->size(), undo_before + (deleted ? 1 : 0));
        QCOMPARE(announced.size(), deleted ? 1 : 0);
    }

    // With no selection, delete acts on current_element. A locked element gets the singular
    // warning and stays in place.
    void delete_the_panel_element() {
        Board b;
        const ElementPtr e = b.add(b.page, 0, 0, "el_1");
        b.ed.c.load_page(b.page);
        b.ed.c.current_element = e;
        e->locked = true;
        b.ed.c.on_delete_element();
        QCOMPARE(b.warnings(), QStringList{"Locked Element / This element is locked and cannot be deleted."});
        QCOMPARE(int(b.page->elements.size()), 1);
        e->locked = false;
        // Once unlocked, the model, its item and current_element are all cleared.
        b.ed.c.on_delete_element();
        QVERIFY(b.page->elements.empty());
        QVERIFY(b.ed.element_items().isEmpty());
        QVERIFY(!b.ed.c.current_element);
    }

    // A selected sub-page overlay is taken off the canvas only: the page's editor_visible_subpages
    // list is unchanged and no undo entry is pushed, so reloading the page shows the overlay
    // again.
    void delete_takes_an_overlay_off_the_canvas_only() {
        Board b;
        b.ed.add_page("Sub", true);
        b.page->editor_visible_subpages = {"Sub"};
        b.ed.c.load_page(b.page);
        b.ed.overlays()[0]->setSelected(true);
        b.ed.c.save_state();
        const size_t undo_before = b.ed.c.undo_stack->size();
        b.ed.c.on_delete_element();
        QVERIFY(b.ed.overlays().isEmpty());
        QCOMPARE(b.page->editor_visible_subpages, QStringList{"Sub"});
        QCOMPARE(b.ed.c.undo_stack->size(), undo_before);
        b.ed.c.load_page(b.page);
        QCOMPARE(b.ed.overlays().size(), 1);
    }
};

QORSV_TEST_MAIN(TestCanvasClipboard)
#include "test_canvas_clipboard.moc"
