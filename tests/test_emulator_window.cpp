// Emulator window: layout scale and pixel operations, panel size and title,
// first render and window fit, close and destruction, the run command and the
// editor sync.
#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QtTest/QtTest>

#include "controllers/main_controller.h"
#include "emulator/emulator_elements.h"
#include "emulator/emulator_window.h"
#include "tests/support/controller_fixture.h"
#include "tests/support/emulator_fixture.h"
#include "tests/support/test_env.h"
#include "views/main_window.h"
#include "views/prompts.h"

using namespace emulator_fixture;

class TestEmulatorWindow : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test function. With the variable at "1" the layout scale is 1.0 whatever
    // the screen's ratio, as the table below shows, so the sizes the other tests compare are
    // design pixels.
    void init() { qputenv("QORSV_EMULATOR_LOGICAL_PX", "1"); }

    // A value like " Yes ", "true" or "1", with spaces or capitals, pins the scale at 1.0. Any
    // other value makes the scale the inverse of a positive ratio: "no" with 2.0 gives 0.5, and ""
    // with 1.5 gives 1/1.5. A ratio of 0, a negative ratio or a ratio of exactly 1 gives 1.0.
    void layout_scale_table() {
        struct Case {
            const char* env;
            std::optional<double> ratio;
            double scale;
        };
        const Case cases[] = {
            {" Yes ", 2.0, 1.0}, {"true", 1.5, 1.0}, {"1", 3.0, 1.0},  {"", 1.5, 1 / 1.5},
            {"no", 2.0, 0.5},    {"", 0.0, 1.0},     {"", -2.0, 1.0}, {"", 1.0, 1.0},
        };
        for (const Case& c : cases) {
            // The variable is set anew before each call, so each case sees only its own value.
            qputenv("QORSV_EMULATOR_LOGICAL_PX", c.env);
            QCOMPARE(EmulatorWindow::_compute_layout_scale(c.ratio), c.scale);
        }
    }

    // At scale 0.5 the halves go to the even neighbour: 5 gives 2.5 and then 2, 7 gives 3.5 and
    // then 4, and -5 gives -2.5 and then -2. A huge value is clamped to 16777215 and NaN becomes
    // 0.
    void pixel_operations_at_half_scale() {
        Emulator emu(project(json::array()), false);
        emu->_layout_scale = 0.5;
        QCOMPARE(emu->_sx(5), 2);
        QCOMPARE(emu->_sx(7), 4);
        QCOMPARE(emu->_sx(-5), -2);
        QCOMPARE(emu->_sx(1e300), 16777215);
        QCOMPARE(emu->_sx(std::nan("")), 0);
        QCOMPARE(emu->_project_rect(5, 7, 1, 1), QRect(2, 4, 1, 1));
        // _design_px trims the text, drops a "px" suffix and cuts toward zero: 12.9 gives 12 and
        // -3.7 gives -3. Text that is not a finite number gives back the fallback, here 7.
        QCOMPARE(EmulatorWindow::_design_px(QStringLiteral(" 12.9px ")), 12);
        QCOMPARE(EmulatorWindow::_design_px(QStringLiteral("-3.7")), -3);
        QCOMPARE(EmulatorWindow::_design_px(QStringLiteral("abc"), 7), 7);
        QCOMPARE(EmulatorWindow::_design_px(QStringLiteral("inf"), 7), 7);
        // "20.6px" at scale 0.5 comes out as 10 pixels. The unreadable "x" comes out as 7.
        QCOMPARE(emu->layout_font_pixel_size(QStringLiteral("20.6px")), 10);
        QCOMPARE(emu->layout_font_pixel_size(QStringLiteral("x")), 7);
        // 1920 x 1200 on a screen of ratio 1.5
        emu->_layout_scale = 1 / 1.5;
        // 1920 / 1.5 = 1280 and 1200 / 1.5 = 800, so a full panel fills 1280 x 800 on that screen.
        QCOMPARE(emu->_project_rect(0, 0, 1920, 1200).size(), QSize(1280, 800));
    }

    // A zero width and an empty-string height both fall back to 1920 x 1200. A height of 1e300 is
    // clamped to 16777215. Without "name" the title says "Project", and the canvas width follows
    // global_width at scale 1.
    void panel_size_and_title() {
        json data = project(json::array());
        data["global_width"] = 0;
        data["global_height"] = "";
        Emulator a(data, false);
        QCOMPARE(a->global_width, 1920);
        QCOMPARE(a->global_height, 1200);
        QCOMPARE(a->windowTitle(), QStringLiteral("Emulator - Test (1920\u00d71200)"));
        data["global_width"] = 800;
        data["global_height"] = 1e300;
        data.erase("name");
        Emulator b(data, false);
        QCOMPARE(b->global_height, 16777215);
        QCOMPARE(b->windowTitle(), QStringLiteral("Emulator - Project (800\u00d716777215)"));
        QCOMPARE(b->canvas->width(), 800);
    }

    // The start page "B" is built on the first layout. The canvas has the design size, and equal
    // minimum and maximum sizes fix the window's size.
    void first_layout_renders_start_page_once_and_fits_window() {
        json data = project(json::array({page("A", json::array({element("b1", "button", two_states())})),
                                         page("B", json::array({element("b2", "button", two_states())}))}),
                            "B");
        data["global_width"] = 640;
        data["global_height"] = 480;
        Emulator emu(data);
        QCOMPARE(emu->current_page_id.value_or(QString()), QStringLiteral("B"));
        QCOMPARE(emu->canvas->size(), QSize(640, 480));
        QCOMPARE(emu->minimumSize(), emu->maximumSize());
        QVERIFY(emu->width() >= 640 && emu->height() >= 480);
        // A QPointer goes null if the widget is deleted, so a rebuild by the second
        // finalize_layout would fail the comparison below.
        QPointer<QWidget> first = emu.widget(QStringLiteral("b2"));
        emu->finalize_layout();
        QCOMPARE(emu.widget(QStringLiteral("b2")), first.data());  // no second build
        // a start page naming nothing: the first page
        data["start_page"] = "missing";
        Emulator other(data);
        QCOMPARE(other->current_page_id.value_or(QString()), QStringLiteral("A"));
    }

    void close_stops_the_link_and_pending_steps() {
        // The press runs a 30 ms DELAY before the colour step. Closing the window inside that
        // delay must leave the colour unapplied.
        json press = json::array({step("DELAY", "30"), step("background-color", "#ff0000")});
        json data = project(json::array({page("A", json::array({element("b1", "button", two_states(), {}, press)}))}));
        Emulator emu(data);
        auto* button = qobject_cast<QPushButton*>(emu.widget(QStringLiteral("b1")));
        QVERIFY(button);
        // Emitting the signal runs the press actions without any mouse input.
        emit button->pressed();
        emu->close();
        QVERIFY(emu->halted());
        // The wait runs 50 ms past the delay, so a step still pending would have fired by now.
        QTest::qWait(80);
        const auto* styles = emulator_data::state_styles(emu.record(QStringLiteral("b1")), QStringLiteral("1"));
        QVERIFY(!emulator_data::has(styles, "background-color") ||
                emulator_data::text(styles, "background-color") != QLatin1String("#ff0000"));
    }

    // The base destructor hides the element widgets after the window's own
    // members are gone: presses and releases delivered to them then must not
    // reach back into the window (the ASan/UBSan build shows any that do).
    void destroying_a_window_disarms_element_input() {
        // The same one-step Value list serves as the press and the release actions of a button, a
        // frame and a slider, so all three widget kinds carry input handlers into destruction.
        json press = json::array({step("Value", "1")});
        json slider = element("s", "slider", two_states(0, 100, 200, 20), {{"Value", "50"}}, press, press);
        json data = project(json::array({page("A", json::array({element("b", "button", two_states(), {}, press, press),
                                                                element("f", "frame", two_states(0, 60), {}, press, press),
                                                                slider}))}));
        data["screensaver_time"] = "60";
        data["screensaver_link_id"] = "3";
        // Held in a unique_ptr so that reset() destroys the window at a chosen point while the
        // prober is still alive.
        auto emu = std::make_unique<Emulator>(data);
        // The widgets must be shown first; only a visible widget gets a Hide event when it is
        // hidden.
        QVERIFY(QTest::qWaitForWindowExposed(emu->window.get()));
        QList<QPointer<QWidget>> widgets;
        for (const char* id : {"b", "f", "s"})
            widgets << emu->widget(QString::fromLatin1(id));
        // The frame's press handling lives in an ElementPressFilter child. The prober counts any
        // of these that are still there at hide time.
        QVERIFY(emu->widget(QStringLiteral("f"))->findChild<ElementPressFilter*>());

        // On each Hide of a watched widget, the prober counts the press filters that are left and
        // the sliders still tied to the window. It then sends a left press and a left release to
        // the centre of every surviving widget, so any handler that reaches a destroyed window
        // runs during the teardown.
        struct Prober : QObject {
            QList<QPointer<QWidget>> widgets;
            int hides = 0, filters_left = 0, sliders_attached = 0;
            bool eventFilter(QObject*, QEvent* e) override {
                if (e->type() != QEvent::Hide)
                    return false;
                ++hides;
                for (const QPointer<QWidget>& w : widgets) {
                    if (!w)
                        continue;
                    filters_left += int(w->findChildren<ElementPressFilter*>().size());
                    if (auto* s = qobject_cast<CustomSliderWidget*>(w.data()))
                        sliders_attached += !s->emulator_ref.isNull() || s->element_data;
                    const QPointF at(w->width() / 2.0, w->height() / 2.0);
                    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                        // The press reports the left button as held and the release reports none,
                        // as a real click does.
                        QMouseEvent me(t, at, w->mapToGlobal(at), Qt::LeftButton,
                                       t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
                        QApplication::sendEvent(w, &me);
                    }
                }
                // Returning false lets every Hide reach its widget as usual.
                return false;
            }
        } prober;
        prober.widgets = widgets;
        // Only while the window goes: its hiding of the children delivers the probes.
        for (const QPointer<QWidget>& w : widgets)
            w->installEventFilter(&prober);
        // Destroying the window deletes its child widgets too, so every QPointer below reads null.
        emu.reset();
        for (const QPointer<QWidget>& w : widgets)
            QVERIFY(w.isNull());
        // This shows that the probes really ran. Without it, the zero counts below would prove
        // nothing.
        QVERIFY(prober.hides > 0);
        QCOMPARE(prober.filters_left, 0);
        QCOMPARE(prober.sliders_attached, 0);
    }

    // The run command opens the emulator on the active project; a second run
    // replaces the first window; the editor's sync reaches the window's copy.
    void run_command_and_editor_sync() {
        // With scripted prompts, the empty call list checked after the run shows that running the
        // project asked the user nothing.
        prompts::ScopedScriptedPrompts scripted;
        controller_fixture::use_english_catalogue();
        MainWindow w;
        MainController c(&w);
        PagePtr page = controller_fixture::add_page(c, QStringLiteral("Main"));
        // The editor-side element: LinkID 5 and a green state-0 background on page "Main". The
        // syncs below change it and compare the emulator's copy.
        auto el = std::make_shared<BaseElement>(QStringLiteral("button"), QStringLiteral("Button"), QStringLiteral("el_1"));
        el->attributes.set("LinkID", QStringLiteral("5"));
        el->set_style("background-color", QStringLiteral("#00ff00"), QStringLiteral("0"));
        page->elements.push_back(el);

        c.on_run_project();
        QVERIFY(scripted->calls.empty());
        QPointer<EmulatorWindow> first = qobject_cast<EmulatorWindow*>(c.emulator_window.data());
        QVERIFY(first);
        // The start page loads after the window opens, so the check retries until a current page
        // is set.
        QTRY_VERIFY(first->current_page_id.has_value());
        // The recording link captures outbound updates, so the Value step below can be checked
        // without a server.
        auto* link = new RecordingLink;
        first->set_link(link);
        // The record is the emulator's own copy of el_1. It is separate from the editor's element,
        // which is why the syncs are needed.
        auto* record = first->widgets_by_id.find(QStringLiteral("el_1"))->record;
        QVERIFY(record);

        // attributes only: the new LinkID serves the next Value, the states stay
        el->attributes.set("LinkID", QStringLiteral("9"));
        el->set_style("background-color", QStringLiteral("#0000ff"), QStringLiteral("0"));
        // Passing true syncs attributes only: the LinkID becomes 9 while the blue background set
        // just above stays out of the record.
        first->sync_element_from_editor_model(el, true, QStringLiteral("Main"));
        QCOMPARE(emulator_data::attr(record, "LinkID"), QStringLiteral("9"));
        QCOMPARE(emulator_data::text(emulator_data::state_styles(record, QStringLiteral("0")), "background-color"),
                 QStringLiteral("#00ff00"));
        json list = json::array({step("Value", "1")});
        // Running a Value step now sends exactly one update, and it carries link_id 9, so the
        // synced attribute is used at once.
        first->execute_actions(&list, first->widgets_by_id.find(QStringLiteral("el_1"))->widget, record);
        QCOMPARE(link->updates().size(), 1);
        QVERIFY(link->updates().front().contains(QLatin1String("\"link_id\": \"9\"")));

        // the full rule takes current state, tag and states; no widget changes
        QWidget* widget = first->widgets_by_id.find(QStringLiteral("el_1"))->widget;
        // The stylesheet is kept so the full sync can be shown to update the record without
        // restyling the widget.
        const QString css = widget->styleSheet();
        el->current_state = QStringLiteral("1");
        // Without the attributes-only flag, the current state and the state styles are copied too:
        // the record takes state "1" and the blue background.
        first->sync_element_from_editor_model(el);
        QCOMPARE(emulator_data::text(record, "current_state"), QStringLiteral("1"));
        QCOMPARE(emulator_data::text(emulator_data::state_styles(record, QStringLiteral("0")), "background-color"),
                 QStringLiteral("#0000ff"));
        QCOMPARE(widget->styleSheet(), css);

        // another owner page, an unknown element, no model: nothing
        el->attributes.set("LinkID", QStringLiteral("11"));
        // The element belongs to "Main", so a sync naming page "Other" leaves the LinkID at 9.
        first->sync_element_from_editor_model(el, true, QStringLiteral("Other"));
        QCOMPARE(emulator_data::attr(record, "LinkID"), QStringLiteral("9"));
        BaseElement stranger(QStringLiteral("button"), QStringLiteral("B"), QStringLiteral("el_404"));
        // An element id the window has never built, and a null element, are both ignored without
        // error.
        first->sync_element_from_editor_model(&stranger);
        first->sync_element_from_editor_model(static_cast<const BaseElement*>(nullptr));

        // A second run opens a new window and closes the first. The first window is deleted later,
        // so its QPointer is polled until it reads null.
        c.on_run_project();
        QPointer<EmulatorWindow> second = qobject_cast<EmulatorWindow*>(c.emulator_window.data());
        QVERIFY(second && second != first);
        QTRY_VERIFY(first.isNull());  // closed and gone with its timers
        QVERIFY(second->isVisible());
        second->close();
    }
};

QORSV_TEST_MAIN(TestEmulatorWindow)
#include "test_emulator_window.moc"
