// Project files: Save and Save As with their workspace, open and the hand-over
// open, replacing the untouched default project, failures that keep old files
// and undo the half-done open, the player export, the upload bundle, autosave,
// and deleted asset files kept for undo.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest/QtTest>

#include <map>
#include <memory>

#include <csignal>
#include <sys/resource.h>

#include "controllers/main_controller.h"
#include "models/element.h"
#include "tests/support/controller_fixture.h"
#include "tests/support/test_env.h"
#include "utils/i18n.h"
#include "utils/project_loader.h"
#include "utils/recent_projects.h"
#include "views/main_window.h"
#include "views/prompts.h"

namespace {

using namespace controller_fixture;

using prompts::Answer;

// Shorthand for the checks below, which compare box titles and texts with the catalogue entry for
// a key as i18n::tr returns it in the English catalogue.
QString t(const char* key) { return i18n::tr(QString::fromLatin1(key)); }

// The box text is the catalogue text with a non-empty error filled in.
bool filled_with_error(const QString& text, const char* key) {
    // The prefix is the catalogue text up to the first {error} placeholder, or the whole text if
    // it has none. For a catalogue text of the form "X: {error}", the box text must start with "X:
    // ", be longer than it, and keep no raw placeholder. An empty prefix fails the check, so a
    // text that starts with the placeholder cannot pass.
    const QString prefix = t(key).section(QStringLiteral("{error}"), 0, 0);
    return !prefix.isEmpty() && text.startsWith(prefix) && text.size() > prefix.size() && !text.contains("{error}");
}

void write_file(const QString& path, const QByteArray& data) {
    // Parent folders are made first, so callers can write nested paths such as images/sub/bg.png
    // into a workspace that does not exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // QVERIFY in a void helper returns only from this helper on failure; the failure is still
    // recorded for the running test.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

QByteArray read_file(const QString& path) {
    QFile f(path);
    // A missing or unreadable file gives an empty array, so a comparison with expected bytes fails
    // instead of the test stopping.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file of an archive, by entry path; folders as empty "<name>/" entries.
std::map<QString, QByteArray> archive_entries(const QString& archive) {
    // The throwaway folder and everything unpacked into it are removed when this function returns.
    QTemporaryDir out;
    project_loader::extract_archive(archive, out.path());
    std::map<QString, QByteArray> entries;
    // Hidden entries are listed so dot-files count, and folders are listed so empty asset folders
    // in the archive show up as entries.
    QDirIterator it(out.path(), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(out.path()).relativeFilePath(path);
        // The trailing slash keeps a folder such as "images/" apart from its files such as
        // "images/a.png". Because std::map orders its keys, two archives compare equal exactly
        // when they hold the same paths with the same bytes.
        if (QFileInfo(path).isDir()) entries[rel + "/"] = {};
        else entries[rel] = read_file(path);
    }
    return entries;
}

QStringList files_in(const QString& dir) {
    // Sorted by name and including folders and hidden files, so comparing with a literal list also
    // proves that nothing else, such as a leftover temporary file, is in the folder.
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

// A file whose reading fails half-way through packing: the archive write fails.
void break_workspace(const QString& workspace) {
    // A symbolic link to /proc/self/mem exists and opens, but reading it fails, so packing the
    // workspace stops part-way. QFile::link fails if the link is already there, so each workspace
    // is broken at most once unless the link is removed first.
    QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), workspace + "/images/broken.png"));
}

// Leaves out the snapshot of the next open, as a failure of that step would.
class SnapshotFailingController : public MainController {
public:
    using MainController::MainController;
    // One-shot flag: when set, the next snapshot is skipped and the flag clears itself, so every
    // later snapshot runs normally.
    bool fail_next = false;
    void save_state() override {
        if (fail_next) {
            fail_next = false;
            return;
        }
        MainController::save_state();
    }
};

}  // namespace

// Each test builds its own window, controller and scripted prompts. Projects are saved into a
// fresh numbered folder under one temporary directory that lasts for the whole run.
class TestProjectFiles : public QObject {
    Q_OBJECT

    QTemporaryDir _tmp;
    // Counter behind fresh_dir; it only grows, so no two tests share a folder.
    int _n = 0;
    QString fresh_dir() {
        // The first folder is "1". The QTemporaryDir member removes all of them when the test
        // object goes away.
        const QString d = _tmp.filePath(QString::number(++_n));
        QDir().mkpath(d);
        return d;
    }

    // A saved project "Demo" with two pages; returns the archive path.
    QString saved_demo(MainController& c, prompts::ScriptedPrompts& s, const QString& dir) {
        add_page(c, "Page_1");
        // The true argument makes this page a subpage; the reopen test checks that pages.at(1)
        // keeps is_subpage.
        add_page(c, "SubPage_1", true);
        // The queued name has no extension, so the save adds ".vqor", as the "no extension" data
        // row shows.
        s.file_names.push_back(dir + "/Demo");
        c.on_save();
        return dir + "/Demo.vqor";
    }

private slots:
    void initTestCase() {
        QVERIFY(_tmp.isValid());
        controller_fixture::use_english_catalogue();
        // The scripted prompts are installed for the whole run so no real dialog blocks a test;
        // each test then scopes its own script with ScopedScriptedPrompts.
        prompts::install(std::make_unique<prompts::ScriptedPrompts>());
    }
    void cleanupTestCase() { prompts::install(nullptr); }
    // QtTest runs init before every test function, so each test sees only the recent-projects
    // entries it adds itself.
    void init() { recent_projects::save_recent({}); }

    // --- save ---

    void save_as_names_the_archive_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QString>("workspace");
        // Worked examples: "Demo" gets ".vqor" added, "Demo.VQOR" is kept because the extension is
        // matched without regard to case, and "Demo.zip" becomes "Demo.zip.vqor". The workspace is
        // the archive name without ".vqor" plus "_workspace".
        QTest::newRow("no extension") << "Demo" << "Demo.vqor" << "Demo_workspace";
        QTest::newRow("capital extension") << "Demo.VQOR" << "Demo.VQOR" << "Demo_workspace";
        QTest::newRow("other extension kept") << "Demo.zip" << "Demo.zip.vqor" << "Demo.zip_workspace";
    }
    void save_as_names_the_archive() {
        QFETCH(QString, chosen);
        QFETCH(QString, archive);
        QFETCH(QString, workspace);
        prompts::ScopedScriptedPrompts s;
        MainWindow w;
        MainController c(&w);
        const QString dir = fresh_dir();
        add_page(c, "Page_1");
        // A new page must count as unsaved, or the later check that the save cleared it would
        // prove nothing.
        QVERIFY(c.has_unsaved_changes());
        s->file_names.push_back(dir + "/" + chosen);
        c.on_save();

        // Exactly the archive and its workspace, and no temporary file beside them.
        QCOMPARE(files_in(dir), QStringList({archive, workspace}));
        QCOMPARE(files_in(dir + "/" + workspace), QStringList({"fonts", "images", "resources"}));
        QCOMPARE(c.saved_vqor_path.value_or(""), dir + "/" + archive);
        QCOMPARE(c.project_path.value_or(""), dir + "/" + workspace);
        // The active session must hold the same paths as the controller fields, so switching
        // sessions keeps them.
        QCOMPARE(c._active_session().saved_vqor_path, c.saved_vqor_path);
        QCOMPARE(c._active_session().project_path, c.project_path);
        QVERIFY(!c.has_unsaved_changes());
        // The root item takes the archive's complete base name, so "Demo.zip.vqor" shows as
        // "Demo.zip".
        QCOMPARE(root_of(c)->text(), QFileInfo(archive).completeBaseName());
        // The newest recent entry is at index 0.
        QCOMPARE(recent_projects::load_recent().value(0), dir + "/" + archive);
        QCOMPARE(int(s->calls_of("information").size()), 1);
        QCOMPARE(s->calls_of("information").front().title, t("msg.save"));
        QCOMPARE(s->calls_of("information").front().text, t("msg.save_ok"));
        QCOMPARE(s->calls_of("save_file_name").front().title, QStringLiteral("Save Project"));
        QCOMPARE(s->calls_of("save_file_name").front().text, QStringLiteral("VQOR Project Archive (*.vqor)"));
    }

    void save_reopen_gives_the_same_archive() {
        prompts::ScopedScriptedPrompts s;
        MainWindow w;
        MainController c(&w);
        const QString dir = fresh_dir();
        const QString archive = saved_demo(c, *s, dir);
        // Snapshot of every entry and its bytes, used to show that later saves write the same
        // content.
        const auto first = archive_entries(archive);
        QVERIFY(first.count("project.json"));
        // The three asset folders are stored even though they are empty.
        QVERIFY(first.count("images/") && first.count("resources/") && first.count("fonts/"));

        // Close the only project (Yes), then open the archive again.
        s->answers.push_back(Answer::Yes);
        c.on_close_project_session(c._active_session_id);
        QCOMPARE(root_of(c)->text(), QStringLiteral("New Project"));
        c.on_load(archive);
        // The default project left by the close is untouched, so the open replaces it instead of
        // adding a second session.
        QCOMPARE(int(c._sessions.size()), 1);  // the untouched default project was replaced
        QCOMPARE(w.project_model->rowCount(), 1);
        QCOMPARE(root_of(c)->text(), QStringLiteral("Demo"));
        QVERIFY(!c.has_unsaved_changes());
        QCOMPARE(c.project->pages.size(), size_t(2));
        QVERIFY(c.project->pages.at(1)->is_subpage);
        QCOMPARE(s->calls_of("information").back().title, t("msg.load"));

        // With a saved archive path, the quick save writes straight to it, which is why the dialog
        // count stays at 1.
        c.on_save_quick();  // straight to the archive, no dialog
        QCOMPARE(int(s->calls_of("save_file_name").size()), 1);
        QCOMPARE(archive_entries(archive), first);
        QCOMPARE(files_in(dir), QStringList({"Demo.vqor", "Demo_workspace"}));

        // Save As elsewhere keeps the workspace and writes the same content.
        s->file_names.push_back(dir + "/Other.vqor");
        c.on_save();
        // Save As to a new name reuses the current workspace instead of making Other_workspace.
        QCOMPARE(c.project_path.value_or(""), dir + "/Demo_workspace");
        QCOMPARE(archive_entries(dir + "/Other.vqor"), first);
        QCOMPARE(root_of(c)->text(), QStringLiteral("Other"));
    }

    void failed_save_keeps_the_old_archive_data() {
        QTest::addColumn<bool>("size_limit");
        // Two ways for the archive write to fail: an asset that cannot be read, and a per-process
        // file-size cap.
        QTest::newRow("unreadable asset") << false;
        QTest::newRow("past the file-size limit") << true;
    }
    void failed_save_keeps_the_old_archive() {
        QFETCH(bool, size_limit);
        prompts::ScopedScriptedPrompts s;
        MainWindow w;
        MainController c(&w);
        const QString dir = fresh_dir();
        const QString archive = saved_demo(c, *s, dir);
        const QByteArray old = read_file(archive);
        add_page(c, "Page_2");
        if (size_limit) {
            // Regular files of this process may not grow past 256 bytes while saving.
            struct rlimit was {};
            QCOMPARE(getrlimit(RLIMIT_FSIZE, &was), 0);
            struct rlimit low = was;
            low.rlim_cur = 256;
            // The cap sits at 256 bytes, so the archive write cannot complete.
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &low), 0);
            c.on_save_quick();
            // The old limit comes back before any check, so the reads and writes that follow are
            // not capped.
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &was), 0);
        } else {
            break_workspace(dir + "/Demo_workspace");
            c.on_save_quick();
        }
        // The old archive must be byte for byte the same, so a failed save may not touch it.
        QCOMPARE(read_file(archive), old);
        QCOMPARE(files_in(dir), QStringList({"Demo.vqor", "Demo_workspace"}));  // no temporary left
        // A failed save leaves the edit counted as unsaved.
        QVERIFY(c.has_unsaved_changes());
        const auto critical = s->calls_of("critical");
        QCOMPARE(int(critical.size()), 1);
        QCOMPARE(critical.front().title, t("msg.save_error"));
        QVERIFY(filled_with_error(critical.front().text, "msg.save_failed"));
        // The message names the archive in quotes, followed by the cause.
        QVERIFY2(critical.front().text.contains("Cannot write \"" + archive + "\": "), qPrintable(critical.front().text));
    }

    void failed_first_save_forgets_the_workspace_data() {
        QTest::addColumn<bool>("archive_is_folder");
        // Two ways a first save fails: a plain file sits where the workspace folder must go, or a
        // folder sits where the archive must go.
        QTest::newRow("workspace cannot be made") << false;
        QTest::newRow("archive cannot be written") << true;
    }
    void failed_first_save_forgets_the_workspace() {
        QFETCH(bool, archive_is_folder);
        prompts::ScopedScriptedPrompts s;
        MainWindow w;
        MainController c(&w);
        const QString dir = fresh_dir();
        if (archive_is_folder) QVERIFY(QDir().mkpath(dir + "/Demo.vqor"));
        else write_file(dir + "/Demo_workspace", "a file in the way");
        add_page(c, "Page_1");
        s->file_names.push_back(dir + "/Demo.vqor");
        c.on_save();

        QCOMPARE(s->calls_of("critical").size(), size_t(1));
        QCOMPARE(s->calls_of("critical").front().title, t("msg.save_error"));
        // After the failure nothing from the attempt is kept: no workspace, no archive path,
        // nothing in the recent list.
        QVERIFY(!c.project_path);
        QVERIFY(!c._active_session().project_path);
        QVERIFY(!c.saved_vqor_path);
        QVERIFY(c.has_unsaved_changes());
        QVERIFY(recent_projects::load_recent().isEmpty());
        // Export and the upload bundle still see a project without workspace.
        c.on_export_eqor_for_player();
        QCOMPARE(s->calls_of("warning").back().text, t("msg.export_eqor_need_workspace"));
    }

    void save_of_a_legacy_file_asks_for_a_name() {
        prompts::ScopedScriptedPrompts s;
        MainWindow w;
        MainController c(&w);
        const QString dir = fresh_dir();
        const QString legacy = dir + "/Plan.pnxproj";
        // A legacy project file written in the old, shorter form.
        write_file(legacy, R"({"name": "Plan", "pages": [{"id": "P1", "name": "P1"}]})");
        c.on_load(legacy);
        QCOMPARE(c.saved_project_bundle_path.value_or(""), legacy);
        QVERIFY(!c.saved_vqor_path);
        // The folder of the legacy file serves as the workspace.
        QCOMPARE(c.project_path.value_or(""), dir);
        QCOMPARE(root_of(c)->text(), QStringLiteral("Plan"));
        // Rewritten in the current form, in one piece.
        QVERIFY(read_file(legacy).contains("\"global_width\""));
        QCOMPARE(files_in(dir), QStringList({"Plan.pnxproj"}));

        // No file name is queued, so the save dialog comes back without a name and the save does
        // nothing.
        c.on_save_quick();  // dialog cancelled: nothing
        QCOMPARE(int(s->calls_of("save_file_name").size()), 1);
        QVERIFY(c.saved_project_bundle_path);

        // The export goes beside the legacy file, under its name.
        c.on_export_eqor_for_player();
        // The bundle takes the legacy file's base name and sits in its folder.
        QVERIFY(QFileInfo(dir + "/Plan.eqor").isFile());
        QCOMPARE(s->calls_of("information").back().title, t("msg.export"));

        s->file_names.push_back(dir + "/Plan2");
        c.on_save();
        // After Save As the legacy path is dropped and the new archive takes over, while the
        // workspace stays the same folder.
        QVERIFY(!c.saved_project_bundle_path);
        QCOMPARE(c.saved_vqor_path.value_or(""), dir + "/Plan2.vqor");
        QCOMPARE(c.project_path.value_or(""), dir);  // the legacy folder stays the workspace
    }

    // --- new and open ---

    void new_project_asks_only_over_unsaved_work() {
        prompts::ScopedScriptedPrompts s;
        MainWindow w;
        MainController c(&w);
        // The fresh default project has nothing unsaved, so a second session is added without a
        // question.
        c.on_new_project();  // nothing unsaved: no question
        QVERIFY(s->calls_of("question").empty());
        QCOMPARE(int(c._sessions.size()), 2);
        add_page(c, "Page_1");

        // The No answer to the unsaved-work question leaves the session count as it was.
        s->answers.push_back(Answer::No);
        c.on_new_project();
        QCOMPARE(int(c._sessions.size()), 2);
        QCOMPARE(s->calls_of("question").back().title, t("msg.confirm_new_title"));

        s->answers.push_back(Answer::Yes);
        const QString before = c._active_session_id;
        c.on_new_project();
        QCOMPARE(int(c._sessions.size()), 3);
        QVERIFY(c._active_session_id != before);
        QVERIFY(!c._session_has_unsaved(c._active_session_id));
        // The earlier session stays open and keeps its unsaved edit.
        QVERIFY(c._session_has_unsaved(before));  // nothing was discarded
        QVERIFY(w.site_manager->currentIndex() != root_of(c)->index());
    }

    void open_replaces_only_an_untouched_default() {
        prompts::ScopedScriptedPrompts s;
        MainWindow w;
        MainController c(&w);
        const QString dir = fresh_dir();
        const QString archive = saved_demo(c, *s, dir);
        s->answers.push_back(Answer::Yes);
        c.on_close_project_session(c._active_session_id);

        // One edit recorded by save_state is enough to stop the default project from being
        // replaced.
        c.project->name = QStringLiteral("Edited");  // one edit: no longer pristine
        c.save_state();
        const QString edited = c._active_session_id;
        c.on_load(archive);
        // The edited project is kept and the archive opens as a second session with its own tree
        // row.
        QCOMPARE(int(c._sessions.size()), 2);
        QCOMPARE(w.project_model->rowCount(), 2);
        QVERIFY(c._find_session(edited));
        QCOMPARE(c._active_session().saved_vqor_path.value_or(""), archive);
        QCOMPARE(w.site_manager->currentIndex(), root_of(c)->index());

        // An open archive is activated, never unpacked a second time over the
        // workspace it is using: from the menu and handed over alike.
        for (bool handed_over : {false, true}) {
            // Another session is activated first, so each check shows the archive's session being
            // activated again, not staying active.
            c.activate_session(edited, false);
            if (handed_over) c.open_external_project(archive);
            else c.on_load(archive);
            QCOMPARE(int(c._sessions.size()), 2);
            QCOMPARE(c._active_session().saved_vqor_path.value_or(""), archive);
            QCOMPARE(s->calls_of("information").back().text, t("msg.project_already_open"));
        }
        // A bundle of the same name would unpack into the same workspace.
        const QString bundle = dir + "/Demo.eqor";
        QVERIFY(QFile::copy(archive, bundle));
        c.activate_session(edited, false);
        c.on_load(bundle);
        QCOMPARE(int(c._sessions.size()), 2);
        QCOMPARE(c._active_session().saved_vqor_path.value_or(""), archive);
        QCOMPARE(s->calls_of("information").back().text, t("msg.project_already_open"));
        // Anything but an existing archive is ignored.
        const size_t calls = s->calls.size();
        c.open_external_project(dir + "/missing.vqor");
        c.open_external_project(dir + "/Demo_workspace/project.json");
        QCOMPARE(s->calls.size(), calls);
        QCOMPARE(int(c._sessions.size()), 2);
    }

    void failed_open_leaves_the_editor_as_it_was_data() {
        QTest::addColumn<bool>("pristine");
        QTest::addColumn<bool>("unreadable");
        // Rows: a file that is not an archive at all, and an archive that reads but whose open is
        // cut short, over the default or over an edited project.
        QTest::newRow("not an archive, default project") << true << true;
        QTest::newRow("part-way, default project") << true << false;
        QTest::newRow("part-way, edited project") << false << false;
    }
    void failed_open_leaves_the_editor_as_it_was() {
        QFETCH(bool, pristine);
        QFETCH(bool, unreadable);
        prompts::ScopedScriptedPrompts s;
        MainWindow w;
        // This controller can skip one snapshot, which is how the part-way rows cut an open short.
        SnapshotFailingController c(&w);
        const QString dir = fresh_dir();
        QString archive = saved_demo(c, *s, dir);
        s->answers.push_back(Answer::Yes);
        c.on_close_project_session(c._active_session_id);
        // saved_demo put the archive in the recent list; clearing it shows whether the failed open
        // adds it again.
        recent_projects::save_recent({});
        if (unreadable) {
            archive = dir + "/Broken.vqor";
            write_file(archive, "not a zip");
        }
        if (!pristine) add_page(c, "Page_9");
        const QString before = c._active_session_id;
        const size_t undo_before = c.undo_stack->size();

        // Only the part-way rows skip the open's snapshot; the unreadable file fails before that
        // step.
        c.fail_next = !unreadable;
        c.on_load(archive);

        // After the failure, the editor points back at the old session: its project, its undo
        // stack with the same depth, and its single tree row.
        QCOMPARE(int(c._sessions.size()), 1);
        QCOMPARE(c._active_session_id, before);
        QCOMPARE(c.project, c._active_session().project.get());
        QCOMPARE(c.undo_stack, &c._active_session().undo_stack);
        QCOMPARE(c.undo_stack->size(), undo_before);
        QCOMPARE(w.project_model->rowCount(), 1);
        QCOMPARE(project_tree::item_data(root_of(c)).value("session_id").toString(), before);
        // The old session's unsaved state is unchanged, whether it was the pristine default or
        // edited.
        QCOMPARE(c._session_has_unsaved(before), !pristine);
        QVERIFY(recent_projects::load_recent().isEmpty());
        const auto critical = s->calls_of("critical");
        QCOMPARE(int(critical.size()), 1);
        QCOMPARE(critical.front().title, t("msg.load_error"));
        QVERIFY(filled_with_error(critical.front().text, "msg.load_failed"));
        // The one information box is the success of the save in the set-up, so the failed open
        // showed none.
        QVERIFY(s->calls_of("information").size() == 1);  // only the save of the set-up
    }

    void failed_open_names_the_file_and_leaves_no_folder_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("workspace_before");
        // Rows: broken JSON, an archive without project.json, and a failed write-back of
        // project.json, with or without a workspace folder that existed before.
        QTest::newRow("syntax error") << "syntax" << false;
        QTest::newRow("no project.json") << "nojson" << false;
        QTest::newRow("write-back fails") << "write" << false;
        QTest::newRow("write-back fails, workspace there before") << "write" << true;
    }
    void failed_open_names_the_file_and_leaves_no_folder() {
        QFETCH(QString, failure);
        QFETCH(bool, workspace_before);
        prompts::ScopedScriptedPrompts s;
        MainWindow w;
        MainController c(&w);
        const QString dir = fresh_dir();
        const QString archive = dir + "/Demo.vqor";
        const QString ws = dir + "/Demo_workspace";
        {
            // An archive as another editor may have written it: project.json short
            // enough that its rewrite in the current form is longer.
            QTemporaryDir src;
            write_file(src.filePath("images/a.png"), "A");
            const QByteArray json = failure == "syntax" ? "{\n  \"name\": \"Demo\"\n  \"pages\": []\n}"
                                                        : R"({"name": "Demo", "pages": [{"name": "P"}]})";
            if (failure != "nojson") write_file(src.filePath("project.json"), json);
            QProcess zip;
            zip.setWorkingDirectory(src.path());
            // The archive is built with the zip command, quiet (-q) and recursive (-r); the nojson
            // row packs only the images folder.
            zip.start("zip", failure == "nojson" ? QStringList{"-qr", archive, "images"}
                                                 : QStringList{"-qr", archive, "project.json", "images"});
            // The test needs a zip program on the PATH.
            QVERIFY2(zip.waitForFinished() && zip.exitCode() == 0, "zip is needed");
        }
        // A folder that was there before the open holds the user's file, which the failed open
        // must leave alone.
        if (workspace_before) write_file(ws + "/notes.txt", "mine");
        if (failure == "write") {
            // The extracted files fit; the longer rewrite of project.json does not.
            const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit was {};
            QCOMPARE(getrlimit(RLIMIT_FSIZE, &was), 0);
            struct rlimit low = was;
            // 200 bytes fits the extracted files but not the longer rewrite of project.json.
            low.rlim_cur = 200;
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &low), 0);
            c.on_load(archive);
            // The limit and the signal handler are restored before any check.
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &was), 0);
            std::signal(SIGXFSZ, old_handler);
        } else {
            c.on_load(archive);
        }
        const auto critical = s->calls_of("critical");
        QCOMPARE(int(critical.size()), 1);
        QCOMPARE(critical.front().title, t("msg.load_error"));
        QVERIFY(filled_with_error(critical.front().text, "msg.load_failed"));
        const QString text = critical.front().text;
        if (failure == "syntax")
            QVERIFY2(text.contains("Cannot open \"" + archive + "\": project.json: The text is not valid JSON at line 3, column 3: "),
                     qPrintable(text));
        if (failure == "nojson") QVERIFY2(text.contains("Project file not found: " + ws + "/project.json"), qPrintable(text));
        // "File too large" is the system's text for a write past the size limit.
        if (failure == "write") QVERIFY2(text.contains(ws + "/project.json") && text.contains("File too large"), qPrintable(text));
        QCOMPARE(int(c._sessions.size()), 1);
        // A workspace folder that existed before keeps its content; otherwise the folder made by
        // the failed open is gone and only the archive remains.
        if (workspace_before) {
            QCOMPARE(read_file(ws + "/notes.txt"), QByteArray("mine"));
        } else {
            QCOMPARE(files_in(dir), QStringList({"Demo.vqor"}));
        }
    }

    // --- export, upload bundle, autosave ---

    void export_writes_the_bundle_beside_the_archive() {
        prompts::ScopedScriptedPrompts s;
        MainWindow w;
        MainController c(&w);
        // The project has never been saved, so there is no workspace to pack and export only
        // warns.
        c.on_export_eqor_for_player();  // never saved
        QCOMPARE(s->calls_of("warning").back().title, t("msg.warning"));
        QCOMPARE(s->calls_of("warning").back().text, t("msg.export_eqor_need_workspace"));

        const QString dir = fresh_dir();
        const QString archive = saved_demo(c, *s, dir);
        add_page(c, "Page_2");
        c.on_export_eqor_for_player();
        const QString bundle = dir + "/Demo.eqor";
        QCOMPARE(s->calls_of("information").back().text,
                 i18n::tr("msg.export_eqor_ok", {{"path", bundle}}));
        const auto entries = archive_entries(bundle);
        // The bundle packs the current, unsaved state (Page_2), while the saved archive does not
        // have it.
        QVERIFY(entries.at("project.json").contains("Page_2"));
        QVERIFY(!archive_entries(archive).at("project.json").contains("Page_2"));
        // Neither saved nor remembered.
        QVERIFY(c.has_unsaved_changes());
        QCOMPARE(c.saved_vqor_path.value_or(""), archive);
        // Export neither clears the unsaved state nor adds the bundle to the recent list.
        QCOMPARE(recent_projects::load_recent(), QStringList({archive}));

        const QByteArray old = read_file(bundle);
        break_workspace(dir + "/Demo_workspace");
        c.on_export_eqor_for_player();
        QCOMPARE(s->calls_of("critical").back().title, t("msg.export_eqor_error"));
        QVERIFY(filled_with_error(s->calls_of("critical").back().text, "msg.export_eqor_failed"));
        // A failed export keeps the previous bundle byte for byte and leaves no temporary file in
        // the folder.
        QCOMPARE(read_file(bundle), old);
        QCOMPARE(files_in(dir), QStringList({"Demo.eqor", "Demo.vqor", "Demo_workspace"}));
    }

    void upload_bundle_in_the_temporary_folder() {
        prompts::ScopedScriptedPrompts s;
        MainWindow w;
        MainController c(&w);
        // The result pairs an optional path with an optional message; before any save there is no
        // path and the message is the need-workspace text.
        auto [none, message] = c.try_pack_eqor_to_temp_file();
        QVERIFY(!none);
        QCOMPARE(message.value_or(""), t("msg.export_eqor_need_workspace"));

        const QString dir = fresh_dir();
        saved_demo(c, *s, dir);
        add_page(c, "Page_2");
        auto [path, error] = c.try_pack_eqor_to_temp_file();
        QVERIFY2(path, qPrintable(error.value_or("")));
        QVERIFY(path->endsWith(".eqor"));
        // Absolute paths are compared, so the check still holds if the temporary folder path is
        // given in another form.
        QCOMPARE(QFileInfo(*path).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
        QVERIFY(archive_entries(*path).at("project.json").contains("Page_2"));
        QVERIFY(c.has_unsaved_changes());
        // The remote name comes from the archive's base name, not from the temporary file's name.
        QCOMPARE(c.panel_eqor_remote_filename(), QStringLiteral("Demo.eqor"));
        // The bundle is removed so the listing below counts only files that a failed pack might
        // leave.
        QFile::remove(*path);

        const QStringList before = QDir(QDir::tempPath()).entryList({"*.eqor"}, QDir::Files);
        break_workspace(dir + "/Demo_workspace");
        auto [failed, why] = c.try_pack_eqor_to_temp_file();
        QVERIFY(!failed);
        QVERIFY(why && !why->isEmpty());
        // A failed pack leaves no .eqor in the temporary folder and reports through its message,
        // never through a box.
        QCOMPARE(QDir(QDir::tempPath()).entryList({"*.eqor"}, QDir::Files), before);
        QVERIFY(s->calls_of("critical").empty());
    }

    // The workspace folder deleted behind the editor: Save and Save As take the
    // referenced images back from the project's archive, and a file found
    // nowhere is named instead of a plain success.
    void save_after_the_workspace_was_deleted() {
        prompts::ScopedScriptedPrompts s;
        MainWindow w;
        MainController c(&w);
        const QString dir = fresh_dir();
        const QString archive = saved_demo(c, *s, dir);
        const QString ws = dir + "/Demo_workspace";
        // Both images are written after the first save, so only the quick save below puts them in
        // the archive.
        write_file(ws + "/images/logo.png", "LOGO");
        write_file(ws + "/images/sub/bg.png", "BG");
        // Adds a button whose image style points at an absolute path inside the workspace.
        auto image_element = [&](const QString& id, const QString& image) {
            auto el = std::make_shared<BaseElement>(QStringLiteral("button"), QStringLiteral("Button"));
            el->id = id;
            el->set_style("image", image, QStringLiteral("0"));
            c.project->pages.front()->elements.push_back(el);
        };
        image_element("el_1", ws + "/images/logo.png");
        image_element("el_2", ws + "/images/sub/bg.png");
        // The snapshot records the new elements, so the quick save has changes to write.
        c.save_state();
        c.on_save_quick();
        QCOMPARE(archive_entries(archive).at("images/sub/bg.png"), QByteArray("BG"));

        QVERIFY(QDir(ws).removeRecursively());
        // el_3 refers to a file that is in neither the workspace nor the archive.
        image_element("el_3", ws + "/images/never_there.png");
        c.save_state();
        // Clearing the recorded calls lets the checks below count only this save's boxes.
        s->reset();
        c.on_save_quick();
        auto entries = archive_entries(archive);
        QCOMPARE(entries.at("images/logo.png"), QByteArray("LOGO"));
        QCOMPARE(entries.at("images/sub/bg.png"), QByteArray("BG"));
        QVERIFY(!entries.count("images/never_there.png"));
        // Images taken from the archive are also put back into the workspace.
        QCOMPARE(read_file(ws + "/images/logo.png"), QByteArray("LOGO"));  // back in the workspace
        // A save with a file found nowhere shows one warning naming only that file, in place of
        // the success box, and still counts as saved.
        QVERIFY(s->calls_of("information").empty());
        QCOMPARE(int(s->calls_of("warning").size()), 1);
        const QString text = s->calls_of("warning").front().text;
        QCOMPARE(s->calls_of("warning").front().title, t("msg.save"));
        QVERIFY2(text.contains(ws + "/images/never_there.png") && !text.contains("logo.png"), qPrintable(text));
        QVERIFY(!c.has_unsaved_changes());

        // Save As under another name: the files come from the archive the project was saved to.
        QVERIFY(QDir(ws).removeRecursively());
        s->reset();
        s->file_names.push_back(dir + "/Other");
        c.on_save();
        entries = archive_entries(dir + "/Other.vqor");
        QCOMPARE(entries.at("images/logo.png"), QByteArray("LOGO"));
        QCOMPARE(entries.at("images/sub/bg.png"), QByteArray("BG"));
        // never_there.png is still missing, so Save As also warns once.
        QCOMPARE(int(s->calls_of("warning").size()), 1);

        // Everything found again: the plain success.
        write_file(ws + "/images/never_there.png", "NOW");
        s->reset();
        c.on_save_quick();
        QCOMPARE(archive_entries(dir + "/Other.vqor").at("images/never_there.png"), QByteArray("NOW"));
        QVERIFY(s->calls_of("warning").empty());
        QCOMPARE(int(s->calls_of("information").size()), 1);
    }

    // An autosave due while a box is open waits until it has closed.
    void autosave_waits_for_an_open_box() {
        prompts::ScopedScriptedPrompts s;
        MainWindow w;
        MainController c(&w);
        const QString dir = fresh_dir();
        saved_demo(c, *s, dir);
        add_page(c, "Page_2");
        // A real modal dialog, not a scripted prompt, so the application reports it as the active
        // modal widget.
        auto* box = new QDialog(&w);
        box->setModal(true);
        box->show();
        // QTRY_VERIFY keeps processing events until the dialog is shown, up to its default
        // timeout.
        QTRY_VERIFY(QApplication::activeModalWidget() == box);
        c._autosave();
        c._autosave();  // one wait, however often it is due
        // Waiting twice the retry interval shows that nothing is written while the box stays open.
        QTest::qWait(2 * MainController::AUTOSAVE_BUSY_RETRY_MS);
        QVERIFY(!QFileInfo::exists(dir + "/Demo_autosave.vqor"));
        box->close();
        delete box;
        // Once the box has closed, the waiting autosave runs without another call.
        QTRY_VERIFY(QFileInfo::exists(dir + "/Demo_autosave.vqor"));
        QVERIFY(archive_entries(dir + "/Demo_autosave.vqor").at("project.json").contains("Page_2"));
    }

    void autosave_never_writes_over_another_open_project() {
        prompts::ScopedScriptedPrompts s;
        MainWindow w;
        MainController c(&w);
        // A project never saved has no autosave path, so nothing is written.
        c._autosave();  // never saved: nothing
        const QString dir = fresh_dir();
        const QString archive = saved_demo(c, *s, dir);
        add_page(c, "Page_2");
        c._autosave();
        // The autosave sits beside the archive, named after its base name plus "_autosave.vqor".
        const QString autosave = dir + "/Demo_autosave.vqor";
        QVERIFY(archive_entries(autosave).at("project.json").contains("Page_2"));
        QVERIFY(c.has_unsaved_changes());
        // An autosave is not a save: the edit stays unsaved and the recent list holds only the
        // archive.
        QCOMPARE(recent_projects::load_recent(), QStringList({archive}));

        // A failing autosave says nothing and keeps the last one.
        const QByteArray last = read_file(autosave);
        break_workspace(dir + "/Demo_workspace");
        add_page(c, "Page_3");
        const size_t calls = s->calls.size();
        // The failing autosave raises no prompt at all and leaves the last good autosave as it
        // was.
        c._autosave();
        QCOMPARE(s->calls.size(), calls);
        QCOMPARE(read_file(autosave), last);
        // Removing the broken link lets the workspace pack again for the rest of the test.
        QFile::remove(dir + "/Demo_workspace/images/broken.png");

        // Opened from the autosave itself: its edits are autosaved into that
        // same file, never into Demo_autosave_autosave.vqor.
        c.on_load(autosave);
        QCOMPARE(c.saved_vqor_path.value_or(""), autosave);
        add_page(c, "Page_4");
        c._autosave();
        QVERIFY(archive_entries(autosave).at("project.json").contains("Page_4"));
        QVERIFY(!QFileInfo::exists(dir + "/Demo_autosave_autosave.vqor"));
        // The project saved as Demo.vqor does not write over it while it is open.
        const QByteArray reopened = read_file(autosave);
        // The first session is the project saved as Demo.vqor; its autosave path is the file now
        // open as the second project.
        c.activate_session(c._sessions.front()->id, false);
        QCOMPARE(c.saved_vqor_path.value_or(""), archive);
        add_page(c, "Page_5");
        c._autosave();
        QCOMPARE(read_file(autosave), reopened);
    }

    // Worked examples for the names taken from the saved paths and the project name.
    void derived_names_data() {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QString>("legacy");
        QTest::addColumn<QString>("workspace");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("autosave");
        // The archive decides the base name even when the workspace has another name. An archive
        // already ending in "_autosave" is its own autosave, however many suffixes it carries. A
        // bundle gives B_autosave.vqor. A legacy file or workspace alone gives a base name but no
        // autosave. "W_workspace/" gives W, a bare "_workspace" falls back to "project", slashes
        // and backslashes in the name become underscores, and an empty name falls back to
        // "project".
        QTest::newRow("archive") << "/p/Demo.vqor" << "" << "/p/X_workspace" << "N" << "Demo" << "/p/Demo_autosave.vqor";
        QTest::newRow("autosave archive") << "/p/Demo_autosave.vqor" << "" << "" << "N" << "Demo_autosave"
                                          << "/p/Demo_autosave.vqor";
        QTest::newRow("one _autosave less") << "/p/D_autosave_autosave.vqor" << "" << "" << "N"
                                            << "D_autosave_autosave" << "/p/D_autosave_autosave.vqor";
        QTest::newRow("bundle") << "/p/B.eqor" << "" << "" << "N" << "B" << "/p/B_autosave.vqor";
        QTest::newRow("legacy") << "" << "/p/Plan.pnxproj" << "/p" << "N" << "Plan" << "";
        QTest::newRow("workspace") << "" << "" << "/p/W_workspace/" << "N" << "W" << "";
        QTest::newRow("bare workspace suffix") << "" << "" << "/p/_workspace" << "N" << "project" << "";
        QTest::newRow("name with slashes") << "" << "" << "" << "a/b\\c" << "a_b_c" << "";
        QTest::newRow("no name") << "" << "" << "" << "" << "project" << "";
    }
    void derived_names() {
        QFETCH(QString, archive);
        QFETCH(QString, legacy);
        QFETCH(QString, workspace);
        QFETCH(QString, name);
        QFETCH(QString, base);
        QFETCH(QString, autosave);
        MainWindow w;
        MainController c(&w);
        // An empty string in the data stands for an unset path.
        auto opt = [](const QString& v) { return v.isEmpty() ? std::nullopt : std::optional<QString>(v); };
        c.saved_vqor_path = opt(archive);
        c.saved_project_bundle_path = opt(legacy);
        c.project_path = opt(workspace);
        c.project->name = name;
        QCOMPARE(c._player_bundle_base_name(), base);
        QCOMPARE(c.panel_eqor_remote_filename(), base + ".eqor");
        // An unset autosave path compares as the empty string.
        QCOMPARE(c._autosave_path().value_or(""), autosave);
    }

    // --- deleted asset files ---

    void deleted_asset_files_come_back_with_undo_data() {
        // Rows: a resource image, a font, and a resource listed by its absolute path instead of
        // its entry path.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("absolute_in_list");
        QTest::newRow("image") << "resources/logo.png" << false;
        QTest::newRow("font") << "fonts/Face.ttf" << false;
        QTest::newRow("listed by absolute path") << "resources/logo.png" << true;
    }
    void deleted_asset_files_come_back_with_undo() {
        QFETCH(QString, entry);
        QFETCH(bool, absolute_in_list);
        prompts::ScopedScriptedPrompts s;
        MainWindow w;
        MainController c(&w);
        const QString dir = fresh_dir();
        const QString archive = saved_demo(c, *s, dir);
        const QString ws = dir + "/Demo_workspace";
        const QString file = ws + "/" + entry;
        write_file(file, "ASSET BYTES");
        // Fonts and other assets live in separate lists, picked here by the entry's folder.
        QStringList& list = entry.startsWith("fonts/") ? c.project->fonts : c.project->resources;
        list << (absolute_in_list ? file : entry);
        c.save_state();

        // What deleting the row does: the entry leaves the list, the file the workspace.
        list.clear();
        // The file is moved into the session's holding folder; the call returns true only when
        // something was moved.
        QVERIFY(c._hold_deleted_asset_file(entry));
        c.save_state();
        QVERIFY(!QFileInfo::exists(file));
        const QString held = c._active_session().held_assets->path();
        // The holding folder is outside the workspace, so a save does not pack held files.
        QVERIFY(!held.startsWith(ws));
        QVERIFY(!c._hold_deleted_asset_file(entry));  // nothing left to move

        // Undo brings the bytes back, redo takes them away again, and a second undo restores them
        // once more.
        c.on_undo();
        QCOMPARE(read_file(file), QByteArray("ASSET BYTES"));
        c.on_redo();
        QVERIFY(!QFileInfo::exists(file));
        c.on_undo();
        QCOMPARE(read_file(file), QByteArray("ASSET BYTES"));
        c.on_save_quick();
        // The restored file is packed under its entry path by the next save.
        QCOMPARE(archive_entries(archive).at(entry), QByteArray("ASSET BYTES"));

        // Paths outside the asset folders are never taken.
        QVERIFY(!c._hold_deleted_asset_file("project.json"));
        QVERIFY(!c._hold_deleted_asset_file("../Demo.vqor"));
        QVERIFY(QFileInfo::exists(archive));

        // The holding folder goes with its project.
        c.on_new_project();
        c.on_close_project_session(c._sessions.front()->id);
        QVERIFY(!QFileInfo::exists(held));
    }
};

QORSV_TEST_MAIN(TestProjectFiles)
#include "test_project_files.moc"
