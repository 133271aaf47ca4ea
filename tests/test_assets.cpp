// Images and fonts: drops and menu additions with their rows and entries, the
// rows rebuilt from the workspace, failed copies reported, images from outside
// the workspace carried by the archive, font registration and family aliases.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QStandardItem>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <map>

#include "controllers/main_controller.h"
#include "tests/support/controller_fixture.h"
#include "tests/support/test_env.h"
#include "utils/project_loader.h"
#include "views/main_window.h"
#include "views/prompts.h"

namespace {

using namespace controller_fixture;

// System font paths; initTestCase stops the run if the regular file is missing.
const QString LIBERATION = QStringLiteral("/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf");
const QString LIBERATION_MONO = QStringLiteral("/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf");

// Looks up a translated message by key; the English catalogue is loaded in initTestCase.
QString t(const char* key) { return i18n::tr(QString::fromLatin1(key)); }

void write_file(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Returns an empty array for a missing or unreadable file, so a copy that never happened compares
// unequal to any expected content.
QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Finds a top-level tree row by its text, such as "Resources" or "Fonts".
QStandardItem* section(MainController& c, const QString& text) { return c._asset_section_row(text); }

QStringList child_texts(QStandardItem* row) {
    QStringList out;
    for (int i = 0; i < row->rowCount(); ++i) out << row->child(i)->text();
    return out;
}

// Reads each child's stored "path" rather than its text, so renaming a row does not change the
// result.
QStringList child_paths(QStandardItem* row) {
    QStringList out;
    for (int i = 0; i < row->rowCount(); ++i) out << project_tree::item_data(row->child(i)).value("path").toString();
    return out;
}

}  // namespace

class TestAssets : public QObject {
    Q_OBJECT

    QTemporaryDir _tmp;
    // Numbers each call, so every test gets its own empty folder under _tmp: "1", "2" and so on.
    int _n = 0;
    QString fresh_dir() {
        const QString d = _tmp.filePath(QString::number(++_n));
        QDir().mkpath(d);
        return d;
    }
    // Saves the active project as dir/Demo.vqor.
    void save_demo(MainController& c, prompts::ScriptedPrompts& s, const QString& dir) {
        // A page is added and a file name queued before on_save asks for one; "dir/Demo" becomes
        // Demo.vqor with its Demo_workspace folder beside it.
        add_page(c, "Page_1");
        s.file_names.push_back(dir + "/Demo");
        c.on_save();
    }

private slots:
    void initTestCase() {
        QVERIFY(_tmp.isValid());
        use_english_catalogue();
        QVERIFY2(QFileInfo::exists(LIBERATION), "fonts-liberation is needed");
    }

    void dropped_images_are_copied_and_listed_once() {
        prompts::ScopedScriptedPrompts s;
        MainWindow w;
        MainController c(&w);
        const QString dir = fresh_dir();
        save_demo(c, *s, dir);
        const QString src = dir + "/pics/logo.png";
        write_file(src, "one");

        QStandardItem* res = section(c, "Resources");
        // The missing file in the same drop is passed over; the check at the end shows it raised
        // no warning.
        c.on_files_dropped({src, dir + "/pics/missing.png"}, res);
        // Copies go into the resources folder of the workspace beside the saved archive.
        const QString copy = dir + "/Demo_workspace/resources/logo.png";
        QCOMPARE(read_file(copy), QByteArray("one"));
        // Entries are stored relative to the workspace, not as the source path.
        QCOMPARE(c.project->resources, QStringList({"resources/logo.png"}));
        QCOMPARE(child_texts(res), QStringList({"logo.png"}));
        QVERIFY(c.has_unsaved_changes());

        // Again, onto the image row, after the user renamed it: the copy is
        // replaced and neither an entry nor a row is added.
        write_file(src, "two");
        // Only the display text changes; the stored path still matches, which is how the second
        // drop finds this row.
        res->child(0)->setText("Logo (renamed)");
        c.on_files_dropped({src}, res->child(0));
        QCOMPARE(read_file(copy), QByteArray("two"));
        QCOMPARE(c.project->resources, QStringList({"resources/logo.png"}));
        QCOMPARE(res->rowCount(), 1);

        // A second image dropped on an image row goes beside it.
        write_file(dir + "/pics/bg.jpg", "bg");
        // The new row lands in the section after the existing one rather than under the image row.
        c.on_files_dropped({dir + "/pics/bg.jpg"}, res->child(0));
        QCOMPARE(child_paths(res), QStringList({"resources/logo.png", "resources/bg.jpg"}));
        QVERIFY(s->calls_of("warning").empty());
    }

    void drops_on_a_never_saved_project_are_refused() {
        prompts::ScopedScriptedPrompts s;
        MainWindow w;
        MainController c(&w);
        const QString src = fresh_dir() + "/logo.png";
        write_file(src, "x");
        // Never saved means no workspace exists, so both drops are refused; resources and fonts
        // each get their own message.
        c.on_files_dropped({src}, section(c, "Resources"));
        c.on_files_dropped({LIBERATION}, section(c, "Fonts"));
        const auto warnings = s->calls_of("warning");
        QCOMPARE(int(warnings.size()), 2);
        QCOMPARE(warnings[0].title, t("msg.not_saved"));
        QCOMPARE(warnings[0].text, t("msg.save_resources_first"));
        QCOMPARE(warnings[1].text, t("msg.save_fonts_first"));
        QVERIFY(c.project->resources.isEmpty());
        QVERIFY(c.project->fonts.isEmpty());
        // A refused drop leaves nothing to save.
        QVERIFY(!c.has_unsaved_changes());
    }

    void failed_copies_are_named_and_the_rest_taken() {
        prompts::ScopedScriptedPrompts s;
        MainWindow w;
        MainController c(&w);
        const QString dir = fresh_dir();
        save_demo(c, *s, dir);
        write_file(dir + "/pics/a.png", "a");
        write_file(dir + "/pics/blocked.png", "b");
        write_file(dir + "/pics/c.png", "c");
        // A folder where the copy must go makes that one copy fail.
        QVERIFY(QDir().mkpath(dir + "/Demo_workspace/resources/blocked.png/inside"));
        // A folder given as a source fails as well.
        QVERIFY(QDir().mkpath(dir + "/pics/folder.png"));

        // The failures sit between good files, so the check shows copying carries on past a
        // failure.
        c.on_files_dropped({dir + "/pics/a.png", dir + "/pics/blocked.png", dir + "/pics/folder.png", dir + "/pics/c.png"},
                           section(c, "Resources"));
        QCOMPARE(c.project->resources, QStringList({"resources/a.png", "resources/c.png"}));
        const auto warnings = s->calls_of("warning");
        // All failures are gathered into a single warning rather than one each.
        QCOMPARE(int(warnings.size()), 1);
        QCOMPARE(warnings[0].title, t("msg.asset_copy_failed_title"));
        QVERIFY(warnings[0].text.contains("blocked.png"));
        QVERIFY(warnings[0].text.contains("folder.png"));
        // a.png copied fine, so it must not appear as a failure entry.
        QVERIFY(!warnings[0].text.contains("a.png:"));
    }

    // Images chosen from the menu reach the archive: copied in when a
    // workspace exists, taken in by the first save otherwise, with the styles
    // that name them following.
    void menu_images_end_up_in_the_archive() {
        prompts::ScopedScriptedPrompts s;
        MainWindow w;
        MainController c(&w);
        const QString dir = fresh_dir();
        write_file(dir + "/pics/early.png", "early");
        // Same base name from another folder, so saving has to give one of the copies a new name.
        write_file(dir + "/other/early.png", "another early");
        write_file(dir + "/pics/late.png", "late");

        PagePtr page = add_page(c, "Page_1");
        auto el = std::make_shared<BaseElement>("button", "Button");
        // The style names the image by its absolute path outside any workspace.
        el->set_style("background-image", dir + "/pics/early.png");
        page->elements.push_back(el);
        s->file_name_lists.push_back({dir + "/pics/early.png", dir + "/other/early.png"});
        c.on_add_resource(section(c, "Resources"));
        // Before the first save there is no workspace, so entries stay as the absolute paths
        // chosen.
        QCOMPARE(c.project->resources, QStringList({dir + "/pics/early.png", dir + "/other/early.png"}));
        QCOMPARE(project_tree::item_type(section(c, "Resources")->child(0)), QStringLiteral("resource_file"));
        QCOMPARE(s->calls_of("open_file_names").front().title, QStringLiteral("Select Images to Add to Resources"));

        s->file_names.push_back(dir + "/Demo");
        c.on_save();
        // The first save copies both in; the clashing second early.png becomes early_1.png.
        QCOMPARE(c.project->resources, QStringList({"resources/early.png", "resources/early_1.png"}));
        // Styles naming a copied image are rewritten to the copy inside the workspace.
        QCOMPARE(el->get_style("background-image"), dir + "/Demo_workspace/resources/early.png");

        s->file_name_lists.push_back({dir + "/pics/late.png"});
        c.on_add_resource(section(c, "Resources"));
        // With a workspace present, a menu addition is copied at once and stored relative.
        QCOMPARE(c.project->resources.last(), QStringLiteral("resources/late.png"));
        // No file name is queued, and the archive read below is the same Demo.vqor.
        c.on_save_quick();

        QTemporaryDir out;
        project_loader::extract_archive(dir + "/Demo.vqor", out.path());
        QCOMPARE(read_file(out.filePath("resources/early.png")), QByteArray("early"));
        QCOMPARE(read_file(out.filePath("resources/early_1.png")), QByteArray("another early"));
        QCOMPARE(read_file(out.filePath("resources/late.png")), QByteArray("late"));
        const QByteArray json = read_file(out.filePath("project.json"));
        QVERIFY(json.contains("\"resources/early.png\""));
        // The saved project must keep no path into the original pics folder.
        QVERIFY(!json.contains(QFile::encodeName(dir + "/pics")));
    }

    void fonts_register_with_their_aliases() {
        prompts::ScopedScriptedPrompts s;
        MainWindow w;
        MainController c(&w);
        const QString dir = fresh_dir();
        save_demo(c, *s, dir);
        // A copy under another base name, as a project font would be named.
        QVERIFY(QFile::copy(LIBERATION, dir + "/Brand-Regular.ttf"));
        s->file_name_lists.push_back({dir + "/Brand-Regular.ttf"});
        c.on_add_font(section(c, "Fonts"));

        QCOMPARE(c.project->fonts, QStringList({"fonts/Brand-Regular.ttf"}));
        QCOMPARE(child_texts(section(c, "Fonts")), QStringList({"Brand-Regular.ttf"}));
        QVERIFY(c._loaded_font_paths.contains(dir + "/Demo_workspace/fonts/Brand-Regular.ttf"));
        // The base name resolves to the family that was actually registered.
        const QString family = c.resolve_font_family("Brand-Regular");
        QVERIFY(QFontDatabase::families().contains(family));
        // Lookups ignore case for both the base name and the family.
        for (const QString& name : {QStringLiteral("brand-regular"), family, family.toLower()})
            QCOMPARE(c.resolve_font_family(name), family);
        // Unknown names come back unchanged, while an empty name gives "Arial".
        QCOMPARE(c.resolve_font_family("No Such Family"), QStringLiteral("No Such Family"));
        QCOMPARE(c.resolve_font_family(""), QStringLiteral("Arial"));
        QVERIFY(c.has_unsaved_changes());

        // Registering again adds nothing; a font dropped in the folder behind
        // the editor's back is registered on the next call.
        const int before = c._loaded_font_paths.size();
        // Paths already loaded are not registered again.
        c._load_registered_fonts();
        QCOMPARE(c._loaded_font_paths.size(), before);
        QVERIFY(QFile::copy(LIBERATION_MONO, dir + "/Demo_workspace/fonts/Code.ttf"));
        // A file put straight into the fonts folder is found by scanning it.
        c._load_registered_fonts();
        QCOMPARE(c._loaded_font_paths.size(), before + 1);
        QVERIFY(c.resolve_font_family("code") != QStringLiteral("code"));
    }

    void rows_are_rebuilt_from_the_workspace() {
        prompts::ScopedScriptedPrompts s;
        MainWindow w;
        MainController c(&w);
        const QString dir = fresh_dir();
        save_demo(c, *s, dir);
        const QString ws = dir + "/Demo_workspace";
        // Files are written straight into the workspace, bypassing the editor.
        write_file(ws + "/resources/b.png", "b");
        write_file(ws + "/resources/sub/deep.png", "deep");
        write_file(ws + "/fonts/readme.txt", "any file is listed");
        // An entry outside the workspace must vanish when the rows are rebuilt.
        c.project->resources << "/somewhere/else.png";

        c.sync_resources_tree();
        c.sync_fonts_tree();
        // Only b.png is listed: the file in a subfolder is left out, and the outside entry is
        // dropped.
        QCOMPARE(c.project->resources, QStringList({"resources/b.png"}));
        QCOMPARE(child_paths(section(c, "Resources")), QStringList({"resources/b.png"}));
        // The fonts folder lists any file, whatever its type.
        QCOMPARE(c.project->fonts, QStringList({"fonts/readme.txt"}));
        QCOMPARE(project_tree::item_type(section(c, "Fonts")->child(0)), QStringLiteral("font_item"));
        // Rebuilding is no edit.
        QVERIFY(!c.has_unsaved_changes());
    }
};

QORSV_TEST_MAIN(TestAssets)
#include "test_assets.moc"
