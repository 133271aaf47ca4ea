// Pages and sub-pages of the emulator: the start page, page switches with
// their history and lists, sub-page overlays and the stacking on the canvas.
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QScrollArea>
#include <QTimer>
#include <QFileInfo>
#include <QDir>
#include <algorithm>
#include <cmath>
#include <functional>

#include "emulator/linkid_pages.h"
#include "emulator/emulator_elements.h"
#include "emulator/emulator_log.h"
#include "emulator/emulator_window.h"
#include "utils/json_text.h"
#include "views/image_cache.h"

using namespace emulator_data;

namespace {

// The background label is found again by this object name, so a later call reuses or removes it
// instead of stacking a second one.
const QString BACKGROUND_LABEL = QStringLiteral("qors_v_page_background");

// Counts a page switch or an overlay change for as long as it lives.
struct NavigationScope {
    // Raising the depth in the constructor and lowering it in the destructor keeps it balanced on
    // every early return.
    explicit NavigationScope(int& depth) : _depth(depth) { ++_depth; }
    ~NavigationScope() { --_depth; }
    int& _depth;
};

// Recurses through "children" lists, so nested steps are marked too. Anything that is not an array
// is ignored.
void mark_from_ws(json& list) {
    if (!list.is_array())
        return;
    for (Record* item : records_of(&list)) {
        set(item, "_from_ws", true);
        if (json* children = member(item, "children"))
            mark_from_ws(*children);
    }
}

// Covers the root itself when it is a stream, as well as all of its descendants.
void stop_streams_in(QWidget* root) {
    if (auto* s = qobject_cast<StreamWidget*>(root))
        s->_detach_worker();
    for (StreamWidget* s : root->findChildren<StreamWidget*>())
        s->_detach_worker();
}

}  // namespace

Record* EmulatorWindow::_page_by_id(const QString& key) { return page_by_id(project_data, key); }

// A linear search in opening order that returns the first overlay whose key matches.
QWidget* EmulatorWindow::overlay_for(const QString& key) const {
    for (const auto& [k, w] : active_overlays)
        if (k == key)
            return w;
    return nullptr;
}

// The current page comes first, then the open sub-pages in the order they were opened.
QStringList EmulatorWindow::_visible_page_ids_for_linkid() const {
    QStringList out;
    if (current_page_id)
        out << *current_page_id;
    for (const auto& [k, w] : active_overlays)
        out << k;
    return out;
}

bool EmulatorWindow::_element_belongs_to_visible_page(const Record* element) const {
    const QString owner = text(element, "_owner_page_id").trimmed();
    // An element with no owner always counts as visible. A closing overlay's page still counts
    // because hide_subpage removes it from active_overlays before its hide actions run.
    return owner.isEmpty() || _visible_page_ids_for_linkid().contains(owner) || _closing_overlays.contains(owner);
}

void EmulatorWindow::render_project() {
    json* pages = member(object_of(&project_data), "pages");
    const std::vector<Record*> list = records_of(pages);
    if (list.empty())
        return;
    // Falls back to the first page when "start_page" names no page. A project with no pages loads
    // nothing.
    Record* start = _page_by_id(text(object_of(&project_data), "start_page"));
    load_page(text(start ? start : list.front(), "id"));
}

// The text "None" is treated like an empty path and removes any existing label. Relative paths are
// resolved against the project folder. A missing file with no label yet creates nothing; a missing
// file with an existing label only updates that label's size and opacity.
void EmulatorWindow::_apply_page_background_image(QWidget* widget, const Record* page, const QString& image_key,
                                                  const QString& opacity_key) {
    QLabel* label = nullptr;
    for (QObject* child : widget->children())
        if (auto* l = qobject_cast<QLabel*>(child); l && l->objectName() == BACKGROUND_LABEL)
            label = l;
    QString path = text(page, image_key.toStdString());
    if (path == QLatin1String("None"))
        path.clear();
    if (path.isEmpty()) {
        if (label)
            label->deleteLater();
        return;
    }
    if (!QDir::isAbsolutePath(path) && !project_path().isEmpty())
        path = QDir(project_path()).filePath(path);
    if (!QFileInfo::exists(path) && !label)
        return;
    if (!label) {
        label = new QLabel(widget);
        label->setObjectName(BACKGROUND_LABEL);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    label->setGeometry(0, 0, widget->width(), widget->height());
    // lower() keeps the background under every sibling widget built afterwards.
    label->lower();
    const double opacity = px_number(text(page, opacity_key.toStdString(), QStringLiteral("1"))).value_or(1.0);
    auto* effect = new QGraphicsOpacityEffect(label);
    // The opacity is clamped, so "1.5" becomes 1.0 and an unparsable value falls back to 1.0.
    // setGraphicsEffect deletes the effect that was installed before.
    effect->setOpacity(std::clamp(opacity, 0.0, 1.0));
    label->setGraphicsEffect(effect);
    if (QFileInfo::exists(path)) {
        // The cache's scaled image is tried first; the original is used when scaling yields
        // nothing.
        QPixmap pm = image_cache::ImageCache::shared().scaled(path, widget->size());
        if (pm.isNull())
            pm = image_cache::ImageCache::shared().original(path);
        label->setPixmap(pm);
        label->setScaledContents(true);
    }
    label->show();
}

void EmulatorWindow::_build_page_elements(Record* page, QWidget* parent, const QString& owner) {
    json* elements = member(page, "elements");
    if (!elements)
        return;
    // Elements are sorted by z in place in the page record before they are built. The page id
    // stays on _pages_being_built only while its elements are created.
    sort_elements_by_z(*elements);
    _pages_being_built.push_back(text(page, "id"));
    for (Record* element : records_of(elements))
        create_widget_from_element(element, parent, owner);
    _pages_being_built.removeLast();
}

// Does nothing while halted or for an unknown id. History grows only when push_history is set and
// the page actually changes. Open sub-pages fire their hide actions even when the same page is
// reloaded; the page's own hide and show actions fire only on a real change.
void EmulatorWindow::load_page(const QString& page_id, bool push_history) {
    Record* page = _page_by_id(page_id);
    if (!page || _halted)
        return;
    NavigationScope scope(_nav_depth);
    const QString resolved = text(page, "id");
    const std::optional<QString> previous = current_page_id;
    if (push_history && previous && *previous != resolved)
        page_history << *previous;

    // The list is copied because hide actions may open or close sub-pages while the loop runs.
    const auto overlays = active_overlays;
    for (const auto& [key, widget] : overlays)
        if (Record* sub = _page_by_id(key))
            _fire_page_visibility_actions(sub, false);
    if (previous && *previous != resolved)
        if (Record* old = _page_by_id(*previous))
            _fire_page_visibility_actions(old, false);

    current_page_id = resolved;
    linkid_pages::for_window(this)->main_page_loaded();
    _release_all_pressed_elements();

    // The page is built on a fresh canvas that is shown once it is complete:
    // each widget shown on a visible parent would look for the widget under
    // the pointer, and moving widgets away one by one walks the whole focus
    // chain each time. The old canvas goes later with everything on it (a
    // press handler may still be running on one of its widgets).
    stop_streams_in(canvas);
    QWidget* old_canvas = canvas;
    canvas = _make_canvas();
    widgets_by_id.clear();
    active_overlays.clear();
    // Copies built for the old page's scrolling elements go one switch later,
    // once nothing of that page can still run on them.
    if (_runs_in_flight == 0)
        _retired_scroll_copies.clear();
    for (auto& copy : _scroll_copies)
        _retired_scroll_copies.push_back(std::move(copy));
    _scroll_copies.clear();

    canvas->setStyleSheet(
        QStringLiteral("background-color: %1;").arg(text(page, "background_color", QStringLiteral("transparent"))));
    _apply_page_background_image(canvas, page, QStringLiteral("background_image"),
                                 QStringLiteral("background_image_opacity"));
    _reset_local_feedback_states_on_page(page);
    // The canvas is registered under the page id, so the page's visibility actions run against the
    // canvas widget.
    widgets_by_id.set(resolved, canvas, page);
    _build_page_elements(page, canvas, resolved);
    _finalize_slider_point_layers();
    setCentralWidget(canvas);  // hides the old canvas and deletes it later
    canvas->show();
    (void)old_canvas;
    if (!previous || *previous != resolved)
        _fire_page_visibility_actions(page, true);
    // Asks for the state of the new page's elements after its show actions have been started.
    request_page_elements_state(resolved);
}

void EmulatorWindow::show_subpage(const QString& page_id, bool from_ws) {
    // Halted, already open or unknown pages are ignored, so showing an open sub-page twice does
    // nothing.
    if (_halted || overlay_for(page_id))
        return;
    Record* page = _page_by_id(page_id);
    if (!page)
        return;
    NavigationScope scope(_nav_depth);
    auto* overlay = new QWidget(canvas);
    overlay->setObjectName(QStringLiteral("qors_v_overlay"));
    const double x = px_number(text(page, "x", QStringLiteral("0"))).value_or(0);
    const double y = px_number(text(page, "y", QStringLiteral("0"))).value_or(0);
    const double w = px_number(text(page, "width", QStringLiteral("800"))).value_or(800);
    const double h = px_number(text(page, "height", QStringLiteral("600"))).value_or(600);
    // Missing size fields fall back to 0, 0, 800 by 600, and fractions are cut off: "12.7" becomes
    // 12.
    overlay->setGeometry(_project_rect(std::trunc(x), std::trunc(y), std::trunc(w), std::trunc(h)));
    overlay->setAttribute(Qt::WA_StyledBackground);
    overlay->setStyleSheet(QStringLiteral("QWidget { background-color: %1; }")
                               .arg(text(page, "background_color", QStringLiteral("transparent"))));
    _apply_page_background_image(overlay, page, QStringLiteral("background_image"),
                                 QStringLiteral("background_image_opacity"));
    _reset_local_feedback_states_on_page(page);
    widgets_by_id.set(text(page, "id"), overlay, page);
    _build_page_elements(page, overlay, page_id);
    overlay->show();
    // The overlay joins the open list before its show actions run, so those actions see it as
    // open.
    active_overlays.emplace_back(page_id, overlay);
    _finalize_slider_point_layers();
    _fire_page_visibility_actions(page, true, from_ws);
    request_page_elements_state(page_id);
}

void EmulatorWindow::hide_subpage(const QString& page_id, bool from_ws) {
    auto it = std::find_if(active_overlays.begin(), active_overlays.end(),
                           [&](const auto& entry) { return entry.first == page_id; });
    if (it == active_overlays.end())
        return;
    NavigationScope scope(_nav_depth);
    // The QPointer becomes null if the overlay is destroyed while the hide actions run, and the
    // code below checks for that.
    QPointer<QWidget> overlay = it->second;
    // Out of the open list before its hide list runs: a hide list that closes
    // its own sub-page then finds nothing to close.
    active_overlays.erase(it);
    _closing_overlays.insert(page_id);
    if (Record* page = _page_by_id(page_id))
        _fire_page_visibility_actions(page, false, from_ws);
    _closing_overlays.remove(page_id);
    // Registrations are removed only after the hide actions have run, so those actions can still
    // reach the page's widgets. The page's own entry goes last.
    widgets_by_id.remove_if([&](const WidgetRegistry::Entry& e) {
        return e.record && text(e.record, "_owner_page_id") == page_id;
    });
    if (overlay) {
        stop_streams_in(overlay);
        overlay->hide();
        overlay->deleteLater();
    }
    widgets_by_id.remove(page_id);
}

// Show uses "action1" and hide uses "action0"; a missing, non-array or empty list does nothing.
// The actions run on the page's registered widget, or on the canvas when there is none. The list
// is copied, so _from_ws marking never changes the page record.
void EmulatorWindow::_fire_page_visibility_actions(Record* page, bool shown, bool from_ws) {
    const json* list = member(page, shown ? "action1" : "action0");
    if (!list || !list->is_array() || list->empty())
        return;
    const QString id = text(page, "id");
    QWidget* widget = canvas;
    if (const WidgetRegistry::Entry* e = widgets_by_id.find(id); e && e->widget)
        widget = e->widget;
    emulator_log::line(QStringLiteral("[EMULATOR] Page visibility %1 actions (%2) page='%3'%4")
                           .arg(shown ? QStringLiteral("show") : QStringLiteral("hide"))
                           .arg(list->size())
                           .arg(id, from_ws ? QStringLiteral(" [from_ws\u2192no outbound WS]") : QString()));
    auto copy = std::make_shared<json>(*list);
    if (from_ws)
        mark_from_ws(*copy);
    execute_actions(copy.get(), widget, page, false, copy);
}

// Walks a snapshot because the release actions may change the registry. Time is the press length
// in whole milliseconds: pressed at 10.0 s and released at 10.2534 s gives "253". A missing press
// time gives "0", and a negative length is clamped to "0".
void EmulatorWindow::_release_all_pressed_elements() {
    for (const WidgetRegistry::Entry& e : widgets_by_id.snapshot()) {
        Record* r = e.record;
        if (!r || !flag(r, "_is_pressed"))
            continue;
        set(r, "_is_pressed", false);
        const json* pt = member(r, "_press_time");
        const double ms = pt && pt->is_number() ? (_now_seconds() - pt->get<double>()) * 1000.0 : 0.0;
        set_attr(r, "Time", QString::number(qint64(std::max(0.0, std::trunc(ms)))));
        json* release = member(r, "action0");
        if (release && release->is_array() && !release->empty()) {
            const size_t size = release->size();
            const json* qc = member(r, "_q_count");
            const long long count = qc && qc->is_number_integer() ? qc->get<long long>() : 0;
            _clear_action_flags(release);
            // While the element still has active queues, Action 0 is stored as deferred and
            // flagged as pending instead of being run now.
            if (count > 0) {
                json deferred = *release;
                set(r, "_deferred_action0", std::move(deferred));
                set(r, "_pending_action0", true);
                emulator_log::line(QStringLiteral("[EMULATOR] Page switch \u2014 element '%1' has %2 active queue(s); "
                                                  "deferring Action 0 until they finish.")
                                       .arg(e.key)
                                       .arg(count));
            } else {
                emulator_log::line(QStringLiteral("[EMULATOR] Page switch \u2014 releasing pressed element '%1', firing "
                                                  "Action 0 immediately (%2 action(s))")
                                       .arg(e.key)
                                       .arg(size));
                auto copy = std::make_shared<json>(*release);
                execute_actions(copy.get(), e.widget, r, false, copy);
            }
        }
        // Local press/release feedback goes back to state "0" whether or not a release list
        // exists.
        if (_uses_local_press_release_feedback(r))
            _apply_local_feedback_state(e.widget, r, QStringLiteral("0"));
    }
}

// Only elements whose Type Feedback is empty or "Local" are reset to state "0", unpressed, Value
// "0". Only the page's top-level element list is walked.
void EmulatorWindow::_reset_local_feedback_states_on_page(Record* page) {
    for (Record* element : records_of(member(page, "elements"))) {
        const QString feedback = attr(element, "Type Feedback").trimmed();
        if (!feedback.isEmpty() && feedback != QLatin1String("Local"))
            continue;
        set(element, "current_state", "0");
        set(element, "_is_pressed", false);
        set_attr(element, "Value", QStringLiteral("0"));
    }
}

// Restacks the canvas's direct children by z. Overlays are skipped, and slider knobs are set aside
// to go on top. A widget without a known record gets z 0. The stable sort keeps the current child
// order for equal z. When the order is already right and the topmost children already match the
// overlay and knob list, nothing is raised.
void EmulatorWindow::_stack_canvas_widget_layers() {
    QHash<QWidget*, Record*> records;
    for (const WidgetRegistry::Entry& e : widgets_by_id.snapshot())
        if (e.widget && e.record && has(e.record, "states") && !records.contains(e.widget))
            records.insert(e.widget, e.record);
    QSet<QWidget*> overlays;
    for (const auto& [k, w] : active_overlays)
        if (w)
            overlays.insert(w);
    std::vector<std::pair<long long, QWidget*>> layer;
    std::vector<QWidget*> current;
    std::vector<QWidget*> knobs;
    for (QObject* child : canvas->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (!w || overlays.contains(w))
            continue;
        if (qobject_cast<SliderKnobOverlay*>(w)) {
            knobs.push_back(w);
            continue;
        }
        current.push_back(w);
        Record* r = nullptr;
        if (auto* slider = qobject_cast<CustomSliderWidget*>(w))
            r = slider->element_data;
        else
            r = records.value(w, nullptr);
        layer.emplace_back(r ? element_z_index(r) : 0, w);
    }
    std::stable_sort(layer.begin(), layer.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    bool in_order = true;
    for (size_t i = 0; i < layer.size() && in_order; ++i)
        in_order = layer[i].second == current[i];
    // Open sub-pages above the page's widgets, knobs above everything (also
    // above the sub-page that holds their slider).
    std::vector<QWidget*> top;
    for (const auto& [k, w] : active_overlays)
        if (w && w->isVisibleTo(canvas))
            top.push_back(w);
    top.insert(top.end(), knobs.begin(), knobs.end());
    if (in_order) {
        // Already stacked so: raising would only repaint.
        std::vector<QWidget*> tail;
        const QObjectList& kids = canvas->children();
        // Collects the last widget children from the top of the stack, as many as there are
        // overlays and knobs, for comparison with the wanted top.
        for (auto it = kids.crbegin(); it != kids.crend() && tail.size() < top.size(); ++it)
            if (auto* w = qobject_cast<QWidget*>(*it))
                tail.insert(tail.begin(), w);
        if (tail == top)
            return;
    } else {
        for (const auto& [z, w] : layer)
            w->raise();
    }
    for (QWidget* w : top)
        w->raise();
}

// Requests made before the posted call runs collapse into one restack. The restack is skipped once
// the window is halted or has no canvas.
void EmulatorWindow::_schedule_canvas_restack() {
    if (_restack_posted)
        return;
    _restack_posted = true;
    QTimer::singleShot(0, this, [this] {
        _restack_posted = false;
        if (!_halted && canvas)
            _stack_canvas_widget_layers();
    });
}

// Restacks at once rather than through the posted call.
void EmulatorWindow::_finalize_slider_point_layers() { _stack_canvas_widget_layers(); }

