// Start-up: the environment fixes, the launch file, theme, style sheet, icon
// and splash, and the single-instance behaviour of the real editor binary
// started as separate processes.
#include "tests/support/test_env.h"
#include "utils/app_icon.h"
#include "utils/app_style.h"
#include "utils/i18n.h"
#include "utils/instance_ipc.h"
#include "models/project.h"
#include "utils/project_bundle.h"
#include "utils/qt_bootstrap.h"
#include "utils/qt_theme.h"
#include "utils/splash.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QImage>
#include <QLocalSocket>
#include <QPainter>
#include <QProcess>
#include <QPointer>
#include <QRegularExpression>
#include <QSplashScreen>
#include <QStandardPaths>
#include <QStyle>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest/QtTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

// The longest wait for a condition that involves another editor process: far
// more than it takes on a loaded 2-core machine, and reached only on a fault.
constexpr int LOADED_MS = 120000;

// Saves the start-up variables and puts them back afterwards.
class SavedEnv {
public:
    // Records each variable in NAMES order, with std::nullopt for an unset one, so the destructor
    // can tell an unset variable from one set to an empty value.
    SavedEnv() {
        for (const char* name : NAMES)
            _values.push_back(qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name))
                                                               : std::nullopt);
    }
    // Restores by index in the same order as the constructor: a variable that was set gets its old
    // bytes back, and one that was unset is removed again, even if the test set it to an empty
    // string. Because this runs in a destructor, the restore also happens when a QCOMPARE fails
    // and returns early.
    ~SavedEnv() {
        for (size_t i = 0; i < std::size(NAMES); ++i) {
            if (_values[i])
                qputenv(NAMES[i], *_values[i]);
            else
                qunsetenv(NAMES[i]);
        }
    }

private:
    // _values is parallel to this array, so the two must keep the same length and order.
    static constexpr const char* NAMES[] = {"QT_QPA_PLATFORM", "QORV_ALLOW_HEADLESS", "QT_QPA_FONTDIR"};
    std::vector<std::optional<QByteArray>> _values;
};

// "<unset>" lets data rows ask for a variable to be absent. Any other text, including "", is set
// as the value, so the rows "offscreen, empty" and "<unset>" test different cases.
void set_or_unset(const char* name, const QString& value) {
    if (value == QLatin1String("<unset>"))
        qunsetenv(name);
    else
        qputenv(name, value.toUtf8());
}

// Inverse of set_or_unset, so an absent variable compares as "<unset>" and an empty one compares
// as "".
QString get_or_unset(const char* name) {
    return qEnvironmentVariableIsSet(name) ? qEnvironmentVariable(name) : QStringLiteral("<unset>");
}

// The editor binary is expected in the same directory as this test executable. start_first_editor
// checks that it exists.
QString editor_binary() { return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("qors-v")); }

// Starts from the inherited environment and overrides three variables for every child editor. The
// tests below read the "[QORV] …" lines that the child writes to standard output.
QProcessEnvironment editor_environment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QORV_ALLOW_HEADLESS"), QStringLiteral("1"));
    env.insert(QStringLiteral("QORSV_PRINT_PROMPTS"), QStringLiteral("1"));
    return env;
}


// Converts the whole pixmap to a QImage on each call, so one pixel read costs a full image copy.
QColor pixel(const QPixmap& p, int x, int y) { return p.toImage().pixelColor(x, y); }

}  // namespace

// All test functions run in one process and share _dir and _project. cleanup() stops the editor a
// test started before the next function begins.
class TestStartup : public QObject {
    Q_OBJECT

private:
    // Removed together with everything in it when the test object is destroyed. It holds the
    // project file and the string catalogue.
    QTemporaryDir _dir;
    // Holds only the two bytes "PK". The tests use it where an existing path is required.
    QString _project;  // an existing .vqor file
    // The first editor of the current test, or null. cleanup() stops it and resets it.
    QProcess* _editor = nullptr;

    // Overwrites strings.json (Truncate drops any longer earlier content) and loads it as the
    // active catalogue. If a QVERIFY fails here, only this helper returns; the caller goes on
    // after the recorded failure.
    void write_catalog(const QByteArray& json) {
        const QString path = _dir.filePath(QStringLiteral("strings.json"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(json);
        f.close();
        i18n::load_catalog(path);
    }

    // Starts the editor binary; the caller owns the process.
    QProcess* start_editor(const QStringList& args) {
        // Parented to the test object, so even an unstopped process is deleted with it; stop()
        // schedules earlier deletion.
        auto* p = new QProcess(this);
        p->setProcessEnvironment(editor_environment());
        // SeparateChannels keeps stderr out of readAllStandardOutput, so the output checks see
        // only stdout.
        p->setProcessChannelMode(QProcess::SeparateChannels);
        // start() returns at once. Callers must wait with waitForStarted or waitForFinished
        // themselves.
        p->start(editor_binary(), args);
        return p;
    }

    // Accepts null and finished processes. A running one gets terminate, then up to 5 s, then kill
    // and up to 5 s more.
    static void stop(QProcess* p) {
        if (!p)
            return;
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(5000)) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
        // Deletion happens on a later event loop pass, so the pointer must not be used after this
        // call.
        p->deleteLater();
    }

    // A first editor, running and listening.
    void start_first_editor() {
        // Fails with a readable message instead of a timeout when the binary has not been built.
        QVERIFY2(QFileInfo(editor_binary()).isExecutable(), "the editor binary qors-v is not built");
        _editor = start_editor({});
        QVERIFY(_editor->waitForStarted(LOADED_MS));
        // Waits until an instance is reported running, so a second start launched after this finds
        // the first editor rather than racing it to become the first.
        QTRY_VERIFY_WITH_TIMEOUT(instance_ipc::is_editor_instance_running(), LOADED_MS);
    }

private slots:
    // Creates project.vqor once for the whole run. The QFile closes when this function returns.
    void initTestCase() {
        QVERIFY(_dir.isValid());
        _project = _dir.filePath(QStringLiteral("project.vqor"));
        QFile f(_project);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("PK");
    }

    // Qt Test calls this after every test function. With no editor started, stop() returns at
    // once.
    void cleanup() {
        stop(_editor);
        _editor = nullptr;
    }

    // --- environment fixes -------------------------------------------------

    void headless_platform_data() {
        // The rows fit these rules: offscreen survives only with the allowance "1", "yes" or
        // "true", surrounding blanks trimmed but case kept ("YES" removes it). "minimal", "NULL"
        // and a blank-padded " Offscreen " without the allowance are removed, and other platforms
        // such as xcb and wayland are left as they are, whatever the allowance.
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("allow");
        QTest::addColumn<QString>("expected");
        QTest::newRow("offscreen, not allowed") << "offscreen" << "<unset>" << "<unset>";
        QTest::newRow("offscreen, 1") << "offscreen" << "1" << "offscreen";
        QTest::newRow("offscreen, yes") << "offscreen" << "yes" << "offscreen";
        QTest::newRow("offscreen, true") << "offscreen" << "true" << "offscreen";
        QTest::newRow("offscreen, yes with blanks") << "offscreen" << " yes " << "offscreen";
        QTest::newRow("offscreen, YES in capitals") << "offscreen" << "YES" << "<unset>";
        QTest::newRow("offscreen, 0") << "offscreen" << "0" << "<unset>";
        QTest::newRow("offscreen, empty") << "offscreen" << "" << "<unset>";
        QTest::newRow("Offscreen with blanks") << " Offscreen " << "<unset>" << "<unset>";
        QTest::newRow("minimal") << "minimal" << "<unset>" << "<unset>";
        QTest::newRow("null") << "NULL" << "no" << "<unset>";
        QTest::newRow("xcb stays") << "xcb" << "<unset>" << "xcb";
        QTest::newRow("wayland stays even if allowed") << "wayland" << "1" << "wayland";
        QTest::newRow("unset stays unset") << "<unset>" << "<unset>" << "<unset>";
    }

    void headless_platform() {
        QFETCH(QString, platform);
        QFETCH(QString, allow);
        QFETCH(QString, expected);
        // Restores all three variables when the function returns, so rows cannot leak settings
        // into each other.
        SavedEnv saved;
        set_or_unset("QT_QPA_PLATFORM", platform);
        set_or_unset("QORV_ALLOW_HEADLESS", allow);
        qt_bootstrap::configure_qt_environment();
        QCOMPARE(get_or_unset("QT_QPA_PLATFORM"), expected);
    }

    void font_dir() {
        // std::optional: empty when no candidate directory exists, which QVERIFY2 then reports.
        const auto system_dir = qt_bootstrap::first_existing_dir(qt_bootstrap::system_font_dir_candidates());
        QVERIFY2(system_dir, "no system font folder (fonts-liberation installs one)");
        {
            SavedEnv saved;
            // A value already present is kept, even one naming a missing directory.
            qputenv("QT_QPA_FONTDIR", "/somewhere/else");
            qt_bootstrap::configure_qt_environment();
            QCOMPARE(qEnvironmentVariable("QT_QPA_FONTDIR"), QStringLiteral("/somewhere/else"));
        }
        // Both an absent variable and an empty one (QString() is not "<unset>", so it is set to
        // "") are replaced by the system font directory.
        for (const QString& start : {QStringLiteral("<unset>"), QString()}) {
            SavedEnv saved;
            set_or_unset("QT_QPA_FONTDIR", start);
            qt_bootstrap::configure_qt_environment();
            QCOMPARE(qEnvironmentVariable("QT_QPA_FONTDIR"), *system_dir);
        }
    }

    // Candidates in order: missing, a regular file, two directories. The expected result is index
    // 2, so nonexistent paths and plain files are both skipped and the first directory wins over
    // the later one. With only the first two candidates the result is empty.
    void first_existing_font_dir() {
        QTemporaryDir d;
        QDir(d.path()).mkpath(QStringLiteral("second"));
        QDir(d.path()).mkpath(QStringLiteral("third"));
        QFile plain(d.filePath(QStringLiteral("plain")));
        // Opening for writing creates the file, which is what makes "plain" exist as a
        // non-directory.
        QVERIFY(plain.open(QIODevice::WriteOnly));
        const QStringList candidates{d.filePath(QStringLiteral("missing")), d.filePath(QStringLiteral("plain")),
                                     d.filePath(QStringLiteral("second")), d.filePath(QStringLiteral("third"))};
        QCOMPARE(qt_bootstrap::first_existing_dir(candidates), std::optional<QString>(candidates[2]));
        QVERIFY(!qt_bootstrap::first_existing_dir(candidates.mid(0, 2)));
    }

    // The rows show that the first argument is skipped and missing paths are passed over. The
    // first existing file is returned, so "x" after _project is never reached, and an option such
    // as "--flag" is skipped.
    void launch_file() {
        const QString missing = _dir.filePath(QStringLiteral("missing.vqor"));
        using qt_bootstrap::launch_file_from_arguments;
        QCOMPARE(launch_file_from_arguments({QStringLiteral("qors-v"), missing, _project, QStringLiteral("x")}),
                 std::optional<QString>(_project));
        // A path wrapped in double quotes is matched once the quotes are taken off.
        QCOMPARE(launch_file_from_arguments({QStringLiteral("qors-v"), QStringLiteral("--flag"),
                                             QLatin1Char('"') + _project + QLatin1Char('"')}),
                 std::optional<QString>(_project));
        // The program's own name never counts.
        QVERIFY(!launch_file_from_arguments({_project}));
        // Only a missing file after the program name gives no launch file.
        QVERIFY(!launch_file_from_arguments({QStringLiteral("qors-v"), missing}));
    }

    // --- theme, style sheet, icon ------------------------------------------

    void dark_theme() {
        // Changes the style and palette of the whole QApplication, so later functions in this run
        // draw with the dark Fusion theme too.
        qt_theme::apply_dark_fusion_theme(*qApp);
        QCOMPARE(qApp->style()->name().toLower(), QStringLiteral("fusion"));
        const QPalette p = qApp->palette();
        // Exact RGB values, one per role the theme sets. Inactive and Disabled groups are checked
        // separately because the theme sets them per group.
        QCOMPARE(p.color(QPalette::Active, QPalette::Window), QColor(30, 30, 30));
        QCOMPARE(p.color(QPalette::Inactive, QPalette::Text), QColor(212, 212, 212));
        QCOMPARE(p.color(QPalette::Active, QPalette::Base), QColor(37, 37, 38));
        QCOMPARE(p.color(QPalette::Active, QPalette::Button), QColor(45, 45, 48));
        QCOMPARE(p.color(QPalette::Active, QPalette::Highlight), QColor(9, 71, 113));
        QCOMPARE(p.color(QPalette::Active, QPalette::HighlightedText), QColor(255, 255, 255));
        QCOMPARE(p.color(QPalette::Active, QPalette::Link), QColor(90, 160, 220));
        QCOMPARE(p.color(QPalette::Active, QPalette::PlaceholderText), QColor(136, 136, 136));
        QCOMPARE(p.color(QPalette::Disabled, QPalette::WindowText), QColor(136, 136, 136));
        QCOMPARE(p.color(QPalette::Disabled, QPalette::Base), QColor(42, 42, 42));
        QCOMPARE(p.color(QPalette::Disabled, QPalette::Window), QColor(30, 30, 30));
        // Only the theme's roles are set; the rest come from the style.
        QVERIFY(!qt_theme::dark_palette().isBrushSet(QPalette::Active, QPalette::Mid));
    }

    // The rows expect this: with windows false, "{{ICONS}}" becomes "qorsicons:" and the marked
    // block stays. With windows true the placeholder is left alone and the first block is cut from
    // its BEGIN marker through its END marker, keeping the newlines on each side, so "\n" + "\n"
    // remain. A lone BEGIN marker changes nothing.
    void stylesheet_adaptation_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QString>("expected");
        const QString tree = QStringLiteral("A{x:url({{ICONS}}a.png)}\n/* BEGIN_TREE_BRANCH */\nT{}\n"
                                            "/* END_TREE_BRANCH */\nB{}");
        QTest::newRow("icons prefix") << tree << false
                                      << QStringLiteral("A{x:url(qorsicons:a.png)}\n/* BEGIN_TREE_BRANCH */\nT{}\n"
                                                        "/* END_TREE_BRANCH */\nB{}");
        QTest::newRow("windows cuts the branch block")
            << tree << true << QStringLiteral("A{x:url({{ICONS}}a.png)}\n\nB{}");
        QTest::newRow("windows, only one marker") << QStringLiteral("A{}/* BEGIN_TREE_BRANCH */B{}") << true
                                                 << QStringLiteral("A{}/* BEGIN_TREE_BRANCH */B{}");
        // Only the first BEGIN…END pair is removed. The second pair and its text survive
        // unchanged.
        QTest::newRow("windows, first block only")
            << QStringLiteral("/* BEGIN_TREE_BRANCH */1/* END_TREE_BRANCH */2/* BEGIN_TREE_BRANCH */3"
                              "/* END_TREE_BRANCH */")
            << true << QStringLiteral("2/* BEGIN_TREE_BRANCH */3/* END_TREE_BRANCH */");
    }

    void stylesheet_adaptation() {
        QFETCH(QString, text);
        QFETCH(bool, windows);
        QFETCH(QString, expected);
        QCOMPARE(app_style::adapt_stylesheet(text, windows), expected);
    }

    // Checks the sheet actually loaded here: no placeholder is left and the branch markers are
    // still present. Every url() must use the "qorsicons:" prefix and must load as a non-null
    // QImage.
    void stylesheet_icons_exist() {
        const QString qss = app_style::load_app_stylesheet();
        QVERIFY(!qss.contains(QLatin1String("{{ICONS}}")));
        QVERIFY(qss.contains(QLatin1String("BEGIN_TREE_BRANCH")));
        static const QRegularExpression url(QStringLiteral("url\\(([^)]*)\\)"));
        int count = 0;
        for (auto it = url.globalMatch(qss); it.hasNext();) {
            const QString name = it.next().captured(1);
            QVERIFY2(name.startsWith(QLatin1String("qorsicons:")), qPrintable(name));
            QVERIFY2(!QImage(name).isNull(), qPrintable(name));
            ++count;
        }
        // Guards against a pattern that matches nothing, which would let the loop pass without
        // checking any url.
        QVERIFY(count > 0);
    }

    void application_icon() {
        const QString file = app_icon::find_icon_file();
        // Only the end of the path is fixed, so the check holds wherever the resources directory
        // is installed.
        QVERIFY(file.endsWith(QLatin1String("resources/icons/app_icon.ico")));
        const QIcon icon(file);
        QVERIFY(icon.availableSizes().contains(QSize(16, 16)));
        QVERIFY(icon.availableSizes().contains(QSize(32, 32)));
        // The same call accepts the application and a single widget. It returns true when an icon
        // was set.
        QVERIFY(app_icon::set_application_icon(qApp));
        QVERIFY(!qApp->windowIcon().isNull());
        QWidget window;
        QVERIFY(app_icon::set_application_icon(&window));
        QVERIFY(!window.windowIcon().availableSizes().isEmpty());
    }

    // --- splash -------------------------------------------------------------

    void splash_band_data() {
        // The rows fit a band at 55% of the height and 18% high, with fractions truncated and a
        // minimum height of 36. For example, 333 × 0.55 = 183.15 gives 183 and 333 × 0.18 = 59.94
        // gives 59, while 100 × 0.18 = 18 is raised to 36.
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QRect>("band");
        QTest::newRow("600 x 400") << QSize(600, 400) << QRect(0, 220, 600, 72);
        QTest::newRow("600 x 100, at least 36 high") << QSize(600, 100) << QRect(0, 55, 600, 36);
        QTest::newRow("fractions cut") << QSize(300, 333) << QRect(0, 183, 300, 59);
    }

    void splash_band() {
        QFETCH(QSize, picture);
        QFETCH(QRect, band);
        QCOMPARE(splash::splash_band_rect(picture), band);
    }

    // For a 600 × 400 image the band covers rows 220 to 291 (72 rows). Rows 219 and 292 are the
    // first outside it on each side, so they must stay black.
    void splash_picture_with_band() {
        QPixmap image(600, 400);
        image.fill(Qt::black);
        const QPixmap picture = splash::compose_splash_picture(image, QStringLiteral("splash.png"), QStringLiteral("V"));
        // SPLASH_COLOR is a Latin-1 colour string. QColor parses it, so the comparison does not
        // depend on its spelling.
        const QColor teal(QString::fromLatin1(splash::SPLASH_COLOR));
        QCOMPARE(picture.size(), QSize(600, 400));
        QCOMPARE(pixel(picture, 2, 219), QColor(Qt::black));
        QCOMPARE(pixel(picture, 2, 220), teal);
        QCOMPARE(pixel(picture, 2, 291), teal);
        QCOMPARE(pixel(picture, 2, 292), QColor(Qt::black));
        QCOMPARE(pixel(image, 2, 250), QColor(Qt::black));  // the image itself is untouched
    }

    // The rows fit an icon centred in a 480 × 280 picture and then moved up by 20 pixels, with
    // fractions truncated. For 256: x = (480 − 256) / 2 = 112 and y = 12 − 20 = −8. For 65: x =
    // 415 / 2 → 207 and y = 107 − 20 = 87. A 600 × 300 image keeps its own size and lands at (0,
    // −20).
    void splash_picture_from_icon_data() {
        QTest::addColumn<QSize>("icon");
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QPoint>("position");
        QTest::newRow("256 icon, top cut off") << QSize(256, 256) << QSize(480, 280) << QPoint(112, -8);
        QTest::newRow("small icon") << QSize(65, 65) << QSize(480, 280) << QPoint(207, 87);
        QTest::newRow("large image") << QSize(600, 300) << QSize(600, 300) << QPoint(0, -20);
    }

    void splash_picture_from_icon() {
        QFETCH(QSize, icon);
        QFETCH(QSize, picture);
        QFETCH(QPoint, position);
        QCOMPARE(splash::icon_splash_size(icon), picture);
        QCOMPARE(splash::icon_splash_position(picture, icon), position);
        // Only the 256 row is also drawn, since the pixel positions below are worked out for that
        // size.
        if (icon != QSize(256, 256))
            return;
        QPixmap image(icon);
        image.fill(Qt::red);
        const QPixmap out = splash::compose_splash_picture(image, QStringLiteral("app_icon.png"), QString());
        const QColor teal(QString::fromLatin1(splash::SPLASH_COLOR));
        QCOMPARE(out.size(), picture);
        // The icon spans columns 112 to 367 (112 + 256 − 1) and starts at y = −8, so its last
        // visible row is −8 + 255 = 247. Row 248 and columns 111 and 368 show the background
        // colour.
        QCOMPARE(pixel(out, 112, 0), QColor(Qt::red));
        QCOMPARE(pixel(out, 111, 100), teal);
        QCOMPARE(pixel(out, 367, 247), QColor(Qt::red));
        QCOMPARE(pixel(out, 367, 248), teal);
        QCOMPARE(pixel(out, 368, 100), teal);
    }

    // The rows expect the catalogue template to be used only when it is non-empty and every
    // placeholder in it can be filled. "{build}" is not known, so that row falls back to "Version
    // …". A template with no placeholder is shown as it stands.
    void version_line_data() {
        QTest::addColumn<QByteArray>("catalog");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no catalogue") << QByteArray("{}") << "Version 1.2.3 (abc, 2026-01-01)";
        QTest::newRow("filled") << QByteArray(R"({"en": {"about.version_line": "Release {version}"}})")
                                << "Release 1.2.3 (abc, 2026-01-01)";
        QTest::newRow("empty text") << QByteArray(R"({"en": {"about.version_line": ""}})")
                                    << "Version 1.2.3 (abc, 2026-01-01)";
        QTest::newRow("cannot be filled") << QByteArray(R"({"en": {"about.version_line": "{version} {build}"}})")
                                          << "Version 1.2.3 (abc, 2026-01-01)";
        QTest::newRow("no placeholder") << QByteArray(R"({"en": {"about.version_line": "Preview"}})") << "Preview";
    }

    void version_line() {
        QFETCH(QByteArray, catalog);
        QFETCH(QString, expected);
        write_catalog(catalog);
        QCOMPARE(splash::version_line_for(QStringLiteral("1.2.3 (abc, 2026-01-01)")), expected);
        // Reloads an empty catalogue so the splash functions after this one see the default texts.
        write_catalog("{}");
    }

    void splash_text() {
        // Message and version are joined by two spaces, a middle dot and two spaces. A missing
        // message leaves the version alone.
        QCOMPARE(splash::splash_text(QStringLiteral("Loading…"), QStringLiteral("Version 1")),
                 QStringLiteral("Loading…  \u00B7  Version 1"));
        QCOMPARE(splash::splash_text(std::nullopt, QStringLiteral("Version 1")), QStringLiteral("Version 1"));
    }

    void splash_window() {
        QSplashScreen* s = splash::create_splash(*qApp, QStringLiteral("Loading QORS-V…"));
        QVERIFY(s);
        QVERIFY(s->windowFlags() & Qt::WindowStaysOnTopHint);
        // Only the start is compared, because the version part after the separator depends on the
        // build.
        QVERIFY(s->message().startsWith(QStringLiteral("Loading QORS-V…  \u00B7  ")));
        QCOMPARE(s->pixmap().size(), QSize(600, 400));  // the splash image, with its band
        splash::splash_message(s, QStringLiteral("Starting editor…"));
        QVERIFY(s->message().startsWith(QStringLiteral("Starting editor…  \u00B7  ")));
        QPointer<QSplashScreen> guard(s);
        splash::finish_splash(s);
        // QTRY_VERIFY runs the event loop, which a deleteLater-based close needs before the
        // QPointer turns null.
        QTRY_VERIFY(!guard);  // closed and deleted
        // Both helpers must accept a null splash without effect.
        splash::splash_message(nullptr, QStringLiteral("x"));
        splash::finish_splash(nullptr);
    }

    // --- second start, with real processes ----------------------------------

    void second_start_without_file_shows_the_box() {
        start_first_editor();
        QProcess* second = start_editor({});
        // The second start must end on its own with code 0. A finished process here shows that it
        // exited rather than becoming a second editor.
        QVERIFY(second->waitForFinished(LOADED_MS));
        const QString out = QString::fromUtf8(second->readAllStandardOutput());
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        // The information box is printed to stdout: a title line, then two Russian lines saying
        // the editor is already running and pointing to its window on the taskbar.
        QVERIFY2(out.contains(QStringLiteral("[QORV] information box: QORS-V\nРедактор уже запущен.\n"
                                             "Найдите окно QORS-V на панели задач.\n")),
                 qPrintable(out));
        QVERIFY(out.contains(QStringLiteral("qors-v (QORS-V)")));
        // The second start must not stop the first editor.
        QCOMPARE(_editor->state(), QProcess::Running);
        stop(second);
    }

    void second_start_with_file_hands_it_over() {
        // This test process is the running editor; the binary is the second start.
        EditorIpcServer server(nullptr);
        QVERIFY(server.start());
        QStringList opened;
        QObject context;
        // The lambda captures opened by reference. context and server are destroyed before opened
        // leaves scope, since they were declared earlier.
        server.attach_controller(&context, [&](const QString& p) { opened << p; });
        QProcess* second = start_editor({QStringLiteral("--ignored"), _project});
        // QTRY polling runs the event loop, which the in-process server needs to accept and read
        // the connection. A blocking waitForFinished would not service the server while it waits.
        QTRY_VERIFY_WITH_TIMEOUT(second->state() == QProcess::NotRunning, LOADED_MS);
        const QString out = QString::fromUtf8(second->readAllStandardOutput());
        QCOMPARE(second->exitCode(), 0);
        QVERIFY2(!out.contains(QLatin1String("box:")), qPrintable(out));
        // Exactly one hand-over, carrying the project path: "--ignored" was not passed on.
        QCOMPARE(opened, QStringList{_project});
        stop(second);
    }

    void second_start_with_file_to_a_real_editor() {
        start_first_editor();
        QProcess* second = start_editor({_project});
        QVERIFY(second->waitForFinished(LOADED_MS));
        QCOMPARE(second->exitCode(), 0);
        // With a file to hand over, no information box is printed.
        QVERIFY(!QString::fromUtf8(second->readAllStandardOutput()).contains(QLatin1String("box:")));
        QCOMPARE(_editor->state(), QProcess::Running);
        stop(second);
    }

    // One connection carrying an open archive's path on 5,000 lines, and more
    // such connections while its box is up: one box at a time, the repeats
    // folded into it, and the editor still takes the next hand-over.
    void handover_flood_keeps_the_editor_alive() {
        const QString ws = _dir.filePath(QStringLiteral("Flood_workspace"));
        QVERIFY(QDir().mkpath(ws));
        // A real archive made by pack_workspace_to_zip from an empty workspace, unlike the
        // two-byte project file.
        const QString archive = _dir.filePath(QStringLiteral("Flood.vqor"));
        project_bundle::pack_workspace_to_zip(ws, nlohmann::ordered_json{{"name", "Flood"}}, archive);
        // One newline-terminated path. repeated(n) below makes n copies on separate lines.
        const QByteArray line = archive.toUtf8() + '\n';

        // Boxes stay up long enough that the repeats below arrive while one is up,
        // however loaded the machine is.
        QProcessEnvironment env = editor_environment();
        env.insert(QStringLiteral("QORSV_PRINT_PROMPTS_HOLD_MS"), QStringLiteral("2000"));
        // Started by hand instead of through start_editor because of the extra variable. Assigning
        // to _editor lets cleanup() stop it.
        _editor = new QProcess(this);
        _editor->setProcessEnvironment(env);
        _editor->setProcessChannelMode(QProcess::SeparateChannels);
        _editor->start(editor_binary(), {});
        QVERIFY(_editor->waitForStarted(LOADED_MS));
        QTRY_VERIFY_WITH_TIMEOUT(instance_ipc::is_editor_instance_running(), LOADED_MS);

        QString out;
        // Appends only the output that is new since the last call and counts boxes in everything
        // read so far. Both lambdas therefore share one running transcript.
        auto opened = [&] {
            out += QString::fromUtf8(_editor->readAllStandardOutput());
            return int(out.count(QStringLiteral("[QORV] information box:")));
        };
        auto closed = [&] {
            opened();
            return int(out.count(QStringLiteral("[QORV] box closed")));
        };
        // Returns once the editor has read the connection: it closes its side then.
        auto send = [&](const QByteArray& bytes) {
            // A new socket for each send, so each call is one separate connection.
            QLocalSocket s;
            s.connectToServer(instance_ipc::default_server_name());
            if (!s.waitForConnected(LOADED_MS))
                return false;
            s.write(bytes);
            // Flushes until nothing is left to write or a wait fails.
            while (s.bytesToWrite() > 0 && s.waitForBytesWritten(LOADED_MS)) {}
            // An already closed socket also counts as read, so a fast editor does not make this
            // fail.
            return s.state() == QLocalSocket::UnconnectedState || s.waitForDisconnected(LOADED_MS);
        };

        // The first hand-over opens the archive; a later one finds it open.
        QElapsedTimer waited;
        waited.start();
        // Sends again until a box appears, waiting up to 2 s each time. The qWaitFor result is
        // ignored because the loop condition checks it again.
        while (opened() == 0 && waited.elapsed() < LOADED_MS) {
            QVERIFY(send(line));
            (void)QTest::qWaitFor([&] { return opened() > 0; }, 2000);
        }
        QVERIFY2(opened() > 0, qPrintable(out));
        // All boxes must be closed before the flood, so the count of flood boxes starts from a
        // quiet editor.
        QTRY_COMPARE_WITH_TIMEOUT(closed(), opened(), LOADED_MS);
        const int before = opened();

        // 5,000 lines on one connection must produce at least one new box.
        QVERIFY(send(line.repeated(5000)));
        QTRY_VERIFY_WITH_TIMEOUT(opened() > before, LOADED_MS);
        // Three more connections of 1,000 lines each, sent while the first flood box is held open.
        for (int i = 0; i < 3; ++i)
            QVERIFY(send(line.repeated(1000)));
        QTRY_COMPARE_WITH_TIMEOUT(closed(), opened(), LOADED_MS);
        QCOMPARE(_editor->state(), QProcess::Running);
        const int flood_boxes = opened() - before;
        // Between one and two boxes for four connections and 8,000 lines, so the repeats are not
        // each given a box of their own.
        QVERIFY2(flood_boxes >= 1 && flood_boxes <= 2, qPrintable(QString::number(flood_boxes)));
        // Never a box opened over another one.
        int depth = 0;
        static const QRegularExpression marks(QStringLiteral("\\[QORV\\] (information box:|box closed)"));
        for (auto it = marks.globalMatch(out); it.hasNext();) {
            // Adds 1 for each opening and subtracts 1 for each closing, in output order. A depth
            // above 1 means a box opened while another was up.
            depth += it.next().captured(1) == QLatin1String("box closed") ? -1 : 1;
            QVERIFY2(depth <= 1, "a box was opened over another one");
        }

        // Still responsive: the next hand-over shows its box.
        QVERIFY(send(line));
        // Counts only boxes after the flood ones, so the check needs a box from this latest send.
        QTRY_VERIFY_WITH_TIMEOUT(opened() > before + flood_boxes, LOADED_MS);
        QCOMPARE(_editor->state(), QProcess::Running);
    }

    void first_start_with_file_does_not_wait_data() {
        QTest::addColumn<bool>("stale");
        QTest::newRow("no socket") << false;
        QTest::newRow("stale socket of a crashed editor") << true;
    }

    void first_start_with_file_does_not_wait() {
        QFETCH(bool, stale);
        const QString name = instance_ipc::default_server_name();
        // The server name is treated as a filesystem path and removed first, so the "no socket"
        // row really starts without one.
        QFile::remove(name);
        int fd = -1;
        if (stale) {
            // Leaves a socket file that no editor listens on. The descriptor stays open until the
            // end of the test.
            fd = test_env::make_stale_socket(name);
            QVERIFY(fd >= 0);
        }
        QElapsedTimer listening;
        // Timed from just before the start. The time is only logged, not compared.
        listening.start();
        _editor = start_editor({_project});
        QVERIFY(_editor->waitForStarted(LOADED_MS));
        QTRY_VERIFY_WITH_TIMEOUT(instance_ipc::is_editor_instance_running(), LOADED_MS);
        // Retrying the hand-over would take 30 s before the editor listens
        // (test_instance_ipc counts the single try).
        qInfo("listening after %lld ms", listening.elapsed());
        // Opening a file on first start must not end the process, whether or not a stale socket
        // was there.
        QCOMPARE(_editor->state(), QProcess::Running);
        if (fd >= 0)
            ::close(fd);
    }
};

QORSV_TEST_MAIN(TestStartup)
#include "test_startup.moc"
