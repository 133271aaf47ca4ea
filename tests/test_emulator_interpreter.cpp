// Emulator action interpreter: property, "State" and "Value" steps, the
// conditions, delays and timing, navigation steps, press and release with
// the held repeat, the fallback target, and what goes out on the link.
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest/QtTest>

#include "emulator/emulator_window.h"
#include "tests/support/emulator_fixture.h"
#include "tests/support/test_env.h"

using namespace emulator_fixture;

namespace {

// Builds a "Value" step aimed at a link id, "L" unless given; such steps are what these tests read
// back from the recording link, so the order of their values shows which steps and branches ran.
json send(const std::string& value, const std::string& link = "L") {
    json s = step("Value", value);
    s["link_id"] = link;
    return s;
}

// Values of the update messages the recording link has collected, in the order they were sent;
// clearing link->sent starts the list afresh.
QStringList values(RecordingLink* link) { return link->update_values(); }

// qobject_cast gives nullptr when the widget is not a QPushButton, so callers emitting pressed or
// released must name an element of type "button".
QPushButton* button(Emulator& emu, const char* id) { return qobject_cast<QPushButton*>(emu.widget(id)); }

}  // namespace

class TestEmulatorInterpreter : public QObject {
    Q_OBJECT

private slots:
    void update_message_text() {
        // The comparison is on the exact text, so key order, spacing and the repeated LinkID and
        // Value inside "updates" are all part of what the link must send.
        QCOMPARE(emulator_link::update_message("12", "1"),
                 QStringLiteral("{\"protocol\": \"vqor_api_v1\", \"action\": \"update\", \"link_id\": \"12\", "
                                "\"value\": \"1\", \"updates\": [{\"LinkID\": \"12\", \"Value\": \"1\"}]}"));
    }

    void steps_yield_between_property_steps() {
        // Three states, 0 to 2, so that "2" and "1" name existing states and "9" does not.
        json three = json::object({{"0", styles(0, 0, 10, 10)}, {"1", styles(0, 0, 10, 10)}, {"2", styles(0, 0, 10, 10)}});
        Emulator emu(project(json::array({page("P", json::array({element("e", "button", three)}))})));
        // The steps after "after" are a "Visible" style, a non-numeric delay, an empty property
        // and a null value; none of them sends, so the send list ends with "after".
        json list = json::array({step("State", "2"), step("Value", "1"), step("Value", "9"), send("after"),
                                 step("Visible", "0"), step("DELAY", "abc"), step("", "x"), step("left", nullptr)});
        emu->execute_actions(&list, emu.widget("e"), emu.record("e"));
        // Later steps wait for the event loop, which is why the send below is awaited with QTRY.
        QCOMPARE(emu.state("e"), QStringLiteral("2"));  // the first step runs at once
        // A "State" step also sets the element's Value attribute to the same text, here "2".
        QCOMPARE(emu.attr("e", "Value"), QStringLiteral("2"));
        QTRY_COMPARE(values(emu.link), QStringList({"after"}));
        // The "1" step had already switched the element to state 1 before "9" came.
        QCOMPARE(emu.state("e"), QStringLiteral("1"));       // Value 9 names no state: rejected
        // The send step wrote "after" into Value even though no state has that name, so Value and
        // the state can differ.
        QCOMPARE(emu.attr("e", "Value"), QStringLiteral("after"));
        // Gives the trailing steps time to run before their effects are checked.
        QTest::qWait(20);
        QVERIFY(emu.widget("e")->isVisible());              // "Visible" becomes a style key only
        QCOMPARE(emulator_data::text(emulator_data::state_styles(emu.record("e"), "1"), "Visible"), QStringLiteral("0"));
        // Checked after the wait, so every step of the list, the malformed ones included, has had
        // its turn.
        QCOMPARE(emulator_data::text(emu.record("e"), "_q_count"), QStringLiteral("0"));
    }

    void conditions_table() {
        // An if / else if / else chain on "State" followed by an unconditional "end": each run
        // should send exactly one branch value, then "end".
        auto chain = [](const std::string& state) {
            return json::array({condition("if", "State", "==", "1", json::array({send("A")})),
                                condition("else if", "State", "==", "2", json::array({send("B")})),
                                condition("else", "", "", "", json::array({send("C")})), send("end")});
        };
        // Four states so that "3" is a real state that matches neither the if nor the else if,
        // which leads to the else branch's "C".
        json three = json::object({{"0", styles(0, 0, 10, 10)}, {"1", styles(0, 0, 10, 10)},
                                   {"2", styles(0, 0, 10, 10)}, {"3", styles(0, 0, 10, 10)}});
        Emulator emu(project(json::array({page("P", json::array({element("e", "div", three)}))})));
        struct Case {
            const char* state;
            QStringList sent;
        };
        // Cases run in the order 2, 3, 1 on one element; the state is written straight into the
        // record, so no step or send happens before the chain.
        for (const Case& c : {Case{"2", {"B", "end"}}, Case{"3", {"C", "end"}}, Case{"1", {"A", "end"}}}) {
            // Clearing the recorded messages keeps each case's comparison to its own sends.
            emu.link->sent.clear();
            emulator_data::set(emu.record("e"), "current_state", c.state);
            json list = chain(c.state);
            emu->execute_actions(&list, emu.widget("e"), emu.record("e"));
            QTRY_COMPARE(values(emu.link), c.sent);
        }
        struct Compare {
            const char* actual;
            const char* op;
            const char* expected;
            bool holds;
        };
        // Worked outcomes: "1" == "1.0" holds, so equal numbers match despite different text; "b"
        // > "abc" holds while "10" > "abc" and ">=" do not, following character order when a side
        // is not a number; "5px" < "6" holds; the unknown operator "~" fails even on equal sides.
        const Compare table[] = {
            {"1", "==", "1.0", true},  {"10", ">", "abc", false}, {"10", ">=", "abc", false},
            {"b", ">", "abc", true},   {"5px", "<", "6", true},   {"x", "!=", "x", false},
            {"2", "~", "2", false},    {"1", "==", "one", false}, {"3", "<=", "3", true},
        };
        for (const Compare& c : table) {
            emu.link->sent.clear();
            emulator_data::set_attr(emu.record("e"), "Value", c.actual);
            json list = json::array({condition("if", "Value", c.op, c.expected, json::array({send("yes")})), send("end")});
            emu->execute_actions(&list, emu.widget("e"), emu.record("e"));
            // "end" comes last in the list, so waiting for it ensures the if had its chance before
            // "yes" is checked.
            QTRY_VERIFY(values(emu.link).contains("end"));
            QCOMPARE(values(emu.link).contains("yes"), c.holds);
        }
        // a page tested for its "State" reads "Off"
        emu.link->sent.clear();
        json list = json::array({condition("if", "State", "==", "Off", json::array({send("off")}))});
        // Run with the canvas as widget and the page's record, so the condition reads the page's
        // "State", which compares equal to "Off".
        emu->execute_actions(&list, emu->canvas, emu.record("P"));
        QTRY_COMPARE(values(emu.link), QStringList({"off"}));
    }

    void inbound_values() {
        // Feedback type "LinkID" with LinkID 5: the element's look follows values from the
        // controller rather than its own local steps.
        json fed = element("fed", "button", two_states(), {{"Type Feedback", "LinkID"}, {"LinkID", "5"}});
        Emulator emu(project(json::array({page("P", json::array({fed}))})));
        json in = json::array({step("Value", "Hello", "fed"), step("Value", "3.5", "fed"), step("Value", "1", "fed")});
        // "_from_ws" marks the steps as arriving from the controller: they change the element but
        // are never echoed back on the link.
        for (json& s : in)
            s["_from_ws"] = true;
        emu->execute_actions(&in, emu.widget("fed"), emu.record("fed"));
        // The last inbound step, "1", selects state 1.
        QTRY_COMPARE(emu.state("fed"), QStringLiteral("1"));
        // "Hello" names no state, so it lands as the "text" style of each of the two states; the
        // later "3.5" did not replace it.
        QCOMPARE(emulator_data::text(emulator_data::state_styles(emu.record("fed"), "0"), "text"), QStringLiteral("Hello"));
        QCOMPARE(emulator_data::text(emulator_data::state_styles(emu.record("fed"), "1"), "text"), QStringLiteral("Hello"));
        QVERIFY(emu.link->updates().isEmpty());  // nothing from the controller goes back
        // a local Value step on a LinkID element goes to the controller only
        json local = json::array({step("Value", "0")});
        // Unlike the inbound steps, this one goes out on the link, and the state stays at 1: the
        // element's look changes only on a value from the controller.
        emu->execute_actions(&local, emu.widget("fed"), emu.record("fed"));
        QCOMPARE(values(emu.link), QStringList({"0"}));
        QCOMPARE(emu.state("fed"), QStringLiteral("1"));
        // not connected: traced, not sent, the step still runs
        emu.link->connected = false;
        json plain = json::array({send("x")});
        emu->execute_actions(&plain, emu.widget("fed"), emu.record("fed"));
        // The count stays at one, the earlier "0": with the link down, "x" is not sent.
        QCOMPARE(values(emu.link).size(), 1);
    }

    void held_press_with_time_condition() {
        // "Time" is checked while the button is held; the list sends only once the hold passes 150
        // ms.
        json press = json::array({condition("if", "Time", ">", "150", json::array({send("long")}))});
        Emulator emu(project(json::array({page("P", json::array({element("b", "button", two_states(), {}, press)}))})));
        emit button(emu, "b")->pressed();
        // At 100 ms the condition is still false, so nothing has gone out yet.
        QTest::qWait(100);
        QVERIFY(values(emu.link).isEmpty());
        // Still held, the press list is tried again until "Time" passes 150 and "long" goes out.
        QTRY_COMPARE(values(emu.link), QStringList({"long"}));
        QTest::qWait(120);
        // Held 120 ms longer, the message count is still one.
        QCOMPARE(values(emu.link), QStringList({"long"}));  // fired once per press
        emit button(emu, "b")->released();
        // "Time" keeps the held duration in milliseconds, at least the 150 the condition needed.
        QVERIFY(emu.attr("b", "Time").toInt() >= 150);
        // released early: nothing
        emu.link->sent.clear();
        emit button(emu, "b")->pressed();
        // Released at about 60 ms, well short of 150, so the condition never holds for this press.
        QTest::qWait(60);
        emit button(emu, "b")->released();
        QTest::qWait(200);
        QVERIFY(values(emu.link).isEmpty());
    }

    void held_navigation_repeats_until_release() {
        json press = json::array({step("SHOW_SUBPAGE", "X")});
        Emulator emu(project(json::array({page("P", json::array({element("b", "button", two_states(), {}, press)})),
                                          page("X", json::array(), true)})));
        // Counts processed steps to see how often the held press re-ran its navigation step.
        QSignalSpy spy(emu.window.get(), &EmulatorWindow::action_step_processed);
        emit button(emu, "b")->pressed();
        QTest::qWait(230);
        emit button(emu, "b")->released();
        const int count = spy.count();
        // Held for 230 ms, the step must have run at least three times, so it repeats while the
        // button stays down.
        QVERIFY2(count >= 3, qPrintable(QString::number(count)));
        QTest::qWait(120);
        // After release at most one more run may arrive, then the repeat stops.
        QVERIFY(spy.count() <= count + 1);
        // The repeated SHOW_SUBPAGE leaves the sub-page open.
        QVERIFY(emu->overlay_for("X"));
    }

    // Decision: the release list runs once per press. A HIDE_SUBPAGE step
    // lets the pressed element go and runs its release list at once; the
    // real release that follows runs nothing more.
    void hide_subpage_releases_its_source_once() {
        // On sub-page X: pressing hides X, which removes this button with its overlay, and
        // "released" shows when its release list ran.
        json close = element("close", "button", two_states(), {}, json::array({step("HIDE_SUBPAGE", "X")}),
                             json::array({send("released")}));
        // On the main page: the same HIDE_SUBPAGE while X is closed still releases the button at
        // once.
        json main_btn = element("m", "button", two_states(), {}, json::array({step("HIDE_SUBPAGE", "X")}),
                                json::array({send("m-released")}));
        Emulator emu(project(json::array({page("P", json::array({main_btn})), page("X", json::array({close}), true)})));
        emu->show_subpage("X");
        // QPointer turns null when the overlay and its button are destroyed, so the release below
        // is only emitted if the button survived.
        QPointer<QPushButton> c = button(emu, "close");
        emit c->pressed();
        // Hiding happens inside the pressed handler, before any event loop turn.
        QVERIFY(!emu->overlay_for("X"));
        QTRY_COMPARE(values(emu.link), QStringList({"released"}));
        if (c)
            emit c->released();
        QTest::qWait(30);
        // The real release, if it came at all, adds nothing: one run of the release list per
        // press.
        QCOMPARE(values(emu.link), QStringList({"released"}));
        // a button on the main page, sub-page not open
        emit button(emu, "m")->pressed();
        // The release list ran on press though X was not open.
        QTRY_COMPARE(values(emu.link), QStringList({"released", "m-released"}));
        emit button(emu, "m")->released();
        QTest::qWait(30);
        QCOMPARE(values(emu.link).size(), 2);
    }

    void local_feedback_around_press_lists() {
        // Press feedback sets Value to "1" before the press list runs, so its condition holds.
        json press = json::array({condition("if", "Value", "==", "1", json::array({send("pressed-1")}))});
        // On release, the state is still 1 while the release list runs and drops to 0 only
        // afterwards.
        json release = json::array({condition("if", "State", "==", "1", json::array({send("still-1")}))});
        Emulator emu(project(json::array({page("P", json::array({element("b", "button", two_states(), {}, press, release)}))})));
        emit button(emu, "b")->pressed();
        QCOMPARE(emu.state("b"), QStringLiteral("1"));
        QTRY_COMPARE(values(emu.link), QStringList({"pressed-1"}));
        emit button(emu, "b")->released();
        QTRY_COMPARE(values(emu.link), QStringList({"pressed-1", "still-1"}));
        QTRY_COMPARE(emu.state("b"), QStringLiteral("0"));
        // a disabled element runs nothing
        emulator_data::set_attr(emu.record("b"), "Enable", "0");
        emit button(emu, "b")->pressed();
        QTest::qWait(20);
        QCOMPARE(values(emu.link).size(), 2);
    }

    void page_targets_and_fallback_targets() {
        json other = element("far", "div", two_states());
        // Three targets: "far" is an element on page Q, which is not shown; "X" is the sub-page
        // opened below; "nowhere" matches nothing.
        json b = element("b", "button", two_states(), {{"Type Feedback", "LinkID"}},
                         json::array({step("background-color", "#ff0000", "far"), step("background-color", "#00ff00", "X"),
                                      step("width", "120", "nowhere"), send("end")}));
        Emulator emu(project(json::array({page("P", json::array({b})), page("Q", json::array({other})),
                                          page("X", json::array(), true)})));
        emu->show_subpage("X");
        // Kept to show that none of the steps, the "nowhere" one included, touched the pressed
        // button.
        const QString before = emu.widget("b")->styleSheet();
        emit button(emu, "b")->pressed();
        QTRY_COMPARE(values(emu.link), QStringList({"end"}));
        // the fallback record changed, the pressed button kept its look
        auto* far = emulator_data::page_by_id(emu->project_data, "Q");
        auto* far_el = emulator_data::records_of(emulator_data::member(far, "elements"))[0];
        QCOMPARE(emulator_data::text(emulator_data::state_styles(far_el, "0"), "background-color"), QStringLiteral("#ff0000"));
        QCOMPARE(emu.widget("b")->styleSheet(), before);
        // the overlay took the colour; reopened, it has its stored one
        QCOMPARE(emu->overlay_for("X")->styleSheet(), QStringLiteral("QWidget { background-color: #00ff00; }"));
        emu->hide_subpage("X");
        emu->show_subpage("X");
        // Reopening builds the overlay again from the page's stored colour, so the step's green
        // lived only on the closed widget.
        QCOMPARE(emu->overlay_for("X")->styleSheet(), QStringLiteral("QWidget { background-color: #ffffff; }"));
    }

    void delays_wait_on_timers_and_stop_at_close() {
        Emulator emu(project(json::array({page("P", json::array({element("e", "div", two_states())}))})));
        // "late" follows an 80 ms delay; "never" follows a delay far past what a timer can hold,
        // and the test expects it not to be sent at any point below.
        json list = json::array({step("DELAY", "80"), send("late"), step("DELAY", "99999999999999"), send("never")});
        emu->execute_actions(&list, emu.widget("e"), emu.record("e"));
        // At 40 ms the 80 ms delay is still running.
        QTest::qWait(40);
        QVERIFY(values(emu.link).isEmpty());
        QTRY_COMPARE(values(emu.link), QStringList({"late"}));
        json more = json::array({step("DELAY", "30"), send("after-close")});
        emu->execute_actions(&more, emu.widget("e"), emu.record("e"));
        // Closing halts the 30 ms delay pending from the second list, so "after-close" never goes
        // out.
        emu->close();
        QTest::qWait(80);
        QCOMPARE(values(emu.link), QStringList({"late"}));
        emu->execute_actions(&more, emu.widget("e"), emu.record("e"));  // halted: nothing starts
        QCOMPARE(values(emu.link), QStringList({"late"}));
    }

    void frame_presses_reach_the_parent_element() {
        json inner = element("inner", "div", two_states(0, 0, 40, 40), {}, json::array({send("inner")}));
        json outer = element("outer", "div", two_states(10, 10, 200, 200), {}, json::array({send("outer")}));
        outer["children"] = json::array({inner});
        Emulator emu(project(json::array({page("P", json::array({outer}))})));
        QWidget* w = emu.widget("inner");
        // A mouse press and release on the inner frame, a child of outer, reaches both the inner
        // and the outer press list.
        QTest::mousePress(w, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(5, 5));
        QTRY_VERIFY(values(emu.link).contains("inner") && values(emu.link).contains("outer"));
    }
};

QORSV_TEST_MAIN(TestEmulatorInterpreter)
#include "test_emulator_interpreter.moc"
