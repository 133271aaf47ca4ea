// Main window layout across restarts: every start opens a project (from the
// command line or from the welcome page) in a maximized window on a screen
// larger than the window's first size, as a desktop gives it, and quits.
// The dock sizes at quit come back at the next start, the first-start sizes
// and those after Reset layout included.
#include <QApplication>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest/QtTest>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "controllers/main_controller.h"
#include "tests/support/controller_fixture.h"
#include "tests/support/test_env.h"
#include "utils/recent_projects.h"
#include "views/main_window.h"
#include "views/prompts.h"

namespace {

// Places of the three docks in the window; the title bar is a dock's top.
struct DockPlaces {
    QRect project, properties, actions;
};

DockPlaces places(const MainWindow& w) {
    return {w.project_dock->geometry(), w.properties_dock->geometry(), w.bottom_properties_dock->geometry()};
}

bool near(const QRect& a, const QRect& b, int slack = 3) {
    return std::abs(a.x() - b.x()) <= slack && std::abs(a.y() - b.y()) <= slack &&
           std::abs(a.width() - b.width()) <= slack && std::abs(a.height() - b.height()) <= slack;
}

bool near(const DockPlaces& a, const DockPlaces& b, int slack = 3) {
    return near(a.project, b.project, slack) && near(a.properties, b.properties, slack) &&
           near(a.actions, b.actions, slack);
}

QString text(const DockPlaces& p) {
    auto r = [](const QRect& q) { return QStringLiteral("%1,%2 %3x%4").arg(q.x()).arg(q.y()).arg(q.width()).arg(q.height()); };
    return QStringLiteral("projects %1, properties %2, actions %3").arg(r(p.project), r(p.properties), r(p.actions));
}

// Lets posted layout requests run until the docks stop moving.
void settle(MainWindow& w) {
    DockPlaces before = places(w);
    for (int round = 0; round < 50; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        const DockPlaces now = places(w);
        if (near(now, before, 0)) return;
        before = now;
    }
}

// One run of the editor from its start to its quit.
struct Start {
    prompts::ScopedScriptedPrompts scripted;
    MainWindow w;
    MainController* c = new MainController(&w);  // the window owns it

    bool ready = false;  // maximized, and the project open with the docks shown

    // Starts as main() does and opens the project the way the row says.
    Start(const QString& archive, bool from_welcome) {
        if (from_welcome) c->show_startup_welcome();
        w.showMaximized();
        if (!QTest::qWaitForWindowExposed(&w)) return;
        if (!QTest::qWaitFor([this] { return w.frameGeometry().size() == w.screen()->availableGeometry().size(); }))
            return;
        settle(w);
        if (from_welcome)
            c->on_welcome_recent(archive);
        else
            c->open_external_project(archive);
        settle(w);
        ready = !w.is_welcome_active() && w.properties_dock->isVisible() &&
                QFileInfo(c->saved_vqor_path.value_or(QString())) == QFileInfo(archive);
    }
    // True when the editor quit.
    bool quit() {
        w.close();
        return !w.isVisible();
    }
};

void clear_layout_settings() {
    QSettings s(QStringLiteral("QORV"), QStringLiteral("Plenorix"));
    for (const char* key : {"geometry", "windowState", "bottomSplitter"}) s.remove(QString::fromLatin1(key));
    s.sync();
}

void report(const char* how, int start, const char* when, const DockPlaces& p) {
    std::printf("[layout] %s, start %d, %s: Properties title y=%d; %s\n", how, start, when, p.properties.y(),
                qPrintable(text(p)));
    std::fflush(stdout);
}

}  // namespace

class TestMainWindowLayout : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    QString _archive;

private slots:
    void initTestCase() {
        controller_fixture::use_english_catalogue();
        QVERIFY(_dir.isValid());
        // A project of the editor's own making, opened at every start.
        _archive = _dir.filePath(QStringLiteral("Lobby.vqor"));
        {
            prompts::ScopedScriptedPrompts scripted;
            MainWindow w;
            MainController c(&w);
            c._save_vqor_to_path(_archive);
        }
        QVERIFY(QFile::exists(_archive));
        recent_projects::save_recent({_archive});
        // The screen must be larger than the window's first size (1200 x 800):
        // the state restored before the window is maximized was saved larger.
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY2(available.width() > 1400 && available.height() > 1000,
                 qPrintable(QStringLiteral("screen %1x%2").arg(available.width()).arg(available.height())));
    }
    void init() { clear_layout_settings(); }

    void dock_sizes_round_trip_data() {
        QTest::addColumn<bool>("from_welcome");
        QTest::newRow("command line") << false;
        QTest::newRow("welcome page") << true;
    }
    // Eight starts: each but the first comes up as the one before it quit.
    // The first three keep the first-start sizes, the fourth quits with the
    // user's own, the seventh resets the layout.
    void dock_sizes_round_trip() {
        QFETCH(bool, from_welcome);
        const char* how = from_welcome ? "welcome page" : "command line";
        enum class Step { Look, UserSizes, Reset };
        const std::vector<Step> plan{Step::Look,      Step::Look, Step::Look,  Step::UserSizes,
                                     Step::Look,      Step::Look, Step::Reset, Step::Look};
        DockPlaces first;
        DockPlaces at_quit;
        for (size_t n = 1; n <= plan.size(); ++n) {
            Start s(_archive, from_welcome);
            QVERIFY(s.ready);
            const DockPlaces at_start = places(s.w);
            report(how, int(n), "at start", at_start);
            if (n == 1) {
                first = at_start;
                QVERIFY2(first.properties.height() >= 2 * first.project.height(), qPrintable(text(first)));
            } else {
                QVERIFY2(near(at_start, at_quit), qPrintable(text(at_start) + " for " + text(at_quit)));
            }
            switch (plan[n - 1]) {
            case Step::Look:
                break;
            case Step::UserSizes:
                // The user drags the splits: a taller project tree, a narrower
                // left column, a taller actions dock.
                s.w.resizeDocks({s.w.project_dock}, {320}, Qt::Horizontal);
                s.w.resizeDocks({s.w.project_dock, s.w.properties_dock}, {520, 480}, Qt::Vertical);
                s.w.resizeDocks({s.w.bottom_properties_dock}, {360}, Qt::Vertical);
                settle(s.w);
                report(how, int(n), "sized by the user", places(s.w));
                QVERIFY2(!near(places(s.w).project, first.project, 20), qPrintable(text(places(s.w))));
                break;
            case Step::Reset:
                s.c->on_reset_layout();
                settle(s.w);
                report(how, int(n), "after Reset layout", places(s.w));
                QVERIFY2(near(places(s.w), first), qPrintable(text(places(s.w)) + " for " + text(first)));
                break;
            }
            at_quit = places(s.w);
            QVERIFY(s.quit());
        }
    }

    // The welcome page shown and left in a session, and quitting from it.
    void welcome_page_in_a_session_keeps_dock_sizes() {
        DockPlaces users;
        {
            Start s(_archive, false);
            QVERIFY(s.ready);
            s.w.resizeDocks({s.w.project_dock}, {360}, Qt::Horizontal);
            s.w.resizeDocks({s.w.project_dock, s.w.properties_dock}, {450, 550}, Qt::Vertical);
            settle(s.w);
            users = places(s.w);
            s.w.show_welcome();
            settle(s.w);
            s.w.hide_welcome();
            settle(s.w);
            QVERIFY2(near(places(s.w), users), qPrintable(text(places(s.w)) + " for " + text(users)));
            s.w.show_welcome();
            settle(s.w);
            QVERIFY(s.quit());
        }
        Start s(_archive, true);
        QVERIFY(s.ready);
        QVERIFY2(near(places(s.w), users), qPrintable(text(places(s.w)) + " for " + text(users)));
    }
};

int main(int argc, char** argv) {
    test_env::isolate_home();
    // A desktop-sized offscreen screen, on which a maximized window is larger
    // than its first size.
    const QString config = test_env::home() + QStringLiteral("/screen.json");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return 2;
    file.write(R"({"windowFrameMargins": true, "screens": [{"name": "desk", "x": 0, "y": 0,
        "width": 1920, "height": 1200, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestMainWindowLayout tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "test_main_window_layout.moc"
