// The action trees through the controller: which owner they show, the rows,
// the menu entries and where they insert, editing, copy and paste with
// re-targeting, removal, drag reordering, and the undo points of each.
#include <QComboBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <QtTest/QtTest>

#include "controllers/main_controller.h"
#include "models/action_record.h"
#include "support/controller_fixture.h"
#include "support/test_env.h"
#include "views/action_dialog.h"
#include "views/canvas.h"
#include "views/canvas_item.h"
#include "views/text_editor_dialog.h"
#include "views/dialog_runner.h"
#include "views/main_window.h"
#include "views/prompts.h"

using json = nlohmann::ordered_json;
namespace ar = action_record;

namespace {

// One editor per test: scripted prompts, a window, its controller, page p1 with buttons el_1 and
// el_2, and a second page s1. Members are built in declaration order, so the prompts and the
// window exist before the controller that is given the window.
struct Editor {
    prompts::ScopedScriptedPrompts prompts;
    MainWindow window;
    MainController c{&window};
    PagePtr page;
    ElementPtr button, other;

    Editor() {
        page = controller_fixture::add_page(c, "p1", false, false);
        controller_fixture::add_page(c, "s1", true, false);
        button = std::make_shared<BaseElement>("button", "Button", QStringLiteral("el_1"));
        other = std::make_shared<BaseElement>("button", "Button", QStringLiteral("el_2"));
        page->add_element(button);
        page->add_element(other);
        // button becomes the owner whose lists the trees show.
        c.current_element = button;
        c.save_state();
        c.populate_actions_trees();
    }
    // Tree 1 shows action1; any other id shows action0.
    QTreeWidget* tree(int id) { return id == 1 ? window.action1_tree : window.action0_tree; }
    // Walks child indices from the invisible root, so {3, 0} is the first child of the fourth
    // top-level row. Every index must exist.
    QTreeWidgetItem* row(int id, std::initializer_list<int> path) {
        QTreeWidgetItem* it = tree(id)->invisibleRootItem();
        for (int i : path) it = it->child(i);
        return it;
    }
    // Runs a context-menu entry by its catalogue key, as if it were chosen on the clicked row;
    // nullptr stands for blank space.
    void menu(int id, QTreeWidgetItem* clicked, const char* entry) {
        c._run_action_menu_entry(tree(id), id, clicked, QString::fromLatin1(entry));
    }
    void select(int id, std::initializer_list<QTreeWidgetItem*> rows) {
        tree(id)->clearSelection();
        for (auto* r : rows) r->setSelected(true);
    }
    // The undo stack size, used to count undo points.
    size_t undo_size() const { return c.undo_stack->size(); }
};

QString dump(const json& j) { return QString::fromStdString(j.dump()); }

QStringList columns(QTreeWidgetItem* row) { return {row->text(0), row->text(1), row->text(2)}; }

// The property member of each record, or an empty string where a record has none.
json props(const json& list) {
    json out = json::array();
    for (const json& r : list) out.push_back(r.value("property", json("")));
    return out;
}

}  // namespace

class TestActionTrees : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { controller_fixture::use_english_catalogue(); }

    // Checks which owner fills the trees, the text and flags of each row kind, and what happens
    // when there is no owner.
    void owner_and_rows() {
        Editor e;
        e.button->action1 = json::array(
            {ar::make_step("1", "el_2", "Value"), ar::make_delay("250"), ar::make_page_step("SHOW_SUBPAGE", "s1"),
             ar::make_condition("if", "el_1", "Value", "==", "1", json::array({ar::make_page_step("HIDE", "s1")}))});
        e.page->action0 = json::array({ar::make_delay()});
        e.c.project->screensaver_action0 = json::array({ar::make_page_step("SHOW", "p1"), ar::make_delay()});
        e.c.populate_actions_trees();
        // A step shows target, name and value. A delay or page step puts its name in column 0 and
        // its value in column 2. A condition shows only its caption, and its children sit below
        // it.
        QCOMPARE(e.tree(1)->topLevelItemCount(), 4);
        QCOMPARE(columns(e.row(1, {0})), (QStringList{"el_2", "Value", "1"}));
        QCOMPARE(columns(e.row(1, {1})), (QStringList{"DELAY", "", "250"}));
        QCOMPARE(columns(e.row(1, {2})), (QStringList{"SHOW SUBPAGE", "", "s1"}));
        QCOMPARE(columns(e.row(1, {3})), (QStringList{"IF el_1[Value] == 1", "", ""}));
        QCOMPARE(columns(e.row(1, {3, 0})), (QStringList{"HIDE", "", "s1"}));
        // Condition rows start expanded and accept drops; plain rows do not.
        QVERIFY(e.row(1, {3})->isExpanded());
        QVERIFY(e.row(1, {3})->flags() & Qt::ItemIsDropEnabled);
        QVERIFY(!(e.row(1, {1})->flags() & Qt::ItemIsDropEnabled));
        // Empty cells, such as column 1 of a delay and column 2 of a condition, are drawn in gray
        // (150, 150, 150).
        QCOMPARE(e.row(1, {1})->foreground(1).color(), QColor(150, 150, 150));
        QCOMPARE(e.row(1, {3})->foreground(2).color(), QColor(150, 150, 150));
        QCOMPARE(e.tree(0)->topLevelItemCount(), 0);

        // With no element selected, the page owns the trees and offers only the five page-step
        // names.
        e.c.current_element.reset();
        e.c.current_action_page = e.page;
        e.c.populate_actions_trees();
        QCOMPARE(e.tree(0)->topLevelItemCount(), 1);
        QCOMPARE(e.c._action_property_names(), (QStringList{"SHOW", "SHOW_SUBPAGE", "HIDE_SUBPAGE", "HIDE", "DELAY"}));

        e.c.current_element = e.button;
        e.c.current_action_screensaver = true;  // wins over the element
        e.c.populate_actions_trees();
        QCOMPARE(e.tree(0)->topLevelItemCount(), 2);
        QCOMPARE(e.tree(1)->topLevelItemCount(), 0);
        QCOMPARE(e.c._action_property_names().size(), 5);

        e.c.current_action_screensaver = false;
        e.c.current_element.reset();
        e.c.current_action_page.reset();
        e.c.populate_actions_trees();
        // With no owner at all, both trees are empty.
        QCOMPARE(e.tree(0)->topLevelItemCount() + e.tree(1)->topLevelItemCount(), 0);
        const size_t before = e.undo_size();
        // A menu entry with no owner changes nothing and adds no undo point.
        e.menu(1, nullptr, "ctx.add_delay");  // no owner: nothing
        QCOMPARE(e.undo_size(), before);
    }

    void offered_names_of_an_element() {
        Editor e;
        const QStringList names = e.c._action_property_names();
        QVERIFY(names.contains("Value") && names.contains("background-color"));
        // Case-sensitive ordering puts upper-case names before lower-case ones.
        QVERIFY(names.indexOf("Value") < names.indexOf("background-color"));  // capitals first
        QVERIFY(std::is_sorted(names.begin(), names.end()));
        QCOMPARE(QStringList(names).removeDuplicates(), 0);
        // In ALL_STATES only the element's attributes are offered, one name per attribute, with no
        // style names.
        e.button->current_state = BaseElement::ALL_STATES;
        const QStringList attrs = e.c._action_property_names();
        QVERIFY(!attrs.contains("background-color"));
        QCOMPARE(attrs.size(), int(e.button->attributes.size()));
    }

    void menu_inserts() {
        Editor e;
        // Adding a delay with no clicked row appends a 1000 ms delay at the top level.
        e.menu(1, nullptr, "ctx.add_delay");
        QCOMPARE(dump(e.button->action1), QStringLiteral(R"([{"value":"1000","target":"","state":"","property":"DELAY"}])"));
        {
            // Accepts the condition dialog with value 1 and its other defaults; returning true
            // stands for OK.
            dialog_runner::Scoped run([](QDialog& d) {
                auto& c = dynamic_cast<ConditionDialog&>(d);
                c.value_edit->setText("1");
                return true;
            });
            e.menu(1, nullptr, "ctx.add_condition");
        }
        QCOMPARE(e.tree(1)->topLevelItemCount(), 2);
        // With a condition row clicked, the delay goes inside it.
        e.menu(1, e.row(1, {1}), "ctx.add_delay");  // into the clicked condition
        QCOMPARE(e.button->action1[1]["children"].size(), size_t(1));
        {
            QString preset;
            dialog_runner::Scoped run([&](QDialog& d) {
                auto& a = dynamic_cast<ActionDialog&>(d);
                preset = a.target_edit->text();
                a.value_edit->setText("5");
                return true;
            });
            e.menu(1, e.row(1, {1, 0}), "ctx.add_action");  // child clicked: into its condition
            // The new step's target is preset to the owner, el_1.
            QCOMPARE(preset, QStringLiteral("el_1"));
        }
        QCOMPARE(dump(e.button->action1[1]["children"][1]),
                 QStringLiteral(R"({"value":"5","target":"el_1","state":"","property":""})"));
        // An else with a child clicked goes after that child's condition.
        {
            dialog_runner::Scoped run([](QDialog& d) {
                dynamic_cast<ConditionDialog&>(d).type_combo->setCurrentText("else");
                return true;
            });
            e.menu(1, e.row(1, {1, 1}), "ctx.add_condition");
        }
        // The default condition uses Enable, the first offered name, and the else goes after it at
        // the top level.
        QCOMPARE(props(e.button->action1), json::parse(R"(["DELAY","IF el_1[Enable] == 1","ELSE"])"));
        // SHOW with a top-level step clicked goes to the end; with a child clicked, after it.
        auto choose_first = [](QDialog& d) {
            auto& p = dynamic_cast<PageSelectionDialog&>(d);
            p.page_list->topLevelItem(p.page_list->topLevelItemCount() - 1)->setSelected(true);
            return true;
        };
        {
            dialog_runner::Scoped run(choose_first);
            // show_page lists p1 last and appends at the top level as row 3. hide_subpage lists
            // only s1 and goes in right after the clicked child.
            e.menu(1, e.row(1, {0}), "ctx.show_page");
            e.menu(1, e.row(1, {1, 0}), "ctx.hide_subpage");
        }
        QCOMPARE(dump(e.button->action1[3]), QStringLiteral(R"({"value":"p1","target":"","state":"","property":"SHOW"})"));
        // The added child lands at index 1, which pushes the earlier step to index 2.
        QCOMPARE(props(e.button->action1[1]["children"]), json::parse(R"(["DELAY","HIDE_SUBPAGE",""])"));
        QCOMPARE(e.button->action1[1]["children"][1]["value"], json("s1"));

        // Cancel, or a page dialog without a choice, changes nothing and records nothing.
        const json kept = e.button->action1;
        const size_t before = e.undo_size();
        {
            // Returning false cancels both dialogs. For show_subpage, OK with no page selected is
            // also no choice.
            dialog_runner::Scoped run([](QDialog&) { return false; });
            e.menu(1, nullptr, "ctx.add_action");
            e.menu(1, nullptr, "ctx.add_condition");
        }
        {
            dialog_runner::Scoped run([](QDialog&) { return true; });
            e.menu(1, nullptr, "ctx.show_subpage");
        }
        QCOMPARE(e.button->action1, kept);
        QCOMPARE(e.undo_size(), before);
    }

    void editing_keeps_what_it_does_not_show() {
        Editor e;
        e.button->action1 = json::parse(R"([
            {"value": "1", "target": "el_2", "property": "State", "link_id": "77"},
            {"value": "2500", "target": "", "state": "", "property": "DELAY"},
            {"value": "90000", "target": "", "state": "", "property": "DELAY"},
            {"value": "s1", "target": "", "state": "", "property": "HIDE"},
            {"type": "CONDITION", "cond_type": "if", "target": "el_1", "cond_property": "Value", "operator": "==",
             "cond_value": "1", "value": "", "state": "", "property": "IF el_1[Value] == 1", "cond_target": "el_1",
             "children": [{"value": "1", "target": "", "state": "", "property": "DELAY"}]}])");
        e.c.populate_actions_trees();
        // Step with a name the owner does not offer: kept, link_id kept in place.
        {
            dialog_runner::Scoped run([](QDialog& d) {
                dynamic_cast<ActionDialog&>(d).value_edit->setText("3");
                return true;
            });
            // A column-0 double-click opens the step dialog for the record.
            e.c.on_action_double_clicked(1, e.row(1, {0}), 0);
        }
        // State, which was missing, is appended last; link_id keeps its place.
        QCOMPARE(dump(e.button->action1[0]),
                 QStringLiteral(R"({"value":"3","target":"el_2","property":"State","link_id":"77","state":""})"));
        // Delays: start at the stored value; the editor stops at 60000.
        QList<int> starts, maxima;
        QStringList titles;
        {
            dialog_runner::Scoped run([&](QDialog& d) {
                auto& in = dynamic_cast<QInputDialog&>(d);
                starts << in.intValue();
                maxima << in.intMaximum();
                titles << in.windowTitle() << in.labelText();
                return starts.size() == 1;  // accept the first, cancel the second
            });
            // Column-2 double-clicks on delays open an integer input with a 60000 maximum, so the
            // 90000 delay opens at 60000. Cancelling that one keeps the stored 90000.
            e.c.on_action_double_clicked(1, e.row(1, {1}), 2);
            e.c.on_action_double_clicked(1, e.row(1, {2}), 2);
        }
        QCOMPARE(starts, (QList<int>{2500, 60000}));
        QCOMPARE(maxima, (QList<int>{60000, 60000}));
        QCOMPARE(titles.mid(0, 2), (QStringList{"Edit Delay", "Milliseconds:"}));
        QCOMPARE(e.button->action1[2]["value"], json("90000"));
        // HIDE edits offer sub-pages only.
        {
            QStringList seen;
            dialog_runner::Scoped run([&](QDialog& d) {
                auto& p = dynamic_cast<PageSelectionDialog&>(d);
                seen << p.windowTitle();
                for (int i = 0; i < p.page_list->topLevelItemCount(); ++i) seen << p.page_list->topLevelItem(i)->text(0);
                return true;  // nothing selected: no change
            });
            // Accepting with nothing selected leaves the value s1 unchanged.
            e.c.on_action_double_clicked(1, e.row(1, {3}), 0);
            QCOMPARE(seen, (QStringList{"Edit Hide Setup", "s1"}));
        }
        QCOMPARE(e.button->action1[3]["value"], json("s1"));
        // A condition turned into an else keeps its children and unknown members.
        {
            dialog_runner::Scoped run([](QDialog& d) {
                dynamic_cast<ConditionDialog&>(d).type_combo->setCurrentText("else");
                return true;
            });
            e.c.on_action_double_clicked(1, e.row(1, {4}), 0);
        }
        const json& cond = e.button->action1[4];
        // Turning the condition into an else empties its target but keeps cond_target and its
        // child.
        QCOMPARE(cond["property"], json("ELSE"));
        QCOMPARE(cond["target"], json(""));
        QCOMPARE(cond["cond_target"], json("el_1"));
        QCOMPARE(cond["children"].size(), size_t(1));
    }

    void copy_paste_retargets_to_the_paste_owner() {
        Editor e;
        e.button->action1 = json::array(
            {ar::make_step("1", "el_1", "Value"), ar::make_step("1", "el_9", "Value"), ar::make_step("1", "", "Value"),
             ar::make_condition("if", "el_1", "Value", "==", "1", json::array({ar::make_step("0", "el_1", "Enable")}))});
        e.button->action1[1]["link_id"] = "5";
        e.c.populate_actions_trees();
        // All four top rows are copied; the condition's child goes with it, so the clipboard holds
        // four records.
        e.select(1, {e.row(1, {0}), e.row(1, {1}), e.row(1, {2}), e.row(1, {3})});
        e.c.on_action_copy(e.tree(1));
        QCOMPARE(e.c.clipboard_action_list.size(), size_t(4));

        e.c.current_element = e.other;
        e.other->action1 = json::array({ar::make_delay(), ar::make_delay("2")});
        e.c.populate_actions_trees();
        e.select(1, {e.row(1, {0})});
        const size_t before = e.undo_size();
        // With the first row selected, the copies go in after it at indices 1 to 4, and the whole
        // paste is one undo point.
        e.c.on_action_paste(e.tree(1), 1);
        QCOMPARE(e.undo_size(), before + 1);
        const json& l = e.other->action1;
        QCOMPARE(l.size(), size_t(6));
        // Targets of el_1 and el_9 both become the new owner el_2, and link_id travels with its
        // record.
        QCOMPARE(l[1]["target"], json("el_2"));
        QCOMPARE(l[2]["target"], json("el_2"));  // named a third element: now the owner too
        QCOMPARE(l[2]["link_id"], json("5"));
        // The empty target stays empty.
        QCOMPARE(l[3]["target"], json(""));
        // The condition is re-aimed in its caption and in its child.
        QCOMPARE(l[4]["property"], json("IF el_2[Value] == 1"));
        QCOMPARE(l[4]["children"][0]["target"], json("el_2"));
        // The old second delay is pushed to the end, at index 5.
        QCOMPARE(l[5]["value"], json("2"));

        // Onto a page, with a child row of a condition as the reference: inside it, after that child.
        e.c.current_element.reset();
        e.c.current_action_page = e.page;
        e.page->action0 = json::array({ar::make_condition("if", "", "Value", "==", "1", json::array({ar::make_delay()}))});
        e.c.populate_actions_trees();
        // The third argument is the reference row. The four copies go after child 0, giving 1 + 4
        // = 5 children, and targets take the page id p1.
        e.c.on_action_paste(e.tree(0), 0, e.row(0, {0, 0}));
        QCOMPARE(e.page->action0.size(), size_t(1));
        QCOMPARE(e.page->action0[0]["children"].size(), size_t(5));
        QCOMPARE(e.page->action0[0]["children"][1]["target"], json("p1"));
        QCOMPARE(e.page->action0[0]["children"][2]["target"], json("p1"));

        // Into the screensaver, which has no id: steps that aimed at their copied-from
        // owner are left empty, not a made-up id; others keep their target.
        e.c.current_action_screensaver = true;
        e.c.populate_actions_trees();
        e.c.on_action_paste(e.tree(1), 1);
        // Index 0 is the copy that aimed at el_1; index 1 is the one that named el_9.
        QCOMPARE(e.c.project->screensaver_action1[0]["target"], json(""));
        QCOMPARE(e.c.project->screensaver_action1[1]["target"], json("el_9"));
    }

    void remove_and_nesting_bound() {
        Editor e;
        e.button->action1 = json::array({ar::make_delay("1"),
                                          ar::make_condition("if", "", "Value", "==", "1",
                                                             json::array({ar::make_delay("2"), ar::make_delay("3")})),
                                          ar::make_delay("4")});
        e.c.populate_actions_trees();
        // Selected are the condition, one of its children and the last delay. Removing the
        // condition takes both of its children, leaving only the first delay.
        e.select(1, {e.row(1, {1}), e.row(1, {1, 1}), e.row(1, {2})});
        e.c.on_action_delete(e.tree(1), 1);
        QCOMPARE(dump(props(e.button->action1)), QStringLiteral(R"(["DELAY"])"));
        QCOMPARE(e.button->action1[0]["value"], json("1"));

        // A list as deep as a file may hold takes no further condition level.
        json deep = json::array();
        // Builds MAX_NESTING - 1 levels, the deepest list the records test shows a file can hold.
        for (int i = 0; i < ar::MAX_NESTING - 1; ++i)
            deep = json::array({ar::make_condition("if", "", "Value", "==", "1", deep)});
        e.button->action1 = deep;
        e.c.populate_actions_trees();
        QTreeWidgetItem* bottom = e.row(1, {0});
        while (bottom->childCount()) bottom = bottom->child(0);
        QVERIFY(bottom);
        const size_t before = e.undo_size();
        {
            dialog_runner::Scoped run([](QDialog&) { return true; });
            // A condition there would add a level, so it is refused with a warning and no undo
            // point.
            e.menu(1, bottom, "ctx.add_condition");
        }
        e.menu(1, bottom, "ctx.add_delay");  // a plain record still fits
        // The delay adds no level and goes in. The single undo point, the 1000 value and the
        // single warning show that only the delay was added.
        QCOMPARE(e.undo_size(), before + 1);
        QCOMPARE(e.c._action_target().action1->dump().find("\"1000\"") != std::string::npos, true);
        QCOMPARE(int(e.prompts->calls_of("warning").size()), 1);
    }

    void drag_reorder_reads_the_tree_back() {
        Editor e;
        e.button->action1 = json::array({ar::make_delay("1"), ar::make_delay("2"),
                                          ar::make_condition("if", "", "Value", "==", "1", json::array())});
        e.button->action1[0]["link_id"] = "x";
        e.c.save_state();
        e.c.populate_actions_trees();
        const size_t before = e.undo_size();
        // What an internal move does: the row taken out and put below the condition.
        QTreeWidget* t = e.tree(1);
        // Taking row 0 out and adding it under the condition, which is now row 1, mimics an
        // internal move. QTRY_COMPARE runs the event loop until the controller has read the tree
        // back.
        QTreeWidgetItem* moved = t->takeTopLevelItem(0);
        t->topLevelItem(1)->addChild(moved);
        QTRY_COMPARE(e.button->action1.size(), size_t(2));
        // link_id survives the move, so the row carries its whole record.
        QCOMPARE(dump(e.button->action1[1]["children"][0]),
                 QStringLiteral(R"({"value":"1","target":"","state":"","property":"DELAY","link_id":"x"})"));
        QCOMPARE(e.undo_size(), before + 1);
        // Undo brings back the three-record list and redo the two-record list. Both are read
        // through the project's page rather than the held element pointers.
        e.c.on_undo();
        const PagePtr restored = e.c.project->find_page("p1");
        QCOMPARE(restored->elements[0]->action1.size(), size_t(3));
        e.c.on_redo();
        QCOMPARE(e.c.project->find_page("p1")->elements[0]->action1.size(), size_t(2));
    }

    void text_editor_writes_the_edited_elements() {
        Editor e;
        auto stream = std::make_shared<BaseElement>("stream", "Stream", QStringLiteral("el_3"));
        e.page->add_element(stream);
        e.button->set_style("text", QString("old"));
        e.button->set_style("font-family", QString("Typed Family"));
        const QString family_before = e.button->get_style("font-family");
        // el_2 edits in ALL_STATES, and state 1 is added, so the text must go into each of its
        // real states.
        e.other->current_state = BaseElement::ALL_STATES;
        e.other->states.insert_or_assign("1", StateStyles());
        auto* scene = qobject_cast<ExtendedScene*>(e.window.scene);
        QVERIFY(scene);
        // All three elements are selected on the scene, so the dialog writes to each of them, yet
        // the stream gets no text.
        for (const ElementPtr& el : {e.button, e.other, stream}) {
            auto* item = new CanvasItem(el);
            scene->addItem(item);
            item->setSelected(true);
            scene->register_selection(item);
        }
        // A text row with a line-edit cell, which the dialog updates along with the row text.
        auto* row = new QTreeWidgetItem(e.window.properties_tree, QStringList{"text", "old"});
        auto* edit = new QLineEdit("old");
        e.window.properties_tree->setItemWidget(row, 1, edit);
        const QString text = QStringLiteral("new\u00a0one\u2028two");
        QStringList offered;
        const size_t before = e.undo_size();
        {
            dialog_runner::Scoped run([&](QDialog& d) {
                auto& t = dynamic_cast<TextEditorDialog&>(d);
                for (int i = 0; i < t.font_combo->count(); ++i) offered << t.font_combo->itemText(i);
                t.text_edit->setPlainText(text);
                return true;
            });
            e.c._open_text_editor_dialog(row, edit);
        }
        // Arial is the first family offered.
        QCOMPARE(offered.first(), QStringLiteral("Arial"));
        QCOMPARE(e.button->get_style("text"), text);
        QCOMPARE(e.button->get_style("font-family"), family_before);  // family unchanged: not written
        for (const QString& state : e.other->_real_state_keys()) QCOMPARE(e.other->get_style("text", {}, state), text);
        QCOMPARE(stream->get_style("text"), QString());
        QCOMPARE(edit->text(), text);
        QCOMPARE(row->text(1), text);
        // Writing to all the elements is one undo point.
        QCOMPARE(e.undo_size(), before + 1);

        // The canvas double-click: nothing for a stream; a button gets its text row edited.
        int runs = 0;
        dialog_runner::Scoped run([&](QDialog& d) {
            ++runs;
            dynamic_cast<TextEditorDialog&>(d).font_combo->setCurrentText("Arial");
            return false;
        });
        // The short wait lets any queued open run: a stream opens no dialog, while a button opens
        // one, and the text key is recorded as the focused property.
        e.c.open_element_text_editor(stream);
        QTest::qWait(10);
        QCOMPARE(runs, 0);
        e.c.open_element_text_editor(e.button);
        QTRY_COMPARE(runs, 1);
        QCOMPARE(e.c._last_focused_property_key, std::optional<QString>("text"));
    }

    // A press list made through the menu keeps its member order through undo,
    // redo, copy onto other owners, save and reopen.
    void built_list_survives_save_and_reopen() {
        Editor e;
        {
            // One callback answers every dialog by its type. The step dialog gets value 1 and the
            // third group's first name, and the page dialog gets row 1. Condition dialogs cycle
            // through if, else if and else with value 2; n is static, so the count continues
            // across calls.
            dialog_runner::Scoped run([](QDialog& d) {
                if (auto* a = dynamic_cast<ActionDialog*>(&d)) {
                    a->value_edit->setText("1");
                    a->property_tree->topLevelItem(2)->child(0)->setSelected(true);
                } else if (auto* p = dynamic_cast<PageSelectionDialog*>(&d)) {
                    p->page_list->topLevelItem(1)->setSelected(true);
                } else if (auto* c = dynamic_cast<ConditionDialog*>(&d)) {
                    static const char* types[] = {"if", "else if", "else"};
                    static int n = 0;
                    c->type_combo->setCurrentText(types[n++ % 3]);
                    c->value_edit->setText("2");
                }
                return true;
            });
            // The result is six top rows: a step, a delay, SHOW, IF, ELSE IF and ELSE, with a
            // delay inside the IF and the last step inside the ELSE.
            e.menu(1, nullptr, "ctx.add_action");
            e.menu(1, nullptr, "ctx.add_delay");
            e.menu(1, nullptr, "ctx.show_page");
            e.menu(1, nullptr, "ctx.add_condition");
            e.menu(1, e.row(1, {3}), "ctx.add_delay");
            e.menu(1, e.row(1, {3}), "ctx.add_condition");
            e.menu(1, e.row(1, {4}), "ctx.add_condition");
            e.menu(1, e.row(1, {5}), "ctx.add_action");
        }
        const json built = e.button->action1;
        QCOMPARE(props(built)[3], json("IF el_1[Enable] == 2"));
        QCOMPARE(dump(props(built)).count("ELSE"), 2);
        QCOMPARE(e.tree(1)->topLevelItemCount(), 6);
        QCOMPARE(e.row(1, {3})->text(0), QStringLiteral("IF el_1[Enable] == 2"));

        // Undo removes only the last step from the ELSE, and redo restores exactly the built list.
        e.c.on_undo();
        QCOMPARE(e.c.project->find_page("p1")->elements[0]->action1[5]["children"].size(), size_t(0));
        e.c.on_redo();
        QCOMPARE(e.c.project->find_page("p1")->elements[0]->action1, built);

        // The list is copied onto el_2 and onto page p1, where the captions are re-aimed at el_2
        // and p1.
        e.c.current_element = e.c.project->find_page("p1")->elements[0];
        e.c.populate_actions_trees();
        for (int i = 0; i < e.tree(1)->topLevelItemCount(); ++i) e.tree(1)->topLevelItem(i)->setSelected(true);
        e.c.on_action_copy(e.tree(1));
        e.c.current_element = e.c.project->find_page("p1")->elements[1];
        e.c.populate_actions_trees();
        e.c.on_action_paste(e.tree(1), 1);
        e.c.current_element.reset();
        e.c.current_action_page = e.c.project->find_page("p1");
        e.c.populate_actions_trees();
        e.c.on_action_paste(e.tree(0), 0);

        QTemporaryDir dir;
        const QString archive = dir.filePath("Acts.vqor");
        // Saves an archive and reopens it in a second window and controller with their own
        // prompts. The lists and the whole project text must come back identical.
        e.c._save_vqor_to_path(archive);
        const auto saved = e.c.project->to_json_text();

        prompts::ScopedScriptedPrompts s;
        MainWindow w2;
        MainController c2(&w2);
        c2.on_load(archive);
        const PagePtr back = c2.project->find_page("p1");
        QVERIFY(back);
        QCOMPARE(dump(back->elements[0]->action1), dump(built));
        QCOMPARE(dump(back->elements[1]->action1), dump(e.c.project->find_page("p1")->elements[1]->action1));
        QCOMPARE(props(back->elements[1]->action1)[3], json("IF el_2[Enable] == 2"));
        QCOMPARE(props(back->action0)[3], json("IF p1[Enable] == 2"));
        QCOMPARE(c2.project->to_json_text(), saved);
    }

    // Rows left from another owner (the canvas selection moved, an undo ran) are
    // refilled, never acted on.
    void stale_rows_are_refilled_first() {
        Editor e;
        e.button->action1 = json::array({ar::make_delay("1"), ar::make_delay("2")});
        e.c.populate_actions_trees();
        QTreeWidgetItem* old_row = e.row(1, {1});
        old_row->setSelected(true);
        e.c.current_element = e.other;  // no refill, as a bare selection change would leave it
        int runs = 0;
        {
            dialog_runner::Scoped run([&](QDialog&) { return ++runs, true; });
            // The row comes from el_1's tree. The double-click refills the tree for el_2 first and
            // opens no dialog.
            e.c.on_action_double_clicked(1, old_row, 0);
        }
        QCOMPARE(runs, 0);
        QCOMPARE(e.tree(1)->topLevelItemCount(), 0);  // now the other button's empty list
        e.c.current_element = e.button;
        e.tree(1)->clear();
        e.c.populate_actions_trees();
        e.row(1, {0})->setSelected(true);
        e.c.on_action_copy(e.tree(1));
        e.c.current_element = e.other;
        e.other->action1 = json::array({ar::make_delay("7"), ar::make_delay("8")});
        e.c.on_action_paste(e.tree(1), 1);  // the old selection names nothing here: to the end
        QCOMPARE(dump(props(e.other->action1)), QStringLiteral(R"(["DELAY","DELAY","DELAY"])"));
        QCOMPARE(e.other->action1[2]["value"], json("1"));
        // The paste appends the copy and then refills the tree with the three rows.
        QCOMPARE(e.tree(1)->topLevelItemCount(), 3);
    }

    // Condition captions and page-step texts sit in column 0 with the other
    // columns empty: each cell must have room for its whole text, nested rows too.
    void captions_are_shown_whole() {
        Editor e;
        // A fixed window size, so the column widths do not depend on the default window size.
        e.window.resize(900, 700);
        e.button->action1 = json::array(
            {ar::make_condition("if", "el_1", "background-color", "==", "#ff00ff",
                                json::array({ar::make_page_step("SHOW_SUBPAGE", "s1"),
                                             ar::make_condition("else if", "el_2", "Value", ">=", "12345",
                                                                json::array({ar::make_page_step("HIDE_SUBPAGE", "s1")}))})),
             ar::make_step("a rather long value for the value column", "el_2", "Value")});
        e.c.populate_actions_trees();
        QTreeWidget* tree = e.tree(1);
        const QFontMetrics fm(tree->font());
        // The style's text margin on each side of a cell, as the item painter uses it.
        const int margins = 2 * (tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1);
        int rows = 0;
        // Visits every row, nested ones included, checking columns 0 and 1: the IF, its two
        // children, the HIDE_SUBPAGE grandchild and the step, five rows in all.
        for (QTreeWidgetItemIterator it(tree); *it; ++it, ++rows)
            for (int c = 0; c < 2; ++c) {
                const QString text = (*it)->text(c);
                const QRect cell = tree->visualRect(tree->indexFromItem(*it, c));
                QVERIFY2(cell.width() >= fm.horizontalAdvance(text) + margins,
                         qPrintable(QStringLiteral("%1: %2 px for %3 px").arg(text).arg(cell.width())
                                        .arg(fm.horizontalAdvance(text) + margins)));
            }
        QCOMPARE(rows, 5);
        // The columns keep their texts and order.
        QCOMPARE(columns(e.row(1, {0})), (QStringList{"IF el_1[background-color] == #ff00ff", "", ""}));
        QCOMPARE(columns(e.row(1, {0, 1, 0})), (QStringList{"HIDE SUBPAGE", "", "s1"}));
        QCOMPARE(columns(e.row(1, {1})), (QStringList{"el_2", "Value", "a rather long value for the value column"}));
    }
};

// A QApplication main, because these tests need a real window and widgets.
QORSV_TEST_MAIN(TestActionTrees)
#include "test_action_trees.moc"
