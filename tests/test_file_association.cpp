// The per-user .vqor association, run against the file-backed registry
// stand-in: the table of keys, stale extensions, rewrite only after a move.
#include "tests/support/test_env.h"
#include "utils/platform_shell.h"
#include "utils/windows_file_association.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <sstream>

using platform_shell::FileRegistry;
using windows_file_association::Outcome;
using windows_file_association::register_file_associations;

namespace {

const QString EXE = QStringLiteral("C:\\Program Files\\QORS-V\\qors-v.exe");
const QString MOVED_EXE = QStringLiteral("D:\\Tools\\QORS-V\\qors-v.exe");

QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// Each slot registers into its own JSON-backed FileRegistry and checks the result read back from
// that registry or its file.
class TestFileAssociation : public QObject {
    Q_OBJECT

private:
    // Holds every registry file of the run; it is removed when the test object is destroyed.
    QTemporaryDir _dir;
    int _n = 0;
    // The counter makes each call name a new file, e.g. registry-1.json and then registry-2.json,
    // so no test starts with another test's keys.
    QString fresh_path() { return _dir.filePath(QStringLiteral("registry-%1.json").arg(++_n)); }

    // Captures what register_file_associations prints to its stream; callers that pass no string
    // only check the returned Outcome.
    static Outcome run(FileRegistry& reg, const QString& exe, std::string* printed = nullptr) {
        std::ostringstream out;
        const Outcome o = register_file_associations(reg, exe, out);
        if (printed)
            *printed = out.str();
        return o;
    }

private slots:
    void initTestCase() { QVERIFY(_dir.isValid()); }

    // Each row is one value the first registration must leave: registry key, value name (empty for
    // the key's default value) and expected text.
    void first_start_writes_the_table_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("data");
        QTest::newRow("extension") << "Software\\Classes\\.vqor" << "" << "QORV.ProjectBundle";
        QTest::newRow("content type") << "Software\\Classes\\.vqor" << "Content Type" << "application/x-vqor";
        QTest::newRow("type name") << "Software\\Classes\\QORV.ProjectBundle" << "" << "QORS-V Project";
        QTest::newRow("icon") << "Software\\Classes\\QORV.ProjectBundle\\DefaultIcon" << ""
                              << EXE + QStringLiteral(",0");
        // Both placeholders are filled in one pass, so the inserted "%1" is not replaced again:
        // the command becomes the quoted EXE followed by a literal quoted %1.
        QTest::newRow("open command") << "Software\\Classes\\QORV.ProjectBundle\\shell\\open\\command" << ""
                                      << QStringLiteral("\"%1\" \"%2\"").arg(EXE, QStringLiteral("%1"));
        // The executable path stored here is what later starts compare against to decide between
        // UpToDate and Updated.
        QTest::newRow("registered exe") << "Software\\QOR\\QORS-V" << "RegisteredExe" << EXE;
    }

    // Runs once per row of the data table on a fresh file, so every row sees a first start.
    void first_start_writes_the_table() {
        QFETCH(QString, key);
        QFETCH(QString, name);
        QFETCH(QString, data);
        const QString path = fresh_path();
        {
            // The inner block ends this registry object before a second one opens the same file.
            FileRegistry reg(path);
            std::string printed;
            QCOMPARE(run(reg, EXE, &printed), Outcome::Updated);
            QCOMPARE(QString::fromStdString(printed),
                     QStringLiteral("[QORV] File associations updated for ") + EXE + QLatin1Char('\n'));
            // One update sends exactly one shell notification.
            QCOMPARE(reg.shell_notifications(), 1);
        }
        // Read back from the file, as the next start would.
        FileRegistry again(path);
        QCOMPARE(again.read_text(key, name), std::optional<QString>(data));
        // The notification count read from the reopened file is still 1, so the count is kept in
        // the file with the keys.
        QCOMPARE(again.shell_notifications(), 1);
    }

    void rewrite_only_when_the_executable_moved() {
        const QString path = fresh_path();
        {
            FileRegistry reg(path);
            QCOMPARE(run(reg, EXE), Outcome::Updated);
        }
        // Byte snapshot taken after the first registration, used to show that later up-to-date
        // runs write nothing at all.
        const QByteArray after_first = read_all(path);
        {
            FileRegistry reg(path);
            std::string printed;
            // An unchanged executable gives UpToDate and prints nothing.
            QCOMPARE(run(reg, EXE, &printed), Outcome::UpToDate);
            QVERIFY(printed.empty());
            // Same path in other letters: Windows sees the same file.
            QCOMPARE(run(reg, EXE.toUpper()), Outcome::UpToDate);
        }
        QCOMPARE(read_all(path), after_first);
        {
            FileRegistry reg(path);
            // The moved path is a different file, so the table is rewritten; the notification
            // count of 2 includes the one kept in the file from the first start.
            QCOMPARE(run(reg, MOVED_EXE), Outcome::Updated);
            QCOMPARE(reg.shell_notifications(), 2);
            QCOMPARE(reg.read_text(QStringLiteral("Software\\QOR\\QORS-V"), QStringLiteral("RegisteredExe")),
                     std::optional<QString>(MOVED_EXE));
            QCOMPARE(reg.read_text(QStringLiteral("Software\\Classes\\QORV.ProjectBundle\\DefaultIcon"), QString()),
                     std::optional<QString>(MOVED_EXE + QStringLiteral(",0")));
        }
    }

    // Stale extension keys are removed even on a run whose outcome is UpToDate.
    void stale_extensions_go_at_every_start() {
        const QString path = fresh_path();
        FileRegistry reg(path);
        QCOMPARE(run(reg, EXE), Outcome::Updated);
        // These old keys are written directly, each with only a default value, after the first
        // registration.
        reg.write_text(QStringLiteral("Software\\Classes\\.eqor"), QString(), QStringLiteral("Old.Bundle"));
        reg.write_text(QStringLiteral("Software\\Classes\\.pnxproj"), QString(), QStringLiteral("Old.Project"));
        QCOMPARE(run(reg, EXE), Outcome::UpToDate);
        QVERIFY(!reg.has_key(QStringLiteral("Software\\Classes\\.eqor")));
        QVERIFY(!reg.has_key(QStringLiteral("Software\\Classes\\.pnxproj")));
        QVERIFY(reg.has_key(QStringLiteral("Software\\Classes\\.vqor")));
    }

    // A stale extension key that has a subkey under it is left in place, together with the subkey.
    void stale_key_with_subkeys_stays() {
        FileRegistry reg(fresh_path());
        // Only the subkey is written; the parent .eqor key then exists as part of its path.
        reg.write_text(QStringLiteral("Software\\Classes\\.eqor\\OpenWithProgids"), QStringLiteral("X"), QString());
        QCOMPARE(run(reg, EXE), Outcome::Updated);
        QVERIFY(reg.has_key(QStringLiteral("Software\\Classes\\.eqor")));
        QVERIFY(reg.has_key(QStringLiteral("Software\\Classes\\.eqor\\OpenWithProgids")));
    }

    // A path that does not look like an installed build returns NotInstalled before anything is
    // touched: file bytes, the stale .eqor key and the notification count all stay as they were.
    void development_build_registers_nothing() {
        const QString path = fresh_path();
        FileRegistry reg(path);
        reg.write_text(QStringLiteral("Software\\Classes\\.eqor"), QString(), QStringLiteral("Old.Bundle"));
        const QByteArray before = read_all(path);
        QCOMPARE(run(reg, QStringLiteral("/work/main/build/qors-v")), Outcome::NotInstalled);
        QCOMPARE(read_all(path), before);
        QCOMPARE(reg.shell_notifications(), 0);
    }

    // A read-only registry makes the run fail with a printed message. No RegisteredExe is stored
    // and no notification is sent, so the next start does not see UpToDate and registers again.
    void failed_write_is_printed_and_retried_next_start() {
        const QString path = fresh_path();
        FileRegistry reg(path);
        reg.set_read_only(true);
        std::string printed;
        QCOMPARE(run(reg, EXE, &printed), Outcome::Failed);
        QVERIFY(QString::fromStdString(printed).startsWith(QStringLiteral("[QORV] Could not register file associations: ")));
        QVERIFY(!reg.read_text(QStringLiteral("Software\\QOR\\QORS-V"), QStringLiteral("RegisteredExe")));
        QCOMPARE(reg.shell_notifications(), 0);
        reg.set_read_only(false);
        QCOMPARE(run(reg, EXE), Outcome::Updated);
    }
};

QORSV_TEST_GUILESS_MAIN(TestFileAssociation)
#include "test_file_association.moc"
