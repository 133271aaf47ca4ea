// Project-tree operations of the controller: page names, rename with page
// references and its refusals, copy and paste, where new rows go, deleting
// rows with their confirmations, choosing page and project rows, and the
// context menu's commands.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QMenu>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QTreeWidget>
#include <QtTest/QtTest>

#include "controllers/main_controller.h"
#include "tests/support/controller_fixture.h"
#include "tests/support/reentrant_prompts.h"
#include "tests/support/test_env.h"
#include "utils/i18n.h"
#include "views/main_window.h"
#include "views/project_tree_menu.h"
#include "views/prompts.h"

namespace {

using namespace controller_fixture;

using ordered_json = nlohmann::ordered_json;

// Depth-first search below a row, never matching the row itself: each child is checked before its
// own descendants, so the first match in row order wins. Returns nullptr when no row anywhere
// below has the text.
QStandardItem* find_row(QStandardItem* row, const QString& text) {
    for (int r = 0; r < row->rowCount(); ++r) {
        QStandardItem* child = row->child(r);
        if (child->text() == text) return child;
        if (QStandardItem* found = find_row(child, text)) return found;
    }
    return nullptr;
}

// Only the direct children, in row order; deeper rows are not included.
QStringList child_texts(QStandardItem* row) {
    QStringList out;
    for (int r = 0; r < row->rowCount(); ++r) out << row->child(r)->text();
    return out;
}

// Ids in the order of the project's page list, so comparisons check both which pages exist and
// their order.
QStringList page_ids(const Project& p) {
    QStringList out;
    for (const auto& page : p.pages) out << page->id;
    return out;
}

// One action step with empty target and state. Tests that need a target set it afterwards, as
// copy_and_paste does.
ordered_json step(const char* property, const QString& value) {
    return ordered_json{{"target", ""}, {"property", property}, {"value", value.toStdString()}, {"state", ""}};
}

// An "if" condition on el_1's Value whose caption in "property" names el_1, so a paste that
// renames el_1 must rewrite the caption too. Steps nested in "children" are what rename and delete
// have to reach inside conditions.
ordered_json condition(ordered_json children) {
    return ordered_json{{"type", "CONDITION"}, {"cond_type", "if"},       {"target", "el_1"},
                        {"cond_property", "Value"}, {"operator", "=="}, {"cond_value", "1"},
                        {"property", "IF el_1[Value] == 1"}, {"children", std::move(children)}};
}

// A main window and controller with scripted prompts; pages are added through
// the tree commands so rows and model agree.
struct Editor {
    // Declared first, so the scripted prompts are built before the window and controller and
    // destroyed after them. Members are constructed in declaration order and destroyed in reverse.
    prompts::ScopedScriptedPrompts prompts;
    MainWindow window;
    // Built after window, whose address it takes, for the same reason of declaration order.
    MainController c{&window};

    // Looks a page up by id; the tests rely on a null result when no page has that id.
    PagePtr page(const QString& id) { return c.project->find_page(id); }

    // Without a row, adds under the active project's Pages row and returns the new row, which
    // already carries the next free default name such as Page_1 or SubPage_1.
    QStandardItem* add(bool subpage = false, QStandardItem* at = nullptr) {
        return c.on_tree_add_page(at ? at : pages_row(c), subpage);
    }

    // Only the item text changes; the tests expect the controller to react to that model change by
    // renaming the page or by refusing and restoring the text.
    void rename(QStandardItem* row, const QString& text) { row->setText(text); }
};

}  // namespace

// Each slot builds its own Editor, so no page, prompt answer or undo entry carries over from one
// test to the next.
class TestTreeOperations : public QObject {
    Q_OBJECT

private slots:
    // Loaded once before all slots, so i18n::tr returns catalog texts for the comparisons below.
    void initTestCase() { i18n::load_catalog(); }

    // Each row lists pages to create, folder names, the kind asked for and the name expected. For
    // example, pages Page_1 and Page_7 give highest number 7, so the next page is Page_8.
    void page_names_data() {
        QTest::addColumn<QStringList>("pages");  // "S:" marks a sub-page
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<bool>("subpage");
        QTest::addColumn<QString>("expected");

        QTest::newRow("first page") << QStringList{} << QStringList{} << false << "Page_1";
        QTest::newRow("after the highest number") << QStringList{"Page_1", "Page_7"} << QStringList{} << false << "Page_8";
        QTest::newRow("suffix after digits is no number") << QStringList{"Page_3x"} << QStringList{} << false << "Page_1";
        QTest::newRow("folder names do not count") << QStringList{} << QStringList{"Page_9"} << false << "Page_1";
        QTest::newRow("other kind's numbers do not count") << QStringList{"Page_1", "Page_2"} << QStringList{} << true
                                                           << "SubPage_1";
        QTest::newRow("sub-pages count among sub-pages") << QStringList{"S:SubPage_4"} << QStringList{} << true
                                                         << "SubPage_5";
        // A sub-page renamed to a page name must not get a twin id.
        QTest::newRow("name taken by the other kind") << QStringList{"Page_1", "S:Page_2"} << QStringList{} << false
                                                      << "Page_3";
    }

    // The next name depends on every existing page name of the asked kind, so the setup builds the
    // exact set named in the data row.
    void page_names() {
        QFETCH(QStringList, pages);
        QFETCH(QStringList, folders);
        QFETCH(bool, subpage);
        QFETCH(QString, expected);
        Editor e;
        for (const QString& p : pages) {
            const bool sub = p.startsWith("S:");
            // add() allocates a default name that is renamed only when it differs. With {"Page_1",
            // "S:Page_2"}, the first add gives Page_1 and keeps it; the second gives SubPage_1 and
            // is renamed to Page_2, so Page_1 and Page_2 are both taken and a page gets Page_3.
            QStandardItem* row = e.add(sub);
            if (row->text() != p.mid(sub ? 2 : 0)) e.rename(row, p.mid(sub ? 2 : 0));
        }
        // Folders are made through the tree command and then renamed, so a folder named Page_9
        // exists only as a row and not as a page.
        for (const QString& f : folders) e.rename(e.c.on_tree_add_folder(pages_row(e.c)), f);
        QCOMPARE(e.c.allocate_page_name(subpage), expected);
    }

    // Page_1 holds references to Page_2 in three places: a step nested in a button's condition, a
    // page action and the screensaver action. It also holds a SubPage_1 reference in a step and in
    // the visible sub-page list. Renaming Page_2 and SubPage_1 must rewrite each of these.
    void rename_rewrites_page_references() {
        Editor e;
        QStandardItem* first = e.add();
        QStandardItem* second = e.add();
        QStandardItem* sub = e.add(true);
        PagePtr page1 = e.page("Page_1");
        auto button = std::make_shared<BaseElement>(QStringLiteral("button"), QStringLiteral("Button"), QStringLiteral("el_1"));
        button->action1 = ordered_json::array({condition(ordered_json::array({step("SHOW", "Page_2")}))});
        page1->add_element(button);
        page1->action0 = ordered_json::array({step("SHOW_SUBPAGE", "SubPage_1"), step("Value", "Page_2")});
        page1->editor_visible_subpages = {"SubPage_1"};
        e.c.project->screensaver_action1 = ordered_json::array({step("HIDE", "Page_2")});
        e.c.project->start_page = "Page_2";
        // The baseline is saved before the size is read, so the count measures only the two
        // renames, one undo entry each.
        e.c.save_state();
        const size_t before = e.c.undo_stack->size();

        e.rename(second, "Intro");
        e.rename(sub, "Popup");
        QVERIFY(e.page("Intro") && e.page("Intro")->name == "Intro");
        QVERIFY(!e.page("Page_2"));
        QCOMPARE(QString::fromStdString(button->action1[0]["children"][0]["value"].get<std::string>()), QStringLiteral("Intro"));
        QCOMPARE(QString::fromStdString(page1->action0[0]["value"].get<std::string>()), QStringLiteral("Popup"));
        // Only page steps follow; a value step that happens to hold the old id stays.
        QCOMPARE(QString::fromStdString(page1->action0[1]["value"].get<std::string>()), QStringLiteral("Page_2"));
        QCOMPARE(QString::fromStdString(e.c.project->screensaver_action1[0]["value"].get<std::string>()), QStringLiteral("Intro"));
        QCOMPARE(page1->editor_visible_subpages, QStringList{"Popup"});
        // The test expects start_page to keep its old text after the rename.
        QCOMPARE(e.c.project->start_page, QStringLiteral("Page_2"));
        // The row's stored data carries the new id as well as the new name, so later lookups by
        // row find the renamed page.
        const ProjectTreeItemData data = project_tree::item_data(second);
        QCOMPARE(data.value("id").toString(), QStringLiteral("Intro"));
        QCOMPARE(data.value("name").toString(), QStringLiteral("Intro"));
        QCOMPARE(e.c.undo_stack->size(), before + 2);
        // Page_1 is created first so the second add is Page_2 and Page_1 can hold the references;
        // its row is not otherwise used.
        Q_UNUSED(first);

        // A folder rename changes only its row's name.
        QStandardItem* folder = e.c.on_tree_add_folder(pages_row(e.c));
        e.rename(folder, "Menus");
        QCOMPARE(project_tree::item_data(folder).value("name").toString(), QStringLiteral("Menus"));
    }

    // Every text here must be refused: blank after trimming, or equal to a name or id already used
    // by another page of either kind.
    void rename_refused_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("blanks only") << "   ";
        QTest::newRow("another page's name") << "Home";
        QTest::newRow("another page's id") << "Page_1";
        QTest::newRow("a sub-page's name") << "SubPage_1";
    }

    // Pages are Home, Page_1, SubPage_1 and Page_2, and the rename targets Page_2. Home's id is
    // then changed to Page_1_legacy so that Home's name and Page_1's id belong to different pages.
    void rename_refused() {
        QFETCH(QString, text);
        Editor e;
        QStandardItem* home = e.add();
        e.rename(home, "Home");  // name and id "Home"
        e.add();                  // Page_1
        e.add(true);              // SubPage_1
        QStandardItem* target = e.add();  // Page_2
        // A page whose id differs from its name, as loaded projects have.
        e.page("Home")->id = "Page_1_legacy";
        // The row's data is rewritten to match the changed id, so row and model agree as after
        // loading a project.
        project_tree::set_item_data(home, {{"type", "page"}, {"id", "Page_1_legacy"}, {"name", "Home"}});
        // Baseline saved first; a refusal must add no undo entry.
        e.c.save_state();
        const size_t before = e.c.undo_stack->size();

        e.rename(target, text);
        // A refused rename puts the old text back, keeps the id and leaves the page list and its
        // order untouched.
        QCOMPARE(target->text(), QStringLiteral("Page_2"));
        QCOMPARE(project_tree::item_data(target).value("id").toString(), QStringLiteral("Page_2"));
        QVERIFY(e.page("Page_2"));
        QCOMPARE(e.c.undo_stack->size(), before);
        QCOMPARE(page_ids(*e.c.project), (QStringList{"Page_1_legacy", "Page_1", "SubPage_1", "Page_2"}));
    }

    // Places where add commands put their rows depend on the row they are given. Along the way the
    // test checks the page numbering that results.
    void new_rows_land_in_pages() {
        Editor e;
        QStandardItem* page = e.add();
        // No row under the pointer: the active project's Pages row, not the top level.
        QStandardItem* folder = e.c.on_tree_add_folder(nullptr);
        QCOMPARE(folder->parent(), pages_row(e.c));
        QCOMPARE(folder->text(), i18n::tr("tree.new_folder"));
        // The top level still holds only the project row; no folder was added beside it.
        QCOMPARE(e.window.project_model->rowCount(), 1);
        // On a page row: beside it, never inside it.
        QCOMPARE(e.c.on_tree_add_folder(page)->parent(), pages_row(e.c));
        // On the project row or on a resource row: into Pages.
        QCOMPARE(e.c.on_tree_add_page(root_of(e.c), false)->parent(), pages_row(e.c));
        // Child 1 of the project row is the resource row, as delete_asset_rows also uses it; a
        // sub-page added there still goes into Pages.
        QCOMPARE(e.c.on_tree_add_page(root_of(e.c)->child(1), true)->parent(), pages_row(e.c));
        // Inside a folder: into that folder.
        QStandardItem* nested = e.c.on_tree_add_page(folder, false);
        QCOMPARE(nested->parent(), folder);
        // Numbers are counted per kind: the sub-page in between takes SubPage_1, and the page in
        // the folder continues at Page_3.
        QCOMPARE(page_ids(*e.c.project), (QStringList{"Page_1", "Page_2", "SubPage_1", "Page_3"}));

        // After the Pages row itself was deleted, new pages bring it back.
        e.prompts->answers.push_back(prompts::Answer::Yes);
        QVERIFY(e.c.on_delete_tree_item(pages_row(e.c)->index()));
        QVERIFY(e.c.project->pages.empty());
        // Adding on the project row after Pages is gone creates a new Pages row under the project
        // and puts the page there.
        QStandardItem* again = e.c.on_tree_add_page(root_of(e.c), false);
        QCOMPARE(again->parent()->text(), QStringLiteral("Pages"));
        QCOMPARE(again->parent()->parent(), root_of(e.c));
    }

    // A sub-page with two buttons is copied and pasted. The paste must give new ids to the page
    // and its elements and rewrite the references that pointed inside the copied page.
    void copy_and_paste() {
        Editor e;
        QStandardItem* sub = e.add(true);
        PagePtr source = e.page("SubPage_1");
        auto a = std::make_shared<BaseElement>(QStringLiteral("button"), QStringLiteral("Button"), QStringLiteral("el_1"));
        auto b = std::make_shared<BaseElement>(QStringLiteral("button"), QStringLiteral("Button"), QStringLiteral("el_2"));
        // The first step targets el_2 and the condition's caption names el_1, so both kinds of
        // internal reference are present in the copy.
        a->action1 = ordered_json::array({step("Value", "1"), condition(ordered_json::array())});
        a->action1[0]["target"] = "el_2";
        source->add_element(a);
        source->add_element(b);
        // Copy stores a snapshot of the page in clipboard_tree_page_dict; the check at the end
        // shows the later name change is not in it.
        e.c.on_tree_copy(sub);
        QVERIFY(e.c.clipboard_tree_page_dict.has_value());
        // Later edits of the source do not reach the clipboard.
        source->name = "Changed";

        const size_t before = e.c.undo_stack->size();
        // Pasting on the model's invisible root still lands under the active project's Pages row,
        // as find_row below shows.
        e.c.on_tree_paste(e.window.project_model->invisibleRootItem());
        QCOMPARE(e.c.undo_stack->size(), before + 1);
        // The pasted sub-page takes the next free sub-page number, SubPage_2. Each element id gets
        // a suffix, for example el_1 becomes el_1_1, while the source keeps el_1.
        PagePtr pasted = e.page("SubPage_2");
        QVERIFY(pasted);
        QVERIFY(pasted->is_subpage);
        QCOMPARE(pasted->name, QStringLiteral("SubPage_2"));
        QCOMPARE(pasted->elements.size(), size_t(2));
        QCOMPARE(pasted->elements[0]->id, QStringLiteral("el_1_1"));
        QCOMPARE(pasted->elements[1]->id, QStringLiteral("el_2_1"));
        // Targets inside the pasted page follow its new ids, and so does a condition's caption.
        QCOMPARE(QString::fromStdString(pasted->elements[0]->action1[0]["target"].get<std::string>()), QStringLiteral("el_2_1"));
        QCOMPARE(QString::fromStdString(pasted->elements[0]->action1[1]["property"].get<std::string>()),
                 QStringLiteral("IF el_1_1[Value] == 1"));
        QCOMPARE(source->elements[0]->id, QStringLiteral("el_1"));
        QStandardItem* row = find_row(pages_row(e.c), "SubPage_2");
        QVERIFY(row);
        const ProjectTreeItemData data = project_tree::item_data(row);
        QCOMPARE(data.value("type").toString(), QStringLiteral("subpage"));
        QCOMPARE(data.value("is_subpage").toBool(), true);
        // Pasting does not switch the canvas to the new page.
        QCOMPARE(e.c.current_page == pasted, false);

        // Copying a folder row leaves the clipboard as it is.
        e.c.on_tree_copy(e.c.on_tree_add_folder(nullptr));
        // The clipboard still holds SubPage_1, the name at copy time, though the source was
        // renamed afterwards.
        QCOMPARE(QString::fromStdString((*e.c.clipboard_tree_page_dict)["name"].get<std::string>()), QStringLiteral("SubPage_1"));
    }

    // Each row names the row to delete, the queued answer, the expected return value and the pages
    // left.
    void delete_rows_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("answer");  // -1: no question expected
        QTest::addColumn<bool>("handled");
        QTest::addColumn<QStringList>("pages_left");

        // Saying No still counts as handled: the method returns true though nothing is deleted.
        QTest::newRow("page, yes") << "Page_1" << int(prompts::Answer::Yes) << true << QStringList{"Page_2", "SubPage_1", "Page_3"};
        QTest::newRow("page, no") << "Page_1" << int(prompts::Answer::No) << true
                                  << QStringList{"Page_1", "Page_2", "SubPage_1", "Page_3"};
        QTest::newRow("folder with pages asks once") << "Full" << int(prompts::Answer::Yes) << true
                                                     << QStringList{"Page_1", "Page_2", "SubPage_1"};
        QTest::newRow("empty folder asks nothing") << "Empty" << -1 << true
                                                   << QStringList{"Page_1", "Page_2", "SubPage_1", "Page_3"};
        QTest::newRow("Resources row is not handled") << "Resources" << -1 << false
                                                      << QStringList{"Page_1", "Page_2", "SubPage_1", "Page_3"};
        QTest::newRow("project row is not handled") << "root" << -1 << false
                                                    << QStringList{"Page_1", "Page_2", "SubPage_1", "Page_3"};
    }

    // Setup: Page_1, Page_2 and SubPage_1 under Pages, a folder Full holding Page_3, and an empty
    // folder Empty.
    void delete_rows() {
        QFETCH(QString, target);
        QFETCH(int, answer);
        QFETCH(bool, handled);
        QFETCH(QStringList, pages_left);
        Editor e;
        e.add();
        e.add();
        e.add(true);
        QStandardItem* full = e.c.on_tree_add_folder(nullptr);
        e.rename(full, "Full");
        e.add(false, full);  // Page_3 inside the folder
        e.rename(e.c.on_tree_add_folder(nullptr), "Empty");
        // An answer is queued only where exactly one question is expected; the count of question
        // calls below checks it.
        if (answer >= 0) e.prompts->answers.push_back(prompts::Answer(answer));
        const size_t before = e.c.undo_stack->size();

        // The project row is taken directly because find_row only searches below the row it is
        // given.
        QStandardItem* row = target == "root" ? root_of(e.c) : find_row(root_of(e.c), target);
        QVERIFY(row);
        QCOMPARE(e.c.on_delete_tree_item(row->index()), handled);
        QCOMPARE(int(e.prompts->calls_of("question").size()), answer >= 0 ? 1 : 0);
        QCOMPARE(page_ids(*e.c.project), pages_left);
        // A row is deleted when handled and not declined. "Empty" gives handled true and answer
        // -1, so it is deleted with one undo entry and no question. "Resources" gives handled
        // false, so nothing changes.
        const bool deleted = handled && answer != int(prompts::Answer::No);
        QCOMPARE(e.c.undo_stack->size(), before + (deleted ? 1 : 0));
        // For the project row, being gone means root_of returns null.
        const bool row_gone = target == "root" ? root_of(e.c) == nullptr : find_row(root_of(e.c), target) == nullptr;
        QCOMPARE(row_gone, deleted);
        QCOMPARE(e.prompts->unexpected, 0);
    }

    // Deleting SubPage_1 must drop every step that names it, including one nested in a condition,
    // and clear it from the visible sub-page list.
    void delete_removes_page_references() {
        Editor e;
        e.add();
        e.add(true);
        PagePtr page1 = e.page("Page_1");
        page1->editor_visible_subpages = {"SubPage_1"};
        page1->action1 = ordered_json::array(
            {condition(ordered_json::array({step("SHOW_SUBPAGE", "SubPage_1")})), step("HIDE_SUBPAGE", "SubPage_1"),
             step("SHOW", "Page_1")});
        e.prompts->answers.push_back(prompts::Answer::Yes);
        QVERIFY(e.c.on_delete_tree_item(find_row(root_of(e.c), "SubPage_1")->index()));
        // The confirmation text is the catalog's delete-page question with the page name filled
        // in.
        QCOMPARE(e.prompts->calls_of("question").front().text, i18n::tr("confirm.delete_page", {{"name", "SubPage_1"}}));
        QCOMPARE(page1->editor_visible_subpages, QStringList{});
        // From three top-level entries two remain: the condition, now empty, and the SHOW step for
        // Page_1, which names a page that still exists.
        QCOMPARE(page1->action1.size(), size_t(2));
        // The condition stays, empty.
        QCOMPARE(page1->action1[0]["type"].get<std::string>(), std::string("CONDITION"));
        QVERIFY(page1->action1[0]["children"].empty());
        QCOMPARE(page1->action1[1]["property"].get<std::string>(), std::string("SHOW"));
    }

    // Selecting the Page_2 row loads it on the canvas. Deleting it must load Page_1, the first
    // main page, rather than SubPage_1, first in the list, or Page_3, the next row.
    void delete_canvas_page_loads_first_main_page() {
        Editor e;
        e.add(true);
        e.add();
        e.add();
        e.add();  // Page_3: the row that would become current after the removal
        e.window.site_manager->setCurrentIndex(find_row(root_of(e.c), "Page_2")->index());
        QCOMPARE(e.c.current_page, e.page("Page_2"));
        e.prompts->answers.push_back(prompts::Answer::Yes);
        QVERIFY(e.c.on_delete_tree_item(find_row(root_of(e.c), "Page_2")->index()));
        QCOMPARE(e.c.current_page, e.page("Page_1"));
        // The tree's current row follows the canvas, without loading the page again.
        QCOMPARE(e.window.site_manager->currentIndex(), find_row(root_of(e.c), "Page_1")->index());
    }

    // The question is answered while another project is made active. The deletion must still act
    // on the clicked row's own project and end with that project active.
    void delete_acts_on_the_rows_project_after_the_question() {
        Editor e;
        e.add();
        const QString first = e.c._active_session_id;
        QStandardItem* first_row = find_row(root_of(e.c), "Page_1");
        // This Yes answers New Project's question about unsaved work, not the deletion.
        e.prompts->answers.push_back(prompts::Answer::Yes);  // New Project over unsaved work
        e.c.on_new_project();
        const QString second = e.c._active_session_id;
        e.add();  // the second project's own Page_1
        // Undo sizes are taken per session to check that only the first project gains an entry.
        const size_t first_undo = e.c._find_session(first)->undo_stack.size();
        const size_t second_undo = e.c._find_session(second)->undo_stack.size();

        // For this scope the question is answered by the reentrant prompts, which run while_open
        // before answering.
        reentrant_prompts::Scoped hooked;
        hooked->answers.push_back(prompts::Answer::Yes);
        // As a project handed over while the question is open becomes the active one.
        hooked->while_open = [&] { e.c.activate_session(second, true); };
        QVERIFY(e.c.on_delete_tree_item(first_row->index()));

        QCOMPARE(e.c._active_session_id, first);
        QVERIFY(page_ids(*e.c._find_session(first)->project).isEmpty());
        QCOMPARE(page_ids(*e.c._find_session(second)->project), QStringList{"Page_1"});
        QVERIFY(!find_row(e.c._project_root_item_for_session(first), "Page_1"));
        QVERIFY(find_row(e.c._project_root_item_for_session(second), "Page_1"));
        QCOMPARE(e.c._find_session(first)->undo_stack.size(), first_undo + 1);
        QCOMPARE(e.c._find_session(second)->undo_stack.size(), second_undo);
    }

    // One resource lies inside the workspace under resources/, the other outside it. Deleting the
    // first removes its file; deleting the second removes only the project entry.
    void delete_asset_rows() {
        Editor e;
        QTemporaryDir dir;
        const QString workspace = dir.filePath("demo_workspace");
        QDir().mkpath(workspace + "/resources");
        QFile f(workspace + "/resources/a.png");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        const QString outside = dir.filePath("b.png");
        QFile g(outside);
        QVERIFY(g.open(QIODevice::WriteOnly));
        g.close();
        // The workspace is set both on the controller and on the active session.
        e.c.project_path = workspace;
        e.c._active_session().project_path = workspace;
        e.c.project->resources = {"resources/a.png", outside};
        QStandardItem* resources = root_of(e.c)->child(1);
        auto* item = new QStandardItem("a.png");
        auto* file = new QStandardItem("b.png");
        {
            OwnTreeWrite own(&e.c);
            project_tree::set_item_data(item, {{"type", "resource_item"}, {"path", "resources/a.png"}});
            project_tree::set_item_data(file, {{"type", "resource_file"}, {"path", outside}});
            resources->appendRow(item);
            resources->appendRow(file);
        }
        // A resource_item with a workspace-relative path is resolved against the workspace, and
        // its file is deleted.
        QVERIFY(e.c.on_delete_tree_item(item->index()));
        QVERIFY(!QFileInfo::exists(workspace + "/resources/a.png"));
        QVERIFY(e.c.on_delete_tree_item(file->index()));
        // An image added from the menu lies outside the workspace: only its entry goes.
        QVERIFY(QFileInfo::exists(outside));
        QCOMPARE(e.c.project->resources, QStringList{});
        QCOMPARE(resources->rowCount(), 0);
        // Neither asset deletion asks anything: no prompt of any kind was recorded.
        QCOMPARE(e.prompts->calls.size(), size_t(0));
    }

    // Once a page's property rows are cleared, clicking its row again must rebuild them. The same
    // click must reload a page whose canvas was emptied.
    void click_on_canvas_page_shows_its_rows_again() {
        Editor e;
        QStandardItem* page = e.add();
        e.window.site_manager->setCurrentIndex(page->index());
        QTreeWidget* tree = e.window.properties_tree;
        // Selecting the page fills the properties tree with three groups.
        QCOMPARE(tree->topLevelItemCount(), 3);
        tree->clear();  // as an element's panel would replace the page's rows
        e.c.on_tree_clicked(page->index());
        // The rebuild may happen after the click returns, so the count is polled for up to two
        // seconds.
        QTRY_COMPARE_WITH_TIMEOUT(tree->topLevelItemCount(), 3, 2000);
        QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("Geometry"));

        // The canvas emptied under a current page row: a click brings the page back.
        e.c._clear_canvas_scene();
        e.c.current_page = nullptr;
        e.c.on_tree_clicked(page->index());
        QTRY_VERIFY_WITH_TIMEOUT(e.c.current_page == e.page(page->text()), 2000);
    }

    // Selecting a row sets the current and action pages and fills the properties tree. A sub-page,
    // a page row without a page and the project row each fill it differently.
    void choosing_rows_fills_the_panel() {
        Editor e;
        QStandardItem* sub = e.add(true);
        QTreeWidget* tree = e.window.properties_tree;
        e.window.site_manager->setCurrentIndex(sub->index());
        QCOMPARE(e.c.current_page, e.page("SubPage_1"));
        QCOMPARE(e.c.current_action_page, e.page("SubPage_1"));
        QCOMPARE(tree->topLevelItemCount(), 3);
        QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("Geometry"));
        QCOMPARE(tree->topLevelItem(0)->childCount(), 4);  // x, y, width, height of a sub-page
        QCOMPARE(tree->topLevelItem(1)->child(2)->text(1), QStringLiteral("1.0"));
        // An unbound page shows an empty LinkID: "0" would read as bound.
        QCOMPARE(tree->topLevelItem(2)->child(0)->text(1), QString());

        // A page row without its page gets a blank page of the row's kind.
        QStandardItem* orphan = new QStandardItem("Lost");
        {
            OwnTreeWrite own(&e.c);
            project_tree::set_item_data(orphan, {{"type", "page"}, {"id", "Lost"}, {"name", "Lost"}});
            pages_row(e.c)->appendRow(orphan);
        }
        e.window.site_manager->setCurrentIndex(orphan->index());
        QVERIFY(e.page("Lost"));
        QCOMPARE(tree->topLevelItem(0)->childCount(), 2);  // a main page shows the panel size

        // The project row: settings, then the screensaver rule on the action trees.
        e.c.project->start_page = "Lost";
        e.window.site_manager->setCurrentIndex(root_of(e.c)->index());
        QVERIFY(!e.c.current_page);
        QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("Project Settings"));
        QCOMPARE(tree->topLevelItem(1)->text(0), QStringLiteral("Screensaver"));
        // The sixth row of Project Settings holds start_page, with a combo box as its value
        // widget.
        QTreeWidgetItem* start_row = tree->topLevelItem(0)->child(5);
        QCOMPARE(start_row->text(0), QStringLiteral("start_page"));
        auto* combo = qobject_cast<QComboBox*>(tree->itemWidget(start_row, 1));
        QVERIFY(combo);
        QCOMPARE(combo->currentText(), QStringLiteral("Lost"));
        // Sub-pages are not offered: SubPage_1 exists but only Lost is listed besides the empty
        // entry.
        QCOMPARE(combo->count(), 2);  // the empty entry and the one main page
        const size_t before = e.c.undo_stack->size();
        // Picking the empty entry clears start_page and records one undo entry.
        combo->setCurrentIndex(0);
        QCOMPARE(e.c.project->start_page, QString());
        QCOMPARE(e.c.undo_stack->size(), before + 1);

        // Choosing a row under Screensaver makes the action trees edit the screensaver rule;
        // choosing a settings row turns that off again.
        tree->setCurrentItem(tree->topLevelItem(1)->child(0));
        QVERIFY(e.c.current_action_screensaver);
        tree->setCurrentItem(tree->topLevelItem(0)->child(0));
        QVERIFY(!e.c.current_action_screensaver);
    }

    // Runs the context menu's commands on a project holding only Page_1.
    void menu_commands() {
        Editor e;
        e.add();
        // The menu opened on empty space adds a folder under the active project's Pages row.
        project_tree_menu::set_exec_hook([](QMenu& menu) { return menu.actions().value(0); });
        e.window.show_tree_context_menu(QPoint(1, 2000));
        project_tree_menu::set_exec_hook({});
        // The folder is appended after Page_1 under Pages, not at the top level.
        QCOMPARE(child_texts(pages_row(e.c)), (QStringList{"Page_1", i18n::tr("tree.new_folder")}));

        QStandardItem* page = find_row(root_of(e.c), "Page_1");
        // Copy on the page row, then Paste with no row, gives Page_2 under the Pages row.
        project_tree_menu::run(&e.window, project_tree_menu::Entry::Copy, page);
        project_tree_menu::run(&e.window, project_tree_menu::Entry::Paste, nullptr);
        QVERIFY(e.page("Page_2"));
        QCOMPARE(find_row(root_of(e.c), "Page_2")->parent(), pages_row(e.c));
        // The queued Yes answers the delete confirmation the Delete entry asks.
        e.prompts->answers.push_back(prompts::Answer::Yes);
        project_tree_menu::run(&e.window, project_tree_menu::Entry::Delete, page);
        QVERIFY(!e.page("Page_1"));
        // AddSubpage on the Pages row creates SubPage_1, the first sub-page number.
        project_tree_menu::run(&e.window, project_tree_menu::Entry::AddSubpage, pages_row(e.c));
        QVERIFY(e.page("SubPage_1"));
    }
};

QORSV_TEST_MAIN(TestTreeOperations)
#include "test_tree_operations.moc"
