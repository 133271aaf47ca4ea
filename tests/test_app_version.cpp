// Release version, build record and the version display.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <csignal>
#include <sys/types.h>

#include "tests/support/test_env.h"
#include "utils/app_version.h"
#include "utils/path_utils.h"

namespace {

// A stand-in "git" put first on PATH for the life of this object.
struct FakeGit {
    // Members initialize in declaration order, so the folder exists before program is built from
    // its path.
    QTemporaryDir dir;
    // Captured before the constructor body changes PATH, so the destructor puts back the value
    // seen on entry.
    QByteArray saved_path = qgetenv("PATH");
    QString program = dir.filePath(QStringLiteral("bin/git"));
    explicit FakeGit(const QByteArray& script) {
        QDir().mkpath(dir.filePath(QStringLiteral("bin")));
        QFile f(program);
        // Aborts the whole run unless every byte of the script was written.
        if (!f.open(QIODevice::WriteOnly) || f.write(script) != script.size()) qFatal("cannot write %s", qPrintable(program));
        f.close();
        // The owner execute bit lets the script run through its shebang line when it is started as
        // a program.
        QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Prepended with the POSIX ':' separator, so a lookup of "git" finds this script before
        // any real git on the inherited PATH.
        qputenv("PATH", QFile::encodeName(dir.filePath(QStringLiteral("bin"))) + ':' + saved_path);
    }
    // The destructor body runs before dir is destroyed, so PATH stops naming the folder before the
    // folder is removed.
    ~FakeGit() { qputenv("PATH", saved_path); }
};

}  // namespace

class TestAppVersion : public QObject {
    Q_OBJECT

    static void put(const QString& path, const QByteArray& data) {
        // Creates any missing parent folders, so callers may name files in folders that do not
        // exist yet.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        // Truncate keeps no tail from longer data written earlier to the same path.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("cannot write %s", qPrintable(path));
        f.write(data);
    }
    // Uses the UTC date in the yyyy-MM-dd form the displays use (for example "2026-01-02") for
    // rows whose expected date is the current day.
    static QString today() { return QDateTime::currentDateTimeUtc().date().toString(QStringLiteral("yyyy-MM-dd")); }

    // Each commit setting is passed with -c for this one command, so commits succeed without any
    // user-level git configuration; returns true only for a normal exit with code 0 within 30000
    // ms.
    static bool git(const QString& dir, const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(dir);
        p.start(QStringLiteral("git"),
                QStringList{"-c", "user.name=Test", "-c", "user.email=test@localhost", "-c", "commit.gpgsign=false"} + args);
        // waitForFinished is false on a timeout or a failed start, so those cases also count as
        // failure.
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

private slots:
    void release_version_data() {
        QTest::addColumn<QByteArray>("first");   // VERSION in the first place; "<none>" for no file
        QTest::addColumn<QByteArray>("second");  // VERSION in the second place
        QTest::addColumn<QByteArray>("info");    // BUILD_INFO.json in the first place
        QTest::addColumn<QString>("expected");
        const QByteArray none("<none>");
        // Blank and space-only lines are skipped, and the first remaining line is trimmed: " 1.4.2
        // " gives "1.4.2", and "1.5" after it is never read.
        QTest::newRow("blank line first") << QByteArray("\n  \n 1.4.2 \n1.5\n") << none << none << "1.4.2";
        // A leading UTF-8 byte-order mark and a trailing CR must not end up in the version text.
        QTest::newRow("bom and crlf") << QByteArray("\xEF\xBB\xBF" "2.1.0\r\n") << none << none << "2.1.0";
        // A file that holds only whitespace counts as empty, so the search moves on to the second
        // place.
        QTest::newRow("empty falls to next place") << QByteArray(" \n") << QByteArray("3.0.0") << none << "3.0.0";
        // With no usable VERSION file, the record's version is used, trimmed from " 2.0.0 " to
        // "2.0.0".
        QTest::newRow("empty falls to record") << QByteArray("") << none << QByteArray(R"({"version": " 2.0.0 "})") << "2.0.0";
        // A numeric version in the record comes back as its text, 7 giving "7".
        QTest::newRow("record number version") << none << none << QByteArray(R"({"version": 7})") << "7";
        QTest::newRow("record without version") << none << none << QByteArray(R"({"commit": "abc"})") << "0.0.0";
        QTest::newRow("nothing") << none << none << none << "0.0.0";
        // Within one place, the VERSION file is preferred over the record's version.
        QTest::newRow("file wins over record") << QByteArray("1.0.0") << none << QByteArray(R"({"version": "9"})") << "1.0.0";
    }
    void release_version() {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(QByteArray, info);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString a = dir.filePath(QStringLiteral("a")), b = dir.filePath(QStringLiteral("b"));
        QDir().mkpath(a);
        QDir().mkpath(b);
        if (first != "<none>") put(a + QStringLiteral("/VERSION"), first);
        if (second != "<none>") put(b + QStringLiteral("/VERSION"), second);
        if (info != "<none>") put(a + QStringLiteral("/BUILD_INFO.json"), info);
        // Places are searched in list order, a before b.
        QCOMPARE(app_version::read_app_version({a, b}), expected);
    }

    // Three unreadable records come before a good one: text that is not JSON, a JSON array instead
    // of an object, and a folder in place of the file.
    void build_record_skips_bad_files() {
        QTemporaryDir dir;
        const QString a = dir.filePath(QStringLiteral("a")), b = dir.filePath(QStringLiteral("b")),
                      c = dir.filePath(QStringLiteral("c")), d = dir.filePath(QStringLiteral("d"));
        put(a + QStringLiteral("/BUILD_INFO.json"), "{broken");
        put(b + QStringLiteral("/BUILD_INFO.json"), "[1, 2]");
        QDir().mkpath(c + QStringLiteral("/BUILD_INFO.json"));  // a folder cannot be read
        put(d + QStringLiteral("/BUILD_INFO.json"), R"({"version": "5.0", "commit": "c0ffee1"})");
        // Bad records are passed over silently, and the first usable one, in d, is returned.
        const auto rec = app_version::read_build_info({a, b, c, d});
        QVERIFY(rec.has_value());
        QCOMPARE(QString::fromStdString((*rec)["commit"].get<std::string>()), QStringLiteral("c0ffee1"));
        // When every place is bad, no record is returned at all.
        QVERIFY(!app_version::read_build_info({a, b, c}).has_value());
    }

    void display_from_record_data() {
        QTest::addColumn<QByteArray>("info");
        QTest::addColumn<QString>("expected");  // "{today}" stands for today's UTC date
        // Expected form is "version (commit[-dirty], date)", with the date taken as the first ten
        // characters of built_at: "2026-08-22T10:00:00Z" gives "2026-08-22".
        QTest::newRow("full record")
            << QByteArray(R"({"version": "2.0.0", "commit": "abc1234", "dirty": true, "built_at": "2026-08-22T10:00:00Z"})")
            << "2.0.0 (abc1234-dirty, 2026-08-22)";
        // A non-empty display value replaces the whole composed text.
        QTest::newRow("display wins") << QByteArray(R"({"version": "2.0.0", "display": "Custom 2 build"})") << "Custom 2 build";
        QTest::newRow("empty display ignored")
            << QByteArray(R"({"version": "2.0.0", "commit": "a", "display": "", "built_at": "2026-01-02T00:00:00Z"})")
            << "2.0.0 (a, 2026-01-02)";
        QTest::newRow("clean") << QByteArray(R"({"version": "2", "commit": "a", "dirty": false, "built_at": "2026-01-02T00:00:00Z"})")
                               << "2 (a, 2026-01-02)";
        // dirty counts as true for a nonzero number or non-empty text, and as false for false, 0
        // or "".
        QTest::newRow("dirty number") << QByteArray(R"({"version": "2", "commit": "a", "dirty": 1, "built_at": "2026-01-02"})")
                                      << "2 (a-dirty, 2026-01-02)";
        QTest::newRow("dirty zero") << QByteArray(R"({"version": "2", "commit": "a", "dirty": 0, "built_at": "2026-01-02"})")
                                    << "2 (a, 2026-01-02)";
        QTest::newRow("dirty text") << QByteArray(R"({"version": "2", "commit": "a", "dirty": "yes", "built_at": "2026-01-02"})")
                                    << "2 (a-dirty, 2026-01-02)";
        QTest::newRow("dirty empty text") << QByteArray(R"({"version": "2", "commit": "a", "dirty": "", "built_at": "2026-01-02"})")
                                          << "2 (a, 2026-01-02)";
        // A missing commit shows as "unknown", and built_at "2026-01" is too short to hold a date,
        // so the current UTC date is used.
        QTest::newRow("no commit, short date")
            << QByteArray(R"({"version": "2", "built_at": "2026-01"})") << "2 (unknown, {today})";
        // A record without a version takes it from the VERSION file written beside it.
        QTest::newRow("no version uses VERSION")
            << QByteArray(R"({"commit": "a", "built_at": "2026-01-02T00:00:00Z"})") << "1.4.2 (a, 2026-01-02)";
    }
    void display_from_record() {
        QFETCH(QByteArray, info);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        // Every row shares this VERSION file, which only the last row needs.
        put(dir.filePath(QStringLiteral("VERSION")), "1.4.2\n");
        put(dir.filePath(QStringLiteral("BUILD_INFO.json")), info);
        // The placeholder is resolved at run time, because the current date cannot be written into
        // the data row.
        expected.replace(QStringLiteral("{today}"), today());
        // A record means no git: a working folder is given and must not matter.
        QCOMPARE(app_version::format_app_version_display({dir.path()}, QStringLiteral(QORSV_SOURCE_ROOT)), expected);
    }

    // An empty object counts as no record: the display falls back to the git form, which with no
    // working folder gives "unknown" and the current date.
    void empty_record_falls_back_to_git_form() {
        QTemporaryDir dir;
        put(dir.filePath(QStringLiteral("VERSION")), "1.4.2");
        put(dir.filePath(QStringLiteral("BUILD_INFO.json")), "{}");
        QCOMPARE(app_version::format_app_version_display({dir.path()}, QString()),
                 QStringLiteral("1.4.2 (unknown, %1)").arg(today()));
    }

    // Three routes lead to the same fallback text: no working folder, a folder that is not a
    // repository, and no git program on PATH.
    void without_record_or_git() {
        QTemporaryDir dir;
        put(dir.filePath(QStringLiteral("VERSION")), "1.4.2");
        const QString expected = QStringLiteral("1.4.2 (unknown, %1)").arg(today());
        QCOMPARE(app_version::format_app_version_display({dir.path()}, QString()), expected);
        // A folder that is no working copy gives nothing either.
        QCOMPARE(app_version::format_app_version_display({dir.path()}, dir.path()), expected);
        // Nor does a missing git program.
        const QByteArray path = qgetenv("PATH");
        // PATH then names only a folder that holds VERSION, so no git program can be found.
        qputenv("PATH", dir.path().toUtf8());
        const QString no_git = app_version::format_app_version_display({dir.path()}, QStringLiteral(QORSV_SOURCE_ROOT));
        // Restored before comparing, because a failing QCOMPARE returns from the test at once and
        // would leave PATH changed.
        qputenv("PATH", path);
        QCOMPARE(no_git, expected);
    }

    void git_fallback() {
        // Fails outright rather than skipping, so a machine without git cannot pass silently.
        if (QStandardPaths::findExecutable(QStringLiteral("git")).isEmpty()) QFAIL("git is needed for this test");
        QTemporaryDir dir;
        const QString repo = dir.filePath(QStringLiteral("repo"));
        QDir().mkpath(repo);
        put(repo + QStringLiteral("/VERSION"), "1.4.2\n");
        // Builds a real repository with one commit of VERSION, so the working copy starts clean.
        QVERIFY(git(repo, {"init", "-q"}));
        QVERIFY(git(repo, {"add", "VERSION"}));
        QVERIFY(git(repo, {"commit", "-q", "-m", "first"}));
        // The expected short hash comes from the same helper the display uses.
        const QString commit = app_version::git_output(repo, {"rev-parse", "--short", "HEAD"});
        QVERIFY(commit.size() >= 4);
        QCOMPARE(app_version::format_app_version_display({repo}, repo),
                 QStringLiteral("1.4.2 (%1, %2)").arg(commit, today()));
        // An untracked file alone is enough to mark the working copy dirty.
        put(repo + QStringLiteral("/new.txt"), "x");
        QCOMPARE(app_version::format_app_version_display({repo}, repo),
                 QStringLiteral("1.4.2 (%1-dirty, %2)").arg(commit, today()));
    }

    void hanging_git_is_cut_off() {
        // exec replaces the shell without changing its pid, so the pid file names the sleeping
        // process itself.
        FakeGit git("#!/bin/sh\necho $$ > \"$0.pid\"\nexec /bin/sleep 30\n");
        // Passes 300 as the third argument; the script would sleep for 30 seconds, so a timely
        // empty result shows the wait was cut short.
        QCOMPARE(app_version::git_output(git.dir.path(), {"rev-parse", "--short", "HEAD"}, 300), QString());
        // It ran, and was not left running.
        QFile pid_file(git.program + QStringLiteral(".pid"));
        QVERIFY(pid_file.open(QIODevice::ReadOnly));
        const pid_t pid = pid_t(pid_file.readAll().trimmed().toLongLong());
        QVERIFY(pid > 0);
        // Signal 0 only checks whether the process exists; -1 shows it was killed and also reaped,
        // since a zombie would still answer 0.
        QCOMPARE(::kill(pid, 0), -1);
    }

    void failing_git_gives_unknown() {
        // The script prints a line and then exits with 128; a non-zero exit must discard that
        // output.
        FakeGit git("#!/bin/sh\necho deadbee\nexit 128\n");
        // The fake's own folder serves as both the version place and the working folder.
        put(git.dir.filePath(QStringLiteral("VERSION")), "1.4.2");
        QCOMPARE(app_version::format_app_version_display({git.dir.path()}, git.dir.path()),
                 QStringLiteral("1.4.2 (unknown, %1)").arg(today()));
    }

    void places_of_this_build() {
        const QStringList places = app_version::version_file_places();
        const QString root = path_utils::get_app_root();
        // With no arguments, the places are the app root and then its resources subfolder.
        QCOMPARE(places, (QStringList{root, root + QStringLiteral("/resources")}));
        // The built application carries a real VERSION, so the "0.0.0" fallback is not reached.
        QVERIFY(app_version::read_app_version() != QLatin1String("0.0.0"));
        QVERIFY(app_version::format_app_version_display().startsWith(app_version::read_app_version() + QStringLiteral(" (")));
    }
};

QORSV_TEST_GUILESS_MAIN(TestAppVersion)
#include "test_app_version.moc"
