// Action interpreter: runs, queues and their timing, conditions, navigation
// steps, target look-up and press and release handling.
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cmath>
#include <deque>

#include "emulator/emulator_elements.h"
#include "emulator/emulator_log.h"
#include "emulator/emulator_queue.h"
#include "emulator/emulator_window.h"
#include "utils/json_text.h"
#include "utils/value_text.h"

using namespace emulator_data;
using emulator_log::truth;


namespace {

// These four steps skip target look-up and run through _run_navigation_step, so their "target"
// member is never read.
bool is_navigation(const QString& p) {
    return p == QLatin1String("SHOW") || p == QLatin1String("HIDE") || p == QLatin1String("SHOW_SUBPAGE") ||
           p == QLatin1String("HIDE_SUBPAGE");
}

// A missing or non-integer value counts as 0, so a counter on a fresh record starts from nothing.
long long counter(const Record* r, std::string_view key) {
    const json* v = member(r, key);
    return v && v->is_number_integer() ? v->get<long long>() : 0;
}

// A "DELAY" in milliseconds: a whole number within what a timer takes.
int delay_ms(const QString& value) {
    // Example: "1500" gives 1500. "0", "-5" and "1.5" give 0, so that DELAY passes at once.
    // 5000000000 is capped at INT_MAX.
    const auto v = whole(value);
    if (!v || *v <= 0)
        return 0;
    return int(std::min<long long>(*v, INT_MAX));
}

// One side of a comparison: its text with "px" removed and trimmed, plus its number when that text
// reads as a finite float.
struct Reading {
    bool is_number = false;
    double number = 0;
    QString text;
    // Numbers are shown through float_repr, so ordering a number against text uses that form
    // rather than the raw text.
    QString shown() const { return is_number ? QString::fromStdString(value_text::float_repr(number)) : text; }
};

Reading read_side(const QString& raw) {
    Reading r;
    QString s = raw;
    s.remove(QStringLiteral("px"));
    r.text = s.trimmed();
    // An infinite or NaN result leaves the side as text only.
    if (const auto v = value_text::parse_float(QStringView(r.text)); v && std::isfinite(*v)) {
        r.is_number = true;
        r.number = *v;
    }
    return r;
}

}  // namespace

// Seconds since the window's elapsed timer started; used for press times and press durations.
double EmulatorWindow::_now_seconds() const { return double(_clock.nsecsElapsed()) / 1e9; }

// Resets the fired and bypassed flags through every nested "children" list, so a new press runs
// the whole tree again.
void EmulatorWindow::_clear_action_flags(json* actions) {
    if (!actions || !actions->is_array())
        return;
    for (Record* a : records_of(actions)) {
        set(a, "_fired_this_press", false);
        set(a, "_bypassed_this_press", false);
        _clear_action_flags(member(a, "children"));
    }
}

// Bypassed actions count as done together with their children. A fired action still counts as
// unfinished when any of its children has not fired.
bool EmulatorWindow::_action_list_has_unfired_work(const json* actions) {
    if (!actions || !actions->is_array())
        return false;
    for (const json& a : *actions) {
        const Record* r = object_of(&a);
        if (!r || flag(r, "_bypassed_this_press"))
            continue;
        if (!flag(r, "_fired_this_press"))
            return true;
        if (_action_list_has_unfired_work(member(r, "children")))
            return true;
    }
    return false;
}

// Feedback is "Local" when the attribute is missing.
bool EmulatorWindow::_uses_local_press_release_feedback(const Record* record) {
    return attr(record, "Type Feedback", QStringLiteral("Local")) == QLatin1String("Local");
}

void EmulatorWindow::_apply_local_feedback_state(QWidget* widget, Record* record, const QString& state_key) {
    if (!state_styles(record, state_key))
        return;
    // Runs a one-step State list through the normal interpreter. The shared pointer is handed over
    // as keep, so the list lives as long as the run.
    auto list = std::make_shared<json>(json::array({json{{"property", "State"}, {"value", state_key.toStdString()}}}));
    execute_actions(list.get(), widget, record, false, list);
}

void EmulatorWindow::on_element_pressed(QWidget* widget, Record* record) {
    // A halted window, a null record or Enable "0" ignores the press entirely, leaving flags and
    // press time untouched.
    if (_halted || !record || attr(record, "Enable") == QLatin1String("0"))
        return;
    set(record, "_is_pressed", true);
    set(record, "_press_time", _now_seconds());
    // The pressed look ("1") is applied before the press list starts.
    if (_uses_local_press_release_feedback(record))
        _apply_local_feedback_state(widget, record, QStringLiteral("1"));
    json* press = member(record, "action1");
    _clear_action_flags(press);
    // Press lists run in looping mode: a run that ends while the element is still pressed may be
    // started again by _end_of_queue.
    execute_actions(press, widget, record, true);
}

void EmulatorWindow::on_element_released(QWidget* widget, Record* record, bool button) {
    if (_halted || !record || attr(record, "Enable") == QLatin1String("0"))
        return;
    // Released already (a HIDE_SUBPAGE step let it go): its release list ran then.
    if (!flag(record, "_is_pressed"))
        return;
    set(record, "_is_pressed", false);
    const json* pt = member(record, "_press_time");
    // Example: pressed at 2.0 s and released at 2.4 s gives 400 ms, stored as text in "Time",
    // where conditions read it.
    const qint64 ms = pt && pt->is_number() ? qint64(std::max(0.0, (_now_seconds() - pt->get<double>()) * 1000.0)) : 0;
    set_attr(record, "Time", QString::number(ms));
    emulator_log::line(QStringLiteral("[EMULATOR] %1 Click Duration: %2ms (saved to Time property)")
                           .arg(button ? QStringLiteral("Button") : QStringLiteral("Widget"))
                           .arg(ms));
    json* release = member(record, "action0");
    _clear_action_flags(release);
    execute_actions(release, widget, record, false);
    // The released look ("0") is applied only after the release list has started, and that list's
    // first step runs at once, before the look changes.
    if (_uses_local_press_release_feedback(record))
        _apply_local_feedback_state(widget, record, QStringLiteral("0"));
}

void EmulatorWindow::execute_actions(json* actions, QWidget* source_widget, Record* source_record,
                                     bool loop_while_pressed, std::shared_ptr<json> keep) {
    // Nothing runs for a halted window, a null source, a looping run whose source is no longer
    // pressed, or an empty or non-array list.
    if (_halted || !source_record)
        return;
    if (loop_while_pressed && !flag(source_record, "_is_pressed"))
        return;
    if (!actions || !actions->is_array() || actions->empty())
        return;
    // The records first: adding a key to the source may move its members.
    auto queue = std::make_shared<Queue>();
    // Only object items are queued, as pointers into the list, so the list must outlive the run;
    // keep provides that for lists built on the fly.
    for (Record* r : records_of(actions))
        queue->items.push_back(r);
    set(source_record, "_q_count", counter(source_record, "_q_count") + 1);
    ++_runs_in_flight;
    if (keep)
        queue->keep.push_back(std::move(keep));
    queue->source_widget = source_widget;
    queue->source_record = source_record;
    queue->loop_while_pressed = loop_while_pressed;
    // The first step runs synchronously inside this call; later steps come from the event loop.
    _process_next_action(queue);
}

void EmulatorWindow::_schedule_next(const QueuePtr& queue, int delay) {
    // The lambda holds the queue's shared pointer, keeping the queue alive between steps. With the
    // window as context, the call is dropped if the window is destroyed first.
    QTimer::singleShot(delay, this, [this, queue] { _process_next_action(queue); });
}

void EmulatorWindow::_end_of_queue(const QueuePtr& queue) {
    Record* source = queue->source_record;
    // Clamped at 0, so an unmatched end never drives the count negative.
    const long long count = std::max(0LL, counter(source, "_q_count") - 1);
    set(source, "_q_count", count);
    --_runs_in_flight;
    // A looping run whose source is still pressed starts the press list again after 50 ms, but
    // only while some step remains unfired. Fired steps are skipped, so a fully fired list stops.
    // This branch never looks at deferred release lists.
    if (queue->loop_while_pressed && flag(source, "_is_pressed")) {
        json* press = member(source, "action1");
        if (press && press->is_array() && !press->empty() && _action_list_has_unfired_work(press)) {
            QPointer<QWidget> widget = queue->source_widget;
            // The timer captures the record and looks up "action1" again when it fires, so
            // whatever press list is there at that moment is the one that runs.
            QTimer::singleShot(50, this, [this, widget, source] {
                execute_actions(member(source, "action1"), widget, source, true);
            });
        }
        return;
    }
    // A deferred release list waits until no run from this source remains, then runs once from its
    // own copy.
    if (flag(source, "_pending_action0") && count == 0) {
        erase(source, "_pending_action0");
        // The deferred list is copied into shared storage before the member is erased, since the
        // queue points into the list it runs.
        auto deferred = std::make_shared<json>(member(source, "_deferred_action0") ? *member(source, "_deferred_action0")
                                                                                   : json::array());
        erase(source, "_deferred_action0");
        if (deferred->is_array() && !deferred->empty()) {
            const QString id = text(source, "id");
            emulator_log::line(QStringLiteral("[EMULATOR] Action 1 queue finished \u2014 now firing deferred Action 0 "
                                              "for element '%1' (%2 action(s))")
                                   .arg(id.isEmpty() ? QStringLiteral("?") : id)
                                   .arg(deferred->size()));
            execute_actions(deferred.get(), queue->source_widget, source, false, deferred);
        }
    }
}

std::optional<EmulatorWindow::Target> EmulatorWindow::_resolve_target_widget(const QString& target_id,
                                                                             const QString& prefer_page_id,
                                                                             QWidget* fallback_widget) {
    (void)prefer_page_id;  // one entry per id: the preferred page cannot choose between several
    // The registry's answer is used only when its element sits on a visible page; otherwise the
    // look-up goes on to the project data.
    if (const WidgetRegistry::Entry* e = widgets_by_id.find(target_id);
        e && e->record && _element_belongs_to_visible_page(e->record))
        return Target{e->widget, e->record, false};
    // The index is built once, on first need, from every page's elements; when ids repeat, the
    // first in page and element order is kept.
    if (!_fallback_index) {
        _fallback_index = std::make_unique<QHash<QString, Record*>>();
        for (Record* page : records_of(member(object_of(&project_data), "pages")))
            for (Record* e : records_of(member(page, "elements"))) {
                const QString id = text(e, "id");
                if (!_fallback_index->contains(id))
                    _fallback_index->insert(id, e);
            }
    }
    if (Record* r = _fallback_index->value(target_id, nullptr)) {
        emulator_log::line(QStringLiteral("[EMULATOR] Target '%1' resolved via project-data fallback (registry empty "
                                          "\u2014 deferred action on deleted widget)")
                               .arg(target_id));
        // A fallback target carries the fallback widget given and is flagged, so its widget is not
        // restyled.
        return Target{fallback_widget, r, true};
    }
    return std::nullopt;
}

void EmulatorWindow::_process_next_action(const QueuePtr& queue) {
    // Skipped items keep the loop going inside this call. Each item that does work ends the call
    // and schedules the next one, so one step runs per event-loop turn, or after a DELAY.
    for (;;) {
        if (_halted)
            return;
        if (queue->items.empty()) {
            _end_of_queue(queue);
            return;
        }
        Record* action = queue->items.front();
        queue->items.pop_front();
        // Fired or bypassed items are passed over; this is how looped re-runs and discarded else
        // branches skip them.
        if (flag(action, "_fired_this_press") || flag(action, "_bypassed_this_press"))
            continue;
        const QString property = text(action, "property");
        const QString target_id = text(action, "target");
        const bool navigation = is_navigation(property);
        Target target{queue->source_widget, queue->source_record, false};
        // Steps without a target act on the pressed element. A target that cannot be found drops
        // just that step.
        if (!target_id.isEmpty() && !navigation) {
            auto found = _resolve_target_widget(target_id, text(queue->source_record, "_owner_page_id"),
                                                queue->source_widget);
            if (!found) {
                emulator_log::line(QStringLiteral("[EMULATOR] Target ID '%1' not found on any visible page!").arg(target_id));
                continue;
            }
            target = *found;
        }
        if (text(action, "type") == QLatin1String("CONDITION")) {
            // When a condition other than an else holds, the else if and else conditions right
            // after it are removed and marked bypassed.
            if (_evaluate_condition(action, target.record)) {
                const QString type = text(action, "cond_type", QStringLiteral("if"));
                if (type != QLatin1String("else")) {
                    while (!queue->items.empty()) {
                        Record* next = queue->items.front();
                        const QString nt = text(next, "cond_type", QStringLiteral("if"));
                        if (text(next, "type") != QLatin1String("CONDITION") ||
                            (nt != QLatin1String("else if") && nt != QLatin1String("else")))
                            break;
                        queue->items.pop_front();
                        set(next, "_bypassed_this_press", true);
                        emulator_log::line(QStringLiteral("[EMULATOR] Discarding sibling logic operator: %1").arg(nt));
                    }
                }
                const std::vector<Record*> children = records_of(member(action, "children"));
                // Children go to the front in reverse, so [a, b, c] lands as a, b, c ahead of the
                // remaining items.
                for (auto it = children.rbegin(); it != children.rend(); ++it)
                    queue->items.push_front(*it);
            }
            // A false condition just moves on, so the next item, possibly an else if, is evaluated
            // in its turn.
            _schedule_next(queue, 0);
            emit action_step_processed();
            return;
        }
        if (navigation) {
            // A page step met while pages are switching runs once the switch is
            // over, so lists that show each other cannot recurse.
            if (_nav_depth > 0) {
                // The step goes back to the front unchanged and is retried on the next turn of the
                // event loop.
                queue->items.push_front(action);
                _schedule_next(queue, 0);
                return;
            }
            _run_navigation_step(action, property, text(action, "value"), queue);
            emit action_step_processed();
            // Navigation steps are not marked fired here and continue without a timer, so several
            // page steps in a row run within the same call.
            continue;
        }
        const json* raw_value = member(action, "value");
        // Steps with no property or a null value are skipped without being marked fired.
        if (property.isEmpty() || !raw_value || raw_value->is_null())
            continue;
        const QString value = value_text::text_form(*raw_value);
        set(action, "_fired_this_press", true);
        if (property == QLatin1String("DELAY")) {
            const int ms = delay_ms(value);
            if (ms > 0) {
                emulator_log::line(QStringLiteral("[EMULATOR] Encountered DELAY action. Pausing queue for %1ms").arg(ms));
                _schedule_next(queue, ms);
                emit action_step_processed();
                return;
            }
            continue;
        }
        Record* t = target.record;
        if (property == QLatin1String("State")) {
            set(t, "current_state", value.toStdString());
            // Slider elements keep their own "Value"; other elements mirror the state key into it.
            if (text(t, "type") != QLatin1String("slider") && attr(t, "Type") != QLatin1String("Slider"))
                set_attr(t, "Value", value);
        }
        QString link_id;
        bool visual = true;
        if (property == QLatin1String("Value"))
            visual = _run_value_step(action, value, target, queue, &link_id);
        if (visual) {
            // A target found only in the project data is paired with the
            // pressed widget: its record changes, that widget keeps its look.
            Target shown = target;
            if (shown.from_fallback)
                shown.widget = nullptr;
            _visual_update(action, property, value, shown);
            // Values that arrived with _from_ws set are not copied on to bound pages.
            if (property == QLatin1String("Value") && !flag(action, "_from_ws") && !link_id.isEmpty())
                _apply_local_value_to_bound_pages(link_id, value);
        }
        _schedule_next(queue, 0);
        emit action_step_processed();
        return;
    }
}

bool EmulatorWindow::_evaluate_condition(Record* action, Record* target) {
    // An else always holds; any other type compares one value read from the target against
    // cond_value.
    const QString type = text(action, "cond_type", QStringLiteral("if"));
    bool holds = false;
    if (type == QLatin1String("else")) {
        holds = true;
    } else {
        const QString property = text(action, "cond_property");
        const QString op = text(action, "operator", QStringLiteral("=="));
        const QString expected = text(action, "cond_value");
        QString actual;
        // The actual value comes from, in this order of checks: the current state, a live or
        // stored press duration, an attribute, or else the current state's style.
        if (property == QLatin1String("State")) {
            actual = text(target, "current_state", QStringLiteral("Off"));
        } else if (property == QLatin1String("Time")) {
            const json* pt = member(target, "_press_time");
            if (flag(target, "_is_pressed") && pt && pt->is_number())
                actual = QString::number(qint64(std::max(0.0, (_now_seconds() - pt->get<double>()) * 1000.0)));
            else
                actual = attr(target, "Time", QStringLiteral("0"));
        } else if (has(sub_record(target, "attributes"), property.toStdString())) {
            actual = attr(target, property.toStdString());
        } else {
            actual = text(state_styles(target, text(target, "current_state")), property.toStdString());
        }
        emulator_log::line(QStringLiteral("[EMULATOR] Condition comparing %1: Actual='%2' vs Expected='%3'")
                               .arg(property, actual, expected));
        // Example: "10px" against "10" reads as 10 and 10, so == holds; "abc" against "5" is
        // compared as text.
        const Reading a = read_side(actual), b = read_side(expected);
        emulator_log::line(QStringLiteral("[EMULATOR] A parse: %1 (%2), B parse: %3 (%4)")
                               .arg(a.shown(), truth(a.is_number), b.shown(), truth(b.is_number)));
        const bool both = a.is_number && b.is_number;
        // A number never equals text, so when only one side reads as a number, == fails and !=
        // holds.
        const bool equal = both ? a.number == b.number : (!a.is_number && !b.is_number && a.text == b.text);
        if (op == QLatin1String("=="))
            holds = equal;
        else if (op == QLatin1String("!="))
            holds = !equal;
        else if (op == QLatin1String(">"))
            holds = both ? a.number > b.number : a.shown() > b.shown();
        else if (op == QLatin1String("<"))
            holds = both ? a.number < b.number : a.shown() < b.shown();
        else if (op == QLatin1String(">="))
            holds = both && a.number >= b.number;
        else if (op == QLatin1String("<="))
            holds = both && a.number <= b.number;
        emulator_log::line(QStringLiteral("[EMULATOR] Math Result: %1 with Op %2").arg(truth(holds), op));
    }
    if (holds) {
        // A true condition is marked fired, so a looped re-run neither tests nor unpacks it again.
        emulator_log::line(QStringLiteral("[EMULATOR] Evaluated condition block (%1) as TRUE. Unpacking children.").arg(type));
        set(action, "_fired_this_press", true);
    } else {
        emulator_log::line(QStringLiteral("[EMULATOR] Evaluated condition block (%1) as FALSE. Moving to next.").arg(type));
    }
    return holds;
}

void EmulatorWindow::_run_navigation_step(Record* action, const QString& property, const QString& value,
                                          const QueuePtr& queue) {
    (void)action;
    if (property == QLatin1String("SHOW")) {
        // Going back takes the last page off the history; an empty history does nothing.
        if (value == QLatin1String("PREVIOUS_PAGE")) {
            emulator_log::line(QStringLiteral("[EMULATOR] SHOW PREVIOUS_PAGE triggered. History: %1")
                                   .arg(emulator_log::list_text(page_history)));
            if (!page_history.isEmpty())
                load_page(page_history.takeLast(), false);
            return;
        }
        const Record* page = _page_by_id(value);
        // A page counts as a sub-page when its name starts with "SubPage" or its is_subpage flag
        // is true; an unknown page id goes to load_page.
        const bool sub = page && (text(page, "name").startsWith(QLatin1String("SubPage")) || flag(page, "is_subpage"));
        emulator_log::line(QStringLiteral("[EMULATOR] SHOW %1 (Fallback SubPage check: %2)").arg(value, truth(sub)));
        if (sub)
            show_subpage(value);
        else
            load_page(value);
        return;
    }
    emulator_log::line(QStringLiteral("[EMULATOR] %1 %2").arg(property, value));
    if (property == QLatin1String("SHOW_SUBPAGE")) {
        show_subpage(value);
        return;
    }
    // HIDE and HIDE_SUBPAGE both hide a sub-page, but only HIDE_SUBPAGE goes on to release the
    // pressed source.
    hide_subpage(value);
    if (property != QLatin1String("HIDE_SUBPAGE"))
        return;
    Record* source = queue->source_record;
    QWidget* widget = queue->source_widget;
    // Only a source that is still pressed is released, so when the step runs from a release list
    // it does nothing more.
    if (!widget || !source || !flag(source, "_is_pressed"))
        return;
    emulator_log::line(QStringLiteral("[EMULATOR] Auto-releasing source widget after HIDE_SUBPAGE."));
    set(source, "_is_pressed", false);
    // The source widget is restyled from its current state's styles.
    widget->setStyleSheet(generate_stylesheet(state_styles(source, text(source, "current_state"))));
    json* release = member(source, "action0");
    if (release && release->is_array() && !release->empty()) {
        _clear_action_flags(release);
        // The release list runs from a copy kept by the run, so edits to the element's own list
        // during the run leave the queued steps in place.
        auto copy = std::make_shared<json>(*release);
        execute_actions(copy.get(), widget, source, false, copy);
    }
}
