// Layout commands and keyboard editing of the controller: align, distribute and
// same-size, arrow moves and resizes, Page Up / Page Down state stepping.
#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSet>
#include <QSignalBlocker>
#include <QTextEdit>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <algorithm>
#include <cmath>
#include <map>

#include "controllers/main_controller.h"
#include "utils/value_text.h"
#include "views/canvas.h"
#include "views/canvas_item.h"
#include "views/canvas_snap.h"
#include "views/main_window.h"
#include "views/subpage_item.h"

namespace {

struct Geometry {
    int64_t left = 0, top = 0, width = 100, height = 50;
};

// A layout value: the style with "px" removed as a whole number, else the default.
int64_t layout_value(const BaseElement& model, const char* key, int64_t def) {
    // QString::remove strips every "px" in the text, not only a trailing one; text that parse_int
    // rejects, or an empty style, falls back to def.
    QString raw = model.get_style(key);
    raw.remove(QStringLiteral("px"));
    return value_text::parse_int(QStringView(raw)).value_or(def);
}

// Missing or unparsable styles become 0, 0, 100 and 50, the same values as Geometry's own
// defaults.
Geometry layout_geometry(const BaseElement& model) {
    return {layout_value(model, "left", 0), layout_value(model, "top", 0), layout_value(model, "width", 100),
            layout_value(model, "height", 50)};
}

// Centering uses this, e.g. a 101-wide item on a 1920 page gives floor_half(1819) = 909.
int64_t floor_half(int64_t v) { return value_text::floor_div(v, 2); }

// Widgets that use arrow and Page keys themselves; the key handlers return false for them so the
// widget keeps the key.
bool is_text_entry(const QWidget* w) {
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
           qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w);
}

// True when w is the container or any widget inside it; a null widget or container gives false.
bool is_inside(const QWidget* w, const QWidget* container) {
    return w && container && (w == container || container->isAncestorOf(w));
}

// Matches either the lowercase element tag or the capitalised "Type" attribute, so both spellings
// exclude the element from state stepping.
bool is_stream_or_scrolling(const BaseElement& e) {
    const QString tag = e.type, display = e.attributes.text("Type");
    return tag == QLatin1String("stream") || tag == QLatin1String("scrolling") || display == QLatin1String("Stream") ||
           display == QLatin1String("Scrolling");
}

}  // namespace


// --- layout items ------------------------------------------------------------------

QList<CanvasItem*> MainController::_selected_layout_items() const {
    // Only canvas items with a model are collected; other selected graphics items are skipped.
    QList<CanvasItem*> out;
    ExtendedScene* scene = canvas_scene();
    if (!scene)
        return out;
    auto take = [&out](QGraphicsItem* it) {
        if (it->type() == CanvasItem::Type && static_cast<CanvasItem*>(it)->model)
            out << static_cast<CanvasItem*>(it);
    };
    // The ordered selection comes first because callers treat the last entry as the anchor; plain
    // selectedItems is only a fallback when the ordered list gives nothing.
    for (QGraphicsItem* it : scene->selected_items_ordered())
        take(it);
    if (out.isEmpty())
        for (QGraphicsItem* it : scene->selectedItems())
            take(it);
    return out;
}

// A null item or model counts as locked, so callers need no separate null checks before writing.
bool MainController::_item_layout_locked(const CanvasItem* item) { return !item || !item->model || item->model->locked; }

void MainController::_apply_layout_style(CanvasItem* item, const char* key, const QString& value) {
    if (_item_layout_locked(item))
        return;
    // Layout writes go to every state of the element, so geometry stays the same whichever state
    // is shown.
    item->model->set_style(key, value, BaseElement::ALL_STATES);
}

void MainController::on_layout_action_requested(const QString& action_name) {
    if (!current_page)
        return;
    const QList<CanvasItem*> items = _selected_layout_items();
    if (items.isEmpty())
        return;

    // Page bounds for the page-relative commands: a subpage uses its own size, a normal page the
    // project's global size truncated to whole pixels, and 1920x1200 when neither is available.
    int64_t page_w = 1920, page_h = 1200;
    if (current_page->is_subpage) {
        page_w = current_page->width;
        page_h = current_page->height;
    } else if (project) {
        page_w = int64_t(std::trunc(canvas::json_dimension(project->global_width, 1920)));
        page_h = int64_t(std::trunc(canvas::json_dimension(project->global_height, 1200)));
    }

    std::vector<Geometry> before;
    before.reserve(size_t(items.size()));
    for (CanvasItem* it : items)
        before.push_back(layout_geometry(*it->model));
    // after starts as a copy so the write-back loop can compare each field and touch only what a
    // rule changed.
    std::vector<Geometry> after = before;
    const qsizetype n = items.size();
    // The anchor is the last selected item's geometry taken before any rule runs, so moving other
    // items never shifts the reference.
    const Geometry anchor = before.back();
    const QString& a = action_name;

    // Commands on the page: every item; relative commands: every item but the anchor.
    using Rule = void (*)(Geometry&, const Geometry& anchor, int64_t page_w, int64_t page_h);
    // The int is the minimum selection size, 1 for page commands and 2 for relative ones. For
    // example, align_right with an anchor at left 100 and width 200 puts a 50-wide item at left
    // 250.
    static const std::map<QString, std::pair<int, Rule>> rules = {
        {QStringLiteral("align_page_left"), {1, [](Geometry& g, const Geometry&, int64_t, int64_t) { g.left = 0; }}},
        {QStringLiteral("align_page_right"),
         {1, [](Geometry& g, const Geometry&, int64_t pw, int64_t) { g.left = pw - g.width; }}},
        {QStringLiteral("align_page_top"), {1, [](Geometry& g, const Geometry&, int64_t, int64_t) { g.top = 0; }}},
        {QStringLiteral("align_page_bottom"),
         {1, [](Geometry& g, const Geometry&, int64_t, int64_t ph) { g.top = ph - g.height; }}},
        {QStringLiteral("align_page_center_h"),
         {1, [](Geometry& g, const Geometry&, int64_t pw, int64_t) { g.left = floor_half(pw - g.width); }}},
        {QStringLiteral("align_page_center_v"),
         {1, [](Geometry& g, const Geometry&, int64_t, int64_t ph) { g.top = floor_half(ph - g.height); }}},
        {QStringLiteral("match_width"), {2, [](Geometry& g, const Geometry& k, int64_t, int64_t) { g.width = k.width; }}},
        {QStringLiteral("match_height"),
         {2, [](Geometry& g, const Geometry& k, int64_t, int64_t) { g.height = k.height; }}},
        {QStringLiteral("match_size"),
         {2,
          [](Geometry& g, const Geometry& k, int64_t, int64_t) {
              g.width = k.width;
              g.height = k.height;
          }}},
        {QStringLiteral("align_left"), {2, [](Geometry& g, const Geometry& k, int64_t, int64_t) { g.left = k.left; }}},
        {QStringLiteral("align_right"),
         {2, [](Geometry& g, const Geometry& k, int64_t, int64_t) { g.left = k.left + k.width - g.width; }}},
        {QStringLiteral("align_top"), {2, [](Geometry& g, const Geometry& k, int64_t, int64_t) { g.top = k.top; }}},
        {QStringLiteral("align_bottom"),
         {2, [](Geometry& g, const Geometry& k, int64_t, int64_t) { g.top = k.top + k.height - g.height; }}},
        {QStringLiteral("align_center_x"),
         {2, [](Geometry& g, const Geometry& k, int64_t, int64_t) { g.left = k.left + floor_half(k.width - g.width); }}},
        {QStringLiteral("align_center_y"),
         {2, [](Geometry& g, const Geometry& k, int64_t, int64_t) { g.top = k.top + floor_half(k.height - g.height); }}},
    };

    if (a == QLatin1String("distribute_h") || a == QLatin1String("distribute_v")) {
        // Distribution keeps the first and last items fixed, so with fewer than three there is
        // nothing in between to space.
        if (n < 3)
            return;
        const bool h = a == QLatin1String("distribute_h");
        auto lo = [h](Geometry& g) -> int64_t& { return h ? g.left : g.top; };
        auto ext = [h](const Geometry& g) { return h ? g.width : g.height; };
        std::vector<size_t> order(static_cast<size_t>(n));
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        // stable_sort keeps selection order among items that start at the same coordinate.
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t x, size_t y) { return lo(after[x]) < lo(after[y]); });
        Geometry& first = after[order.front()];
        // Free room between the end of the first item and the start of the last, e.g. first at 0
        // width 100 and last at 500 gives 400.
        const double span = double(lo(after[order.back()])) - double(lo(first) + ext(first));
        double inner = 0;
        // inner sums the extents of the middle items only.
        for (size_t i = 1; i + 1 < order.size(); ++i)
            inner += double(ext(after[order[i]]));
        // When the middle items already fill or overflow the span nothing moves. Otherwise, e.g.
        // span 400 with one 100-wide middle item gives gap (400-100)/2 = 150 and a middle left of
        // 250.
        if (span > inner) {
            const double gap = (span - inner) / double(n - 1);
            double running = double(lo(first) + ext(first)) + gap;
            for (size_t i = 1; i + 1 < order.size(); ++i) {
                Geometry& g = after[order[i]];
                // A locked middle item stays put, but running still advances by its extent, so the
                // others keep the spacing they would have had.
                if (!_item_layout_locked(items[qsizetype(order[i])]))
                    lo(g) = int64_t(std::trunc(running));
                running += double(ext(g)) + gap;
            }
        }
    } else {
        const auto rule = rules.find(a);
        // Unknown action names and selections smaller than the rule's minimum are ignored without
        // saving.
        if (rule == rules.end() || n < rule->second.first)
            return;
        const bool relative = rule->second.first > 1;
        // Relative rules skip the last index, the anchor itself; locked items are skipped by every
        // rule.
        for (qsizetype i = 0; i < n; ++i)
            if (!(relative && i == n - 1) && !_item_layout_locked(items[i]))
                rule->second.second(after[size_t(i)], anchor, page_w, page_h);
    }

    // Only the items whose values changed are written and placed again, so
    // untouched items keep their stored values (fractions included).
    for (qsizetype i = 0; i < n; ++i) {
        // Only the changed keys are written, so an unchanged field keeps its exact stored text.
        CanvasItem* item = items[i];
        const Geometry& was = before[size_t(i)];
        const Geometry& now = after[size_t(i)];
        if (_item_layout_locked(item) || (was.left == now.left && was.top == now.top && was.width == now.width &&
                                          was.height == now.height))
            continue;
        auto px = [](int64_t v) { return QString::number(v) + QStringLiteral("px"); };
        if (now.width != was.width)
            _apply_layout_style(item, "width", px(now.width));
        if (now.height != was.height)
            _apply_layout_style(item, "height", px(now.height));
        if (now.left != was.left)
            _apply_layout_style(item, "left", px(now.left));
        if (now.top != was.top)
            _apply_layout_style(item, "top", px(now.top));
        // The model is read back after writing so the rectangle and position reflect what is
        // actually stored, offset by the item's page position.
        const Geometry g = layout_geometry(*item->model);
        item->setRect(0, 0, double(g.width), double(g.height));
        // Through the move filter: an item ending near a page edge snaps onto it.
        item->setPos(double(g.left) + item->page_offset_x, double(g.top) + item->page_offset_y);
    }
    // Refreshes the property panel for the current element after its geometry may have changed.
    if (current_element)
        on_item_selected(CanvasSelection(current_element));
    if (ExtendedScene* scene = canvas_scene())
        scene->update();
    // One save_state per command, however many items changed.
    save_state();
}

// --- state stepping ------------------------------------------------------------------

bool MainController::on_canvas_page_key(QKeyEvent* event) {
    // Returning false leaves the key to other handlers; only Page Up and Page Down are taken.
    if (!event || (event->key() != Qt::Key_PageUp && event->key() != Qt::Key_PageDown))
        return false;
    const QWidget* focus = QApplication::focusWidget();
    const QWidget* tree = window ? window->properties_tree : nullptr;
    // Text entries keep these keys, except inside the properties tree, where stepping still
    // happens.
    if (!is_inside(focus, tree) && is_text_entry(focus))
        return false;

    // Stream or scrolling elements and elements without real state keys take no part in stepping.
    std::vector<ElementPtr> elements;
    for (CanvasItem* it : _selected_layout_items())
        if (!is_stream_or_scrolling(*it->model) && !it->model->_real_state_keys().isEmpty())
            elements.push_back(it->model);
    if (elements.empty())
        return false;
    const ElementPtr anchor = elements.back();
    // Page Up steps to the anchor's previous state and Page Down to its next; every other element
    // is set to that same state.
    const int step = event->key() == Qt::Key_PageUp ? -1 : 1;
    const auto state = _neighbor_state_key(*anchor, step);
    if (!state)
        return false;
    const std::vector<ElementPtr> changed = _apply_shared_state_to_models(elements, *state, anchor);
    // When no model actually changed, false lets the key reach other handlers and nothing is
    // saved.
    if (changed.empty())
        return false;
    _finish_state_selection_ui(changed);
    save_state();
    return true;
}

// --- arrow keys ------------------------------------------------------------------------

QList<QGraphicsItem*> MainController::_movable_canvas_items() const {
    // Any selected scene item type qualifies, subpages included, as long as it has a model, is
    // movable and is not locked.
    QList<QGraphicsItem*> out;
    if (ExtendedScene* scene = canvas_scene())
        for (QGraphicsItem* it : scene->selectedItems())
            if (CanvasSceneItem* ci = canvas_item::as_canvas_scene_item(it);
                ci && ci->has_model() && (ci->flags() & QGraphicsItem::ItemIsMovable) && !ci->model_locked())
                out << it;
    return out;
}

int64_t MainController::_style_px_int(const BaseElement& model, const char* prop, int64_t default_value) {
    return layout_value(model, prop, default_value);
}

void MainController::_resize_canvas_item_by_arrow(QGraphicsItem* item, int key, int step) {
    // Right and Down grow without an upper bound; Left and Up shrink but never below the minimum
    // canvas element size.
    const auto min_size = int64_t(canvas_snap::MIN_CANVAS_ELEMENT_SIZE);
    auto resized = [&](int64_t& w, int64_t& h) {
        if (key == Qt::Key_Right)
            w += step;
        else if (key == Qt::Key_Left)
            w = std::max(min_size, w - step);
        else if (key == Qt::Key_Down)
            h += step;
        else if (key == Qt::Key_Up)
            h = std::max(min_size, h - step);
    };
    if (item->type() == CanvasItem::Type) {
        auto* ci = static_cast<CanvasItem*>(item);
        if (!ci->model)
            return;
        // When a style is missing or unparsable, the current rectangle size, truncated, is the
        // starting value, e.g. 50 with Ctrl+Shift+Left becomes 40.
        int64_t w = _style_px_int(*ci->model, "width", int64_t(std::trunc(ci->rect().width())));
        int64_t h = _style_px_int(*ci->model, "height", int64_t(std::trunc(ci->rect().height())));
        resized(w, h);
        ci->setRect(0, 0, double(w), double(h));
        // These writes call set_style without the ALL_STATES argument that the layout commands
        // pass.
        ci->model->set_style("width", QString::number(w) + QStringLiteral("px"));
        ci->model->set_style("height", QString::number(h) + QStringLiteral("px"));
    } else if (item->type() == SubPageItem::Type) {
        auto* si = static_cast<SubPageItem*>(item);
        if (!si->model)
            return;
        // Subpage size lives in the model's width and height fields, not in styles.
        int64_t w = si->model->width, h = si->model->height;
        resized(w, h);
        si->model->width = w;
        si->model->height = h;
        si->setRect(0, 0, double(w), double(h));
    }
}

// Returning false lets the focused widget or other handlers process the arrow key.
bool MainController::on_canvas_arrow_key(QKeyEvent* event) {
    if (!event)
        return false;
    const int key = event->key();
    if (key != Qt::Key_Left && key != Qt::Key_Right && key != Qt::Key_Up && key != Qt::Key_Down)
        return false;
    const QWidget* focus = QApplication::focusWidget();
    if (is_text_entry(focus))
        return false;
    // Up and Down belong to the font-size row's own steps; Left and Right still move.
    if ((key == Qt::Key_Up || key == Qt::Key_Down) && window && is_inside(focus, window->properties_tree))
        if (const QTreeWidgetItem* row = window->properties_tree->currentItem();
            row && row->text(0) == QLatin1String("font-size"))
            return false;
    const QList<QGraphicsItem*> items = _movable_canvas_items();
    if (items.isEmpty())
        return false;
    ExtendedScene* scene = canvas_scene();
    // Ctrl makes each step 10 pixels instead of 1.
    const int step = (event->modifiers() & Qt::ControlModifier) ? 10 : 1;

    // Shift resizes each item instead of moving it.
    if (event->modifiers() & Qt::ShiftModifier) {
        for (QGraphicsItem* it : items)
            _resize_canvas_item_by_arrow(it, key, step);
        if (current_element) {
            // The property panel is refreshed for the most recently selected canvas item that has
            // a model row, walking the ordered list backwards.
            const QList<QGraphicsItem*> ordered = scene->selected_items_ordered();
            for (auto it = ordered.rbegin(); it != ordered.rend(); ++it)
                if ((*it)->type() == CanvasItem::Type) {
                    on_item_selected(CanvasSelection(static_cast<CanvasItem*>(*it)->model));
                    break;
                }
        }
    } else {
        // Only one axis is non-zero per key; y grows downward, so Up moves by -step.
        const QPointF d(key == Qt::Key_Left ? -step : key == Qt::Key_Right ? step : 0,
                        key == Qt::Key_Up ? -step : key == Qt::Key_Down ? step : 0);
        // Keyboard moves never snap; the flag is cleared even when a move throws.
        struct Suppress {
            ExtendedScene* s;
            explicit Suppress(ExtendedScene* scene) : s(scene) { s->_suppress_magnetic_snap = true; }
            ~Suppress() { s->_suppress_magnetic_snap = false; }
        } suppress(scene);
        for (QGraphicsItem* it : items)
            it->moveBy(d.x(), d.y());
    }
    // scene is non-null here because _movable_canvas_items returns nothing without a scene.
    scene->update();
    _sync_geometry_properties_in_tree();
    // Only canvas item models are sent to the emulator; moved subpages are not included.
    std::vector<ElementPtr> moved;
    for (QGraphicsItem* it : items)
        if (it->type() == CanvasItem::Type)
            moved.push_back(static_cast<CanvasItem*>(it)->model);
    _sync_open_emulator_with_models(moved);
    save_state();
    return true;
}

void MainController::_sync_geometry_properties_in_tree() {
    // Nothing to show without a current element, window or properties tree.
    if (!current_element || !window || !window->properties_tree)
        return;
    // Signals are blocked so the setText calls below are not taken as user edits and written back.
    const QSignalBlocker block(window->properties_tree);
    for (const char* key : BaseElement::GEOMETRY_STYLE_KEYS) {
        QTreeWidgetItem* row = _find_properties_tree_item_by_key(QString::fromLatin1(key));
        if (!row)
            continue;
        QString raw = current_element->get_style(key, QStringLiteral("0"));
        raw.remove(QStringLiteral("px"));
        // Shows the leading whole number, e.g. "12.5px" becomes "12" and "-3px" becomes "-3",
        // while text with no digits, such as "auto" or a lone "-", is shown as it is.
        qsizetype end = raw.startsWith(QLatin1Char('-')) ? 1 : 0;
        const qsizetype digits_from = end;
        while (end < raw.size() && raw[end] >= QLatin1Char('0') && raw[end] <= QLatin1Char('9'))
            ++end;
        row->setText(1, end > digits_from ? raw.left(end) : raw);
    }
}
