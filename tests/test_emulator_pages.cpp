// Emulator pages: start page, switches with history and the order of their
// lists, sub-page overlays, local feedback reset, stacking, and page steps
// that would recurse.
#include <QLabel>
#include <QPushButton>
#include <QtTest/QtTest>

#include "emulator/emulator_window.h"
#include "tests/support/emulator_fixture.h"
#include "tests/support/test_env.h"

using namespace emulator_fixture;

namespace {

// A step that reports itself on the link: the order of the lists shows in
// the order of the messages.
json mark(const std::string& name) {
    // Value steps on link "L", so each list's runs show up, in order, as link messages.
    json s = step("Value", name);
    s["link_id"] = "L";
    return s;
}

QStringList marks(RecordingLink* link) { return link->update_values(); }

// Page steps carry no link_id; the value names a page or a word such as PREVIOUS_PAGE.
json nav(const std::string& property, const std::string& value) { return step(property, value); }

}  // namespace

class TestEmulatorPages : public QObject {
    Q_OBJECT

private slots:
    void history_and_previous_page() {
        Emulator emu(project(json::array({page("A"), page("B"), page("C")})));
        QCOMPARE(*emu->current_page_id, QStringLiteral("A"));
        emu->load_page("B");
        emu->load_page("C");
        // Each load pushes the page it leaves, so after A to B to C the history holds A then B.
        QCOMPARE(emu->page_history, QStringList({"A", "B"}));
        json back = json::array({nav("SHOW", "PREVIOUS_PAGE")});
        // PREVIOUS_PAGE goes back to the newest history entry and removes it.
        emu->execute_actions(&back, emu->canvas, emu.record("C"));
        QCOMPARE(*emu->current_page_id, QStringLiteral("B"));
        emu->execute_actions(&back, emu->canvas, emu.record("B"));
        QCOMPARE(*emu->current_page_id, QStringLiteral("A"));
        QVERIFY(emu->page_history.isEmpty());
        emu->execute_actions(&back, emu->canvas, emu.record("A"));  // empty history: nothing
        QCOMPARE(*emu->current_page_id, QStringLiteral("A"));
        // An unknown page id leaves the current page as it was.
        emu->load_page("missing");
        QCOMPARE(*emu->current_page_id, QStringLiteral("A"));
    }

    void order_of_lists_around_a_switch() {
        json button = element("btn", "button", two_states(), {}, json::array(), json::array({mark("release")}));
        // A has a show and a hide list and a button whose release list marks "release"; S and B
        // are marked the same way.
        json a = page("A", json::array({button}), false, json::array({mark("showA")}), json::array({mark("hideA")}));
        json s = page("S", json::array(), true, json::array({mark("showS")}), json::array({mark("hideS")}));
        json b = page("B", json::array(), false, json::array({mark("showB")}), json::array({mark("hideB")}));
        Emulator emu(project(json::array({a, s, b})));
        QTRY_COMPARE(marks(emu.link), QStringList({"showA"}));
        emu->show_subpage("S");
        auto* btn = qobject_cast<QPushButton*>(emu.widget("btn"));
        emit btn->pressed();
        // The button is still held when the switch starts.
        QTest::qWait(10);  // its press feedback has ended
        emu->load_page("B");
        // Leaving A: the open sub-page's hide list, then A's, then the held button's release list,
        // and only then B's show list.
        QTRY_COMPARE(marks(emu.link), QStringList({"showA", "showS", "hideS", "hideA", "release", "showB"}));
        QVERIFY(emu->active_overlays.empty());
        // reloading the current page runs neither of its own lists
        emu->load_page("B", false);
        QTest::qWait(20);
        QCOMPARE(marks(emu.link).size(), 6);
    }

    void overlays_by_key_and_stacking() {
        json top = element("top", "div", two_states(0, 0, 10, 10));
        top["states"]["0"]["z-index"] = "5";
        json low = element("low", "div", two_states(0, 0, 10, 10));
        low["states"]["0"]["z-index"] = "5px";  // unreadable: 0
        json mid = element("mid", "div", two_states(0, 0, 10, 10));
        mid["states"]["0"]["z-index"] = "5";
        json s = page("Sub1", json::array({element("inside", "button", two_states())}), true);
        // The name "Overlay" gives the sub-page a second key, so it can be open twice: once by
        // name and once by id.
        s["name"] = "Overlay";
        s["x"] = 100;
        s["y"] = 50;
        Emulator emu(project(json::array({page("P", json::array({top, low, mid})), s})));
        QWidget* canvas = emu->canvas;
        auto index = [&](QWidget* w) { return canvas->children().indexOf(w); };
        // Z-index "5" reads as 5 while "5px" reads as 0, so low goes before top, and top and mid,
        // tied at 5, keep project order.
        QVERIFY(index(emu.widget("low")) < index(emu.widget("top")));
        QVERIFY(index(emu.widget("top")) < index(emu.widget("mid")));

        emu->show_subpage("Overlay");
        emu->show_subpage("Sub1");
        emu->show_subpage("Sub1");  // already open under this key
        QCOMPARE(int(emu->active_overlays.size()), 2);
        QWidget* by_name = emu->overlay_for("Overlay");
        // The overlay sits at the page's x and y, 100 and 50.
        QCOMPARE(by_name->geometry(), QRect(100, 50, 400, 300));
        // Overlays are stacked above page elements, and the newer one above the older.
        QVERIFY(index(by_name) > index(emu.widget("mid")));
        QVERIFY(index(emu->overlay_for("Sub1")) > index(by_name));
        emu->hide_subpage("Overlay");
        QCOMPARE(int(emu->active_overlays.size()), 1);
        QVERIFY(emu->widgets_by_id.contains("Sub1"));  // the page's entry under its id stays
        emu->hide_subpage("Sub1");
        QVERIFY(emu->active_overlays.empty());
        // Closing the last overlay of Sub1 removes the page and its elements from widgets_by_id.
        QVERIFY(!emu->widgets_by_id.contains("Sub1"));
        QVERIFY(!emu->widgets_by_id.contains("inside"));
    }

    void negative_z_lies_below_the_background_image() {
        QTemporaryDir dir;
        QImage img(4, 4, QImage::Format_ARGB32);
        img.fill(Qt::blue);
        QVERIFY(img.save(dir.filePath("bg.png")));
        json under = element("under", "div", two_states());
        under["states"]["0"]["z-index"] = "-1";
        json p = page("P", json::array({element("over", "div", two_states()), under}));
        // The file name is looked up under "_project_path", here the temporary directory.
        p["background_image"] = "bg.png";
        json data = project(json::array({p}));
        data["_project_path"] = dir.path().toStdString();
        Emulator emu(data);
        QLabel* bg = emu->canvas->findChild<QLabel*>("qors_v_page_background", Qt::FindDirectChildrenOnly);
        QVERIFY(bg && !bg->pixmap().isNull());
        const QObjectList kids = emu->canvas->children();
        // A negative z-index puts an element below the background label; an element without one
        // stays above it.
        QVERIFY(kids.indexOf(emu.widget("under")) < kids.indexOf(bg));
        QVERIFY(kids.indexOf(bg) < kids.indexOf(emu.widget("over")));
    }

    void show_resets_local_values_of_top_level_elements() {
        json local = element("local", "button", two_states());
        local["attributes"]["Value"] = "7";
        json fed = element("fed", "button", two_states(), {{"Type Feedback", "LinkID"}, {"Value", "7"}});
        json child = element("child", "div", two_states());
        child["attributes"]["Value"] = "7";
        local["children"] = json::array({child});
        Emulator emu(project(json::array({page("P", json::array({local, fed}))})));
        // Only a top-level element without LinkID feedback gets its Value reset to "0" on show;
        // the fed element and the child keep their "7".
        QCOMPARE(emu.attr("local", "Value"), QStringLiteral("0"));
        QCOMPARE(emu.attr("fed", "Value"), QStringLiteral("7"));
        QCOMPARE(emu.attr("child", "Value"), QStringLiteral("7"));
        QVERIFY(emu.widget("local")->isAncestorOf(emu.widget("child")));
    }

    void release_waits_for_a_running_press_list() {
        // The press list waits 60 ms before "press-end", so the switch to B starts while it is
        // still running.
        json button = element("btn", "button", two_states(), {},
                              json::array({step("DELAY", "60"), mark("press-end")}), json::array({mark("release")}));
        Emulator emu(project(json::array({page("A", json::array({button})), page("B")})));
        emit qobject_cast<QPushButton*>(emu.widget("btn"))->pressed();
        emu->load_page("B");
        QTest::qWait(10);
        QVERIFY(marks(emu.link).isEmpty());
        // The release list runs only after the press list ends, even though the switch happened
        // meanwhile.
        QTRY_COMPARE(marks(emu.link), QStringList({"press-end", "release"}));
    }

    // Page steps met during a switch wait for it: lists that show each other
    // alternate through the event loop instead of recursing.
    void page_lists_that_show_each_other() {
        json a = page("A", json::array(), false, json::array({nav("SHOW", "B")}));
        json b = page("B", json::array(), false, json::array({nav("SHOW", "A")}));
        Emulator emu(project(json::array({a, b})));
        // A's show list shows B and B's shows A; each switch adds to the history, so six entries
        // prove the loop kept turning.
        QTRY_VERIFY(emu->page_history.size() >= 6);
        // Between turns no switch is in progress.
        QVERIFY(!emu->navigation_in_progress());
        emu->close();
    }

    void hide_list_switching_pages_runs_once() {
        json a = page("A", json::array(), false, json::array(), json::array({mark("hideA"), nav("SHOW", "C")}));
        // Leaving A for B runs its hide list once; the SHOW C in it waits for that switch to
        // finish and then leaves B, which is why B is in the history.
        a["action0"] = json::array({nav("SHOW", "C"), mark("hideA")});
        Emulator emu(project(json::array({a, page("B"), page("C")})));
        emu->load_page("B");
        QTRY_COMPARE(*emu->current_page_id, QStringLiteral("C"));
        QTest::qWait(20);
        // "hideA" appears once: the nested switch from B to C does not run A's hide list again.
        QCOMPARE(marks(emu.link), QStringList({"hideA"}));
        QCOMPARE(emu->page_history, QStringList({"A", "B"}));
    }

    void sub_page_hiding_itself_in_its_hide_list() {
        // S hides itself from inside its own hide list while already being hidden; the test
        // expects no second run and no recursion.
        json s = page("S", json::array(), true, json::array(), json::array({nav("HIDE_SUBPAGE", "S"), mark("hideS")}));
        Emulator emu(project(json::array({page("P"), s})));
        emu->show_subpage("S");
        emu->hide_subpage("S");
        QVERIFY(emu->active_overlays.empty());
        QTRY_COMPARE(marks(emu.link), QStringList({"hideS"}));
        QTest::qWait(20);
        QCOMPARE(marks(emu.link).size(), 1);
    }

    void release_list_switching_inside_a_switch() {
        // The held button's release list shows X; it runs during the switch to B, and the switch
        // it asks for follows once B is loaded.
        json button = element("btn", "button", two_states(), {}, json::array(), json::array({nav("SHOW", "X")}));
        json x = page("X", json::array({element("onx", "button", two_states())}));
        Emulator emu(project(json::array({page("A", json::array({button})), page("B"), x})));
        emit qobject_cast<QPushButton*>(emu.widget("btn"))->pressed();
        emu->load_page("B");
        QTRY_COMPARE(*emu->current_page_id, QStringLiteral("X"));
        QVERIFY(emu.widget("onx"));
        // The button went with page A.
        QVERIFY(!emu->widgets_by_id.contains("btn"));
        QCOMPARE(emu->page_history, QStringList({"A", "B"}));
    }
};

QORSV_TEST_MAIN(TestEmulatorPages)
#include "test_emulator_pages.moc"
