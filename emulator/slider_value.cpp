// Slider value arithmetic and the feedback debounce of controller values.
#include "emulator/slider_value.h"

#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <climits>
#include <cmath>

#include "emulator/emulator_elements.h"
#include "emulator/emulator_link.h"
#include "utils/value_text.h"
#include "views/paint_rules.h"

namespace slider_value {

using namespace emulator_data;

namespace {

// Paired by index with RANGE_DEFAULTS; the defaults are text forms, compared against
// value_text::text_form.
const char* const RANGE_KEYS[] = {"slider-up-limit", "slider-down-limit", "slider-step", "delay_fb"};
const char* const RANGE_DEFAULTS[] = {"100", "0", "1", "0"};

// Whole part of a finite number, clamped into 0..INT_MAX.
int whole_non_negative(double v) { return int(std::clamp(std::trunc(v), 0.0, double(INT_MAX))); }

// Styles of the track state, the first key of paint_rules' split of the slider's states.
const Record* track_styles(const Record* element) { return state_styles(element, track_state_key(element)); }

}  // namespace

// Returns def whenever px_number cannot read the text.
double _parse_slider_num(const QString& raw, double def) { return px_number(raw).value_or(def); }

QString track_state_key(const Record* element) {
    return paint_rules::slider_track_split_state_keys(state_keys(element)).first;
}

// Returns {up, down} in that order, defaulting to 100 and 0. Up may be below down; the clamp below
// accepts either order.
std::pair<double, double> _slider_limits_from_element(const Record* element) {
    const Record* s = track_styles(element);
    return {_parse_slider_num(text(s, "slider-up-limit", QStringLiteral("100")), 100),
            _parse_slider_num(text(s, "slider-down-limit", QStringLiteral("0")), 0)};
}

// A zero, negative or unreadable step falls back to 1.
double _slider_step_from_element(const Record* element) {
    const double step = _parse_slider_num(text(track_styles(element), "slider-step", QStringLiteral("1")), 1);
    return step > 0 ? step : 1;
}

// Works whichever limit is larger; up 0 and down 100 both clamp into 0..100.
double _clamp_slider_value(double value, double up, double down) {
    return std::clamp(value, std::min(up, down), std::max(up, down));
}

// Snaps in whole steps counted from down, clamping before and after, since rounding can pass the
// far limit. For example, down 0, up 10, step 6 and value 10 give 10/6 ≈ 1.67, which rounds to 2,
// so 12 is clamped back to 10. A NaN or infinite step counts as 1.
double _snap_slider_to_step(double value, double down, double up, double step) {
    if (!(step > 0) || !std::isfinite(step))
        step = 1;
    const double v = _clamp_slider_value(value, up, down);
    const double snapped = down + std::nearbyint((v - down) / step) * step;
    return _clamp_slider_value(snapped, up, down);
}

// Values within 1e-9 of a whole number below 9e15 print as integer digits, so 2.9999999999 gives
// "3". Below 2^53 every whole double is exact and fits qint64. Other values use
// value_text::float_repr.
QString _format_slider_value(double value) {
    const double r = std::nearbyint(value);
    if (std::abs(value - r) <= 1e-9 && std::abs(r) < 9e15)
        return QString::number(qint64(r));
    return QString::fromStdString(value_text::float_repr(value));
}

// A string "_slider_linkid_value_override" is shown exactly as stored. Otherwise the Value
// attribute is snapped to the step, and a missing or unreadable Value shows the down limit.
QString _slider_live_value_str(const Record* element) {
    if (const json* lent = member(element, "_slider_linkid_value_override"); lent && lent->is_string())
        return QString::fromStdString(lent->get<std::string>());
    const auto [up, down] = _slider_limits_from_element(element);
    const auto v = px_number(attr(element, "Value"));
    if (!v)
        return _format_slider_value(down);
    return _format_slider_value(_snap_slider_to_step(*v, down, up, _slider_step_from_element(element)));
}

// Only for sliders with states. For each range key, the value comes from the first state other
// than "All States" whose value differs from the default, else from the first state that has the
// key. It is then written into every such state. For example, state A with slider-step "1" and
// state B with "5" both end with "5". A key no state has stays unset.
void _normalize_slider_range_in_element_data(Record* element) {
    if (text(element, "type") != QLatin1String("slider"))
        return;
    Record* states = sub_record(element, "states");
    if (!states)
        return;
    for (size_t k = 0; k < std::size(RANGE_KEYS); ++k) {
        const std::string key = RANGE_KEYS[k];
        const json* chosen = nullptr;
        for (auto& [state, styles] : *states) {
            if (state == "All States" || !styles.is_object())
                continue;
            const json* v = member(object_of(&styles), key);
            if (!v)
                continue;
            if (!chosen)
                chosen = v;
            if (value_text::text_form(*v) != QLatin1String(RANGE_DEFAULTS[k])) {
                chosen = v;
                break;
            }
        }
        if (!chosen)
            continue;
        // Copied before the writes, since chosen points into one of the objects being written.
        const json value = *chosen;
        for (auto& [state, styles] : *states)
            if (state != "All States" && styles.is_object())
                set(object_of(&styles), key, value);
    }
}

// The delay is the track state's "delay_fb", default "0", truncated and clamped to 0..INT_MAX.
// per_state holds each state's raw text, or "<missing>", for the trace only.
FbDelayMeta _slider_fb_delay_meta(const Record* element) {
    FbDelayMeta meta;
    meta.track_key = track_state_key(element);
    meta.raw = text(state_styles(element, meta.track_key), "delay_fb", QStringLiteral("0"));
    meta.delay_ms = whole_non_negative(_parse_slider_num(meta.raw, 0));
    for (const QString& key : state_keys(element))
        if (key != QLatin1String("All States"))
            meta.per_state << key + QLatin1Char('=') + text(state_styles(element, key), "delay_fb", QStringLiteral("<missing>"));
    return meta;
}

// The touch size is scaled, then truncated and kept within ±INT_MAX/4; track sizes are clamped to
// 1..MAX_WIDGET_COORD. A slider is horizontal only when slider-type is exactly "Horizontal", which
// is the default. Across the track, the knob is at least as large as the track. For example, touch
// 20 at scale 1.5 on a horizontal track 10 high gives 30x30, and on one 40 high gives 30x40.
KnobSize _knob_paint_dimensions(const Record* styles, double track_w, double track_h, double scale) {
    KnobSize k;
    const double touch = _parse_slider_num(text(styles, "slider-touch-size", QStringLiteral("20")), 20) * scale;
    const int size = int(std::clamp(std::trunc(touch), double(INT_MIN / 4), double(INT_MAX / 4)));
    const int tw = std::max(1, int(std::clamp(std::trunc(track_w), 1.0, double(MAX_WIDGET_COORD))));
    const int th = std::max(1, int(std::clamp(std::trunc(track_h), 1.0, double(MAX_WIDGET_COORD))));
    k.horizontal = text(styles, "slider-type", QStringLiteral("Horizontal")) == QLatin1String("Horizontal");
    k.width = size;
    k.height = size;
    if (k.horizontal)
        k.height = std::max(size, th);
    else
        k.width = std::max(size, tw);
    return k;
}

// Each side's margin falls back to the common "slider-point-margin", and negative values become 0.
// Half the knob, rounded up, is added at both ends along the axis, and half its crosswise overhang
// on the other two sides. For example, a horizontal 20x20 knob on a track 10 high, with no
// margins, gives left and right 10 and top and bottom 5; a knob thinner than the track adds 0
// there.
Insets compute_knob_insets(const Record* styles, double track_w, double track_h) {
    const auto margin = [&](const char* key, int def) {
        const auto v = px_number(text(styles, key));
        return v ? whole_non_negative(*v) : def;
    };
    const int common = margin("slider-point-margin", 0);
    Insets in{margin("slider-point-margin-left", common), margin("slider-point-margin-top", common),
              margin("slider-point-margin-right", common), margin("slider-point-margin-bottom", common)};
    const KnobSize k = _knob_paint_dimensions(styles, track_w, track_h, 1.0);
    const int tw = std::max(1, int(std::clamp(std::trunc(track_w), 1.0, double(MAX_WIDGET_COORD))));
    const int th = std::max(1, int(std::clamp(std::trunc(track_h), 1.0, double(MAX_WIDGET_COORD))));
    const auto half = [](long long v) { return int(std::max(0LL, (v + 1) / 2)); };
    if (k.horizontal) {
        const int grow = half(k.width);
        const int over = half((long long)k.height - th);
        in.left += grow;
        in.right += grow;
        in.top += over;
        in.bottom += over;
    } else {
        const int grow = half(k.height);
        const int over = half((long long)k.width - tw);
        in.top += grow;
        in.bottom += grow;
        in.left += over;
        in.right += over;
    }
    return in;
}

void _slider_fb_trace(const QString& text) { emulator_link::_ws_log(QStringLiteral("[SLIDER-FB-TRACE] ") + text); }

}  // namespace slider_value

using namespace slider_value;
using emulator_data::Record;

// The lookup maps an element id to its live widget and record, or to nulls.
SliderFeedbackDebounce::SliderFeedbackDebounce(QObject* parent, Lookup lookup)
    : QObject(parent), _lookup(std::move(lookup)) {}

// Cancels any pending debounce first, so a later timer cannot overwrite this value. The value is
// clamped but not snapped, and unreadable text counts as down. For example, "150" with up 100 and
// down 0 is stored as "100". A widget that is not a CustomSliderWidget only gets its record
// updated.
void SliderFeedbackDebounce::_apply_slider_value_local(QWidget* widget, Record* record, const QString& value,
                                                       const QString& source) {
    const QString id = emulator_data::text(record, "id");
    _cancel_slider_fb_debounce(id, QStringLiteral("apply_local:") + source);
    const auto [up, down] = _slider_limits_from_element(record);
    const double n = _clamp_slider_value(_parse_slider_num(value, down), up, down);
    const QString shown = _format_slider_value(n);
    emulator_data::set_attr(record, "Value", shown);
    auto* slider = qobject_cast<CustomSliderWidget*>(widget);
    const double before = slider ? slider->current_value : 0.0;
    if (slider) {
        slider->current_value = n;
        slider->update();
    }
    _slider_fb_trace(QStringLiteral("apply_local element=%1 LinkID=%2 source=%3 raw=%4 clamped=%5 up=%6 down=%7 "
                                    "knob_before=%8 knob_after=%9")
                         .arg(id, emulator_data::attr(record, "LinkID"), source, value, shown,
                              _format_slider_value(up), _format_slider_value(down),
                              slider ? _format_slider_value(before) : QStringLiteral("<no widget>"),
                              slider ? _format_slider_value(n) : QStringLiteral("<no widget>")));
}

// A delay of 0 applies at once, to the live record when the lookup finds one, else to the record
// given. Otherwise each element keeps only its latest value, and one single-shot timer per element
// restarts on every arrival. For example, with a 200 ms delay and values at 0, 100 and 150 ms,
// only the third is applied, at 350 ms.
void SliderFeedbackDebounce::_schedule_slider_fb_debounce(const QString& element_id, Record* record,
                                                          const QString& value) {
    const FbDelayMeta meta = _slider_fb_delay_meta(record);
    auto it = _entries.find(element_id);
    const bool running = it != _entries.end() && it->timer && it->timer->isActive();
    _slider_fb_trace(QStringLiteral("schedule element=%1 LinkID=%2 value=%3 track=%4 delay_fb_raw=%5 delay_ms=%6 "
                                    "timer_running=%7 pending=%8 states=[%9]")
                         .arg(element_id, emulator_data::attr(record, "LinkID"), value, meta.track_key, meta.raw)
                         .arg(meta.delay_ms)
                         .arg(running ? QStringLiteral("True") : QStringLiteral("False"),
                              it != _entries.end() && it->has_value ? it->value : QStringLiteral("<none>"),
                              meta.per_state.join(QStringLiteral(", "))));
    if (meta.delay_ms <= 0) {
        _slider_fb_trace(QStringLiteral("\u2192 immediate (delay_fb<=0) element=") + element_id);
        const auto [widget, live] = _lookup(element_id);
        _apply_slider_value_local(widget, live ? live : record, value, QStringLiteral("inbound_ws_immediate"));
        return;
    }
    if (it == _entries.end())
        it = _entries.insert(element_id, Entry{});
    it->value = value;
    it->has_value = true;
    if (!it->timer) {
        it->timer = new QTimer(this);
        it->timer->setSingleShot(true);
        connect(it->timer, &QTimer::timeout, this, [this, element_id] { _flush_slider_fb_debounce(element_id); });
    }
    it->timer->stop();
    it->timer->start(meta.delay_ms);
    _slider_fb_trace(QStringLiteral("\u2192 timer (re)started element=%1 delay_ms=%2").arg(element_id).arg(meta.delay_ms));
}

// The lookup yields no record when the window is halted, the element is gone or its page is not
// visible; the pending value is then dropped. The value is cleared before the apply.
void SliderFeedbackDebounce::_flush_slider_fb_debounce(const QString& element_id) {
    auto it = _entries.find(element_id);
    if (it == _entries.end()) {
        _slider_fb_trace(QStringLiteral("flush skipped element=%1 (no entry)").arg(element_id));
        return;
    }
    const auto [widget, record] = _lookup(element_id);
    if (!record || !it->has_value) {
        it->has_value = false;
        _slider_fb_trace(QStringLiteral("flush aborted element=%1 (slider gone or no value)").arg(element_id));
        return;
    }
    const QString value = it->value;
    it->has_value = false;
    _slider_fb_trace(QStringLiteral("flush timer fired element=%1 applying Value=%2").arg(element_id, value));
    _apply_slider_value_local(widget, record, value, QStringLiteral("debounce_flush"));
}

// An empty id is ignored. The entry and its timer stay for reuse; only the pending value is
// dropped. A trace line is written when a timer was running or a reason is given.
void SliderFeedbackDebounce::_cancel_slider_fb_debounce(const QString& element_id, const QString& reason) {
    if (element_id.isEmpty())
        return;
    auto it = _entries.find(element_id);
    if (it == _entries.end())
        return;
    const bool active = it->timer && it->timer->isActive();
    if (it->timer)
        it->timer->stop();
    it->has_value = false;
    if (active || !reason.isEmpty())
        _slider_fb_trace(QStringLiteral("cancel debounce element=%1 reason=%2 had_active_timer=%3")
                             .arg(element_id, reason, active ? QStringLiteral("True") : QStringLiteral("False")));
}

// True only while the element's timer runs.
bool SliderFeedbackDebounce::pending(const QString& element_id) const {
    auto it = _entries.constFind(element_id);
    return it != _entries.constEnd() && it->timer && it->timer->isActive();
}

#include "emulator/emulator_window.h"

// At most one per window when created through here. The QPointer-guarded lookup returns nulls when
// the window is gone or halted, when the element is unregistered or lacks a record or widget, or
// when its page is not visible.
SliderFeedbackDebounce* slider_value::feedback_debounce(EmulatorWindow* window) {
    if (!window)
        return nullptr;
    if (auto* existing = window->findChild<SliderFeedbackDebounce*>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    QPointer<EmulatorWindow> guard(window);
    return new SliderFeedbackDebounce(window, [guard](const QString& id) -> std::pair<QWidget*, Record*> {
        if (!guard || guard->halted())
            return {nullptr, nullptr};
        const WidgetRegistry::Entry* e = guard->widgets_by_id.find(id);
        if (!e || !e->record || !e->widget || !guard->_element_belongs_to_visible_page(e->record))
            return {nullptr, nullptr};
        return {e->widget.data(), e->record};
    });
}
