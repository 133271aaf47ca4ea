// Emulator screensaver: idle seconds from the project, "1" and the start list
// after the idle time, a press ending it with "0" and the end list, presses
// outside the window not counting, and the skip while the link is down.
#include <QPushButton>
#include <QtTest/QtTest>

#include "emulator/screensaver.h"
#include "tests/support/emulator_fixture.h"
#include "tests/support/test_env.h"

using namespace emulator_fixture;

namespace {

// A project on LinkID 40 by default; its start list sets "mark" to state 1 and its end list sets
// it back to 0.
json saver_project(const std::string& seconds, const std::string& link = "40") {
    json p = project(json::array({page("P", json::array({element("btn", "button", two_states()),
                                                          element("mark", "div", two_states(200, 0))}))}));
    p["screensaver_time"] = seconds;
    p["screensaver_link_id"] = link;
    p["screensaver_action1"] = json::array({step("State", "1", "mark")});
    p["screensaver_action0"] = json::array({step("State", "0", "mark")});
    return p;
}

// The exact update text expected on LinkID 40.
QString update(const char* value) { return emulator_link::update_message("40", value); }

}  // namespace

class TestEmulatorScreensaver : public QObject {
    Q_OBJECT

private slots:
    void idle_seconds() {
        // Whole numbers in text, spaces trimmed, or a JSON number count; decimals, negatives,
        // words, empty and null give 0; a huge number is capped at MAX_SECONDS.
        struct Case { json value; int seconds; } cases[] = {
            {"15", 15}, {" 15 ", 15}, {"1.5", 0}, {"abc", 0}, {"-3", 0}, {"", 0}, {nullptr, 0}, {60, 60},
            {"99999999999", EmulatorScreensaver::MAX_SECONDS},
        };
        for (const auto& c : cases) {
            json p = saver_project("0");
            p["screensaver_time"] = c.value;
            QCOMPARE(EmulatorScreensaver::_screensaver_seconds(p), c.seconds);
        }
        json p = saver_project("5", "  ");
        // A blank link id reads as no link id.
        QCOMPARE(EmulatorScreensaver::_screensaver_link_id(p), QString());
    }

    void starts_after_idle_and_ends_on_press() {
        Emulator emu(saver_project("1"));
        QWidget outside;
        outside.show();
        // The press outside at 500 ms does not restart the one-second idle count.
        QTest::qWait(500);
        QTest::mouseClick(&outside, Qt::LeftButton);  // presses elsewhere do not count
        QTest::mouseMove(emu.widget("btn"));           // nor do pointer moves
        // Only update messages are compared; the start sends "1" on LinkID 40.
        QTRY_COMPARE_WITH_TIMEOUT(emu.link->sent.filter("\"action\": \"update\""), QStringList({update("1")}), 3000);
        QVERIFY(emu->_screensaver_active);
        QTRY_COMPARE(emu.state("mark"), QStringLiteral("1"));  // the start list ran
        QTest::mousePress(emu.widget("btn"), Qt::LeftButton);
        // "0" goes out within the press itself, before any event loop turn.
        QCOMPARE(emu.link->updates(), QStringList({update("1"), update("0")}));
        QVERIFY(!emu->_screensaver_active);
        QTRY_COMPARE(emu.state("mark"), QStringLiteral("0"));  // the end list ran
        QCOMPARE(emu.state("btn"), QStringLiteral("1"));       // and the press reached the element
        QTest::mouseRelease(emu.widget("btn"), Qt::LeftButton);
        QVERIFY(emu->_screensaver_idle_timer->isActive());   // counting again
    }

    void link_down_skips_the_send_but_runs_the_list() {
        Emulator emu(saver_project("1"));
        emu.link->connected = false;
        // With the link down the screensaver still starts and its start list still runs; only the
        // "1" is skipped.
        QTRY_VERIFY_WITH_TIMEOUT(emu->_screensaver_active, 3000);
        QTRY_COMPARE(emu.state("mark"), QStringLiteral("1"));
        QVERIFY(emu.link->updates().isEmpty());
    }

    void off_without_link_id_or_time() {
        Emulator no_link(saver_project("1", ""));
        Emulator no_time(saver_project("abc"));
        // Without a link id or a readable time, the idle timer never starts.
        QVERIFY(!no_link->_screensaver_idle_timer->isActive());
        QVERIFY(!no_time->_screensaver_idle_timer->isActive());
        QTest::qWait(1300);
        QVERIFY(!no_link->_screensaver_active);
        QVERIFY(no_link.link->updates().isEmpty());
    }

    void closing_stops_the_count() {
        Emulator emu(saver_project("1"));
        QVERIFY(emu->_screensaver_idle_timer->isActive());
        emu->close();
        // Closing stops the idle timer at once, so no "1" is sent later.
        QVERIFY(!emu->_screensaver_idle_timer->isActive());
        QTest::qWait(1300);
        QVERIFY(emu.link->sent.filter("\"action\": \"update\"").isEmpty());
    }
};

QORSV_TEST_MAIN(TestEmulatorScreensaver)
#include "test_emulator_screensaver.moc"
