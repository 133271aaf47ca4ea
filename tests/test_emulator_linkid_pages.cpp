// Pages and sub-pages shown and hidden by their LinkIDs: values from the
// controller and from local steps, the newest switched-on main page, the
// show and hide words, and sub-pages opened by the link sending nothing.
#include <QtTest/QtTest>

#include "emulator/emulator_ws_routing.h"
#include "emulator/linkid_pages.h"
#include "tests/support/emulator_fixture.h"
#include "tests/support/test_env.h"

using namespace emulator_fixture;

namespace {

// Gives a page a link_id, so update messages with that LinkID show or hide it.
json bound(json p, const std::string& link) {
    p["link_id"] = link;
    return p;
}

// A and B are main pages on LinkIDs 1 and 2, C is the start page with a button, and S is a
// sub-page on LinkID 9 whose show list sends "1" to LinkID 77.
json pages_project() {
    json send = step("Value", "1");
    send["link_id"] = "77";
    return project(json::array({bound(page("A"), "1"), bound(page("B"), "2"),
                                page("C", json::array({element("btn", "button", two_states())})),
                                bound(page("S", json::array(), true, json::array({send})), "9")}),
                   "C");
}

// Wraps updates in the protocol envelope that on_ws_message takes, without the "action" key of an
// outgoing message.
QString msg(const QString& updates) {
    return QStringLiteral("{\"protocol\": \"vqor_api_v1\", \"updates\": [%1]}").arg(updates);
}

QString up(const char* link, const char* value) {
    return QStringLiteral("{\"LinkID\": \"%1\", \"Value\": \"%2\"}").arg(QLatin1String(link), QLatin1String(value));
}

bool open(Emulator& emu, const char* id) { return emu->overlay_for(QString::fromLatin1(id)) != nullptr; }

}  // namespace

class TestEmulatorLinkIdPages : public QObject {
    Q_OBJECT

private slots:
    void words() {
        for (const char* s : {"1", "true", "True", " 1 "})
            QVERIFY(LinkIdPageState::_linkid_value_is_show(s));
        for (const char* s : {"0", "false", "False"})
            QVERIFY(LinkIdPageState::_linkid_value_is_hide(s));
        // Show words are "1" and "true" in two spellings, with surrounding spaces ignored; "TRUE",
        // "yes", "1.0", "2" and empty are neither word.
        for (const char* s : {"2", "TRUE", "yes", "", "1.0"})
            QVERIFY(!LinkIdPageState::_linkid_value_is_show(s) && !LinkIdPageState::_linkid_value_is_hide(s));
    }

    void main_pages_follow_the_newest_show() {
        Emulator emu(pages_project());
        QCOMPARE(*emu->current_page_id, QStringLiteral("C"));
        emulator_ws::on_ws_message(*emu.window, msg(up("2", "1")));
        QTRY_COMPARE(*emu->current_page_id, QStringLiteral("B"));
        // A switch made by a LinkID leaves no history entry.
        QVERIFY(emu->page_history.isEmpty());  // no history entry
        emulator_ws::on_ws_message(*emu.window, msg(up("2", "0")));
        QTest::qWait(20);
        QCOMPARE(*emu->current_page_id, QStringLiteral("B"));  // a hide alone never leaves a page
        emulator_ws::on_ws_message(*emu.window, msg(up("1", "1")));
        QTRY_COMPARE(*emu->current_page_id, QStringLiteral("A"));
        // In one message, project order decides: B comes after A and wins.
        emulator_ws::on_ws_message(*emu.window, msg(up("2", "1") + ", " + up("1", "1")));
        QTRY_COMPARE(*emu->current_page_id, QStringLiteral("B"));
    }

    void sub_pages_by_their_words() {
        Emulator emu(pages_project());
        emulator_ws::on_ws_message(*emu.window, msg(up("9", "true")));
        QTRY_VERIFY(open(emu, "S"));
        // "TRUE" is neither word, so S stays as it was.
        emulator_ws::on_ws_message(*emu.window, msg(up("9", "TRUE")));
        QTest::qWait(20);
        QVERIFY(open(emu, "S"));
        emulator_ws::on_ws_message(*emu.window, msg(up("9", "False")));
        QTRY_VERIFY(!open(emu, "S"));
        // Only "Value" is read: a null "Value" does nothing even with a lowercase "value" of "1".
        emulator_ws::on_ws_message(*emu.window, msg(QStringLiteral("{\"LinkID\": \"9\", \"Value\": null, \"value\": \"1\"}")));
        QTest::qWait(20);
        QVERIFY(!open(emu, "S"));
        // Opened by the link: its show list's Value step sends nothing.
        emulator_ws::on_ws_message(*emu.window, msg(up("9", "1")));
        QTRY_VERIFY(open(emu, "S"));
        QTest::qWait(20);
        // LinkID 77 receives nothing from S's show list because the link itself opened the page.
        QCOMPARE(emu.link->updates().size(), 0);
    }

    void main_switch_in_the_same_batch_drops_sub_page_values() {
        Emulator emu(pages_project());
        // A main switch and a sub-page show in one batch: the switch wins and S is not opened.
        emulator_ws::on_ws_message(*emu.window, msg(up("1", "1") + ", " + up("9", "1")));
        QTRY_COMPARE(*emu->current_page_id, QStringLiteral("A"));
        QTest::qWait(20);
        QVERIFY(!open(emu, "S"));
    }

    void local_value_opens_a_sub_page_offline() {
        Emulator emu(pages_project());
        // Offline, a local Value step on LinkID 9 still opens S, with the button as the acting
        // element.
        emu.link->connected = false;
        json local = step("Value", "1");
        local["link_id"] = "9";
        json list = json::array({local});
        const auto* c = emu->widgets_by_id.find("btn");
        emu->execute_actions(&list, c->widget, c->record);
        QTRY_VERIFY(open(emu, "S"));
    }
};

QORSV_TEST_MAIN(TestEmulatorLinkIdPages)
#include "test_emulator_linkid_pages.moc"
