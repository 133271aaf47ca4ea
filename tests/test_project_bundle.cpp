// Archives and workspace: asset-path rules, packing layout, opening, hostile archives.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest/QtTest>
#include <random>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include "models/element.h"
#include "models/project.h"
#include "bench/generated_project.h"
#include "tests/support/test_env.h"
#include "utils/json_text.h"
#include "utils/project_bundle.h"
#include "utils/project_bundle_fs.h"
#include "utils/project_loader.h"

using ordered_json = nlohmann::ordered_json;
namespace pb = project_bundle;
namespace pl = project_loader;

namespace {

// Creates the parent folders, then writes the whole buffer. On failure the QVERIFY and QCOMPARE
// macros return only from this helper, but the failure is still recorded against the running test.
void write_file(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(f.write(data), qint64(data.size()));
}

// A missing or unreadable file reads as the text <missing>. Comparing it with expected contents
// then fails visibly instead of quietly matching an empty file.
QByteArray read_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray("<missing>");
    return f.readAll();
}

// One entry as listed: its stored name, its libzip compression method number and its uncompressed
// size.
struct ZipListing {
    QString name;
    int method;
    quint64 size;
};

// Lists entries in archive index order, which lets tests check the order the packer writes.
// ZIP_CHECKCONS asks libzip to check the archive's consistency on open, and an archive that cannot
// be opened gives an empty list.
std::vector<ZipListing> list_zip(const QString& path) {
    std::vector<ZipListing> out;
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!za) return out;
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_index(za, zip_uint64_t(i), 0, &st);
        out.push_back({QString::fromUtf8(st.name), int(st.comp_method), quint64(st.size)});
    }
    zip_discard(za);
    return out;
}

// Reads one named member whole, in 64 KiB chunks. A missing archive or member gives an empty
// array.
QByteArray zip_member(const QString& path, const char* name) {
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &err);
    if (!za) return {};
    QByteArray out;
    if (zip_file_t* f = zip_fopen(za, name, 0)) {
        char buf[65536];
        zip_int64_t n;
        while ((n = zip_fread(f, buf, sizeof buf)) > 0) out.append(buf, qsizetype(n));
        zip_fclose(f);
    }
    zip_discard(za);
    return out;
}

// A hand-made archive: (name, data, unix mode; 0 = a plain file).
struct RawEntry {
    QByteArray name;
    QByteArray data;
    // The mode goes into the upper 16 bits of the external attributes with a Unix host, the usual
    // place for Unix modes in ZIP. S_IFLNK there marks the entry as a link.
    mode_t mode = 0;
};

// Builds an archive from raw entries with their names exactly as given, including .., drive
// letters and backslashes. The opener can then be tested on names the packer never produces.
void make_zip(const QString& path, const std::vector<RawEntry>& entries, int method = ZIP_CM_DEFLATE) {
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    QVERIFY(za);
    // zip_source_buffer does not copy the data, and libzip reads it only at zip_close. Each
    // entry's bytes are therefore kept alive in this vector until then.
    std::vector<QByteArray> keep(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        keep[i] = entries[i].data;
        zip_source_t* src = zip_source_buffer(za, keep[i].constData(), zip_uint64_t(keep[i].size()), 0);
        const zip_int64_t idx = zip_file_add(za, entries[i].name.constData(), src, ZIP_FL_ENC_UTF_8);
        QVERIFY2(idx >= 0, zip_strerror(za));
        // Every entry gets the same method, at level 6.
        zip_set_file_compression(za, zip_uint64_t(idx), method, 6);
        if (entries[i].mode)
            zip_file_set_external_attributes(za, zip_uint64_t(idx), 0, ZIP_OPSYS_UNIX, zip_uint32_t(entries[i].mode) << 16);
    }
    // The archive is written only at zip_close. A failure here means there is no archive for the
    // test to read.
    QVERIFY2(zip_close(za) == 0, zip_strerror(za));
}

// Overwrites a little-endian field of an entry in both its local and its
// central header; returns how many headers were patched.
int patch_entry(QByteArray& bytes, const QByteArray& name, int local_at, int central_at, quint32 value, int width) {
    // Finds every occurrence of the name and patches only those preceded by a header signature.
    // The name starts 30 bytes after a local header's start and 46 after a central one's, so the
    // offsets passed in are measured from each header's start.
    int patched = 0;
    auto put = [&](qsizetype at) {
        // Writes width bytes, least significant first. For example, value 97 with width 2 becomes
        // the bytes 0x61, 0x00.
        for (int i = 0; i < width; ++i) bytes[at + i] = char((value >> (8 * i)) & 0xFF);
        ++patched;
    };
    for (qsizetype pos = 0; (pos = bytes.indexOf(name, pos)) >= 0; pos += name.size()) {
        if (pos >= 30 && bytes.mid(pos - 30, 4) == QByteArray("PK\x03\x04", 4)) put(pos - 30 + local_at);
        else if (pos >= 46 && bytes.mid(pos - 46, 4) == QByteArray("PK\x01\x02", 4)) put(pos - 46 + central_at);
    }
    return patched;
}

// The minimal project text, in the four-space indented form the packer writes.
QString project_json_min() { return QStringLiteral("{\n    \"name\": \"Demo\"\n}"); }

// Lists files only, hidden ones included, as sorted paths relative to dir. Empty folders do not
// show, so checks see exactly which files an operation left behind.
QStringList files_below(const QString& dir) {
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

// A button whose image style, and optionally its icon style, is set for state 0, the state
// style_of reads.
std::shared_ptr<BaseElement> image_button(const QString& image, const QString& icon = QString()) {
    auto el = std::make_shared<BaseElement>(QStringLiteral("button"), QStringLiteral("Button"));
    el->set_style("image", image, QStringLiteral("0"));
    if (!icon.isEmpty()) el->set_style("icon", icon, QStringLiteral("0"));
    return el;
}

// Reads a state-0 style of an element on the first page, with an empty default when the style is
// unset.
QString style_of(const Project& p, size_t element, const char* key) {
    return p.pages.at(0)->elements.at(element)->get_style(key, QString(), QStringLiteral("0"));
}

}  // namespace

class TestProjectBundle : public QObject {
    Q_OBJECT

private slots:
    void asset_bucket_and_subpath_data();
    void asset_bucket_and_subpath();
    void relativize_data();
    void relativize();
    void normalize_on_open_data();
    void normalize_on_open();
    void normalize_text_matches_dictionary_walk();
    void entry_target_path_data();
    void entry_target_path();
    void workspace_naming();
    void resolve_asset_file_candidates();

    void pack_layout_and_names();
    void pack_lists_cleanly_with_unzip();
    void round_trip_data();
    void round_trip();
    void model_and_dictionary_pack_alike();
    void reopen_overwrites_and_keeps_added_files();
    void legacy_pnxproj();

    void refused_before_workspace_is_touched_data();
    void refused_before_workspace_is_touched();
    void hostile_entry_names_stay_inside();
    void stray_file_at_asset_folder_is_skipped_data();
    void stray_file_at_asset_folder_is_skipped();
    void lying_entry_size_is_refused();
    void invalid_json_is_placed_data();
    void invalid_json_is_placed();
    void failed_open_removes_only_the_workspace_it_made();
    void failed_pack_names_the_archive_data();
    void failed_pack_names_the_archive();
    void big_project_json_is_read_as_unpacked_data();
    void big_project_json_is_read_as_unpacked();
    void big_project_json_can_be_left_to_the_write_back();
    void no_extraction_through_workspace_links();

    void pack_without_workspace_fails();
    void failed_pack_keeps_old_archive();
    void archive_permissions();
    void read_only_source_gives_writable_copy();
    void same_file_under_another_spelling_is_kept();
    void clashing_names_get_free_names();
    void dotdot_subpath_is_not_copied();
    void stale_temporaries_go_at_the_next_pack();
    void archive_is_on_the_disk_before_it_replaces_the_old();
    void failed_flush_keeps_the_old_archive_data();
    void failed_flush_keeps_the_old_archive();

private:
    // One temp dir serves the whole class. fresh_dir gives each test its own numbered folder
    // inside it, so archive and workspace names can repeat across tests without clashing.
    QTemporaryDir _tmp;
    int _n = 0;
    QString fresh_dir() {
        const QString d = _tmp.path() + QStringLiteral("/case%1").arg(++_n);
        QDir().mkpath(d);
        return d;
    }
    // An archive "<stem>.vqor" packed once from a workspace holding images/a.png.
    struct Packed {
        QString dir, ws, archive;
        QByteArray bytes;
    };
    // Keeps the archive's bytes so later checks can prove that a failed save left exactly these
    // bytes in place.
    Packed packed_once(const QString& stem) {
        Packed p{fresh_dir(), {}, {}, {}};
        p.ws = p.dir + "/" + stem + "_workspace";
        p.archive = p.dir + "/" + stem + ".vqor";
        write_file(p.ws + "/images/a.png", "A");
        pb::pack_workspace_to_zip(p.ws, ordered_json{{"name", stem.toStdString()}}, p.archive);
        p.bytes = read_file(p.archive);
        return p;
    }
};

// Buckets are the images, fonts and resources folders, matched as whole path parts after
// backslashes become separators, so myimages alone is no bucket. Text with a URL scheme has no
// bucket, even after leading blanks or a tab, while a drive letter after a blank is still a path.
void TestProjectBundle::asset_bucket_and_subpath_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("bucket");  // empty: none
    QTest::addColumn<QString>("subpath");
    QTest::newRow("relative") << "resources/a.png" << "resources" << "a.png";
    QTest::newRow("drive") << "C:/x/images/a.png" << "images" << "a.png";
    QTest::newRow("backslashes") << "D:\\w\\fonts\\f.ttf" << "fonts" << "f.ttf";
    QTest::newRow("longer folder name") << "myimages/a.png" << "" << "";
    // The expected subpath here is images/a.png, so the part after myimages is kept rather than
    // only a.png.
    QTest::newRow("first occurrence") << "/d/myimages/images/a.png" << "images" << "images/a.png";
    QTest::newRow("images tested first") << "/w/resources/images/a.png" << "images" << "a.png";
    QTest::newRow("nested") << "images/icons/on.png" << "images" << "icons/on.png";
    QTest::newRow("stream url") << "rtsp://cam/resources/live" << "" << "";
    QTest::newRow("web url") << "http://host/images/a.png" << "" << "";
    QTest::newRow("blank-led url") << " rtsp://cam/images/a" << "" << "";
    QTest::newRow("tab-led url") << "\thttp://host/fonts/f.ttf" << "" << "";
    QTest::newRow("blank-led drive") << " C:/x/images/a.png" << "images" << "a.png";
    QTest::newRow("no folder") << "logo.png" << "" << "";
}

void TestProjectBundle::asset_bucket_and_subpath() {
    QFETCH(QString, path);
    QFETCH(QString, bucket);
    QFETCH(QString, subpath);
    QCOMPARE(pb::asset_bucket(path).value_or(QString()), bucket);
    QCOMPARE(pb::asset_subpath(path).value_or(QString()), subpath);
}

// Paths inside the workspace become relative to it, even when letter case or separator style
// differs. Paths outside keep everything from their bucket on. Paths with no bucket, and URLs even
// after a blank, come back unchanged.
void TestProjectBundle::relativize_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    const QString ws = QStringLiteral("/p/Demo_workspace");
    QTest::newRow("inside, backslashes") << "\\p\\Demo_workspace\\resources\\a.png" << "resources/a.png";
    QTest::newRow("inside") << ws + "/images/sub/b.png" << "images/sub/b.png";
    QTest::newRow("outside") << "/home/u/pics/images/logo.png" << "images/logo.png";
    QTest::newRow("case differs") << "/P/Demo_workspace/fonts/f.ttf" << "fonts/f.ttf";
    QTest::newRow("no bucket") << "/home/u/logo.png" << "/home/u/logo.png";
    QTest::newRow("stream url kept") << "rtsp://cam:554/resources/live" << "rtsp://cam:554/resources/live";
    QTest::newRow("blank-led url kept") << " rtsp://cam/images/a" << " rtsp://cam/images/a";
}

void TestProjectBundle::relativize() {
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(pb::relativize_asset_path(path, QStringLiteral("/p/Demo_workspace")), expected);
}

// Opening follows rules unlike the packing side. myimages still maps to images, and
// images/images/a.png maps to images/a.png. fonts/images/x.ttf goes to images and
// resources/fonts/f.ttf goes to fonts. Plain text and URLs, even after blanks and tabs, stay as
// they are.
void TestProjectBundle::normalize_on_open_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    const QString ws = QStringLiteral("/w/ws");
    QTest::newRow("relative") << "images/a.png" << ws + "/images/a.png";
    QTest::newRow("longer folder name") << "myimages/a.png" << ws + "/images/a.png";
    QTest::newRow("last occurrence") << "images/images/a.png" << ws + "/images/a.png";
    QTest::newRow("images before fonts") << "fonts/images/x.ttf" << ws + "/images/x.ttf";
    QTest::newRow("fonts before resources") << "resources/fonts/f.ttf" << ws + "/fonts/f.ttf";
    QTest::newRow("backslashes") << "C:\\old\\resources\\a.png" << ws + "/resources/a.png";
    QTest::newRow("plain text") << "Hello" << "Hello";
    QTest::newRow("rtsp url") << "rtsp://cam/resources/live" << "rtsp://cam/resources/live";
    QTest::newRow("http url") << "http://host/images/a.png" << "http://host/images/a.png";
    QTest::newRow("blank-led url") << " rtsp://cam/images/a" << " rtsp://cam/images/a";
    QTest::newRow("blanks and tab before url") << " \t https://host/resources/r" << " \t https://host/resources/r";
    QTest::newRow("drive letter stays a path") << "C:/old/images/a.png" << ws + "/images/a.png";
}

void TestProjectBundle::normalize_on_open() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(pl::normalize_resource_path(text, QStringLiteral("/w/ws")), expected);
}

// Rewriting the JSON text directly must give the same result as parsing it, walking its values and
// dumping it again.
void TestProjectBundle::normalize_text_matches_dictionary_walk() {
    // Member names are never rewritten; escapes, non-ASCII and backslashes are read.
    ordered_json data = ordered_json::parse(R"({
        "images/key": "images/a.png",
        "list": ["x", "C:\\old\\fonts\\f.ttf", {"resources/": "resources/\u00e9.png"}, 5, null],
        "label": "\u041f\u0440\u0438\u0432\u0435\u0442",
        "escaped": "\u0069mages/b.png",
        "url": "rtsp://cam/resources/live"
    })");
    const std::string text = json_text::dump_pretty(data);
    const std::string rewritten = pl::normalize_resource_paths_in_json_text(text, QStringLiteral("/w/ws"));
    pl::normalize_resource_paths_in_place(data, QStringLiteral("/w/ws"));
    QCOMPARE(QString::fromStdString(rewritten), QString::fromStdString(json_text::dump_pretty(data)));
    QCOMPARE(QString::fromStdString(data["images/key"].get<std::string>()), QStringLiteral("/w/ws/images/a.png"));
    // The escaped value decodes to images/b.png before matching, so escapes are read rather than
    // matched as raw text.
    QCOMPARE(QString::fromStdString(data["escaped"].get<std::string>()), QStringLiteral("/w/ws/images/b.png"));
    QVERIFY(data.contains("images/key"));

    // Random texts of path pieces and escapes, values and names, across the
    // 64-byte blocks the text scan reads.
    const char* pieces[] = {"images/", "fonts", "resources", "/", "s", "\\", "\\u0069", "\\u0073/", "\\u005c",
                            "\\/", "\\\"", "\\u041f", "rtsp://", "a.png", "x", " ", "{", "]"};
    // A fixed seed keeps the 400 random documents the same on every run, so a failure can be
    // reproduced.
    std::mt19937 rng(11);
    for (int round = 0; round < 400; ++round) {
        std::string doc = "{";
        // Each document has 1 to 8 string members of 0 to 11 pieces each. One member name in four
        // ends in images/, to check that names are never rewritten.
        const int members = 1 + int(rng() % 8);
        for (int m = 0; m < members; ++m) {
            std::string value;
            for (int k = int(rng() % 12); k > 0; --k) value += pieces[rng() % std::size(pieces)];
            doc += (m ? ", \"k" : "\"k") + std::to_string(m) + (rng() % 4 ? "\": \"" : "images/\": \"") + value + "\"";
        }
        doc += "}";
        ordered_json parsed;
        try {
            parsed = ordered_json::parse(doc);
        } catch (const std::exception&) {
            continue;  // a piece cut an escape
        }
        // The pretty form is what the packer writes, so it is the text both ways of rewriting must
        // agree on.
        const std::string text = json_text::dump_pretty(parsed);
        pl::normalize_resource_paths_in_place(parsed, QStringLiteral("/w/ws"));
        QCOMPARE(QString::fromStdString(pl::normalize_resource_paths_in_json_text(text, QStringLiteral("/w/ws"))),
                 QString::fromStdString(json_text::dump_pretty(parsed)));
        // Escapes the pretty form does not write ("\u0069" for "i") read the same.
        QCOMPARE(ordered_json::parse(pl::normalize_resource_paths_in_json_text(doc, QStringLiteral("/w/ws"))), parsed);
    }
}

// Entry names become paths inside the workspace. Backslashes count as separators, and drive
// letters, leading slashes, dot parts and empty parts are dropped. .. parts are dropped rather
// than applied, so images/../../x/y.png gives images/x/y.png, and a name with nothing left gives
// empty text.
void TestProjectBundle::entry_target_path_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("target");
    QTest::newRow("plain") << "images/a.png" << "images/a.png";
    QTest::newRow("dotdot") << "../../evil.txt" << "evil.txt";
    QTest::newRow("dotdot inside") << "images/../../x/y.png" << "images/x/y.png";
    QTest::newRow("absolute") << "/etc/evil" << "etc/evil";
    QTest::newRow("drive and backslashes") << "C:\\Windows\\evil.dll" << "Windows/evil.dll";
    QTest::newRow("dots and empty parts") << "./a//./b/" << "a/b";
    QTest::newRow("nothing left") << "../" << "";
}

void TestProjectBundle::entry_target_path() {
    QFETCH(QString, name);
    QFETCH(QString, target);
    QCOMPARE(pl::entry_target_path(name), target);
}

// The workspace name replaces only the last suffix, matched without regard to case, with
// _workspace. A pnxproj file is a project but not an archive.
void TestProjectBundle::workspace_naming() {
    QCOMPARE(pb::workspace_dir_for_archive(QStringLiteral("/p/Demo.VQOR")), QStringLiteral("/p/Demo_workspace"));
    QCOMPARE(pb::workspace_dir_for_archive(QStringLiteral("/p/a.b.eqor")), QStringLiteral("/p/a.b_workspace"));
    QVERIFY(pb::is_archive_path(QStringLiteral("x.EqOr")));
    QVERIFY(!pb::is_archive_path(QStringLiteral("x.pnxproj")));
}

// The text is trimmed first. An absolute path, a workspace-relative path and a foreign Windows
// path mapped by its bucket all find their file. Blank text, a file that does not exist and a
// non-string value give no result.
void TestProjectBundle::resolve_asset_file_candidates() {
    const QString ws = fresh_dir();
    write_file(ws + "/images/a.png", "A");
    write_file(ws + "/rel/b.png", "B");
    QCOMPARE(pb::resolve_asset_file(QStringLiteral(" ") + ws + "/images/a.png ", ws).value_or(QString()),
             ws + "/images/a.png");
    QCOMPARE(pb::resolve_asset_file(QStringLiteral("rel/b.png"), ws).value_or(QString()), ws + "/rel/b.png");
    QCOMPARE(pb::resolve_asset_file(QStringLiteral("C:\\old\\images\\a.png"), ws).value_or(QString()),
             ws + "/images/a.png");
    QVERIFY(!pb::resolve_asset_file(QStringLiteral("  "), ws));
    QVERIFY(!pb::resolve_asset_file(QStringLiteral("images/none.png"), ws));
    QVERIFY(!pb::resolve_asset_file(ordered_json(5), ws));
}

// The workspace mixes bucket files with a stale project.json, a file outside the buckets, an empty
// subfolder and an empty fonts folder. Only bucket files are packed, and project.json comes from
// the data passed in, not from the workspace.
void TestProjectBundle::pack_layout_and_names() {
    const QString dir = fresh_dir();
    const QString ws = dir + "/Demo_workspace";
    write_file(ws + "/images/a.png", QByteArray(4000, 'a'));
    write_file(ws + "/images/sub/b.png", QByteArray(4000, 'b'));
    write_file(ws + "/images/sub/deeper/c.png", "c");
    write_file(ws + "/images/z.png", "z");
    write_file(ws + QString::fromUtf8("/images/ünï.png"), "u");
    QDir().mkpath(ws + "/images/empty");
    QDir().mkpath(ws + "/fonts");
    write_file(ws + "/project.json", "stale");
    write_file(ws + "/notes.txt", "not packed");
    const QString archive = dir + "/Demo.vqor";
    pb::pack_workspace_to_zip(ws, ordered_json{{"name", "Demo"}}, archive);

    const auto entries = list_zip(archive);
    QStringList names;
    for (const auto& e : entries) names << e.name;
    // project.json comes first, then each bucket's folder entry followed by its files. A folder's
    // own files come before its subfolders, and names sort in code-point order, so ünï follows z.
    // resources and fonts get folder entries even when absent or empty, while images/empty gets
    // none.
    QCOMPARE(names, (QStringList{"project.json", "images/", "images/a.png", "images/z.png", QString::fromUtf8("images/ünï.png"),
                                 "images/sub/b.png", "images/sub/deeper/c.png", "resources/", "fonts/"}));
    // Folder entries are stored with no data, and every file is deflated, even a one-byte one.
    for (const auto& e : entries) {
        if (e.name.endsWith('/')) {
            QCOMPARE(e.method, ZIP_CM_STORE);
            QCOMPARE(e.size, quint64(0));
        } else {
            QCOMPARE(e.method, ZIP_CM_DEFLATE);
        }
    }
    QCOMPARE(zip_member(archive, "project.json"), QByteArray("{\n    \"name\": \"Demo\"\n}"));

    // The UTF-8 flag is set: a strict reader takes the stored name as UTF-8.
    int err = 0;
    zip_t* za = zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY, &err);
    QVERIFY(za);
    // Entry 4 is images/ünï.png in the order above. ZIP_FL_ENC_STRICT makes libzip decode the name
    // by its UTF-8 flag alone, so the comparison holds only when that flag was written.
    QCOMPARE(QString::fromUtf8(zip_get_name(za, 4, ZIP_FL_ENC_STRICT)), QString::fromUtf8("images/ünï.png"));
    zip_discard(za);
}

// A separate reader, the unzip tool, must list and test the archive without warnings. The test
// fails when unzip is not found.
void TestProjectBundle::pack_lists_cleanly_with_unzip() {
    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    QVERIFY2(!unzip.isEmpty(), "unzip is needed (scripts/install-deps installs it)");
    const QString dir = fresh_dir();
    const QString ws = dir + "/P_workspace";
    write_file(ws + "/images/a.png", QByteArray(10000, 'x'));
    write_file(ws + "/resources/r/v.bin", "video");
    const QString archive = dir + "/P.vqor";
    pb::pack_workspace_to_zip(ws, ordered_json{{"name", "P"}}, archive);

    for (const QStringList& args : {QStringList{"-l", archive}, QStringList{"-tq", archive}}) {
        QProcess p;
        p.start(unzip, args);
        QVERIFY(p.waitForFinished(30000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, qPrintable(out));
        // A passing quiet test prints No errors detected, which itself contains the word errors,
        // so that line is accepted explicitly.
        QVERIFY2(!out.contains("warning", Qt::CaseInsensitive) && !out.contains("error", Qt::CaseInsensitive) ||
                     out.contains("No errors detected"),
                 qPrintable(out));
        if (args[0] == "-l") {
            for (const char* n : {"project.json", "images/", "images/a.png", "resources/", "resources/r/v.bin", "fonts/"})
                QVERIFY2(out.contains(QLatin1String(n)), n);
            // The six entries are project.json, images/, images/a.png, resources/,
            // resources/r/v.bin and fonts/. The r subfolder gets no folder entry of its own.
            QVERIFY(out.contains("6 files"));
        }
    }
}

void TestProjectBundle::round_trip_data() {
    QTest::addColumn<bool>("from_model");
    QTest::newRow("model") << true;
    QTest::newRow("dictionary") << false;
}

// The page background lies in the workspace and is written with backslashes, while the button
// image lies outside it. The stream URL merely contains a bucket name. The row decides whether the
// model or its dictionary is packed.
void TestProjectBundle::round_trip() {
    QFETCH(bool, from_model);
    const QString dir = fresh_dir();
    const QString ws = dir + "/Demo_workspace";
    write_file(dir + "/pics/images/logo.png", "LOGO");
    write_file(ws + "/resources/bg.png", "BG");
    QDir().mkpath(ws + "/images");

    Project project(QStringLiteral("Demo"));
    auto page = std::make_shared<Page>(QStringLiteral("index"));
    page->background_image = QString(ws + "/resources/bg.png").replace('/', '\\');
    page->add_element(image_button(dir + "/pics/images/logo.png"));
    auto stream = std::make_shared<BaseElement>(QStringLiteral("stream"), QStringLiteral("Stream"));
    stream->set_style("stream-url", QStringLiteral("rtsp://cam/resources/live"), QStringLiteral("0"));
    page->add_element(stream);
    project.pages.push_back(page);
    project.resources << QStringLiteral("bg.png");
    const std::string before = project.to_json_text();

    const QString archive = dir + "/Demo.vqor";
    if (from_model)
        pb::pack_workspace_to_zip(ws, project, archive);
    else
        pb::pack_workspace_to_zip(ws, project.to_dict(), archive);
    QCOMPARE(project.to_json_text(), before);  // the model is left as it was
    // The outside image has been copied into the workspace's images folder.
    QCOMPARE(read_file(ws + "/images/logo.png"), QByteArray("LOGO"));

    const ordered_json packed = ordered_json::parse(zip_member(archive, "project.json").toStdString());
    const auto& el0 = packed["pages"][0]["elements"][0]["states"]["0"];
    // Inside the archive, the copied image and the backslashed background are recorded relative to
    // the workspace, and the URL is left alone.
    QCOMPARE(QString::fromStdString(el0["image"].get<std::string>()), QStringLiteral("images/logo.png"));
    QCOMPARE(QString::fromStdString(packed["pages"][0]["background_image"].get<std::string>()),
             QStringLiteral("resources/bg.png"));
    QCOMPARE(QString::fromStdString(packed["pages"][0]["elements"][1]["states"]["0"]["stream-url"].get<std::string>()),
             QStringLiteral("rtsp://cam/resources/live"));

    // Opened elsewhere: a workspace beside the archive, paths absolute in it.
    const QString other = fresh_dir();
    // Copying under another name checks that the workspace follows the opened archive's own name,
    // not the name it was packed under.
    QVERIFY(QFile::copy(archive, other + "/Copy.vqor"));
    const auto opened = pl::open_project_bundle(other + "/Copy.vqor");
    const QString ows = other + "/Copy_workspace";
    QCOMPARE(opened.workspace, ows);
    QCOMPARE(opened.json_path, ows + "/project.json");
    QCOMPARE(style_of(*opened.project, 0, "image"), ows + "/images/logo.png");
    QCOMPARE(style_of(*opened.project, 1, "stream-url"), QStringLiteral("rtsp://cam/resources/live"));
    QCOMPARE(opened.project->pages.at(0)->background_image, ows + "/resources/bg.png");
    // Only the archive's files appear, yet the empty fonts folder entry still creates the folder.
    QCOMPARE(files_below(ows), (QStringList{"images/logo.png", "project.json", "resources/bg.png"}));
    QVERIFY(QFileInfo(ows + "/fonts").isDir());
    QCOMPARE(read_file(ows + "/images/logo.png"), QByteArray("LOGO"));
}

// Two different outside files both named logo.png, a Windows icon path that does not exist and a
// missing font cover name clashes and misses. The model and its dictionary must give
// byte-identical project.json, with non-ASCII text written as backslash-u escapes.
void TestProjectBundle::model_and_dictionary_pack_alike() {
    const QString dir = fresh_dir();
    const QString ws = dir + "/W_workspace";
    write_file(dir + "/a/images/logo.png", "one");
    write_file(dir + "/b/images/logo.png", "two");
    Project project(QStringLiteral("Привет"));
    auto page = std::make_shared<Page>(QStringLiteral("index"));
    page->add_element(image_button(dir + "/a/images/logo.png", QStringLiteral("C:\\x\\images\\icon.png")));
    page->add_element(image_button(dir + "/b/images/logo.png"));
    project.pages.push_back(page);
    project.fonts << QStringLiteral("fonts/none.ttf");
    QDir().mkpath(ws);
    pb::pack_workspace_to_zip(ws, project, dir + "/m.vqor");
    pb::pack_workspace_to_zip(ws, project.to_dict(), dir + "/d.vqor");
    const QByteArray m = zip_member(dir + "/m.vqor", "project.json");
    QVERIFY(!m.isEmpty());
    QCOMPARE(m, zip_member(dir + "/d.vqor", "project.json"));
    QVERIFY(m.contains("\\u041f"));  // escaped as project.json is
}

// A second open of the same archive overwrites workspace files with the archive's versions but
// leaves files the user added.
void TestProjectBundle::reopen_overwrites_and_keeps_added_files() {
    const QString dir = fresh_dir();
    const QString archive = dir + "/Demo.VQOR";
    make_zip(archive, {{"project.json", project_json_min().toUtf8()}, {"images/", ""}, {"images/a.png", "new"}});
    const QString ws = dir + "/Demo_workspace";
    pl::open_project_bundle(archive);
    write_file(ws + "/images/a.png", "edited");
    write_file(ws + "/images/added.png", "added");
    const auto opened = pl::open_project_bundle(archive);
    QCOMPARE(opened.project->name, QStringLiteral("Demo"));
    QCOMPARE(read_file(ws + "/images/a.png"), QByteArray("new"));
    QCOMPARE(read_file(ws + "/images/added.png"), QByteArray("added"));
}

// A legacy pnxproj opens in place: its folder is the workspace, the file itself is the JSON path,
// and relative paths become absolute in that folder.
void TestProjectBundle::legacy_pnxproj() {
    const QString dir = fresh_dir();
    write_file(dir + "/images/a.png", "A");
    write_file(dir + "/Plan.pnxproj", R"({"name": "Plan", "pages": [{"name": "p", "background_image": "images/a.png"}]})");
    const auto opened = pl::open_project_bundle(dir + "/Plan.pnxproj");
    QCOMPARE(opened.workspace, dir);
    QCOMPARE(opened.json_path, dir + "/Plan.pnxproj");
    QCOMPARE(opened.project->pages.at(0)->background_image, dir + "/images/a.png");

    // The write-back of the user's only copy: its folder is synced once the new file is in it.
    pl::OpenedProject back = pl::open_project_bundle(dir + "/Plan.pnxproj");
    // The observer notes each folder sync and whether the project file already holds the written
    // form. That form is recognised by the four-space indent the one-line original lacks.
    // Returning 0 lets each step go ahead.
    QStringList synced;
    pb::fs::set_durable_observer([&](pb::fs::DurableStep step, const QByteArray& path) {
        if (step == pb::fs::DurableStep::SyncFolder)
            synced << QFile::decodeName(path) + (read_file(dir + "/Plan.pnxproj").contains("\n    ") ? " after" : " before");
        return 0;
    });
    pl::write_back(back);
    // Resetting the observer keeps it from firing in later tests.
    pb::fs::set_durable_observer({});
    // There must be exactly one sync, of the project's folder, taken after the new file is in
    // place.
    QCOMPARE(synced, QStringList{dir + " after"});

    try {
        pl::open_project_bundle(dir + "/Gone.pnxproj");
        QFAIL("no error");
    } catch (const std::runtime_error& e) {
        // A missing legacy file fails with a message naming its path, with no archive prefix.
        QCOMPARE(QString::fromUtf8(e.what()), "Project file not found: " + dir + "/Gone.pnxproj");
    }
}

// message is checked in one of three ways. Empty checks only the Cannot open prefix followed by
// some reader text. A message ending in a colon and a blank must be followed by the workspace's
// project.json path. Any other message must follow the prefix naming the archive.
void TestProjectBundle::refused_before_workspace_is_touched_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");  // after the archive's name; empty: the archive reader's own text
    QTest::newRow("not a zip") << "text" << "";
    QTest::newRow("empty file") << "empty" << "";
    QTest::newRow("no project.json") << "nojson" << "Project file not found: ";
    QTest::newRow("project.json folder only") << "jsondir" << "Project file not found: ";
    QTest::newRow("link entry") << "link" << "The archive holds a link, which is not allowed: images/a.png";
    QTest::newRow("too large") << "bomb" << "The archive unpacks to more than 64 KiB, which is not allowed";
    QTest::newRow("too many entries") << "many" << "The archive has too many entries (12; at most 10 are allowed)";
    QTest::newRow("encrypted entry") << "encrypted"
                                     << "The archive holds an encrypted entry, which cannot be opened: images/a.png";
    QTest::newRow("unknown method") << "method"
                                    << "The archive holds an entry packed in a way that cannot be read: images/a.png";
    // Thousands of folder levels: no file system takes the path, and it must not
    // exhaust the stack either.
    QTest::newRow("name too long") << "deep"
                                   << "The archive holds an entry whose name is too long: " + QString("a/").repeated(40) +
                                          "...";
}

void TestProjectBundle::refused_before_workspace_is_touched() {
    QFETCH(QString, kind);
    QFETCH(QString, message);
    const QString dir = fresh_dir();
    const QString archive = dir + "/Bad.vqor";
    const QByteArray json = project_json_min().toUtf8();
    if (kind == "text") write_file(archive, "this is not an archive");
    if (kind == "empty") write_file(archive, "");
    if (kind == "nojson") make_zip(archive, {{"images/a.png", "A"}});
    if (kind == "jsondir") make_zip(archive, {{"project.json/", ""}, {"images/a.png", "A"}});
    if (kind == "link") make_zip(archive, {{"project.json", json}, {"images/a.png", "/etc/passwd", S_IFLNK | 0777}});
    // 1 MiB of zeros is far over the 64 KiB limit set below, and the message says the archive
    // unpacks to more than that.
    if (kind == "bomb") make_zip(archive, {{"project.json", json}, {"images/zeros.png", QByteArray(1 << 20, '\0')}});
    // The name nests 30000 folder levels. The message shows only the first 40 levels and an
    // ellipsis.
    if (kind == "deep") make_zip(archive, {{"project.json", json}, {QByteArray("a/").repeated(30000) + "x.png", "x"}});
    if (kind == "many") {
        std::vector<RawEntry> entries{{"project.json", json}};
        // project.json plus eleven images make 12 entries against a limit of 10, the count the
        // message reports.
        for (int i = 0; i < 11; ++i) entries.push_back({"images/" + QByteArray::number(i) + ".png", "x"});
        make_zip(archive, entries);
    }
    if (kind == "encrypted" || kind == "method") {
        make_zip(archive, {{"project.json", json}, {"images/a.png", "A"}});
        QByteArray bytes = read_file(archive);
        // The encrypted row sets bit 0 of the general-purpose flags, at offset 6 in the local
        // header and 8 in the central one. The method row writes 97 into the two-byte method
        // field, at offsets 8 and 10. Each patch must hit both headers.
        if (kind == "encrypted") QCOMPARE(patch_entry(bytes, "images/a.png", 6, 8, 1, 1), 2);  // flag bit 0
        else QCOMPARE(patch_entry(bytes, "images/a.png", 8, 10, 97, 2), 2);                    // method 97
        write_file(archive, bytes);
    }
    pl::ExtractLimits limits;
    // Limits are lowered only for the rows that test them, so the other rows run with the
    // defaults.
    if (kind == "bomb") limits.max_total_size = 64 * 1024;
    if (kind == "many") limits.max_entries = 10;

    try {
        pl::open_project_bundle(archive, limits);
        QFAIL("opened");
    } catch (const std::runtime_error& e) {
        const QString what = QString::fromUtf8(e.what());
        const QString named = "Cannot open \"" + archive + "\": ";
        if (message.isEmpty())
            QVERIFY2(what.startsWith(named) && what.size() > named.size(), qPrintable(what));
        else if (message.endsWith(": "))
            QCOMPARE(what, message + dir + "/Bad_workspace/project.json");
        else
            QCOMPARE(what, named + message);
    }
    // Every refusal must come before anything is written, so no workspace folder exists
    // afterwards.
    QVERIFY(!QFileInfo::exists(dir + "/Bad_workspace"));
}

// Each entry name reduces to a bare asset folder name once drive letters and .. parts are dropped.
void TestProjectBundle::stray_file_at_asset_folder_is_skipped_data() {
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<QString>("folder");
    QTest::newRow("images") << QByteArray("images") << "images";
    QTest::newRow("fonts after a drive") << QByteArray("C:\\fonts") << "fonts";
    QTest::newRow("resources after dot-dot") << QByteArray("../resources") << "resources";
}

void TestProjectBundle::stray_file_at_asset_folder_is_skipped() {
    // A file named like an asset folder: the project opens and can be saved again.
    QFETCH(QByteArray, entry);
    QFETCH(QString, folder);
    const QString dir = fresh_dir();
    const QString archive = dir + "/S.vqor";
    // The stray entry comes before images/a.png, so skipping it must still let images be created
    // as a folder for the next entry.
    make_zip(archive, {{"project.json", project_json_min().toUtf8()}, {entry, "stray"}, {"images/a.png", "A"}});
    const auto opened = pl::open_project_bundle(archive);
    QVERIFY(!QFileInfo(opened.workspace + "/" + folder).isFile());
    QCOMPARE(read_file(opened.workspace + "/images/a.png"), QByteArray("A"));
    // Packing back into the same archive must still work from the opened workspace.
    pb::pack_workspace_to_zip(opened.workspace, *opened.project, archive);
    QCOMPARE(zip_member(archive, "images/a.png"), QByteArray("A"));
}

// Each name that climbs out or starts at a root must land inside the workspace under its cleaned
// path. So images/../../../evil3.txt lands at images/evil3.txt and /tmp/evil2.txt at
// tmp/evil2.txt.
void TestProjectBundle::hostile_entry_names_stay_inside() {
    const QString dir = fresh_dir();
    const QString inner = dir + "/inner";
    const QString archive = inner + "/H.vqor";
    QDir().mkpath(inner);
    make_zip(archive, {{"project.json", project_json_min().toUtf8()},
                       {"../../evil1.txt", "1"},
                       {"/tmp/evil2.txt", "2"},
                       {"images/../../../evil3.txt", "3"},
                       {"C:\\evil4.txt", "4"},
                       {"..\\..\\evil5.txt", "5"}});
    pl::open_project_bundle(archive);
    QCOMPARE(files_below(dir),
             (QStringList{"inner/H.vqor", "inner/H_workspace/evil1.txt", "inner/H_workspace/evil4.txt",
                          "inner/H_workspace/evil5.txt", "inner/H_workspace/images/evil3.txt",
                          "inner/H_workspace/project.json", "inner/H_workspace/tmp/evil2.txt"}));
    // A /tmp/evil2.txt may exist from elsewhere, so the check only asks that this open did not
    // write it.
    QVERIFY(!QFileInfo::exists("/tmp/evil2.txt") || read_file("/tmp/evil2.txt") != "2");
}

void TestProjectBundle::lying_entry_size_is_refused() {
    // An entry whose recorded size is smaller than what its data inflates to.
    const QString dir = fresh_dir();
    const QString archive = dir + "/L.vqor";
    make_zip(archive, {{"project.json", project_json_min().toUtf8()}, {"images/big.png", QByteArray(200000, 'z')}});
    QByteArray bytes = read_file(archive);
    // Offsets 22 and 24 hold the uncompressed size in the local and central headers. Recording
    // 1000 for 200000 bytes makes the inflated data overrun the record.
    QCOMPARE(patch_entry(bytes, "images/big.png", 22, 24, 1000, 4), 2);  // uncompressed size
    write_file(archive, bytes);
    try {
        pl::open_project_bundle(archive);
        QFAIL("opened");
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 "Cannot open \"" + archive + "\": The archive is damaged: images/big.png is larger than recorded");
    }
    QVERIFY(!QFileInfo::exists(dir + "/L_workspace"));  // made by the failed open, so gone with it
}

void TestProjectBundle::invalid_json_is_placed_data() {
    QTest::addColumn<QString>("file");  // the file chosen
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("place");
    const QByteArray pretty = "{\n    \"name\": \"Demo\",\n    \"pages\": [,]\n}";
    QTest::newRow("legacy file") << "Plan.pnxproj" << pretty << "line 3, column 15";
    QTest::newRow("archive") << "Demo.vqor" << pretty << "line 3, column 15";
    // Made absolute while reading, the path before the fault must not move it.
    const QByteArray after_path = R"({"name": "Demo", "background": "images/a.png", "pages": [,]})";
    QTest::newRow("after a path on the line")
        << "Demo.vqor" << after_path << QStringLiteral("line 1, column %1").arg(after_path.indexOf(",]") + 1);
    const QString cyrillic = QString::fromUtf8(R"({"name": "Проект", "pages": [,]})");
    // Columns count characters, not UTF-8 bytes, so each Cyrillic letter counts once.
    QTest::newRow("columns count letters")
        << "Plan.pnxproj" << cyrillic.toUtf8() << QStringLiteral("line 1, column %1").arg(cyrillic.indexOf(",]") + 1);
    // Read page by page first; the fault is in its last page.
    const QByteArray big = R"({"name": "Demo", "pages": [{"id": "p1", "pad": ")" + QByteArray(9 << 20, 'x') +
                           "\"},\n{\"id\": }]}";
    QTest::newRow("big file") << "Plan.pnxproj" << big << "line 2, column 8";
}

// A file that is no JSON: the message names the file and where the fault is.
void TestProjectBundle::invalid_json_is_placed() {
    QFETCH(QString, file);
    QFETCH(QByteArray, json);
    QFETCH(QString, place);
    const QString dir = fresh_dir();
    const QString path = dir + "/" + file;
    const bool archive = pb::is_archive_path(path);
    if (archive) make_zip(path, {{"project.json", json}, {"images/a.png", "A"}});
    else write_file(path, json);
    QString what;
    try {
        pl::open_project_bundle(path);
    } catch (const std::runtime_error& e) {
        what = QString::fromUtf8(e.what());
    }
    // For an archive, project.json: follows the archive's name. The parser's own text must follow
    // the place.
    const QString expected = "Cannot open \"" + path + "\": " + (archive ? "project.json: " : "") +
                             "The text is not valid JSON at " + place + ": ";
    QVERIFY2(what.startsWith(expected) && what.size() > expected.size(), qPrintable(what.left(300)));
    // A failed archive open removes the workspace it made.
    if (archive) QVERIFY(!QFileInfo::exists(pb::workspace_dir_for_archive(path)));
}

// The JSON parses but the model refuses it. The failed open must remove the workspace it made and
// leave only the archive.
void TestProjectBundle::failed_open_removes_only_the_workspace_it_made() {
    const QString dir = fresh_dir();
    const QString archive = dir + "/W.vqor";
    const QString ws = dir + "/W_workspace";
    make_zip(archive, {{"project.json", R"({"pages": {}})"}, {"images/a.png", "A"}});  // JSON the model refuses
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, pl::open_project_bundle(archive));
    QCOMPARE(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"W.vqor"});

    // A folder that was there before stays, with what it held.
    write_file(ws + "/notes.txt", "mine");
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, pl::open_project_bundle(archive));
    QCOMPARE(read_file(ws + "/notes.txt"), QByteArray("mine"));

    // An open that succeeds says whether it made the folder; undoing it later
    // removes only a folder it made.
    make_zip(archive, {{"project.json", project_json_min().toUtf8()}});
    const auto kept = pl::open_project_bundle(archive);
    // The workspace already existed, so made_workspace is false, and discard_opened leaves the
    // folder and the notes in it.
    QVERIFY(!kept.made_workspace);
    pl::discard_opened(kept);
    QCOMPARE(read_file(ws + "/notes.txt"), QByteArray("mine"));
    QVERIFY(QDir(ws).removeRecursively());
    const auto made = pl::open_project_bundle(archive);
    // After the folder is removed the open makes it again, and discarding that open removes it
    // whole.
    QVERIFY(made.made_workspace);
    QVERIFY(QFileInfo(ws + "/project.json").isFile());
    pl::discard_opened(made);
    QVERIFY(!QFileInfo::exists(ws));
}

// Three ways the archive write can fail: the process file-size limit is reached, the archive's
// folder is a plain file, or the archive path is a folder.
void TestProjectBundle::failed_pack_names_the_archive_data() {
    QTest::addColumn<QString>("failure");
    QTest::newRow("past the file-size limit") << "size";
    QTest::newRow("folder is a file") << "parent";
    QTest::newRow("archive is a folder") << "folder";
}

// The archive writer's own reasons ("Write error: ...", "Failure to create
// temporary file: ...") come with the archive's name.
void TestProjectBundle::failed_pack_names_the_archive() {
    QFETCH(QString, failure);
    const QString dir = fresh_dir();
    const QString ws = dir + "/F_workspace";
    QByteArray noise(64 * 1024, '\0');  // does not deflate below the limit
    // A fixed seed keeps the noise the same on every run.
    std::mt19937 rng(3);
    for (char& c : noise) c = char(rng());
    write_file(ws + "/images/a.png", noise);
    QString archive = dir + "/F.vqor";
    if (failure == "parent") {
        write_file(dir + "/plain", "a file");
        archive = dir + "/plain/F.vqor";
    }
    if (failure == "folder") QVERIFY(QDir().mkpath(archive));
    QString what;
    {
        // Files of this process may not grow past 4 KiB meanwhile; going past it is an error, not a signal.
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit was{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &was), 0);
        rlimit low = was;
        // Only the size row lowers the limit. The other rows set the limit it already had, so the
        // same steps run for every row.
        if (failure == "size") low.rlim_cur = 4096;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &low), 0);
        try {
            pb::pack_workspace_to_zip(ws, ordered_json{{"name", "F"}}, archive);
        } catch (const std::runtime_error& e) {
            what = QString::fromUtf8(e.what());
        }
        // The limit and the signal handler are restored before any check, so a failing check
        // cannot leave later tests under the 4 KiB limit.
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &was), 0);
        std::signal(SIGXFSZ, old_handler);
    }
    const QString named = "Cannot write \"" + archive + "\": ";
    QVERIFY2(what.startsWith(named) && what.size() > named.size(), qPrintable(what));
    // With SIGXFSZ ignored, the write fails with EFBIG, whose system text follows the writer's own
    // Write error prefix.
    if (failure == "size") QCOMPARE(what, named + "Write error: File too large");
    QVERIFY(!QFileInfo(archive).isFile());
    // No temporary file is left beside it.
    const QString folder = QFileInfo(archive).absolutePath();
    // In the parent row the archive's folder is a plain file, so there is nothing to list.
    if (QFileInfo(folder).isDir()) {
        QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        left.removeAll("F_workspace");
        left.removeAll("F.vqor");  // the folder in the way
        QCOMPARE(left, QStringList{});
    }
}

// A big project.json is read while it is unpacked: the workspace gets the
// archive's bytes, the model is what a read of the file gives, and a damaged
// entry is refused with its own message, leaving no project.json behind.
void TestProjectBundle::big_project_json_is_read_as_unpacked_data() {
    QTest::addColumn<quint32>("recorded_size");  // 0: the true size
    QTest::newRow("whole") << quint32(0);
    // Patching the recorded size below the true one makes the entry damaged. The two rows pick a
    // record large or small enough to send the reader down the page path or the whole-text path.
    QTest::newRow("larger than recorded, read by pages") << quint32(9000000);
    QTest::newRow("larger than recorded, read whole") << quint32(1000);
}

void TestProjectBundle::big_project_json_is_read_as_unpacked() {
    QFETCH(quint32, recorded_size);
    // The text is built once and shared by all rows. read_by_page confirms it is big enough to be
    // read page by page.
    static const std::string text = generated_project::make_project(12)->to_json_text();
    QVERIFY(Project::read_by_page(text.size()));
    const QString dir = fresh_dir();
    const QString archive = dir + "/B.vqor";
    make_zip(archive, {{"project.json", QByteArray::fromStdString(text)}, {"images/a.png", "png"}});
    const QString ws = dir + "/B_workspace";
    if (recorded_size) {
        QByteArray bytes = read_file(archive);
        QCOMPARE(patch_entry(bytes, "project.json", 22, 24, recorded_size, 4), 2);
        write_file(archive, bytes);
        // Also when the open only reads it, leaving the file to the write-back.
        for (const bool unpack : {true, false}) {
            try {
                pl::open_project_bundle(archive, {}, unpack);
                QFAIL("opened");
            } catch (const std::runtime_error& e) {
                QCOMPARE(QString::fromUtf8(e.what()),
                         "Cannot open \"" + archive + "\": The archive is damaged: project.json is larger than recorded");
            }
            QVERIFY(!QFileInfo::exists(ws + "/project.json"));
        }
        return;
    }
    const pl::OpenedProject opened = pl::open_project_bundle(archive);
    QCOMPARE(read_file(ws + "/project.json"), QByteArray::fromStdString(text));
    QCOMPARE(read_file(ws + "/images/a.png"), QByteArray("png"));
    // The expected model is what a read of the whole text gives after path normalization, so
    // reading while unpacking must match it exactly.
    const std::string expected =
        Project::from_json_text(pl::normalize_resource_paths_in_json_text(text, opened.workspace))->to_json_text();
    QCOMPARE(opened.project->to_json_text(), expected);
}

// An open that writes project.json back anyway only reads the archive's big
// one; should the open fail after that, the archive's text is put in place
// (a workspace the open made goes again), and once written back it stays.
void TestProjectBundle::big_project_json_can_be_left_to_the_write_back() {
    static const std::string text = generated_project::make_project(12)->to_json_text();
    const QString dir = fresh_dir();
    const QString archive = dir + "/W.vqor";
    make_zip(archive, {{"project.json", QByteArray::fromStdString(text)}, {"images/a.png", "png"}});
    const QString ws = dir + "/W_workspace";
    write_file(ws + "/project.json", "old");

    // With unpack false, the open reads project.json from the archive but leaves the workspace's
    // old file alone. The workspace already existed, so neither flag is set.
    pl::OpenedProject opened = pl::open_project_bundle(archive, {}, false);
    QVERIFY(!opened.json_in_place && !opened.made_workspace);
    QCOMPARE(read_file(ws + "/project.json"), QByteArray("old"));
    QCOMPARE(read_file(ws + "/images/a.png"), QByteArray("png"));
    // Discarding an open that did not write project.json puts the archive's text in place.
    pl::discard_opened(opened);
    QCOMPARE(read_file(ws + "/project.json"), QByteArray::fromStdString(text));

    opened = pl::open_project_bundle(archive, {}, false);
    // write_back writes the model's text and marks it in place, so a later discard keeps it rather
    // than restoring the archive's text.
    pl::write_back(opened);
    QVERIFY(opened.json_in_place);
    const QByteArray written = QByteArray::fromStdString(opened.project->to_json_text());
    QCOMPARE(read_file(ws + "/project.json"), written);
    pl::discard_opened(opened);
    QCOMPARE(read_file(ws + "/project.json"), written);
    // No extra files, such as temporaries, are left in the workspace.
    QCOMPARE(files_below(ws), (QStringList{"images/a.png", "project.json"}));

    QVERIFY(QDir(ws).removeRecursively());
    // With no workspace, the open makes one, and discarding removes it again.
    opened = pl::open_project_bundle(archive, {}, false);
    QVERIFY(opened.made_workspace);
    pl::discard_opened(opened);
    QVERIFY(!QFileInfo::exists(ws));
}

// The workspace's images folder is a link to an outside folder, and resources/victim.png is a link
// to an outside file. Unpacking must never write through either.
void TestProjectBundle::no_extraction_through_workspace_links() {
    const QString dir = fresh_dir();
    const QString outside = dir + "/outside";
    QDir().mkpath(outside);
    write_file(outside + "/victim.png", "precious");
    const QString ws = dir + "/S_workspace";
    QDir().mkpath(ws + "/resources");
    QVERIFY(QFile::link(outside, ws + "/images"));
    QVERIFY(QFile::link(outside + "/victim.png", ws + "/resources/victim.png"));
    const QString archive = dir + "/S.vqor";

    // A file link inside the workspace is replaced, not written through.
    make_zip(archive, {{"project.json", project_json_min().toUtf8()}, {"resources/victim.png", "replaced"}});
    pl::open_project_bundle(archive);
    QCOMPARE(read_file(outside + "/victim.png"), QByteArray("precious"));
    // The link itself is replaced by a regular file holding the archive's data.
    QVERIFY(!QFileInfo(ws + "/resources/victim.png").isSymLink());
    QCOMPARE(read_file(ws + "/resources/victim.png"), QByteArray("replaced"));

    // A folder link is refused.
    make_zip(archive, {{"project.json", project_json_min().toUtf8()}, {"images/victim.png", "evil"}});
    // An entry below a linked folder is refused outright, and the outside folder gets no new file.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, pl::open_project_bundle(archive));
    QCOMPARE(read_file(outside + "/victim.png"), QByteArray("precious"));
    QCOMPARE(files_below(outside), QStringList{"victim.png"});
}

// An empty path and a missing folder both fail with the same message, and no archive is made.
void TestProjectBundle::pack_without_workspace_fails() {
    const QString dir = fresh_dir();
    for (const QString& ws : {QString(), dir + "/missing"}) {
        try {
            pb::pack_workspace_to_zip(ws, ordered_json::object(), dir + "/x.vqor");
            QFAIL("packed");
        } catch (const std::runtime_error& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("No project workspace directory"));
        }
    }
    QVERIFY(!QFileInfo::exists(dir + "/x.vqor"));
}

void TestProjectBundle::failed_pack_keeps_old_archive() {
    // Binds the packed archive's folder, workspace, path and original bytes.
    const auto [dir, ws, archive, old] = packed_once("F");

    // A file whose reading fails half-way through the write.
    QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), ws + "/images/broken.png"));
    // The failing entry aborts the save. The old archive keeps its bytes, and no temporary file is
    // left beside it.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, pb::pack_workspace_to_zip(ws, ordered_json{{"name", "F2"}}, archive));
    QCOMPARE(read_file(archive), old);
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"F.vqor"});

    // A dictionary that cannot be written fails before the archive is touched.
    QFile::remove(ws + "/images/broken.png");
    // The test expects a NaN value to make the project text unwritable, with the failure coming
    // before the archive is touched.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             pb::pack_workspace_to_zip(ws, ordered_json{{"x", std::nan("")}}, archive));
    QCOMPARE(read_file(archive), old);
}

void TestProjectBundle::archive_permissions() {
    // The replacing write must not leave the temporary file's owner-only mode,
    // nor drop what the user set on the old archive.
    const QString dir = fresh_dir();
    const QString ws = dir + "/M_workspace";
    QDir().mkpath(ws);
    const QString archive = dir + "/M.vqor";
    // With umask 022, the first archive must get 0644, the mode an ordinary new file gets.
    const mode_t mask = ::umask(022);
    pb::pack_workspace_to_zip(ws, ordered_json{{"name", "M"}}, archive);
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(archive).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0644));
    // A mode the user set on the old archive, here 0640, must survive the next replacement.
    QCOMPARE(::chmod(QFile::encodeName(archive).constData(), 0640), 0);
    pb::pack_workspace_to_zip(ws, ordered_json{{"name", "M2"}}, archive);
    QCOMPARE(::stat(QFile::encodeName(archive).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0640));

    // A link at the archive's path is replaced by the archive, not written
    // through; the archive keeps the bits of the file it named.
    const QString elsewhere = dir + "/elsewhere.vqor";
    write_file(elsewhere, "the link's target");
    QCOMPARE(::chmod(QFile::encodeName(elsewhere).constData(), 0600), 0);
    QVERIFY(QFile::remove(archive));
    // The archive path is now a link to a file with mode 0600.
    QVERIFY(QFile::link(elsewhere, archive));
    // This is the last pack. The umask is restored right after it, before its checks run.
    pb::pack_workspace_to_zip(ws, ordered_json{{"name", "M3"}}, archive);
    ::umask(mask);
    QVERIFY(!QFileInfo(archive).isSymLink());
    QCOMPARE(zip_member(archive, "project.json"), QByteArray("{\n    \"name\": \"M3\"\n}"));
    QCOMPARE(read_file(elsewhere), QByteArray("the link's target"));
    QCOMPARE(::lstat(QFile::encodeName(archive).constData(), &st), 0);
    // lstat looks at the archive path itself, which must now be a regular file with the link
    // target's mode, 0600.
    QCOMPARE(st.st_mode & 0777, mode_t(0600));
}

// The source is made read-only (0444) and given a fixed modification time.
void TestProjectBundle::read_only_source_gives_writable_copy() {
    const QString dir = fresh_dir();
    const QString src = dir + "/cd/images/logo.png";
    write_file(src, "LOGO");
    QVERIFY(QFile::setPermissions(src, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    const QDateTime mtime = QDateTime::fromSecsSinceEpoch(1600000000);
    {
        QFile f(src);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.setFileTime(mtime, QFileDevice::FileModificationTime));
    }
    const QString ws = dir + "/R_workspace";
    QDir().mkpath(ws);
    ordered_json data{{"pages", {{{"background_image", src.toStdString()}}}}};
    pb::pack_workspace_to_zip(ws, data, dir + "/R.vqor");
    const QString copy = ws + "/images/logo.png";
    const QFileInfo fi(copy);
    // The workspace copy must get owner write, keep read for others and keep the source's
    // modification time.
    QVERIFY(fi.permissions() & QFileDevice::WriteOwner);
    QVERIFY(fi.permissions() & QFileDevice::ReadOther);
    QCOMPARE(fi.lastModified().toSecsSinceEpoch(), mtime.toSecsSinceEpoch());
    // The next save copies over it again.
    pb::pack_workspace_to_zip(ws, data, dir + "/R.vqor");
    QCOMPARE(read_file(copy), QByteArray("LOGO"));
}

// The workspace file is named three other ways: through a link to the workspace, through an
// images/.. detour and with backslashes. Each must be seen as the workspace's own file, so its
// contents stay and are packed as they are.
void TestProjectBundle::same_file_under_another_spelling_is_kept() {
    const QString dir = fresh_dir();
    const QString ws = dir + "/A_workspace";
    write_file(ws + "/images/a.png", "KEEP");
    QVERIFY(QFile::link(ws, dir + "/alias"));
    const QStringList spellings{dir + "/alias/images/a.png", ws + "/images/../images/a.png",
                                QString(ws + "/images/a.png").replace('/', '\\')};
    for (const QString& path : spellings) {
        ordered_json data{{"pages", {{{"background_image", path.toStdString()}}}}};
        pb::pack_workspace_to_zip(ws, data, dir + "/A.vqor");
        QCOMPARE(read_file(ws + "/images/a.png"), QByteArray("KEEP"));
        QCOMPARE(zip_member(dir + "/A.vqor", "images/a.png"), QByteArray("KEEP"));
    }
}

// Outside files clash by name. b differs from a and gets logo_1.png, while c matches a's contents
// and shares logo.png, so no logo_2.png appears.
void TestProjectBundle::clashing_names_get_free_names() {
    const QString dir = fresh_dir();
    const QString ws = dir + "/C_workspace";
    write_file(dir + "/a/images/logo.png", "AAA");
    write_file(dir + "/b/images/logo.png", "BBB");
    write_file(dir + "/c/images/logo.png", "AAA");  // same contents as a: shares its copy
    write_file(ws + "/images/icon.png", "WORKSPACE");
    write_file(dir + "/d/images/icon.png", "OTHER");
    const std::string a = (dir + "/a/images/logo.png").toStdString();
    const std::string b = (dir + "/b/images/logo.png").toStdString();
    const std::string c = (dir + "/c/images/logo.png").toStdString();
    const std::string d = (dir + "/d/images/icon.png").toStdString();
    // The outside icon comes first but the workspace's own file keeps its name.
    ordered_json data{{"name", "C"},
                      {"pages",
                       {{{"background_image", d},
                         {"elements", {{{"image", a}}, {{"image", b}}, {{"image", c}}, {{"again", b}},
                                       {{"icon", (ws + "/images/icon.png").toStdString()}}}}}}}};
    const ordered_json original = data;
    pb::pack_workspace_to_zip(ws, data, dir + "/C.vqor");
    // The data passed in is left unchanged; the rewritten paths exist only in the packed
    // project.json.
    QCOMPARE(data, original);

    QCOMPARE(read_file(ws + "/images/logo.png"), QByteArray("AAA"));
    QCOMPARE(read_file(ws + "/images/logo_1.png"), QByteArray("BBB"));
    QVERIFY(!QFileInfo::exists(ws + "/images/logo_2.png"));
    QCOMPARE(read_file(ws + "/images/icon.png"), QByteArray("WORKSPACE"));
    QCOMPARE(read_file(ws + "/images/icon_1.png"), QByteArray("OTHER"));

    const ordered_json packed = ordered_json::parse(zip_member(dir + "/C.vqor", "project.json").toStdString());
    const auto& els = packed["pages"][0]["elements"];
    // The outside icon is met first, yet it gets icon_1.png, because the workspace's own icon.png
    // keeps its name.
    QCOMPARE(packed["pages"][0]["background_image"].get<std::string>(), std::string("images/icon_1.png"));
    QCOMPARE(els[0]["image"].get<std::string>(), std::string("images/logo.png"));
    QCOMPARE(els[1]["image"].get<std::string>(), std::string("images/logo_1.png"));
    QCOMPARE(els[2]["image"].get<std::string>(), std::string("images/logo.png"));
    QCOMPARE(els[3]["again"].get<std::string>(), std::string("images/logo_1.png"));
    QCOMPARE(els[4]["icon"].get<std::string>(), std::string("images/icon.png"));

    // Saving again reuses the same names instead of piling up copies.
    pb::pack_workspace_to_zip(ws, data, dir + "/C.vqor");
    // Exactly these four files, and no numbered copies from the second save.
    QCOMPARE(files_below(ws + "/images"), (QStringList{"icon.png", "icon_1.png", "logo.png", "logo_1.png"}));
}

// Paths that climb with .. below a bucket, or hide a NUL before a bucket, must not be copied. The
// workspace stays empty and the outside files stay where they are.
void TestProjectBundle::dotdot_subpath_is_not_copied() {
    const QString dir = fresh_dir();
    const QString ws = dir + "/D_workspace";
    QDir().mkpath(ws);
    write_file(dir + "/secret.txt", "S");
    write_file(dir + "/x/secret2.txt", "S2");
    // A NUL ends the name for the system: the file before it must not be taken.
    const std::string nul("\0", 1);
    ordered_json data{{"a", (dir + "/x/images/../../secret.txt").toStdString()},
                      {"b", "images/../../x/secret2.txt"},
                      {"c", (dir + "/secret.txt").toStdString() + nul + "/images/c.png"},
                      {"resources", {(dir + "/x/secret2.txt").toStdString() + nul + "/resources/r.txt"}}};
    pb::pack_workspace_to_zip(ws, data, dir + "/D.vqor");
    QCOMPARE(files_below(ws), QStringList{});
    QCOMPARE(files_below(dir), (QStringList{"D.vqor", "secret.txt", "x/secret2.txt"}));
}

QORSV_TEST_GUILESS_MAIN(TestProjectBundle)
#include "test_project_bundle.moc"

void TestProjectBundle::stale_temporaries_go_at_the_next_pack() {
    const QString dir = fresh_dir();
    const QString ws = dir + "/Big_workspace";
    QDir().mkpath(ws);
    const QString archive = dir + "/Big.vqor";
    // An hour in the past marks a file as old. The file written with the current time stands for a
    // save in progress and must stay.
    const QDateTime long_ago = QDateTime::currentDateTimeUtc().addSecs(-3600);
    // Each file holds its own name plus 1 KiB, so a kept file's contents show it was neither
    // replaced nor rewritten.
    auto make = [&](const QString& name, bool old) {
        const QString path = dir + "/" + name;
        write_file(path, name.toUtf8() + QByteArray(1024, 'z'));
        if (old) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(long_ago, QFileDevice::FileModificationTime));
        }
    };
    // Left by a killed editor: our own temporary and the archive library's beside it.
    make(".qorsv-00ff00ff00ff00ff.tmp", true);
    make(".qorsv-00ff00ff00ff00ff.tmp.skt61h", true);
    // The user's files, whatever they look like, and ours still being written.
    const QStringList kept{"Big.vqor.backup", "Big.vqor.2024v1", "Big.vqor.abcdef", "Big.vqor.ZZ9999",
                           "Big.vqor.skt61h", "Big.vqor.bak", "Other.vqor.skt61h", ".qorsv-00ff00ff00ff00ff.tmp.keep",
                           ".qorsv-00FF00FF00FF00FF.tmp", ".qorsv-00ff00ff00ff00f.tmp"};
    for (const QString& name : kept) make(name, true);
    make(".qorsv-0123456789abcdef.tmp.abc123", false);
    QVERIFY(QFile::link(dir + "/Big.vqor.bak", dir + "/.qorsv-1111111111111111.tmp"));  // links are never followed

    // Every save, not only the first.
    for (const char* name : {"Big", "Big2"}) pb::pack_workspace_to_zip(ws, ordered_json{{"name", name}}, archive);
    QStringList left = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    QStringList expected = kept + QStringList{"Big.vqor", ".qorsv-0123456789abcdef.tmp.abc123", ".qorsv-1111111111111111.tmp"};
    expected.sort();
    QCOMPARE(left, expected);
    for (const QString& name : kept) QCOMPARE(read_file(dir + "/" + name), name.toUtf8() + QByteArray(1024, 'z'));
}

// Through the write's steps as they are taken: the finished archive is on the
// disk before it replaces the old one, and its folder after.
void TestProjectBundle::archive_is_on_the_disk_before_it_replaces_the_old() {
    // Starts from an archive packed once, whose bytes are the old state.
    const auto [dir, ws, archive, old] = packed_once("D");

    struct Seen {
        pb::fs::DurableStep step;
        QString path;
        QByteArray archive;  // at the archive's path, as the step is taken
        QByteArray file;     // at the step's path
    };
    std::vector<Seen> seen;
    // At each step the observer records the step's path, the bytes at the archive's path and the
    // bytes at the step's own path. Returning 0 lets the step proceed.
    pb::fs::set_durable_observer([&](pb::fs::DurableStep step, const QByteArray& path) {
        const QString p = QFile::decodeName(path);
        seen.push_back({step, p, read_file(archive), QFileInfo(p).isFile() ? read_file(p) : QByteArray()});
        return 0;
    });
    pb::pack_workspace_to_zip(ws, ordered_json{{"name", "New"}}, archive);
    pb::fs::set_durable_observer({});
    const QByteArray now = read_file(archive);
    QVERIFY(now != old);
    QCOMPARE(zip_member(archive, "project.json"), QByteArray("{\n    \"name\": \"New\"\n}"));

    using Step = pb::fs::DurableStep;
    // There must be exactly three steps, in this order: flush the temporary file, rename it over
    // the archive, sync the folder.
    QCOMPARE(int(seen.size()), 3);
    QCOMPARE(int(seen[0].step), int(Step::FlushFile));
    QCOMPARE(int(seen[1].step), int(Step::Rename));
    QCOMPARE(int(seen[2].step), int(Step::SyncFolder));
    // Flushed whole under a name of our own beside the archive, while the old archive is still there.
    const QFileInfo temp(seen[0].path);
    QCOMPARE(temp.absolutePath(), dir);
    QVERIFY2(pb::fs::is_pending_file_name(temp.fileName()), qPrintable(temp.fileName()));
    // At the flush, the temporary already holds the finished archive while the old one is still
    // unchanged.
    QCOMPARE(seen[0].file, now);
    QCOMPARE(seen[0].archive, old);
    QCOMPARE(seen[1].path, seen[0].path);
    // The rename is reported before it happens, so the archive path still reads old at that step.
    QCOMPARE(seen[1].archive, old);
    // The folder, once the new archive is in it.
    QCOMPARE(seen[2].path, dir);
    QCOMPARE(seen[2].archive, now);
    // No temporary file stays in the folder.
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"D.vqor"});
}

// Each row injects an error at one step. Only the folder sync comes after the rename, so only then
// has the archive already been replaced.
void TestProjectBundle::failed_flush_keeps_the_old_archive_data() {
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("err");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("disk full at the flush") << int(pb::fs::DurableStep::FlushFile) << ENOSPC << false;
    QTest::newRow("device error at the flush") << int(pb::fs::DurableStep::FlushFile) << EIO << false;
    QTest::newRow("rename refused") << int(pb::fs::DurableStep::Rename) << EACCES << false;
    QTest::newRow("folder not synced") << int(pb::fs::DurableStep::SyncFolder) << EIO << true;
}

// A save whose archive did not reach the disk says so, naming the archive,
// and leaves the old archive as it was and no temporary file.
void TestProjectBundle::failed_flush_keeps_the_old_archive() {
    QFETCH(int, step);
    QFETCH(int, err);
    QFETCH(bool, replaced);
    const auto [dir, ws, archive, old] = packed_once("F");
    // The observer returns the row's error number at the chosen step and 0 at the others, and the
    // test expects the writer to treat that number as the step failing.
    pb::fs::set_durable_observer([&](pb::fs::DurableStep s, const QByteArray&) { return int(s) == step ? err : 0; });
    QString what;
    try {
        pb::pack_workspace_to_zip(ws, ordered_json{{"name", "New"}}, archive);
    } catch (const std::runtime_error& e) {
        what = QString::fromUtf8(e.what());
    }
    pb::fs::set_durable_observer({});
    // The message names the archive and carries the system's text for the injected error number.
    QCOMPARE(what, "Cannot write \"" + archive + "\": " + QString::fromLocal8Bit(std::strerror(err)));
    QCOMPARE(read_file(archive) == old, !replaced);
    // Whatever the step, no temporary file is left beside the archive.
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{"F.vqor"});
}
