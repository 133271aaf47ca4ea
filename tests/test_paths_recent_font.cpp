// Application root and resource paths, the recent-projects list and the
// design font size rules.
#include <QDir>
#include <QFile>
#include <QFont>
#include <QSettings>
#include <sys/stat.h>
#include <QTemporaryDir>

#include "tests/support/test_env.h"
#include "utils/design_font.h"
#include "utils/path_utils.h"
#include "utils/recent_projects.h"

class TestPathsRecentFont : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;

    // Writes a raw value under the recent-projects key and syncs at once. Tests use it to plant
    // stored forms that load_recent must clean when it reads them, such as a single string,
    // blanks, repeats or too many entries.
    static void store_recent(const QVariant& v) {
        QSettings s(QStringLiteral("QORV"), QStringLiteral("Plenorix"));
        s.setValue(QStringLiteral("recent_projects"), v);
        s.sync();
    }
    // Reads the stored value back without any cleaning, so a test can check exactly what
    // add_recent or save_recent wrote.
    static QVariant stored_recent() {
        QSettings s(QStringLiteral("QORV"), QStringLiteral("Plenorix"));
        return s.value(QStringLiteral("recent_projects"));
    }
    // Creates an empty file below the temp dir, with its folders, and returns its absolute path.
    // If the file cannot be created, qFatal stops the whole run, because every later check on that
    // path would be meaningless.
    QString touch(const QString& rel) {
        const QString p = _dir.filePath(rel);
        QDir().mkpath(QFileInfo(p).absolutePath());
        QFile f(p);
        if (!f.open(QIODevice::WriteOnly)) qFatal("cannot create %s", qPrintable(p));
        return QFileInfo(p).absoluteFilePath();
    }

private slots:
    // Every test that touches files needs the temp dir. An invalid one fails initTestCase, and Qt
    // then skips the remaining tests.
    void initTestCase() { QVERIFY(_dir.isValid()); }

    // Runs before each test function and each data row. It clears the recent list so every row
    // starts from an empty store and no row leaks entries into the next.
    void init() {
        QSettings s(QStringLiteral("QORV"), QStringLiteral("Plenorix"));
        s.remove(QStringLiteral("recent_projects"));
        s.sync();
    }

    // ---- application root

    void resolve_app_root_data() {
        QTest::addColumn<QStringList>("dirs");   // folders to create below the temp dir
        QTest::addColumn<QString>("exe");        // relative to the temp dir
        QTest::addColumn<QString>("src");        // relative source root ("" for none)
        QTest::addColumn<QString>("root");       // expected root, relative
        QTest::addColumn<bool>("installed");
        // Each row builds a small tree, names the executable and the source root, and gives the
        // root resolve_app_root must pick and whether that counts as installed. Here the
        // executable sits inside a source tree that has resources, so the tree is the root.
        QTest::newRow("dev build inside the tree")
            << QStringList{"a/src/resources", "a/src/build"} << "a/src/build/qors-v" << "a/src" << "a/src" << false;
        // An executable outside the tree, with a resources folder beside it, wins over the tree
        // even though the tree still has resources.
        QTest::newRow("installed beside the executable")
            << QStringList{"b/src/resources", "b/app/resources"} << "b/app/qors-v" << "b/src" << "b/app" << true;
        // The source root does not exist. The executable in usr/bin finds its data in the sibling
        // share/qors-v folder, and that folder becomes the root.
        QTest::newRow("installed in share")
            << QStringList{"c/usr/bin", "c/usr/share/qors-v/resources"} << "c/usr/bin/qors-v" << "c/gone" << "c/usr/share/qors-v" << true;
        // There is no data beside the executable and no share folder, so resolution falls back to
        // the existing source tree and stays a development build.
        QTest::newRow("outside the tree, no data: the tree")
            << QStringList{"d/src/resources", "d/elsewhere"} << "d/elsewhere/qors-v" << "d/src" << "d/src" << false;
        // The source root has no resources folder, so being inside it does not make a development
        // build. The resources beside the executable make the build installed there.
        QTest::newRow("tree without resources is not a dev build")
            << QStringList{"e/src/build", "e/src/build/resources"} << "e/src/build/qors-v" << "e/src" << "e/src/build" << true;
        // f/src2 begins with the text f/src but is not inside that folder, so containment must
        // compare whole path parts. The executable therefore counts as installed in f/src2.
        QTest::newRow("sibling folder with a common prefix")
            << QStringList{"f/src/resources", "f/src2/resources"} << "f/src2/qors-v" << "f/src" << "f/src2" << true;
    }
    void resolve_app_root() {
        QFETCH(QStringList, dirs);
        QFETCH(QString, exe);
        QFETCH(QString, src);
        QFETCH(QString, root);
        QFETCH(bool, installed);
        // Each row uses its own top folder (a to f), so rows never see each other's trees in the
        // shared temp dir.
        for (const QString& d : dirs) QVERIFY(QDir().mkpath(_dir.filePath(d)));
        // An empty src column is passed as a null QString instead of being joined to the temp dir
        // path.
        const auto info = path_utils::resolve_app_root(_dir.filePath(exe), src.isEmpty() ? QString() : _dir.filePath(src));
        // The expected root is compared in cleaned form, so the result must be cleaned as well.
        QCOMPARE(info.root, QDir::cleanPath(_dir.filePath(root)));
        QCOMPARE(info.installed, installed);
    }

    // Checks resolution for the running test binary itself. It must be a development build rooted
    // at the compiled-in source root, and resource paths must join that root so the strings
    // catalogue is found on disk.
    void this_build_is_a_development_build() {
        QVERIFY(!path_utils::is_installed_build());
        QCOMPARE(path_utils::get_app_root(), QDir::cleanPath(QStringLiteral(QORSV_SOURCE_ROOT)));
        const QString cat = path_utils::get_app_resource_path(QStringLiteral("resources/i18n/strings.json"));
        QCOMPARE(cat, path_utils::get_app_root() + QStringLiteral("/resources/i18n/strings.json"));
        QVERIFY(QFileInfo::exists(cat));
        // executable_path must name an existing regular file, not a folder or an empty path.
        QVERIFY(QFileInfo(path_utils::executable_path()).isFile());
    }

    // ---- recent projects

    void add_recent_accepts_project_files_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("taken");
        // Accepted suffixes are vqor, eqor and pnxproj, matched without regard to case. Other
        // suffixes, blank text and a suffix that belongs to a folder rather than to the file name
        // are refused.
        QTest::newRow("vqor") << "/p/a.vqor" << true;
        QTest::newRow("VQOR upper") << "/p/B.VQOR" << true;
        QTest::newRow("eqor") << "/p/c.eqor" << true;
        QTest::newRow("pnxproj") << "/p/d.PnxProj" << true;
        QTest::newRow("zip") << "/p/e.zip" << false;
        QTest::newRow("json") << "/p/project.json" << false;
        QTest::newRow("blank") << "   " << false;
        QTest::newRow("suffix only in folder") << "/p/x.vqor/readme" << false;
    }
    // Seeds one entry first. An accepted path must land in front of it, and a refused one must
    // leave the list exactly as it was; either way the returned list must equal what was stored.
    void add_recent_accepts_project_files() {
        QFETCH(QString, path);
        QFETCH(bool, taken);
        recent_projects::add_recent(QStringLiteral("/p/first.vqor"));
        const QStringList list = recent_projects::add_recent(path);
        if (taken) {
            // Accepted paths are stored trimmed, which is why the expected front entry is
            // path.trimmed().
            QCOMPARE(list, (QStringList{path.trimmed(), QStringLiteral("/p/first.vqor")}));
        } else {
            QCOMPARE(list, QStringList{QStringLiteral("/p/first.vqor")});
        }
        QCOMPARE(recent_projects::load_recent(), list);
    }

    // Ten adds fill the list. Each new path goes to the front, so the last one added, 10, comes
    // first.
    void add_recent_moves_and_caps() {
        for (int i = 1; i <= 10; ++i) recent_projects::add_recent(QStringLiteral("/p/%1.vqor").arg(i));
        QStringList list = recent_projects::load_recent();
        QCOMPARE(list.size(), 10);
        QCOMPARE(list.first(), QStringLiteral("/p/10.vqor"));
        // Already listed: to the front, no duplicate.
        list = recent_projects::add_recent(QStringLiteral("  /p/4.vqor "));
        QCOMPARE(list.size(), 10);
        QCOMPARE(list.first(), QStringLiteral("/p/4.vqor"));
        QCOMPARE(list.count(QStringLiteral("/p/4.vqor")), 1);
        // An eleventh distinct path drops the oldest.
        list = recent_projects::add_recent(QStringLiteral("/p/11.vqor"));
        QCOMPARE(list.size(), 10);
        QCOMPARE(list.first(), QStringLiteral("/p/11.vqor"));
        QVERIFY(!list.contains(QStringLiteral("/p/1.vqor")));
        // The list after re-adding 4 and then adding 11 reads 11, 4, 10, 9, 8, 7, 6, 5, 3, 2. With
        // 1 dropped, the oldest entry left is 2, now at the end.
        QCOMPARE(list.last(), QStringLiteral("/p/2.vqor"));

        // The list as stored already is not written again (a settings write waits
        // for the disk); a stored form that reads otherwise is.
        const QString file = QSettings(QStringLiteral("QORV"), QStringLiteral("Plenorix")).fileName();
        // Reads the inode of the settings file, with zero standing for a failed stat. The test
        // relies on a settings write replacing the file, which gives it a new inode, so an
        // unchanged number shows add_recent wrote nothing.
        const auto inode = [&] {
            struct stat st {};
            return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? st.st_ino : ino_t(0);
        };
        const ino_t before = inode();
        // The file must exist after the writes above, or the inode comparison below would prove
        // nothing.
        QVERIFY(before != 0);
        QCOMPARE(recent_projects::add_recent(QStringLiteral("/p/11.vqor")), list);
        QCOMPARE(inode(), before);
        // Plants a stored form holding a repeat. It reads back as the same one-entry list, yet it
        // must be rewritten because the stored value differs from that list.
        store_recent(QStringList{QStringLiteral("/p/11.vqor"), QStringLiteral("/p/11.vqor")});
        recent_projects::add_recent(QStringLiteral("/p/11.vqor"));
        QCOMPARE(stored_recent().toStringList(), QStringList{QStringLiteral("/p/11.vqor")});
    }

    // A relative path is resolved against the current folder at the time of the add and then
    // cleaned, so sub/../rel.vqor becomes rel.vqor in the temp dir.
    void relative_paths_are_made_absolute() {
        const QString cwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(_dir.path()));
        const QStringList list = recent_projects::add_recent(QStringLiteral("sub/../rel.vqor"));
        // The old current folder is restored before any check, so a failing comparison cannot
        // leave later tests running in the temp dir.
        QDir::setCurrent(cwd);
        QCOMPARE(list, QStringList{QFileInfo(_dir.filePath(QStringLiteral("rel.vqor"))).absoluteFilePath()});
    }

    void reading_cleans_the_stored_value_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("one text") << QVariant(QStringLiteral(" /p/a.vqor ")) << QStringList{"/p/a.vqor"};
        QTest::newRow("blank text") << QVariant(QStringLiteral("  ")) << QStringList{};
        // Blank entries are dropped, and repeats are found after cleaning, so /p/./b.vqor counts
        // as /p/b.vqor. The first spelling of each path keeps its place.
        QTest::newRow("blanks and repeats")
            << QVariant(QStringList{"/p/a.vqor", " ", "/p/b.vqor", "/p/a.vqor", "/p/./b.vqor"})
            << QStringList{"/p/a.vqor", "/p/b.vqor"};
#ifndef Q_OS_WIN
        // Off Windows, paths that differ only in letter case are different files, and both stay.
        QTest::newRow("case and slashes differ on linux")
            << QVariant(QStringList{"/p/A.vqor", "/p/a.vqor"}) << QStringList{"/p/A.vqor", "/p/a.vqor"};
#endif
    }
    void reading_cleans_the_stored_value() {
        QFETCH(QVariant, stored);
        QFETCH(QStringList, expected);
        store_recent(stored);
        QCOMPARE(recent_projects::load_recent(), expected);
    }

    // Twenty-five stored entries read as ten by default, or as many as the limit passed in. Saving
    // a longer list stores only its first ten.
    void reading_stops_at_the_maximum() {
        QStringList many;
        for (int i = 0; i < 25; ++i) many << QStringLiteral("/p/%1.vqor").arg(i);
        store_recent(many);
        QCOMPARE(recent_projects::load_recent().size(), 10);
        QCOMPARE(recent_projects::load_recent(20).size(), 20);
        recent_projects::save_recent(many);
        QCOMPARE(stored_recent().toStringList(), many.mid(0, 10));
    }

    // On Windows, the two spellings must normalize to the same text, so letter case and
    // backslashes are folded there. Elsewhere they must compare unequal.
    void windows_rule_for_same_file() {
#ifdef Q_OS_WIN
        QCOMPARE(recent_projects::normalized(QStringLiteral("C:\\P\\A.vqor")),
                 recent_projects::normalized(QStringLiteral("c:/p/a.vqor")));
#else
        QVERIFY(recent_projects::normalized(QStringLiteral("C:\\P\\A.vqor")) !=
                recent_projects::normalized(QStringLiteral("c:/p/a.vqor")));
#endif
    }

    // Three real files are added. Removing one by a blank-padded path still matches it, and the
    // rest comes back newest first: gone, then kept.
    void remove_recent_and_missing() {
        const QString kept = touch(QStringLiteral("kept.vqor"));
        const QString gone = touch(QStringLiteral("gone.vqor"));
        const QString other = touch(QStringLiteral("other.vqor"));
        recent_projects::add_recent(kept);
        recent_projects::add_recent(gone);
        recent_projects::add_recent(other);
        QCOMPARE(recent_projects::remove_recent(QStringLiteral(" ") + other), (QStringList{gone, kept}));
        // Once gone.vqor is deleted, remove_missing drops it and writes the shorter list back.
        QVERIFY(QFile::remove(gone));
        QCOMPARE(recent_projects::remove_missing(), QStringList{kept});
        QCOMPARE(stored_recent().toStringList(), QStringList{kept});
        // A folder named like a project is no file.
        QDir().mkpath(_dir.filePath(QStringLiteral("dir.vqor")));
        recent_projects::add_recent(_dir.filePath(QStringLiteral("dir.vqor")));
        // A folder whose name ends in a project suffix is dropped by remove_missing, since only
        // regular files count.
        QCOMPARE(recent_projects::remove_missing(), QStringList{kept});
    }

    // ---- design font

    void parse_design_font_size_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("expected");
        // Sizes may carry a px suffix in any case, with blanks around them. Halves round to even
        // (14.5 to 14, 15.5 to 16), results below 1 rise to 1, and exponent notation is read.
        QTest::newRow("14") << "14" << 14;
        QTest::newRow("14px") << "14px" << 14;
        QTest::newRow("20 PX padded") << "  20 PX  " << 20;
        QTest::newRow("half to even down") << "14.5" << 14;
        QTest::newRow("half to even up") << "15.5" << 16;
        QTest::newRow("small") << "0.4" << 1;
        QTest::newRow("negative") << "-3" << 1;
        QTest::newRow("exponent") << "1.6e1" << 16;
        // Underscores between digits are accepted, so 1_2 reads as 12. Text that is no finite
        // number, including inf, nan or px alone, gives the default 14.
        QTest::newRow("underscores") << "1_2" << 12;
        QTest::newRow("abc") << "abc" << 14;
        QTest::newRow("empty") << "" << 14;
        QTest::newRow("inf") << "inf" << 14;
        QTest::newRow("nan") << "nan" << 14;
        QTest::newRow("px only") << "px" << 14;
        // 1e300 is finite, so it is clamped to 10000 rather than treated as unreadable. The 10001
        // row shows the upper bound is 10000 itself.
        QTest::newRow("huge clamps") << "1e300" << 10000;
        QTest::newRow("just above bound") << "10001" << 10000;
    }
    void parse_design_font_size() {
        QFETCH(QString, value);
        QFETCH(int, expected);
        QCOMPARE(design_font::parse_design_font_size(value), expected);
    }

    void parse_design_font_size_values() {
        using json = nlohmann::ordered_json;
        // Without a value the default is used: 14, or the one passed in. JSON numbers are read
        // directly, with 12.5 rounding to even 12. Null and booleans are not sizes and give the
        // default.
        QCOMPARE(design_font::parse_design_font_size(std::nullopt), 14);
        QCOMPARE(design_font::parse_design_font_size(std::nullopt, 20), 20);
        QCOMPARE(design_font::parse_design_font_size(std::optional<json>(json(18))), 18);
        QCOMPARE(design_font::parse_design_font_size(std::optional<json>(json(12.5))), 12);
        QCOMPARE(design_font::parse_design_font_size(std::optional<json>(json(nullptr))), 14);  // "None"
        QCOMPARE(design_font::parse_design_font_size(std::optional<json>(json(true))), 14);     // "True"
        // A default below 1 is raised to 1 before it is returned for unreadable text.
        QCOMPARE(design_font::parse_design_font_size("abc", 0), 1);                              // default at least 1
    }

    void pixel_sizes_data() {
        QTest::addColumn<double>("design");
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("expected");
        // The design size is multiplied by the scale, rounded half to even and kept within 1 to
        // 10000. For example, 14 at 0.5 is 7, 5 at 0.5 is 2.5 which rounds to 2, and 14 at 1.5 is
        // 21.
        QTest::newRow("14 at 1") << 14.0 << 1.0 << 14;
        QTest::newRow("14 at 0.5") << 14.0 << 0.5 << 7;
        QTest::newRow("5 at 0.5 to even") << 5.0 << 0.5 << 2;
        QTest::newRow("1 at 0.25 at least 1") << 1.0 << 0.25 << 1;
        QTest::newRow("14 at 1.5") << 14.0 << 1.5 << 21;
        QTest::newRow("huge design") << 1e300 << 1.0 << 10000;
        // 1e300 times 1e300 overflows to infinity, yet it still clamps to 10000. A NaN design or a
        // negative scale falls to the lower bound, 1.
        QTest::newRow("overflowing product") << 1e300 << 1e300 << 10000;
        QTest::newRow("nan") << std::nan("") << 1.0 << 1;
        QTest::newRow("negative scale") << 14.0 << -1.0 << 1;
    }
    void pixel_sizes() {
        QFETCH(double, design);
        QFETCH(double, scale);
        QFETCH(int, expected);
        // The font starts with point size 30, so the test can see the layout size replace it. A Qt
        // font with a pixel size set reports point size -1.
        QFont f;
        f.setPointSize(30);
        design_font::set_layout_font_size(f, design, scale);
        QCOMPARE(f.pixelSize(), expected);
        QCOMPARE(f.pointSize(), -1);  // the pixel size rules, not points
        // The CSS form must carry the same integer as the font pixel size, followed by px.
        QCOMPARE(design_font::layout_font_css_size(design, scale), QString::number(expected) + QStringLiteral("px"));
    }

    // Without a scale argument, both functions scale by 1, so the design size passes through
    // unchanged.
    void default_scale_is_one() {
        QFont f;
        design_font::set_layout_font_size(f, 13);
        QCOMPARE(f.pixelSize(), 13);
        QCOMPARE(design_font::layout_font_css_size(14), QStringLiteral("14px"));
    }
};

QORSV_TEST_MAIN(TestPathsRecentFont)
#include "test_paths_recent_font.moc"
