// Slider values: clamp, snap and value text, limits and steps from bad
// numbers, range normalisation, knob insets, and the feedback debounce of
// controller values with sliders rebuilt or removed meanwhile.
#include <QtTest/QtTest>
#include <climits>

#include "emulator/emulator_elements.h"
#include "emulator/emulator_ws_routing.h"
#include "emulator/slider_value.h"
#include "tests/support/emulator_fixture.h"
#include "tests/support/test_env.h"

using namespace emulator_fixture;
using namespace slider_value;
using emulator_data::Record;

namespace {

// Each state keeps its own copy of the extra keys, so states "0" (the track) and "1" (the band)
// can be changed apart later; both sit at (100, 100) and measure 200 by 10.
json slider_states(json track_extra, json band_extra = json::object()) {
    return {{"0", styles(100, 100, 200, 10, std::move(track_extra))}, {"1", styles(100, 100, 200, 10, std::move(band_extra))}};
}

// Feedback follows LinkID `link`, "20" unless given, so a controller update for that LinkID lands
// on this slider; Value starts at "0", the lower end of the default range.
json slider(const std::string& id, json track_extra, const std::string& link = "20") {
    json e = element(id, "slider", slider_states(std::move(track_extra)), {{"LinkID", link}, {"Type Feedback", "LinkID"}});
    e["attributes"]["Type"] = "Slider";
    e["attributes"]["Value"] = "0";
    return e;
}

// The link and value are inserted as they are into the JSON that on_ws_message parses, one update
// per message.
QString inbound(const QString& link, const QString& value) {
    return QStringLiteral("{\"protocol\": \"vqor_api_v1\", \"updates\": [{\"LinkID\": \"%1\", \"Value\": \"%2\"}]}")
        .arg(link, value);
}

}  // namespace

class TestEmulatorSliderValue : public QObject {
    Q_OBJECT

private slots:
    void snap_and_text() {
        // Each value is clamped between the limits, then moved to the nearest step from the down
        // limit. For example, 150 with limits 100 and 0 clamps to 100, and 10 with step 3 goes to
        // 9, the nearest point of 0, 3, 6, 9. The 0.3 case shows that the text keeps full double
        // precision instead of rounding to the step.
        struct Case { double value, down, up, step; const char* text; } cases[] = {
            {44, 0, 100, 10, "40"}, {45, 0, 100, 10, "40"}, {55, 0, 100, 10, "60"},  // halves to even
            {150, 100, 0, 10, "100"}, {-5, 100, 0, 10, "0"},                          // reversed limits
            {10, 0, 10, 3, "9"}, {9.9, 0, 10, 3, "9"},
            {0.3, 0, 1, 0.1, "0.30000000000000004"}, {12.5, 0, 100, 0.5, "12.5"},
            {7, 0, 100, 0, "7"}, {7.2, 0, 100, -1, "7"},                              // steps of 0 or less are 1
        };
        for (const auto& c : cases)
            QCOMPARE(_format_slider_value(_snap_slider_to_step(c.value, c.down, c.up, c.step)), QString::fromLatin1(c.text));
        QCOMPARE(_format_slider_value(100.0 / 3), QStringLiteral("33.333333333333336"));
        // A value this close to a whole number is written as that integer, while 100/3 above keeps
        // every round-trip digit.
        QCOMPARE(_format_slider_value(50.0000000001), QStringLiteral("50"));
        // Negative zero loses its sign in the text.
        QCOMPARE(_format_slider_value(-0.0), QStringLiteral("0"));
    }

    void limits_steps_and_delays_from_bad_numbers() {
        // Rows give up, down, step and feedback delay. A "px" unit and surrounding spaces are
        // accepted. NaN, infinities, and a step of zero or less fall back to 100, 0 and 1, and a
        // bad delay falls back to 0. A delay of 1e20 saturates at INT_MAX, and "99.9px" truncates
        // to 99.
        struct Case { json extra; double up, down, step; int delay; } cases[] = {
            {json::object(), 100, 0, 1, 0},
            {{{"slider-up-limit", "50px"}, {"slider-down-limit", " -5 "}, {"slider-step", "2.5"}, {"delay_fb", "250"}}, 50, -5, 2.5, 250},
            {{{"slider-up-limit", "nan"}, {"slider-down-limit", "inf"}, {"slider-step", "0"}, {"delay_fb", "abc"}}, 100, 0, 1, 0},
            {{{"slider-step", "-3"}, {"delay_fb", "-20"}}, 100, 0, 1, 0},
            {{{"slider-step", "infinity"}, {"delay_fb", "1e20"}}, 100, 0, 1, INT_MAX},
            {{{"delay_fb", "99.9px"}}, 100, 0, 1, 99},
        };
        for (auto& c : cases) {
            json e = slider("s", c.extra);
            const Record* r = emulator_data::object_of(&e);
            // The pair is ordered (up, down), the reverse of the struct's field order.
            QCOMPARE(_slider_limits_from_element(r), std::make_pair(c.up, c.down));
            QCOMPARE(_slider_step_from_element(r), c.step);
            QCOMPARE(_slider_fb_delay_meta(r).delay_ms, c.delay);
        }
        json one = element("s", "slider", {{"3", styles(0, 0, 10, 10, {{"slider-up-limit", "7"}})}});
        QCOMPARE(_slider_limits_from_element(emulator_data::object_of(&one)).first, 7.0);  // one state serves as track
    }

    void range_is_normalised_across_states() {
        json e = slider("s", {{"slider-up-limit", "100"}, {"slider-step", "5"}}, "20");
        e["states"]["1"]["slider-up-limit"] = "50";
        e["states"]["2"] = styles(0, 0, 1, 1);
        // After normalising, the up limit found in state "1" (50) ends up in all three states.
        // State "2", which had no range keys, receives both the limit and step 5.
        _normalize_slider_range_in_element_data(emulator_data::object_of(&e));
        for (const char* s : {"0", "1", "2"}) {
            QCOMPARE(e["states"][s]["slider-up-limit"], "50");
            QCOMPARE(e["states"][s]["slider-step"], "5");
            QVERIFY(!e["states"][s].contains("delay_fb"));  // no state has it: left alone
        }
    }

    void knob_insets() {
        json plain = {{"slider-touch-size", "20"}};
        // A 20 px knob on a 200x10 track needs 10 px at each end and (20 - 10) / 2 = 5 px above
        // and below. With margin 4 and left margin 0, the next row gets 10, 9, 14, 9. In the
        // vertical row the unreadable size gives the same result as 20, and the negative margin
        // adds nothing.
        QCOMPARE(compute_knob_insets(emulator_data::object_of(&plain), 200, 10), (Insets{10, 5, 10, 5}));
        json margins = {{"slider-touch-size", "20px"}, {"slider-point-margin", "4"}, {"slider-point-margin-left", "0"}};
        QCOMPARE(compute_knob_insets(emulator_data::object_of(&margins), 200, 10), (Insets{10, 9, 14, 9}));
        json vertical = {{"slider-type", "Vertical"}, {"slider-touch-size", "abc"}, {"slider-point-margin", "-3"}};
        QCOMPARE(compute_knob_insets(emulator_data::object_of(&vertical), 10, 200), (Insets{5, 10, 5, 10}));
        json big = {{"slider-touch-size", "1e300"}};
        const Insets b = compute_knob_insets(emulator_data::object_of(&big), 200, 10);
        QVERIFY(b.left > 0 && b.top > 0);  // no overflow into negatives
        // With the last argument 2.0, the 20 px knob on a 200x30 track paints as a 40 by 40
        // square.
        const KnobSize k = _knob_paint_dimensions(emulator_data::object_of(&plain), 200, 30, 2.0);
        QCOMPARE(k.width, 40);
        QCOMPARE(k.height, 40);
    }

    void controller_values_wait_for_quiet() {
        Emulator emu(project(json::array({page("P", json::array({slider("s", {{"delay_fb", "250"}})}))})));
        // Each value comes 100 ms after the last, inside the 250 ms delay. After 300 ms nothing
        // has been applied, so every arrival restarts the wait rather than keeping the first
        // deadline.
        for (const char* v : {"10", "20", "30"}) {
            emulator_ws::on_ws_message(*emu.window, inbound("20", v));
            QTest::qWait(100);
            QCOMPARE(emu.attr("s", "Value"), QStringLiteral("0"));
        }
        QTRY_COMPARE(emu.attr("s", "Value"), QStringLiteral("30"));
        QCOMPARE(qobject_cast<CustomSliderWidget*>(emu.widget("s"))->current_value, 30.0);
        QCOMPARE(emu.link->updates().size(), 0);  // controller values are not sent back
    }

    void zero_delay_applies_at_once_and_local_values_cancel() {
        Emulator emu(project(json::array({page("P", json::array({slider("now", {{"delay_fb", "0"}}, "21"),
                                                                  slider("later", {{"delay_fb", "5000"}}, "22")}))})));
        emulator_ws::on_ws_message(*emu.window, inbound("21", "250"));
        // A zero delay still goes through the event loop, hence QTRY. The value 250 is clamped to
        // the default up limit of 100.
        QTRY_COMPARE(emu.attr("now", "Value"), QStringLiteral("100"));  // clamped
        emulator_ws::on_ws_message(*emu.window, inbound("22", "40"));
        SliderFeedbackDebounce* d = feedback_debounce(emu.window.get());
        QTRY_VERIFY(d->pending("later"));
        // A local change for the same element clears its queued controller value, so the later
        // flush cannot overwrite "15".
        d->_apply_slider_value_local(emu.widget("later"), emu.record("later"), "15", "local_property_value");
        QCOMPARE(emu.attr("later", "Value"), QStringLiteral("15"));
        QVERIFY(!d->pending("later"));  // the pending controller value is dropped
    }

    void flush_after_the_slider_is_gone() {
        json p1 = page("P1", json::array({slider("s", {{"delay_fb", "100"}})}));
        json p2 = page("P2", json::array({slider("s2", {{"delay_fb", "100"}})}));
        Emulator emu(project(json::array({p1, p2})));
        emulator_ws::on_ws_message(*emu.window, inbound("20", "70"));
        SliderFeedbackDebounce* d = feedback_debounce(emu.window.get());
        QTRY_VERIFY(d->pending("s"));
        Record* old_record = emu.record("s");
        // Switching pages destroys the slider's widget before the 100 ms debounce ends.
        emu->load_page("P2");
        QTRY_VERIFY(!d->pending("s"));  // fired against a deleted widget: dropped
        // The record taken before the switch still reads "0", because the flush wrote nothing to
        // it.
        QCOMPARE(emulator_data::attr(old_record, "Value"), QStringLiteral("0"));
        // Rebuilt meanwhile: the live widget gets it.
        emu->load_page("P1");
        emulator_ws::on_ws_message(*emu.window, inbound("20", "70"));
        QTRY_VERIFY(d->pending("s"));
        // Leaving and returning within the 100 ms delay rebuilds the slider. The flush looks it up
        // again by id "s" and reaches the new widget and record.
        emu->load_page("P2");
        emu->load_page("P1");
        QTRY_COMPARE(emu.attr("s", "Value"), QStringLiteral("70"));
        QCOMPARE(qobject_cast<CustomSliderWidget*>(emu.widget("s"))->current_value, 70.0);
        d->_flush_slider_fb_debounce("unknown");  // traced, nothing else
    }
};

QORSV_TEST_MAIN(TestEmulatorSliderValue)
#include "test_emulator_slider_value.moc"
