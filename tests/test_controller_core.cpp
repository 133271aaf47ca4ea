// Controller core: the default project, open projects in opening order with
// one active, root rows and display names, unsaved state, the Save / Discard /
// Cancel prompt with save-all, closing projects, welcome slots, autosave timer.
#include <QDir>
#include <QDockWidget>
#include <QAction>
#include <QFile>
#include <QSettings>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QListWidget>
#include <QtTest/QtTest>
#include <memory>
#include <stdexcept>

#include "controllers/main_controller.h"
#include "tests/support/controller_fixture.h"
#include "tests/support/reentrant_prompts.h"
#include "tests/support/test_env.h"
#include "utils/i18n.h"
#include "utils/recent_projects.h"
#include "views/main_window.h"
#include "views/prompts.h"
#include "views/welcome_screen.h"

namespace {

using namespace controller_fixture;

// Looks up a catalogue key with no arguments, for comparing prompt titles and texts with what the
// controller showed.
QString t(const char* key) { return i18n::tr(QString::fromLatin1(key)); }

// A controller whose save writes nothing and succeeds, or fails for chosen paths.
class SavingController : public MainController {
public:
    using MainController::MainController;
    // Paths whose save throws "disk full", to stand for a failed write.
    QSet<QString> failing;
    QStringList saved;
    // Writes no file. It records the path, sets both the controller's copy and the active
    // session's copy of the archive path, and marks the session clean, so afterwards it no longer
    // counts as unsaved.
    void _save_vqor_to_path(const QString& path) override {
        if (failing.contains(path)) throw std::runtime_error("disk full");
        saved << path;
        saved_vqor_path = path;
        _active_session().saved_vqor_path = path;
        _mark_session_clean();
    }
};

// Creates an empty file and returns the path unchanged, so it can be used inline. A failed open is
// ignored.
QString touch(const QString& path) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.close();
    return path;
}

// Opens a project the way Open does: a new session with its root row, made active.
OpenProjectSession& open_project(MainController& c, const QString& name, int pages = 0,
                                 const std::optional<QString>& archive = std::nullopt) {
    // The pages are named P1 to Pn in order.
    auto project = std::make_unique<Project>(name);
    for (int i = 0; i < pages; ++i) project->pages.push_back(std::make_shared<Page>(QStringLiteral("P%1").arg(i + 1)));
    auto session = OpenProjectSession::create(std::move(project));
    session->saved_vqor_path = archive;
    OpenProjectSession& ref = *session;
    // The session goes to the end of _sessions, so sessions keep their opening order. ref still
    // points at the object after its owning pointer moves into the list.
    c._sessions.push_back(std::move(session));
    c._append_project_tree_for_session(ref.id);
    // Activation passes false, so no page is loaded and current_page stays empty.
    c.activate_session(ref.id, false);
    c.save_state();
    return ref;
}

// Pushes a distinct entry such as "edit 1" after the one baseline. A stack longer than its clean
// baseline is what makes a session unsaved in these tests.
void make_dirty(OpenProjectSession& s) { s.undo_stack.push_back(QByteArray("edit ") + QByteArray::number(int(s.undo_stack.size()))); }

QStringList root_texts(MainWindow& w) {
    QStringList out;
    for (int r = 0; r < w.project_model->rowCount(); ++r) out << w.project_model->item(r)->text();
    return out;
}

QStringList session_ids(const MainController& c) {
    QStringList out;
    for (const auto& s : c._sessions) out << s->id;
    return out;
}

// The session_id stored on each root row, as an empty string where a row has none.
QStringList root_session_ids(MainWindow& w) {
    QStringList out;
    for (int r = 0; r < w.project_model->rowCount(); ++r)
        out << project_tree::item_data(w.project_model->item(r)).value(QStringLiteral("session_id")).toString();
    return out;
}

}  // namespace

class TestControllerCore : public QObject {
    Q_OBJECT

private slots:
    // The English catalogue makes t() and the tree labels compare as English text.
    void initTestCase() {
        controller_fixture::use_english_catalogue();
    }

    void startup_default_project() {
        // Scripted prompts record every prompt shown. At startup none may appear, so the close
        // check below asks nothing.
        prompts::ScopedScriptedPrompts scripted;
        MainWindow w;
        MainController c(&w);
        QCOMPARE(w.controller.data(), &c);
        QCOMPARE(int(c._sessions.size()), 1);
        QCOMPARE(c._active_session_id, c._sessions.front()->id);
        QCOMPARE(c.project, c._sessions.front()->project.get());
        QCOMPARE(c.project->name, QStringLiteral("New Project"));
        QVERIFY(c.project->pages.empty());
        QVERIFY(!c.project_path && !c.saved_vqor_path && !c.saved_project_bundle_path);
        // undo_stack and redo_stack point into the active session's own lists and do not copy
        // them.
        QCOMPARE(c.undo_stack, &c._sessions.front()->undo_stack);
        QCOMPARE(c.redo_stack, &c._sessions.front()->redo_stack);
        QVERIFY(!c.current_page && !c.current_element && !c.current_action_page);
        QVERIFY(!c.current_action_screensaver);
        QVERIFY(!c.clipboard_tree_page_dict);
        QVERIFY(c.clipboard_elements_list.empty() && c.clipboard_source_page_id.isEmpty());
        QVERIFY(c.clipboard_action_list.is_array() && c.clipboard_action_list.empty());
        QVERIFY(c._font_aliases.isEmpty() && c._loaded_font_paths.isEmpty());
        QVERIFY(!c._properties_tree_clearing && !c._rebuilding_properties_panel);

        // One root row with its three section rows, no page rows.
        QCOMPARE(w.project_model->rowCount(), 1);
        QStandardItem* root = w.project_model->item(0);
        QCOMPARE(root->text(), QStringLiteral("New Project"));
        const ProjectTreeItemData data = project_tree::item_data(root);
        QCOMPARE(data.value("type").toString(), QStringLiteral("open_project"));
        QCOMPARE(data.value("name").toString(), QStringLiteral("New Project"));
        QCOMPARE(data.value("session_id").toString(), c._active_session_id);
        QVERIFY(!root->isEditable());
        // Three sections in fixed order: Pages, Resources and Fonts, typed folder, resources and
        // fonts.
        QCOMPARE(root->rowCount(), 3);
        const QStringList sections = {"Pages", "Resources", "Fonts"};
        const QStringList types = {"folder", "resources", "fonts"};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(root->child(i)->text(), sections.at(i));
            QCOMPARE(project_tree::item_type(root->child(i)), types.at(i));
            QVERIFY(!root->child(i)->isEditable());
            QCOMPARE(root->child(i)->rowCount(), 0);
            // Sections take drops but are never dragged themselves.
            QVERIFY(!root->child(i)->isDragEnabled());
            QVERIFY(root->child(i)->isDropEnabled());
        }
        QVERIFY(!root->isDragEnabled());
        QCOMPARE(project_tree::item_data(root->child(0)).value("name").toString(), QStringLiteral("Pages"));
        QVERIFY(w.site_manager->isExpanded(root->index()));

        // Exactly the baseline snapshot: saved, and closing asks nothing.
        QCOMPARE(int(c.undo_stack->size()), 1);
        // A stack holding only the baseline snapshot counts as saved. A pristine default session
        // closes with no prompt.
        QVERIFY(!c.has_unsaved_changes());
        QVERIFY(c._is_pristine_default_session(c._active_session_id));
        QVERIFY(c.confirm_close_application());
        QVERIFY(scripted->calls.empty());

        QVERIFY(c._autosave_timer);
        // Autosave repeats every 60 s, and the timer is parented to the window so it goes away
        // with it.
        QCOMPARE(c._autosave_timer->interval(), 60000);
        QVERIFY(c._autosave_timer->isActive());
        QVERIFY(!c._autosave_timer->isSingleShot());
        QCOMPARE(c._autosave_timer->parent(), static_cast<QObject*>(&w));
    }

    // An active id that matches no session makes _active_session throw runtime_error with a fixed
    // message.
    void active_session_error() {
        MainWindow w;
        MainController c(&w);
        c._active_session_id = QStringLiteral("gone");
        try {
            c._active_session();
            QFAIL("no error");
        } catch (const std::runtime_error& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("No active project session"));
        }
    }

    void sessions_in_opening_order_one_active() {
        MainWindow w;
        MainController c(&w);
        const QString first = c._active_session_id;
        OpenProjectSession& a = open_project(c, "Alpha", 2);
        OpenProjectSession& b = open_project(c, "Beta", 1);
        // The default session comes first, then Alpha and Beta in opening order. The root rows
        // follow the same order, and the last opened is active.
        QCOMPARE(session_ids(c), QStringList({first, a.id, b.id}));
        QCOMPARE(root_session_ids(w), session_ids(c));
        QCOMPARE(root_texts(w), QStringList({"New Project", "Alpha", "Beta"}));
        QCOMPARE(c._active_session_id, b.id);

        // A loaded project's root row has its pages under "Pages", in order.
        QStandardItem* alpha = c._project_root_item_for_session(a.id);
        QVERIFY(alpha);
        QCOMPARE(alpha->child(0)->rowCount(), 2);
        QStandardItem* page_row = alpha->child(0)->child(1);
        QCOMPARE(page_row->text(), QStringLiteral("P2"));
        QCOMPARE(project_tree::item_type(page_row), QStringLiteral("page"));
        QCOMPARE(project_tree::item_data(page_row).value("id").toString(), a.project->pages.at(1)->id);
        QVERIFY(page_row->isEditable());
        QVERIFY(page_row->isDragEnabled() && !page_row->isDropEnabled());
        QVERIFY(!alpha->isDragEnabled() && !alpha->child(0)->isDragEnabled());

        // Activating with true loads the project's first page onto the canvas.
        c.activate_session(a.id, true);
        QCOMPARE(c._active_session_id, a.id);
        QCOMPARE(c.project, a.project.get());
        QCOMPARE(c.undo_stack, &a.undo_stack);
        QCOMPARE(c.redo_stack, &a.redo_stack);
        QCOMPARE(c.current_page, a.project->pages.front());  // its first page is loaded
        // A push onto the mirror list is a push onto the active project's list.
        c.undo_stack->push_back("x");
        // The baseline plus "x" gives two entries, so only a is unsaved.
        QCOMPARE(int(a.undo_stack.size()), 2);
        QVERIFY(c._session_has_unsaved(a.id));
        QVERIFY(!c._session_has_unsaved(b.id));
        QVERIFY(c.has_unsaved_changes());

        // An unknown id is ignored and the active session stays as it was.
        c.activate_session(QStringLiteral("unknown"));
        QCOMPARE(c._active_session_id, a.id);
        c.activate_session(b.id, false);
        QCOMPARE(c._active_session_id, b.id);
        QVERIFY(!c.current_page);  // without loading a page the canvas stays empty

        // Appending an existing project's tree only refreshes labels.
        c._append_project_tree_for_session(b.id);
        // No duplicate root row is added for a session that already has one.
        QCOMPARE(w.project_model->rowCount(), 3);
    }

    void session_for_tree_rows() {
        MainWindow w;
        MainController c(&w);
        const QString first = c._active_session_id;
        OpenProjectSession& a = open_project(c, "Alpha", 1);
        QStandardItem* alpha_page = c._project_root_item_for_session(a.id)->child(0)->child(0);
        QStandardItem* first_fonts = c._project_root_item_for_session(first)->child(2);
        // A row's session comes from the root row above it, at any depth.
        QCOMPARE(c._session_id_for_item(alpha_page), a.id);
        QCOMPARE(c._session_id_for_item(first_fonts), first);

        auto* loose = new QStandardItem(QStringLiteral("Folder"));  // a top-level row that is no root
        project_tree::set_item_data(loose, {{"type", "folder"}, {"name", "Folder"}});
        w.project_model->appendRow(loose);
        QCOMPARE(c._session_id_for_item(loose), a.id);  // rows without a root belong to the active project

        auto* legacy_root = new QStandardItem(QStringLiteral("Old"));
        // A root of the older type "project" still gives its session_id.
        project_tree::set_item_data(legacy_root, {{"type", "project"}, {"session_id", first}});
        w.project_model->appendRow(legacy_root);
        QCOMPARE(c._session_id_for_item(legacy_root), first);  // the older root type counts too
        auto* no_id_root = new QStandardItem(QStringLiteral("NoId"));
        project_tree::set_item_data(no_id_root, {{"type", "open_project"}});
        w.project_model->appendRow(no_id_root);
        // A root with no session_id falls back to the active session, like a loose row.
        QCOMPARE(c._session_id_for_item(no_id_root), a.id);

        // A tree command on another project's row makes it active without loading a page.
        c.ensure_session_for_tree_item(first_fonts);
        QCOMPARE(c._active_session_id, first);
        QVERIFY(!c.current_page);
        c.ensure_session_for_tree_item(alpha_page);
        QCOMPARE(c._active_session_id, a.id);
        QVERIFY(!c.current_page);
    }

    void select_session_in_tree() {
        MainWindow w;
        MainController c(&w);
        OpenProjectSession& a = open_project(c, "Alpha", 1);
        w.site_manager->collapseAll();
        // Even after collapseAll, selecting a session makes its root current and expands the root
        // and its Pages section.
        c._select_session_in_tree(a.id);
        QStandardItem* root = c._project_root_item_for_session(a.id);
        QCOMPARE(w.site_manager->currentIndex(), root->index());
        QVERIFY(w.site_manager->isExpanded(root->index()));
        QVERIFY(w.site_manager->isExpanded(root->child(0)->index()));
    }

    // An existing archive names the project by its file name without the last suffix, so
    // "my.plan.vqor" gives "my.plan". Without one, a legacy bundle path gives its base name even
    // when no such file exists. An existing folder ending in "_workspace" gives the part before
    // that suffix, while a bare "_workspace" keeps its full name. Otherwise the project name is
    // used, or "New Project" when it is empty.
    void display_names_data() {
        QTest::addColumn<QString>("archive");    // relative to the temp folder; "" none
        QTest::addColumn<bool>("archive_exists");
        QTest::addColumn<QString>("legacy");
        QTest::addColumn<QString>("workspace");
        QTest::addColumn<bool>("workspace_exists");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("archive") << "Demo.vqor" << true << "" << "Demo_workspace" << true << "X" << "Demo";
        QTest::newRow("archive with dots") << "my.plan.vqor" << true << "" << "" << false << "X" << "my.plan";
        QTest::newRow("missing archive, legacy") << "Gone.vqor" << false << "Plan.pnxproj" << "" << false << "X" << "Plan";
        QTest::newRow("missing archive, workspace") << "Gone.vqor" << false << "" << "Demo_workspace" << true << "X"
                                                    << "Demo";
        QTest::newRow("bare _workspace") << "" << false << "" << "_workspace" << true << "X" << "_workspace";
        QTest::newRow("workspace without suffix") << "" << false << "" << "folder" << true << "Named" << "Named";
        QTest::newRow("missing workspace") << "" << false << "" << "Demo_workspace" << false << "Named" << "Named";
        QTest::newRow("no name") << "" << false << "" << "" << false << "" << "New Project";
    }
    void display_names() {
        QFETCH(QString, archive);
        QFETCH(bool, archive_exists);
        QFETCH(QString, legacy);
        QFETCH(QString, workspace);
        QFETCH(bool, workspace_exists);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        // A session built by hand and never added to the controller; only the naming method reads
        // it.
        OpenProjectSession s;
        s.project = std::make_unique<Project>(name);
        if (!archive.isEmpty()) {
            s.saved_vqor_path = dir.filePath(archive);
            if (archive_exists) touch(*s.saved_vqor_path);
        }
        if (!legacy.isEmpty()) s.saved_project_bundle_path = dir.filePath(legacy);
        if (!workspace.isEmpty()) {
            // A trailing slash is kept on the workspace path, and the folder name is still found.
            s.project_path = dir.filePath(workspace) + QStringLiteral("/");
            if (workspace_exists) QDir().mkpath(*s.project_path);
        }
        MainWindow w;
        MainController c(&w);
        QCOMPARE(c._project_manager_display_name_for_session(s), expected);
    }

    void root_label_follows_the_archive() {
        QTemporaryDir dir;
        MainWindow w;
        MainController c(&w);
        const QString archive = touch(dir.filePath("Demo.vqor"));
        QDir().mkpath(dir.filePath("Demo_workspace"));
        c._active_session().saved_vqor_path = archive;
        c._active_session().project_path = dir.filePath("Demo_workspace");
        const int snapshots = int(c.undo_stack->size());
        c.refresh_project_manager_root_label();
        QStandardItem* root = w.project_model->item(0);
        QCOMPARE(root->text(), QStringLiteral("Demo"));
        QCOMPARE(project_tree::item_data(root).value("name").toString(), QStringLiteral("Demo"));
        QCOMPARE(c._project_manager_root_display_name(), QStringLiteral("Demo"));
        // With the archive gone, the label falls back to the renamed workspace and becomes
        // "Other".
        QFile::remove(archive);
        QFile::rename(dir.filePath("Demo_workspace"), dir.filePath("Other_workspace"));
        c._active_session().project_path = dir.filePath("Other_workspace");
        c.refresh_project_manager_root_label();
        QCOMPARE(root->text(), QStringLiteral("Other"));
        // The editor's own label writes are no edits.
        QCOMPARE(int(c.undo_stack->size()), snapshots);
        QVERIFY(!c.has_unsaved_changes());
    }

    // itemChanged is counted only when _is_own_tree_write() is false. Relabelling and opening a
    // project write rows without counting, and one user edit counts once.
    void own_tree_writes_are_no_renames() {
        MainWindow w;
        MainController c(&w);
        int renames = 0;
        connect(w.project_model, &QStandardItemModel::itemChanged, &c, [&](QStandardItem*) {
            if (!c._is_own_tree_write()) ++renames;
        });
        c._active_session().project->name = QStringLiteral("Renamed");
        c.refresh_project_manager_root_label();
        open_project(c, "Alpha", 2);
        QCOMPARE(renames, 0);
        // item(1) is Alpha's root, and child(0)->child(0) is its first page row under Pages.
        w.project_model->item(1)->child(0)->child(0)->setText(QStringLiteral("Intro"));  // a user's edit
        QCOMPARE(renames, 1);
    }

    void mark_clean_and_pristine() {
        MainWindow w;
        MainController c(&w);
        OpenProjectSession& s = c._active_session();
        make_dirty(s);
        make_dirty(s);
        s.redo_stack.push_back("undone");
        QVERIFY(!c._is_pristine_default_session(s.id));
        const undo_snapshot::Entry newest = s.undo_stack.back();
        // Cleaning keeps only the newest undo entry as the new baseline and clears redo.
        c._mark_session_clean();
        QCOMPARE(int(s.undo_stack.size()), 1);
        QCOMPARE(s.undo_stack.front(), newest);
        QVERIFY(s.redo_stack.empty());
        QVERIFY(c._is_pristine_default_session(s.id));
        // A saved archive path or a name other than the default each make the session no longer
        // pristine.
        s.saved_vqor_path = QStringLiteral("/tmp/x.vqor");
        QVERIFY(!c._is_pristine_default_session(s.id));
        s.saved_vqor_path.reset();
        s.project->name = QStringLiteral("Other");
        QVERIFY(!c._is_pristine_default_session(s.id));
        QVERIFY(!c._is_pristine_default_session(QStringLiteral("unknown")));
        c._mark_session_clean(QStringLiteral("unknown"));  // nothing happens
    }

    void prompt_answers_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("save_fails");
        QTest::addColumn<bool>("result");
        QTest::addColumn<bool>("still_unsaved");
        QTest::newRow("discard") << int(prompts::Answer::Discard) << false << true << true;
        QTest::newRow("cancel") << int(prompts::Answer::Cancel) << false << false << true;
        QTest::newRow("save") << int(prompts::Answer::Save) << false << true << false;
        QTest::newRow("save fails") << int(prompts::Answer::Save) << true << false << true;
    }
    // The answer is queued before the window exists, and the scripted prompts use queued answers
    // in order. The rows check what confirm_close_application returns and whether the edit remains
    // unsaved.
    void prompt_answers() {
        QFETCH(int, answer);
        QFETCH(bool, save_fails);
        QFETCH(bool, result);
        QFETCH(bool, still_unsaved);
        QTemporaryDir dir;
        prompts::ScopedScriptedPrompts scripted;
        scripted->answers.push_back(prompts::Answer(answer));
        MainWindow w;
        SavingController c(&w);
        const QString archive = touch(dir.filePath("Demo.vqor"));
        c._active_session().saved_vqor_path = archive;
        // Both the session and the controller hold the archive path, so Save goes straight to it
        // without a file dialog.
        c.saved_vqor_path = archive;
        if (save_fails) c.failing.insert(archive);
        make_dirty(c._active_session());
        QCOMPARE(c.confirm_close_application(), result);
        QCOMPARE(c.has_unsaved_changes(), still_unsaved);
        const auto criticals = scripted->calls_of("critical");
        QCOMPARE(int(criticals.size()), save_fails ? 1 : 0);
        // A failed save shows one critical box whose text is save_failed filled with the
        // exception's message.
        if (save_fails) {
            QCOMPARE(criticals.front().title, t("msg.save_error"));
            QCOMPARE(criticals.front().text,
                     i18n::tr(QStringLiteral("msg.save_failed"), {{QStringLiteral("error"), QStringLiteral("disk full")}}));
        }
        QCOMPARE(scripted->unexpected, 0);
    }

    void save_without_archive_asks_for_a_file() {
        QTemporaryDir dir;
        prompts::ScopedScriptedPrompts scripted;
        MainWindow w;
        SavingController c(&w);
        make_dirty(c._active_session());
        scripted->answers.push_back(prompts::Answer::Save);
        // An empty file name stands for a cancelled dialog. Closing is then refused and the edit
        // stays.
        scripted->file_names.push_back(QString());  // the dialog is cancelled
        QVERIFY(!c.confirm_close_application());
        QVERIFY(c.has_unsaved_changes());
        const auto dialogs = scripted->calls_of("save_file_name");
        QCOMPARE(int(dialogs.size()), 1);
        QCOMPARE(dialogs.front().title, QStringLiteral("Save Project"));
        // The dialog's filter string is recorded in the call's text field.
        QCOMPARE(dialogs.front().text, QStringLiteral("VQOR Project Archive (*.vqor)"));

        scripted->answers.push_back(prompts::Answer::Save);
        scripted->file_names.push_back(dir.filePath("Chosen.vqor"));
        QVERIFY(c.confirm_close_application());
        QCOMPARE(c.saved, QStringList({dir.filePath("Chosen.vqor")}));
        QVERIFY(!c.has_unsaved_changes());
        QVERIFY(scripted->calls_of("information").empty());  // no success message from a prompt save
    }

    // A workspace "Demo_workspace" yields the sibling archive "Demo.vqor", but only while that
    // file exists.
    void workspace_gives_the_save_target() {
        QTemporaryDir dir;
        prompts::ScopedScriptedPrompts scripted;
        MainWindow w;
        SavingController c(&w);
        QDir().mkpath(dir.filePath("Demo_workspace"));
        const QString archive = touch(dir.filePath("Demo.vqor"));
        c.project_path = dir.filePath("Demo_workspace");
        QCOMPARE(c._infer_vqor_path_from_workspace().value_or(QString()), archive);
        make_dirty(c._active_session());
        scripted->answers.push_back(prompts::Answer::Save);
        QVERIFY(c.confirm_close_application());
        QCOMPARE(c.saved, QStringList({archive}));
        // An inferred archive is saved to directly, with no file dialog.
        QVERIFY(scripted->calls_of("save_file_name").empty());
        QFile::remove(archive);
        QVERIFY(!c._infer_vqor_path_from_workspace());
    }

    // Save in the close prompt saves every dirty session in opening order, here A and then D, and
    // skips clean B. The previously active B is made active again, and all sessions stay open.
    void save_all_dirty_projects() {
        QTemporaryDir dir;
        prompts::ScopedScriptedPrompts scripted;
        MainWindow w;
        SavingController c(&w);
        OpenProjectSession& a = open_project(c, "A", 1, touch(dir.filePath("A.vqor")));
        OpenProjectSession& b = open_project(c, "B", 1, touch(dir.filePath("B.vqor")));
        OpenProjectSession& d = open_project(c, "D", 1, touch(dir.filePath("D.vqor")));
        make_dirty(a);
        make_dirty(d);
        c.activate_session(b.id, true);
        scripted->answers.push_back(prompts::Answer::Save);
        QVERIFY(c.confirm_close_application());
        QCOMPARE(c.saved, QStringList({dir.filePath("A.vqor"), dir.filePath("D.vqor")}));
        QVERIFY(!c.has_unsaved_changes());
        QCOMPARE(c._active_session_id, b.id);  // the active project is active again
        QCOMPARE(int(c._sessions.size()), 4);
    }

    // Save-all stops at the first cancelled dialog. A is saved and B's dialog is cancelled, so D,
    // although later in order, is left unsaved.
    void save_all_stops_at_a_cancelled_dialog() {
        QTemporaryDir dir;
        prompts::ScopedScriptedPrompts scripted;
        MainWindow w;
        SavingController c(&w);
        OpenProjectSession& a = open_project(c, "A", 1, touch(dir.filePath("A.vqor")));
        OpenProjectSession& b = open_project(c, "B", 1);  // never saved: asks for a file
        OpenProjectSession& d = open_project(c, "D", 1, touch(dir.filePath("D.vqor")));
        make_dirty(a);
        make_dirty(b);
        make_dirty(d);
        c.activate_session(d.id, true);
        scripted->answers.push_back(prompts::Answer::Save);
        scripted->file_names.push_back(QString());
        // Closing project D: Save saves all three, the second dialog is cancelled.
        c.on_close_project_session(d.id);
        QCOMPARE(int(c._sessions.size()), 4);  // D stays open
        QVERIFY(!c._session_has_unsaved(a.id));
        QVERIFY(c._session_has_unsaved(b.id));
        QVERIFY(c._session_has_unsaved(d.id));
        QCOMPARE(c._active_session_id, d.id);
        QCOMPARE(c.saved, QStringList({dir.filePath("A.vqor")}));
        QCOMPARE(scripted->unexpected, 0);
    }

    // A project handed over while the file dialog is open becomes the active one;
    // the save still goes to the project it was asked for.
    void save_dialog_saves_the_project_it_asked_for_data() {
        QTest::addColumn<bool>("via_close_prompt");
        QTest::newRow("Save As") << false;
        QTest::newRow("Save for the close prompt") << true;
    }
    // while_open runs while B's file dialog is open and opens A's archive again. A is already
    // open, which gives one information box. Save As adds a second box reporting the save, while
    // the close prompt path shows none.
    void save_dialog_saves_the_project_it_asked_for() {
        QFETCH(bool, via_close_prompt);
        QTemporaryDir dir;
        reentrant_prompts::Scoped hooked;
        MainWindow w;
        SavingController c(&w);
        const QString a_archive = touch(dir.filePath("A.vqor"));
        OpenProjectSession& a = open_project(c, "A", 1, a_archive);
        OpenProjectSession& b = open_project(c, "B", 1);  // never saved: asks for a file
        make_dirty(b);
        const QString b_archive = dir.filePath("B.vqor");
        hooked->file_names.push_back(b_archive);
        hooked->while_open = [&] { c.open_external_project(a_archive); };
        if (via_close_prompt) {
            hooked->answers.push_back(prompts::Answer::Save);
            QVERIFY(c.confirm_close_application());
        } else {
            c.on_save();
        }
        QCOMPARE(c.saved, QStringList({b_archive}));
        QCOMPARE(b.saved_vqor_path, std::optional<QString>(b_archive));
        // A's archive path is left as it was by the save meant for B.
        QCOMPARE(a.saved_vqor_path, std::optional<QString>(a_archive));
        QVERIFY(!c._session_has_unsaved(b.id));
        QCOMPARE(c._active_session_id, b.id);
        QCOMPARE(int(hooked->calls_of("information").size()), 1 + (via_close_prompt ? 0 : 1));  // already open (+ saved)
    }

    // A clean project that is not active closes without any prompt and takes its root row with it.
    void close_project_that_is_not_active() {
        prompts::ScopedScriptedPrompts scripted;
        MainWindow w;
        MainController c(&w);
        const QString first = c._active_session_id;
        OpenProjectSession& a = open_project(c, "Alpha", 1);
        const QString a_id = a.id;
        c.activate_session(first, false);
        c.on_close_project_session(a_id);
        QCOMPARE(session_ids(c), QStringList({first}));
        QCOMPARE(root_texts(w), QStringList({"New Project"}));
        QCOMPARE(c._active_session_id, first);
        QVERIFY(scripted->calls.empty());
        c.on_close_project_session(QStringLiteral("unknown"));  // nothing
        QCOMPARE(int(c._sessions.size()), 1);
    }

    // Closing the active project activates the earliest open session, not the one opened just
    // before it.
    void close_active_project_activates_the_earliest() {
        prompts::ScopedScriptedPrompts scripted;
        MainWindow w;
        MainController c(&w);
        const QString first = c._active_session_id;
        OpenProjectSession& a = open_project(c, "Alpha", 2);
        OpenProjectSession& b = open_project(c, "Beta", 1);
        const QString a_id = a.id, b_id = b.id;
        c._active_session().project->pages.clear();
        c.on_close_project_session(b_id);
        QCOMPARE(session_ids(c), QStringList({first, a_id}));
        QCOMPARE(c._active_session_id, first);
        QCOMPARE(c.project, c._find_session(first)->project.get());
        c.activate_session(a_id, true);
        c.on_close_project_session(a_id);
        QCOMPARE(c._active_session_id, first);
        // The default session has no pages, so activating it leaves the canvas empty.
        QVERIFY(!c.current_page);  // the default project has no pages
    }

    void close_unsaved_project_prompt_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("save_fails");
        QTest::addColumn<bool>("closed");
        QTest::newRow("cancel keeps it") << int(prompts::Answer::Cancel) << false << false;
        QTest::newRow("failing save keeps it") << int(prompts::Answer::Save) << true << false;
        QTest::newRow("save closes") << int(prompts::Answer::Save) << false << true;
        QTest::newRow("discard closes") << int(prompts::Answer::Discard) << false << true;
    }
    // Each row closes an unsaved project after one Save/Discard/Cancel box. A cancel or a failed
    // save keeps it open with its edits.
    void close_unsaved_project_prompt() {
        QFETCH(int, answer);
        QFETCH(bool, save_fails);
        QFETCH(bool, closed);
        QTemporaryDir dir;
        prompts::ScopedScriptedPrompts scripted;
        scripted->answers.push_back(prompts::Answer(answer));
        MainWindow w;
        SavingController c(&w);
        const QString archive = touch(dir.filePath("Alpha.vqor"));
        OpenProjectSession& a = open_project(c, "Alpha", 1, archive);
        const QString a_id = a.id;
        if (save_fails) c.failing.insert(archive);
        make_dirty(a);
        const int edits = int(a.undo_stack.size());
        c.on_close_project_session(a_id);
        QCOMPARE(c._find_session(a_id) == nullptr, closed);
        // The session and its root row are removed together or kept together.
        QCOMPARE(c._project_root_item_for_session(a_id) == nullptr, closed);
        const auto boxes = scripted->calls_of("save_discard_cancel");
        QCOMPARE(int(boxes.size()), 1);
        QCOMPARE(boxes.front().title, t("msg.confirm_close_title"));
        QCOMPARE(boxes.front().text, t("msg.confirm_close_body"));
        if (!closed) {
            // Nothing of the edit is lost.
            QCOMPARE(int(a.undo_stack.size()), edits);
            QVERIFY(c._session_has_unsaved(a_id));
        }
        QCOMPARE(int(scripted->calls_of("critical").size()), save_fails ? 1 : 0);
        QCOMPARE(scripted->unexpected, 0);
    }

    void close_the_only_project() {
        prompts::ScopedScriptedPrompts scripted;
        MainWindow w;
        MainController c(&w);
        const QString first = c._active_session_id;
        // A page is added and loaded, so the project is no longer the untouched default.
        c.project->pages.push_back(std::make_shared<Page>(QStringLiteral("Home")));
        c.current_page = c.project->pages.front();

        // Closing the last project asks a yes/no question. No keeps everything as it was.
        scripted->answers.push_back(prompts::Answer::No);
        c.on_close_project_session(first);
        QCOMPARE(c._active_session_id, first);
        const auto questions = scripted->calls_of("question");
        QCOMPARE(int(questions.size()), 1);
        QCOMPARE(questions.front().title, t("msg.confirm_new_title"));
        QCOMPARE(questions.front().text, t("msg.close_last_project_body"));

        scripted->answers.push_back(prompts::Answer::Yes);
        // Yes replaces the project with a fresh default session under a new id, holding one
        // baseline snapshot and nothing unsaved.
        c.on_close_project_session(first);
        QCOMPARE(int(c._sessions.size()), 1);
        QVERIFY(c._active_session_id != first);
        QCOMPARE(c.project->name, QStringLiteral("New Project"));
        QVERIFY(c.project->pages.empty());
        QVERIFY(!c.current_page && !c.current_element);
        QCOMPARE(c.undo_stack, &c._active_session().undo_stack);
        QCOMPARE(root_texts(w), QStringList({"New Project"}));
        QCOMPARE(root_session_ids(w), QStringList({c._active_session_id}));
        QCOMPARE(int(c.undo_stack->size()), 1);
        QVERIFY(!c.has_unsaved_changes());
        QCOMPARE(scripted->unexpected, 0);
    }

    void close_the_only_project_keeps_one_handed_over_meanwhile() {
        reentrant_prompts::Scoped hooked;
        MainWindow w;
        MainController c(&w);
        const QString first = c._active_session_id;
        c.project->name = QStringLiteral("Mine");  // no longer the untouched default
        QString handed_over;
        hooked->answers.push_back(prompts::Answer::Yes);
        // A project opened while the question is open is kept in place of a new default, and
        // becomes the only and active session.
        hooked->while_open = [&] { handed_over = open_project(c, "B", 1).id; };
        c.on_close_project_session(first);
        QCOMPARE(session_ids(c), QStringList({handed_over}));
        QCOMPARE(c._active_session_id, handed_over);
        QCOMPARE(c.project->name, QStringLiteral("B"));
        QCOMPARE(root_session_ids(w), QStringList({handed_over}));
    }

    // Discard answers the unsaved prompt and No answers the last-project question. The session and
    // its edit both stay.
    void close_only_unsaved_project_discard_then_no_keeps_it() {
        prompts::ScopedScriptedPrompts scripted;
        scripted->answers = {prompts::Answer::Discard, prompts::Answer::No};
        MainWindow w;
        MainController c(&w);
        make_dirty(c._active_session());
        const QString first = c._active_session_id;
        c.on_close_project_session(first);
        QCOMPARE(c._active_session_id, first);
        QVERIFY(c.has_unsaved_changes());  // declining the question keeps the edit
    }

    void welcome_slots() {
        QTemporaryDir dir;
        prompts::ScopedScriptedPrompts scripted;
        MainWindow w;
        MainController c(&w);
        const QString kept = touch(dir.filePath("Kept.vqor"));
        const QString gone = touch(dir.filePath("Gone.vqor"));
        // The recent list is stored as gone then kept. Both files exist when the welcome screen
        // shows, so it lists two.
        recent_projects::save_recent({gone, kept});
        c.show_startup_welcome();
        QVERIFY(w.is_welcome_active());
        QCOMPARE(w.welcome_screen->recent_list()->count(), 2);
        QFile::remove(gone);
        // Choosing a recent file that no longer exists drops it from the stored list and from the
        // screen, with no prompt.
        c.on_welcome_recent(gone);
        QCOMPARE(recent_projects::load_recent(), QStringList({kept}));
        QCOMPARE(w.welcome_screen->recent_list()->count(), 1);
        QCOMPARE(w.welcome_screen->recent_list()->item(0)->data(Qt::UserRole).toString(), kept);
        QVERIFY(scripted->calls.empty());  // a vanished file goes silently

        c.project->pages.push_back(std::make_shared<Page>(QStringLiteral("Home")));
        // Create closes the welcome screen and loads the project's first page.
        c.on_welcome_create();
        QVERIFY(!w.is_welcome_active());
        QCOMPARE(c.current_page, c.project->pages.front());
        // The stored recent list is emptied so later tests do not see these paths.
        recent_projects::save_recent({});
    }

    void welcome_signals_reach_the_controller() {
        prompts::ScopedScriptedPrompts scripted;
        MainWindow w;
        MainController c(&w);
        c.show_startup_welcome();
        emit w.welcome_screen->create_requested();
        QVERIFY(!w.is_welcome_active());
    }

    // Each recent row shows the file name and the full path on two lines, with the path as tooltip
    // and in UserRole. A click followed by the double-click of the same gesture requests the file
    // once.
    void welcome_recent_list_click_requests_once() {
        QTemporaryDir dir;
        const QString kept = touch(dir.filePath("Kept.vqor"));
        recent_projects::save_recent({kept});
        WelcomeScreen screen;
        QSignalSpy spy(&screen, &WelcomeScreen::recent_requested);
        QListWidgetItem* item = screen.recent_list()->item(0);
        QCOMPARE(item->text(), QStringLiteral("Kept.vqor\n") + kept);
        QCOMPARE(item->toolTip(), kept);
        emit screen.recent_list()->itemClicked(item);
        emit screen.recent_list()->itemDoubleClicked(item);  // the second half of a double click
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), kept);

        recent_projects::save_recent({});
        screen.refresh_recent();
        QListWidgetItem* empty = screen.recent_list()->item(0);
        QCOMPARE(empty->text(), t("welcome.recent_empty"));
        // With no recent files, a placeholder row has no flags, and clicking it requests nothing.
        QCOMPARE(empty->flags(), Qt::NoItemFlags);
        emit screen.recent_list()->itemClicked(empty);
        QCOMPARE(spy.size(), 1);
    }

    // Locking leaves each dock only closable. Reset layout checks Unlock, shows the hidden dock
    // again and makes all docks movable again.
    void dock_commands() {
        MainWindow w;
        MainController c(&w);
        w.lock_panels_action->trigger();
        for (QDockWidget* d : {w.project_dock, w.properties_dock, w.bottom_properties_dock})
            QCOMPARE(d->features(), QDockWidget::DockWidgetClosable);
        w.properties_dock->hide();
        w.reset_layout_action->trigger();
        QVERIFY(w.unlock_panels_action->isChecked());
        QVERIFY(!w.properties_dock->isHidden());
        for (QDockWidget* d : {w.project_dock, w.properties_dock, w.bottom_properties_dock})
            QVERIFY(d->features() & QDockWidget::DockWidgetMovable);
    }
};

QORSV_TEST_MAIN(TestControllerCore)
#include "test_controller_core.moc"
