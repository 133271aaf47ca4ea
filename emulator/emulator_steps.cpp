// Property steps of the interpreter: "Value" with its link send, and the
// visual update of element and page targets.
#include <QPushButton>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "emulator/emulator_elements.h"
#include "emulator/emulator_log.h"
#include "emulator/emulator_queue.h"
#include "emulator/emulator_window.h"
#include "emulator/linkid_pages.h"
#include "emulator/slider_value.h"
#include "utils/json_text.h"
#include "views/paint_rules.h"

using namespace emulator_data;
using namespace emulator_link;

namespace {

// A record counts as a slider when either its "type" field is "slider" or its "Type" attribute is
// "Slider". Either match alone is enough, so records that carry only one of the two forms are
// still treated as sliders.
bool is_slider_record(const Record* r) {
    return text(r, "type") == QLatin1String("slider") || attr(r, "Type") == QLatin1String("Slider");
}

// Takes the first key of the pair that paint_rules splits the record's state keys into.
// _visual_update shows this key for sliders instead of current_state.
QString paint_rules_track_key(const Record* r) {
    return paint_rules::slider_track_split_state_keys(state_keys(r)).first;
}

// Renders a record as a single JSON line for the log; a null record prints as "{}".
QString dump_record(const Record* r) {
    if (!r)
        return QStringLiteral("{}");
    json j(*r);
    return QString::fromStdString(json_text::dump_line(j));
}

}  // namespace

// Runs one "Value" action against one target. It picks the value, resolves the outbound link id,
// sends over ws when allowed, and then updates the target locally unless ws_only says not to.
// Returns false only when the value names no state of the target and is not link text to show;
// every other path returns true. link_id_out is written on every path, so it must not be null.
bool EmulatorWindow::_run_value_step(Record* action, const QString& value_in, const Target& target,
                                     const QueuePtr& queue, QString* link_id_out) {
    Record* source = queue->source_record;
    Record* t = target.record;
    const bool from_ws = flag(action, "_from_ws");
    // A slider source that did not get this action from the link sends its live position in two
    // cases: when the value is blank, or when the action aims at the slider itself. For example,
    // an empty value from a slider at 42 becomes "42".
    QString value = value_in;
    if (text(source, "type") == QLatin1String("slider") && !from_ws &&
        (value.trimmed().isEmpty() || text(action, "target") == text(source, "id")))
        value = slider_value::_slider_live_value_str(source);
    const Record* source_attrs = sub_record(source, "attributes");
    const Record* target_attrs = sub_record(t, "attributes");
    const auto [link_id, rule] = _link_id_for_outbound_ws(action, source_attrs, target_attrs);
    // ws_only is forced false for actions that came from the link, so such actions are always
    // applied locally.
    const bool ws_only = !from_ws && _ws_only_value_update(link_id, source_attrs, target_attrs, source == t);
    const bool valid = ws && ws->is_valid();
    // A send needs three things: a non-empty link id, ws present and reporting valid, and a local
    // origin. Values that arrived from the link are therefore never sent back to it.
    const bool will_send = !link_id.isEmpty() && valid && !from_ws;
    _ws_log_link_id_value_trace({action, text(action, "target"), source, t, value, link_id, rule, valid, from_ws,
                                 will_send});
    if (ws_only)
        _ws_log(QStringLiteral("[WS][LinkID-TRACE] ws_only=True \u2192 local Value/State update skipped for this action"));
    if (will_send) {
        const QString message = update_message(link_id, value);
        _ws_log(QStringLiteral("[WS][LinkID-TRACE] OUTBOUND JSON (exact sendTextMessage payload):\n") + message);
        // A failed send is only logged; the local update below still runs.
        if (ws->send_text_message(message))
            _ws_log(QStringLiteral("[WS] client -> server: update LinkID=%1 value=%2 source=%3 target=%4")
                        .arg(link_id, value, text(source, "id"), text(t, "id")));
        else
            _ws_log(QStringLiteral("[WS ERROR] Failed to dispatch link update: the link did not take the message"));
    }
    *link_id_out = link_id;
    // After the send, a ws_only action stops here and reports success without touching Value or
    // State.
    if (ws_only)
        return true;

    // A slider target with a live slider widget does not get its Value attribute written here.
    // Link values go through the debounce keyed by element id, while local values are applied at
    // once.
    if (is_slider_record(t) && qobject_cast<CustomSliderWidget*>(target.widget.data())) {
        SliderFeedbackDebounce* debounce = slider_value::feedback_debounce(this);
        if (from_ws)
            debounce->_schedule_slider_fb_debounce(text(t, "id"), t, value);
        else
            debounce->_apply_slider_value_local(target.widget, t, value, QStringLiteral("local_property_value"));
        return true;
    }
    const QString trimmed = value.trimmed();
    // Value keeps the trimmed text even when the action is rejected further down.
    set_attr(t, "Value", trimmed);
    // Slider records without a slider widget, and empty values, stop once Value is stored.
    if (is_slider_record(t) || trimmed.isEmpty())
        return true;
    // A value equal to a state key switches the state. For example, "On" selects states["On"].
    if (state_keys(t).contains(trimmed)) {
        set(t, "current_state", trimmed.toStdString());
        return true;
    }
    // Link values that do not look numeric become the display text in every state, instead of
    // being rejected.
    if (from_ws && !_ws_value_looks_numeric(trimmed)) {
        _set_text_in_all_states(t, trimmed);
        _ws_log(QStringLiteral("[WS] LinkID Value is text \u2192 set 'text' in all states for element %1").arg(text(t, "id")));
        return true;
    }
    // Reaching here means the value is neither a state nor link text, so the action fails and the
    // caller gets false.
    emulator_log::line(QStringLiteral("[EMULATOR] Action rejected: Target element missing state '%1'").arg(trimmed));
    return false;
}

// Every page bound to the link id is paired with the same value, and all of them are applied in
// one ordered batch. When no page is bound, nothing is called.
void EmulatorWindow::_apply_local_value_to_bound_pages(const QString& link_id, const QString& value) {
    LinkIdPageState* pages = linkid_pages::for_window(this);
    std::vector<LinkIdPageState::Pair> pairs;
    for (Record* page : pages->_find_pages_by_link_id(link_id))
        pairs.emplace_back(page, value);
    if (!pairs.empty())
        pages->_apply_page_linkid_updates_ordered(pairs, false);
}

// The property is always stored on the page record and logged. Only the widget part, including the
// _visual_changes count, needs a widget.
void EmulatorWindow::_visual_update_page(const QString& property, const QString& value, const Target& target) {
    Record* page = target.record;
    QWidget* widget = target.widget;
    set(page, property.toStdString(), value.toStdString());
    emulator_log::line(QStringLiteral("[EMULATOR] Page property update: %1 = %2").arg(property, value));
    if (!widget)
        return;
    ++_visual_changes;
    if (property == QLatin1String("x") || property == QLatin1String("y") || property == QLatin1String("width") ||
        property == QLatin1String("height")) {
        // Geometry moves only when x and y are both stored and every value parses as a whole
        // number. A missing width or height falls back to the widget's current size.
        if (has(page, "x") && has(page, "y")) {
            const auto x = whole(text(page, "x")), y = whole(text(page, "y"));
            const auto w = has(page, "width") ? whole(text(page, "width")) : std::optional<long long>(widget->width());
            const auto h = has(page, "height") ? whole(text(page, "height")) : std::optional<long long>(widget->height());
            if (x && y && w && h)
                widget->setGeometry(_project_rect(double(*x), double(*y), double(*w), double(*h)));
        }
    } else if (property == QLatin1String("background-color")) {
        // The background colour replaces the page widget's whole style sheet.
        widget->setStyleSheet(QStringLiteral("QWidget { background-color: %1; }").arg(value));
    } else if (property == QLatin1String("background-image") || property == QLatin1String("background-image-opacity")) {
        // A change to either the image or its opacity re-applies the background from both keys.
        _apply_page_background_image(widget, page, QStringLiteral("background-image"),
                                     QStringLiteral("background-image-opacity"));
    }
    widget->update();
}

// Style properties are written into the style dict of the state current when the step runs; State
// and Value are not written there. The widget is then re-placed, restyled and retextured from the
// shown state's styles, and _visual_changes rises by one only when something visibly changed.
void EmulatorWindow::_visual_update(Record* action, const QString& property, const QString& value,
                                    const Target& target) {
    (void)action;
    Record* t = target.record;
    if (!t)
        return;
    if (is_page_record(t)) {
        _visual_update_page(property, value, target);
        return;
    }
    const QString state = text(t, "current_state");
    if (property != QLatin1String("State") && property != QLatin1String("Value")) {
        // Missing or non-object "states" and per-state entries are replaced with empty objects
        // before the write, so the set below always has a dict to land in.
        json& states = member_ref(t, "states");
        if (!states.is_object())
            states = json::object();
        json& styles = member_ref(object_of(&states), state.toStdString());
        if (!styles.is_object())
            styles = json::object();
        set(object_of(&styles), property.toStdString(), value.toStdString());
    }
    QWidget* widget = target.widget;
    if (!widget)
        return;
    auto* slider = qobject_cast<CustomSliderWidget*>(widget);
    QString shown_key = state;
    // Sliders show the track key from paint_rules rather than current_state, so their geometry and
    // styles come from that state.
    if (slider || is_slider_record(t))
        shown_key = paint_rules_track_key(t);
    const Record* styles = state_styles(t, shown_key);
    emulator_log::line(QStringLiteral("[EMULATOR] Element state: %1. Active styles dict: %2").arg(shown_key, dump_record(styles)));
    // Missing keys default to left 0, top 0, width 100 and height 100. If any of the four fails to
    // parse, the geometry is left alone, even though the log below still prints the raw text.
    const auto x = whole_px(text(styles, "left", QStringLiteral("0")));
    const auto y = whole_px(text(styles, "top", QStringLiteral("0")));
    const auto w = whole_px(text(styles, "width", QStringLiteral("100")));
    const auto h = whole_px(text(styles, "height", QStringLiteral("100")));
    emulator_log::line(QStringLiteral("[EMULATOR] Updating Geometry: x=%1, y=%2, w=%3, h=%4")
                           .arg(text(styles, "left", QStringLiteral("0")), text(styles, "top", QStringLiteral("0")),
                                text(styles, "width", QStringLiteral("100")), text(styles, "height", QStringLiteral("100"))));
    // The old rectangle is kept so a real move can be told apart from a no-op. A slider always
    // counts as changed.
    const QRect placed = widget->geometry();
    if (x && y && w && h)
        _apply_element_geometry(widget, clamp_coord(double(*x)), clamp_coord(double(*y)), clamp_coord(double(*w)),
                                clamp_coord(double(*h)));
    bool changed = slider || widget->geometry() != placed;
    // A button's caption stays empty; its visible text comes from the overlay label built by
    // update_element_textures.
    if (auto* button = qobject_cast<QPushButton*>(widget))
        button->setText(QString());
    auto* stream = qobject_cast<StreamWidget*>(widget);
    if (stream && property == QLatin1String("stream-url")) {
        stream->set_stream_url(value);
        changed = true;
    }
    // Sliders get no style sheet because they paint their own box.
    if (!slider) {
        const QString css = generate_stylesheet(styles);
        emulator_log::line(QStringLiteral("[EMULATOR] Applying CSS: ") + css);
        // The same text again would only polish the widget and its labels anew.
        if (widget->styleSheet() != css) {
            widget->setStyleSheet(css);
            changed = true;
        }
    }
    // Stream border metrics are re-sent on every update and always count as a change.
    if (stream) {
        stream->set_border_metrics(int(whole_px(text(styles, "border-width", QStringLiteral("0"))).value_or(0)),
                                   int(whole_px(text(styles, "border-radius", QStringLiteral("0"))).value_or(0)));
        changed = true;
    }
    // changed sits on the right of the || so the texture pass runs even when something has already
    // changed.
    changed = update_element_textures(widget, styles) || changed;
    if (changed)
        ++_visual_changes;
    // Only what moves or resizes the knob can change the layers' order.
    if (slider && (property.startsWith(QLatin1String("slider-point-margin")) ||
                   property == QLatin1String("slider-touch-size") || property == QLatin1String("slider-type") ||
                   property == QLatin1String("slider-touch-style")))
        _stack_canvas_widget_layers();
    widget->update();
}
