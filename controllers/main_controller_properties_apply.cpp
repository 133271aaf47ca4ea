// Property commits: element, cell-widget, page and canvas sub-page rows, the
// project rows with Apply Dimensions, and the push into an open emulator.
#include <QComboBox>
#include <QGraphicsItem>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "controllers/main_controller.h"
#include "utils/editor_sync.h"
#include "utils/i18n.h"
#include "utils/value_text.h"
#include "views/canvas.h"
#include "views/canvas_item.h"
#include "views/color_value_dialog.h"
#include "views/main_window.h"
#include "views/subpage_item.h"

namespace {

using ordered_json = nlohmann::ordered_json;

constexpr int64_t MAX_PANEL_ID = 56535;            // 9000 + id stays a port
constexpr int64_t MAX_SCREENSAVER_SECONDS = 2147483;  // its milliseconds fit an int
constexpr int64_t MAX_GLOBAL_SIZE = 32767;

// Counts as a stream or scrolling element when either the model tag (lowercase) or the "Type"
// attribute (capitalised display name) says so; multi-selection edits leave such elements out.
bool is_stream_or_scrolling(const BaseElement& e) {
    const QString type = e.attributes.text("Type");
    return e.type == QLatin1String("stream") || e.type == QLatin1String("scrolling") ||
           type == QLatin1String("Stream") || type == QLatin1String("Scrolling");
}

// Same two-way test as above: the model tag or the "Type" attribute marks a slider.
bool is_slider(const BaseElement& e) {
    return e.type == QLatin1String("slider") || e.attributes.text("Type") == QLatin1String("Slider");
}

// The whole number at the very start of the text (optional minus, digits).
std::optional<int64_t> leading_int(const QString& text) {
    // Compiled once. The ^ anchor takes only a leading run, so "12px" gives 12, "-5abc" gives -5
    // and "px12" gives nullopt; whatever value_text::parse_int returns for the matched text is
    // passed through.
    static const QRegularExpression re(QStringLiteral("^-?[0-9]+"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    return value_text::parse_int(QStringView(m.captured(0)));
}

// Digits at the start of the trimmed text, as text; empty when there are none.
QString leading_digits(const QString& text) {
    // Unlike leading_int, no minus sign is accepted, and blanks are trimmed first: "  42 sec"
    // gives "42" while "-3" gives "".
    static const QRegularExpression re(QStringLiteral("^[0-9]+"));
    return re.match(text.trimmed()).captured(0);
}

// A finite decimal as its shortest text, whole numbers without a fraction.
QString decimal_text(double v) {
    // Whole values below 1e15 in magnitude are printed through int64_t, so 2.0 becomes "2"; the
    // bound keeps the cast in range. Fractions such as 0.5 go to float_repr.
    if (std::trunc(v) == v && std::fabs(v) < 1e15) return QString::number(int64_t(v));
    return QString::fromStdString(value_text::float_repr(v));
}

// Infinite or NaN results count as unparsable, so callers never write them into geometry.
std::optional<double> px_number(const QString& text) {
    const auto v = value_text::parse_px_number(QStringView(text));
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

// Backslashes are doubled before quotes are escaped, so the backslash added for a quote is not
// doubled again: it's becomes 'it\'s'. Used only to build trace text.
QString quoted(const QString& s) {
    QString out = s;
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

// {"a", "b"} becomes "['a', 'b']", used in the trace lines.
QString quoted_list(const QStringList& items) {
    QStringList q;
    for (const QString& s : items) q << quoted(s);
    return QLatin1Char('[') + q.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Moves taken from typed values go exactly where typed: no edge snap.
struct NoSnap {
    ExtendedScene* scene;
    bool old;
    // Saves the scene's current flag and restores it in the destructor, so a nested guard leaves
    // the outer setting intact. A null scene makes the guard do nothing, which callers use to
    // switch it off.
    explicit NoSnap(ExtendedScene* s) : scene(s), old(s ? s->_suppress_magnetic_snap : false) {
        if (scene) scene->_suppress_magnetic_snap = true;
    }
    ~NoSnap() {
        if (scene) scene->_suppress_magnetic_snap = old;
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Targets and style writes

std::vector<ElementPtr> MainController::_models_for_state_edit(const ElementPtr& anchor) const {
    // No anchor gives an empty list. No scene, or at most one selected canvas item, gives the
    // anchor alone. With several selected, each distinct model that is neither stream nor
    // scrolling is returned, and the anchor is included only if it is among them. When all are
    // filtered out, the anchor is used.
    if (!anchor) return {};
    ExtendedScene* scene = canvas_scene();
    if (!scene) return {anchor};
    std::vector<CanvasItem*> items;
    for (QGraphicsItem* it : scene->selectedItems())
        if (it->type() == CanvasItem::Type) items.push_back(static_cast<CanvasItem*>(it));
    if (items.size() <= 1) return {anchor};
    std::vector<ElementPtr> out;
    // Deduplicates by raw model pointer, so two canvas items sharing one model receive one write.
    std::unordered_set<const BaseElement*> seen;
    for (CanvasItem* item : items)
        if (item->model && !is_stream_or_scrolling(*item->model) && seen.insert(item->model.get()).second)
            out.push_back(item->model);
    if (out.empty()) return {anchor};
    return out;
}

std::vector<ElementPtr> MainController::_models_for_property_edit(const ElementPtr& anchor) const {
    // A null anchor falls back to the element shown in the panel.
    return _models_for_state_edit(anchor ? anchor : current_element);
}

bool MainController::_property_edit_all_states(const std::vector<ElementPtr>& targets) const {
    // The panel's State combo wins when it shows ALL_STATES; otherwise any target whose own
    // current state is ALL_STATES switches the edit to all states.
    if (QTreeWidgetItem* row = _find_properties_tree_item_by_key(QStringLiteral("State")))
        if (QWidget* cell = window->properties_tree->itemWidget(row, 1))
            if (auto* combo = cell->findChild<QComboBox*>())
                if (combo->currentText() == BaseElement::ALL_STATES) return true;
    for (const ElementPtr& e : targets)
        if (e && e->current_state == BaseElement::ALL_STATES) return true;
    return false;
}

// Writes one style key either into every state or, through the one-argument set_style, into the
// element's current state.
void MainController::_apply_style_property(BaseElement& element, const QString& key, const QString& value,
                                           bool all_states) {
    // Geometry keys go into every state by the model's own rule.
    if (all_states || element.current_state == BaseElement::ALL_STATES)
        element.set_style(key, value, BaseElement::ALL_STATES);
    else
        element.set_style(key, value);
}

// Brings canvas items in line with the models after a commit by reading the values back from each
// model, not from the typed text. Only width/height and left/top change geometry; any other key
// just repaints the matching items.
void MainController::_canvas_follow_elements(const std::vector<ElementPtr>& elements, const QString& key) {
    ExtendedScene* scene = canvas_scene();
    if (!scene) return;
    std::unordered_set<const BaseElement*> wanted;
    wanted.reserve(elements.size());
    for (const ElementPtr& e : elements)
        if (e) wanted.insert(e.get());
    const bool size = key == QLatin1String("width") || key == QLatin1String("height");
    const bool move = key == QLatin1String("left") || key == QLatin1String("top");
    // Snapping is suppressed only for moves, so a typed left of 37 lands at 37 and is not pulled
    // to a nearby edge.
    NoSnap no_snap(move ? scene : nullptr);
    for (QGraphicsItem* it : scene->items()) {
        if (it->type() != CanvasItem::Type) continue;
        auto* item = static_cast<CanvasItem*>(it);
        if (!item->model || !wanted.count(item->model.get())) continue;
        if (size) {
            const auto w = px_number(item->model->get_style("width"));
            const auto h = px_number(item->model->get_style("height"));
            // Both sizes must parse, otherwise the item keeps its rectangle.
            if (w && h) item->setRect(0, 0, *w, *h);
        } else if (move) {
            const auto l = leading_int(value_text::strip_px(item->model->get_style("left")));
            const auto t = leading_int(value_text::strip_px(item->model->get_style("top")));
            // Scene position is the model position plus the page offset: left "30px" with
            // page_offset_x 100 puts the item at x 130.
            if (l && t) item->setPos(double(*l) + item->page_offset_x, double(*t) + item->page_offset_y);
        }
        item->update();
    }
    scene->update();
}

// Linear search over every page through _walk_element_models. The first page whose tree holds this
// exact model pointer wins; nullopt when none does.
std::optional<QString> MainController::_page_id_for_element_model(const BaseElement* element) const {
    if (!project || !element) return std::nullopt;
    for (const PagePtr& page : project->pages) {
        bool found = false;
        _walk_element_models(page->elements, [&](const ElementPtr& e) {
            if (e.get() == element) found = true;
        });
        if (found) return page->id;
    }
    return std::nullopt;
}

void MainController::_sync_open_emulator_with_models(const std::vector<ElementPtr>& elements,
                                                     const std::optional<QStringList>& changed_keys) {
    // Without an open emulator that implements EditorElementSyncTarget, nothing is pushed.
    auto* target = dynamic_cast<EditorElementSyncTarget*>(emulator_window.data());
    if (!target) return;
    // A light attribute-only sync is chosen only when keys are given and every key is in
    // _ATTRIBUTE_ONLY_EMULATOR_SYNC_KEYS; nullopt or an empty list means a full sync.
    bool attributes_only = changed_keys && !changed_keys->isEmpty();
    if (attributes_only)
        for (const QString& k : *changed_keys)
            if (!_ATTRIBUTE_ONLY_EMULATOR_SYNC_KEYS.contains(k)) attributes_only = false;
    std::optional<QString> fallback;
    // Fallback page is the current page, but only when its id is non-empty; an element found on no
    // page uses it.
    if (current_page && !current_page->id.isEmpty()) fallback = current_page->id;
    for (const ElementPtr& e : elements) {
        if (!e) continue;
        std::optional<QString> owner = _page_id_for_element_model(e.get());
        target->sync_element_from_editor_model(*e, attributes_only, owner ? owner : fallback);
    }
}

void MainController::_deferred_emulator_sync_after_property(const std::vector<ElementPtr>& elements,
                                                            const QStringList& keys) {
    // A zero-delay single shot runs after the current handler returns. The lambda holds copies of
    // the element pointers and keys, and using this as context drops it if the controller is
    // destroyed first.
    QTimer::singleShot(0, this, [this, elements, keys] {
        // Keys are sorted only for the trace line; the sync itself receives them in their original
        // order.
        QStringList sorted = keys;
        std::stable_sort(sorted.begin(), sorted.end());
        QStringList ids;
        for (const ElementPtr& e : elements)
            if (e) ids << e->id;
        _prop_trace(QStringLiteral("emulator sync keys=") + quoted_list(sorted) + QStringLiteral(" elements=") +
                    quoted_list(ids));
        _sync_open_emulator_with_models(elements, keys);
    });
}

// ---------------------------------------------------------------------------
// Element rows

void MainController::_apply_property_changed(QTreeWidgetItem* row, int) {
    // With no element selected, the panel shows project rows, so the edit goes there.
    if (!row) return;
    if (!current_element) {
        _apply_project_row(row);
        return;
    }
    _apply_element_row(row, current_element, _models_for_property_edit(current_element));
}

// Normalises the typed text for the key, refuses bad input by restoring the cell, and writes each
// target's attribute or style. It then commits to the canvas and saved state, and schedules the
// emulator sync.
void MainController::_apply_element_row(QTreeWidgetItem* row, const ElementPtr& panel, const std::vector<ElementPtr>& edit_targets) {
    const QString label = row->text(0);
    const QString typed = row->text(1);
    // The row's stored key is preferred; the label in column 0 is the fallback.
    const QString key = _property_tree_item_key(row).value_or(label);
    _remember_property_focus(key);

    // Restores the row to what the panel element holds; nothing is written.
    auto refuse = [&](const QString& message = QString()) {
        // The restored text comes from the panel element only, with attributes taking precedence
        // over styles of the same name.
        const QString stored = panel->attributes.contains(record_keys::KeyBytes(key).view())
                                   ? panel->attributes.text(key)
                                   : panel->get_style(key);
        _set_properties_tree_text(row, 1, _property_display_value(key, stored).value_or(stored));
        // Refusals with a message show it in the status bar for 6000 ms.
        if (!message.isEmpty() && window->statusBar()) window->statusBar()->showMessage(message, 6000);
    };

    QString value = typed;
    // Pixel keys keep only the leading whole number: "12.7px" becomes 12 and "abc" is refused.
    // slider-step is left to the decimal branch.
    if (_PX_NUMERIC_PROPERTY_KEYS.contains(key) && key != QLatin1String("slider-step")) {
        std::optional<int64_t> n = leading_int(typed);
        if (!n) return refuse();
        value = QString::number(*n);
    } else if (key == QLatin1String("opacity") || key == QLatin1String("slider-step")) {
        // A comma is taken as a decimal point, so "0,5" becomes 0.5 and is shown as "0.5".
        std::optional<double> v = value_text::parse_float(QStringView(QString(typed).replace(QLatin1Char(','), QLatin1Char('.')).trimmed()));
        if (!v || !std::isfinite(*v)) return refuse();
        // A step of zero or less becomes 1.
        if (key == QLatin1String("slider-step") && *v <= 0) v = 1.0;
        value = decimal_text(*v);
    } else if (key == QLatin1String("LinkID")) {
        value = _normalize_linkid_value(typed);
    }
    // The cell is rewritten only when normalisation changed the text, so an unchanged entry is not
    // set again.
    if (value != typed) _set_properties_tree_text(row, 1, value);

    std::vector<ElementPtr> targets = edit_targets;
    // LinkID and id are written to the panel element only, even with several elements selected.
    if (key == QLatin1String("LinkID") || key == QLatin1String("id")) targets = {panel};
    if (key == QLatin1String("id")) {
        // One id names one element: actions and the canvas find elements by it.
        const QString id = value.trimmed();
        if (id.isEmpty()) return refuse(i18n::tr(QStringLiteral("status.id_refused_empty")));
        // Keeping the element's own id is allowed; any other id already in the project is refused.
        if (id != panel->id && _collect_project_element_ids().contains(id))
            return refuse(i18n::tr(QStringLiteral("status.id_refused_taken"), {{QStringLiteral("id"), id}}));
        value = id;
        if (value != typed) _set_properties_tree_text(row, 1, value);
    }
    const bool all_states = _property_edit_all_states(targets);
    std::vector<std::pair<QString, QString>> link_changes;
    bool rebuild = false;
    const std::string key_bytes = key.toStdString();
    for (const ElementPtr& target : targets) {
        if (!target) continue;
        // Each target decides on its own whether the key is an attribute or a style, so a mixed
        // selection writes each element in its own place.
        if (target->attributes.contains(key_bytes)) {
            // The old LinkID is recorded before the write, for the trace below; for LinkID the
            // targets hold only the panel element.
            if (key == QLatin1String("LinkID")) link_changes.emplace_back(target->attributes.text(key_bytes), value);
            target->attributes.set(key, value);
            if (key == QLatin1String("id")) target->id = value;
            // For non-slider elements, Value also names the shown state, so the panel is rebuilt
            // to show that state's styles.
            if (key == QLatin1String("Value") && !is_slider(*target)) {
                target->current_state = value;
                rebuild = true;
            }
        } else {
            if (key == QLatin1String("LinkID")) link_changes.emplace_back(QString(), value);
            _apply_style_property(*target, key, value, all_states);
        }
    }
    // Canvas and saved state are committed now; the emulator follows later through the deferred
    // sync.
    _end_element_commit(panel, targets, key, rebuild);
    if (key == QLatin1String("LinkID"))
        for (size_t i = 0; i < targets.size() && i < link_changes.size(); ++i)
            _prop_trace(QStringLiteral("LinkID commit element=") + quoted(targets[i]->id) + QStringLiteral(" old=") +
                        quoted(link_changes[i].first) + QStringLiteral(" new=") + quoted(link_changes[i].second));
    _deferred_emulator_sync_after_property(targets, {key});
}

// Shared end of every element commit. The rebuild re-selects the element after the event loop
// resumes, and only if it is still the selected one by then.
void MainController::_end_element_commit(const ElementPtr& panel, const std::vector<ElementPtr>& targets,
                                         const QString& key, bool rebuild) {
    if (rebuild) {
        QTimer::singleShot(0, this, [this, panel] {
            if (current_element == panel) on_item_selected(CanvasSelection{panel});
        });
    }
    _canvas_follow_elements(targets, key);
    // save_state runs after the canvas update, on every commit.
    save_state();
}

void MainController::on_property_changed_from_widget(const QString& key, const QString& raw_value) {
    // Edits fired while widgets are filled during a panel rebuild are ignored.
    if (_rebuilding_properties_panel) return;
    _remember_property_focus(key);
    if (!current_element) return;
    const ElementPtr panel = current_element;
    std::vector<ElementPtr> targets = key == QLatin1String("LinkID") ? std::vector<ElementPtr>{panel}
                                                                      : _models_for_property_edit(panel);
    const QString value = key == QLatin1String("LinkID") ? _normalize_linkid_value(raw_value) : raw_value;
    const bool all_states = _property_edit_all_states(targets);
    bool rebuild = false;
    const std::string key_bytes = key.toStdString();
    for (const ElementPtr& target : targets) {
        if (!target) continue;
        // A Type change updates both the attribute and the model tag. Scrolling adds its three
        // attributes only where they are missing, without overwriting existing ones. Text either
        // creates state "0" from styles_off with text defaults and selects it, or applies the
        // defaults to each real state except ALL_STATES.
        if (key == QLatin1String("Type")) {
            target->attributes.set("Type", value);
            target->type = BaseElement::tag_for_display_type(value);
            if (value == QLatin1String("Scrolling")) {
                if (!target->attributes.contains("SubPage Show")) target->attributes.set("SubPage Show", QString());
                if (!target->attributes.contains("Type Scrolling"))
                    target->attributes.set("Type Scrolling", QStringLiteral("Vertical"));
                if (!target->attributes.contains("Scrollbar Visible"))
                    target->attributes.set("Scrollbar Visible", QStringLiteral("1"));
            } else if (value == QLatin1String("Text")) {
                if (target->_real_state_keys().isEmpty()) {
                    StateStyles styles = target->styles_off;
                    BaseElement::_apply_text_type_defaults(styles);
                    target->states.insert_or_assign(QStringLiteral("0"), std::move(styles));
                    target->current_state = QStringLiteral("0");
                } else {
                    for (auto& [state_key, rec] : target->states.entries())
                        if (state_key != BaseElement::ALL_STATES) BaseElement::_apply_text_type_defaults(rec);
                }
                target->sanitize_states_dict();
            }
            // Every Type change asks for a rebuild, so the panel is redrawn for the new type.
            rebuild = true;
        } else if (target->attributes.contains(key_bytes)) {
            target->attributes.set(key, value);
        } else {
            _apply_style_property(*target, key, value, all_states);
        }
    }
    _end_element_commit(panel, targets, key, rebuild);
    // Synced at once and without keys, so this is always a full, not attribute-only, emulator
    // sync.
    _sync_open_emulator_with_models(targets);
}

// ---------------------------------------------------------------------------
// Page, sub-page and canvas sub-page rows

void MainController::_apply_subpage_property_changed(QTreeWidgetItem* row, int) {
    // Sub-page rows edit the current page record.
    _apply_page_row(row, current_page, false);
}

void MainController::_apply_canvas_subpage_property_changed(QTreeWidgetItem* row, int) {
    // Canvas sub-page rows edit the sub-page shown as an overlay on the canvas.
    _apply_page_row(row, _canvas_active_subpage, true);
}

void MainController::_apply_page_row(QTreeWidgetItem* row, const PagePtr& page, bool canvas_subpage) {
    if (!page || !row) return;
    const QString key = row->text(0);
    const QString typed = row->text(1);
    _remember_property_focus(key);
    ExtendedScene* scene = canvas_scene();
    bool moved = false;
    bool resized = false;

    if (key == QLatin1String("x") || key == QLatin1String("y") || key == QLatin1String("width") ||
        key == QLatin1String("height")) {
        // Binds to the field the row names, so one path serves x, y, width and height.
        int64_t& field = key == QLatin1String("x")       ? page->x
                         : key == QLatin1String("y")     ? page->y
                         : key == QLatin1String("width") ? page->width
                                                         : page->height;
        // No range: the canvas and the emulator draw any size.
        if (const std::optional<int64_t> n = leading_int(typed)) field = *n;
        // Text that is not a number leaves the field as it was, and the cell shows the stored
        // number again: "abc" restores the old value.
        _set_properties_tree_text(row, 1, QString::number(field));
        moved = key == QLatin1String("x") || key == QLatin1String("y");
        resized = !moved;
    } else if (key == QLatin1String("background-image-opacity")) {
        const QString t = typed.trimmed();
        // Unlike the element opacity row, a comma is refused here, so "0,5" keeps the old opacity.
        std::optional<double> v = t.contains(QLatin1Char(',')) ? std::nullopt : value_text::parse_float(QStringView(t));
        // Any finite number is kept (painters bound it); "nan" or "inf" could not be written to project.json.
        if (v && std::isfinite(*v)) page->background_image_opacity = *v;
        _set_properties_tree_text(row, 1, QString::fromStdString(value_text::float_repr(page->background_image_opacity)));
    } else if (key == QLatin1String("background-color")) {
        // The color is passed through color_value::sanitized before it is stored; the image path
        // below is stored as typed.
        page->background_color = color_value::sanitized(typed);
    } else if (key == QLatin1String("background-image")) {
        page->background_image = typed;
    } else if (key == QLatin1String("LinkID")) {
        // An emptied page LinkID means unbound, which "0" would not.
        page->link_id = typed.trimmed();
        _set_properties_tree_text(row, 1, page->link_id);
    }

    if (scene && moved) {
        // The typed position is placed exactly, without snap.
        NoSnap no_snap(scene);
        if (canvas_subpage) {
            // The overlay writes the position back and rebuilds this panel: row is gone after it.
            for (QGraphicsItem* it : scene->items())
                if (it->type() == SubPageItem::Type && static_cast<SubPageItem*>(it)->model == page) {
                    it->setPos(double(page->x), double(page->y));
                    break;
                }
        } else {
            // For the main page, each top-level canvas item gets the new page offset and is
            // repositioned from its model's left and top. Child items are skipped because they are
            // positioned inside their parent.
            for (QGraphicsItem* it : scene->items()) {
                if (it->type() != CanvasItem::Type || it->parentItem()) continue;
                auto* item = static_cast<CanvasItem*>(it);
                item->page_offset_x = double(page->x);
                item->page_offset_y = double(page->y);
                // Items without a model still take the new offset; they only keep their current
                // position.
                if (!item->model) continue;
                const auto l = leading_int(value_text::strip_px(item->model->get_style("left")));
                const auto t = leading_int(value_text::strip_px(item->model->get_style("top")));
                if (l && t) item->setPos(double(*l) + page->x, double(*t) + page->y);
            }
        }
    }
    // Only the canvas sub-page overlay has a size to follow; a page width or height change needs
    // only the repaint below.
    if (scene && resized && canvas_subpage)
        for (QGraphicsItem* it : scene->items())
            if (it->type() == SubPageItem::Type && static_cast<SubPageItem*>(it)->model == page) {
                static_cast<SubPageItem*>(it)->setRect(0, 0, double(page->width), double(page->height));
                break;
            }
    if (scene) scene->update();
    save_state();
}

// ---------------------------------------------------------------------------
// Project rows and dimensions

void MainController::_apply_project_row(QTreeWidgetItem* row) {
    // Rows are matched mostly by their label, and screensaver_time also by key. Any other row
    // returns without saving.
    if (!project || !row) return;
    const QString label = row->text(0);
    const QString key = _property_tree_item_key(row).value_or(label);
    const QString typed = row->text(1);
    _remember_property_focus(key);
    if (label == QLatin1String("WebSocket IP") || label == QLatin1String("websocket_ip")) {
        // Blanks around a host make every connection fail.
        project->websocket_ip = typed.trimmed();
        // The cell is rewritten only when trimming changed the text.
        if (project->websocket_ip != typed) _set_properties_tree_text(row, 1, project->websocket_ip);
    } else if (label == QLatin1String("panel_id")) {
        const QString t = typed.trimmed();
        const QString digits = leading_digits(t);
        // A leading digit run is preferred, so "12abc" passes "12"; without digits the whole
        // trimmed text goes to parse_panel_id as a JSON string. The result is clamped into
        // 1..MAX_PANEL_ID, so 0 becomes 1.
        int64_t id = parse_panel_id(ordered_json((digits.isEmpty() ? t : digits).toStdString()));
        id = std::clamp<int64_t>(id, 1, MAX_PANEL_ID);
        project->panel_id = id;
        _set_properties_tree_text(row, 1, QString::number(id));
        // The websocket_port row shows project->websocket_port(), so it is refreshed here after
        // panel_id changes.
        if (QTreeWidgetItem* settings = _find_properties_category_item(QStringLiteral("Project Settings")))
            for (int i = 0; i < settings->childCount(); ++i)
                if (settings->child(i)->text(0) == QLatin1String("websocket_port"))
                    _set_properties_tree_text(settings->child(i), 1, QString::number(project->websocket_port()));
    } else if (key == QLatin1String("screensaver_time") || label == QLatin1String("screensaver_time (sec)")) {
        // Only leading digits count: "5 min" gives 5 and empty text gives 0. A run that does not
        // parse gives the maximum, and larger values are capped: "99999999" gives 2147483.
        QString digits = leading_digits(typed);
        if (digits.isEmpty()) digits = QStringLiteral("0");
        const auto n = value_text::parse_int(QStringView(digits));
        const int64_t seconds = n ? std::min(*n, MAX_SCREENSAVER_SECONDS) : MAX_SCREENSAVER_SECONDS;
        project->screensaver_time = QString::number(seconds);
        _set_properties_tree_text(row, 1, project->screensaver_time);
    } else if (label == QLatin1String("screensaver_link_id")) {
        // Trimmed but not written back to the cell.
        project->screensaver_link_id = typed.trimmed();
    } else {
        return;
    }
    save_state();
}

// Width and height are read by position: the first two children of the first top-level row, which
// must be "Project Settings". Unparsable or non-positive input does nothing, and new sizes are
// capped at MAX_GLOBAL_SIZE.
void MainController::on_project_dimensions_apply() {
    if (!project) return;
    QTreeWidget* tree = window->properties_tree;
    QTreeWidgetItem* settings = tree->topLevelItemCount() > 0 ? tree->topLevelItem(0) : nullptr;
    if (!settings || settings->text(0) != QLatin1String("Project Settings") || settings->childCount() < 2) return;
    const auto new_w = value_text::parse_int(QStringView(settings->child(0)->text(1)));
    const auto new_h = value_text::parse_int(QStringView(settings->child(1)->text(1)));
    if (!new_w || !new_h || *new_w <= 0 || *new_h <= 0) return;
    const int64_t w_new = std::min(*new_w, MAX_GLOBAL_SIZE);
    const int64_t h_new = std::min(*new_h, MAX_GLOBAL_SIZE);
    auto old_value = [](const ordered_json& v) -> double {
        // Old sizes are read from the JSON's text form; unreadable or non-finite values count as
        // 0.
        const auto d = value_text::parse_float(QStringView(value_text::text_form(v)));
        return d && std::isfinite(*d) ? *d : 0.0;
    };
    const double w_old = old_value(project->global_width);
    const double h_old = old_value(project->global_height);
    // Returns without saving when neither size changes.
    if (double(w_new) == w_old && double(h_new) == h_old) return;

    const QString mode = project->scale_elements_mode;
    // Elements are rescaled only in these two modes; any other mode changes just the global size.
    if (mode == QLatin1String("Proportional") || mode == QLatin1String("Full Size")) {
        const bool proportional = mode == QLatin1String("Proportional");
        // Ratios first, then one multiplication per value, then the cut.
        const double rw = w_old > 0 ? double(w_new) / w_old : 1.0;
        const double rh = h_old > 0 ? double(h_new) / h_old : 1.0;
        const double s = std::min(rw, rh);
        // Full Size adds the differences instead: 800 to 1600 gives dw 800, so width 100 becomes
        // 900px, and left and top stay unchanged.
        const double dw = double(w_new) - w_old;
        const double dh = double(h_new) - h_old;
        auto px = [](double v) {
            // Values are truncated toward zero, and one that does not fit in int64 is written as
            // "0px".
            const auto n = value_text::to_int64(value_text::truncate(v));
            return QString::number(n.value_or(0)) + QStringLiteral("px");
        };
        // Only each page's direct elements are visited, unlike the tree walk in
        // _page_id_for_element_model.
        for (const PagePtr& page : project->pages)
            for (const ElementPtr& e : page->elements) {
                if (!e) continue;
                for (auto& [state_key, rec] : e->states.entries()) {
                    // Missing keys default to 100 wide and high at 0,0. If any of the four fails
                    // to parse, the whole state is skipped, font-size included.
                    const auto w = px_number(rec.text("width", QStringLiteral("100")));
                    const auto h = px_number(rec.text("height", QStringLiteral("100")));
                    const auto l = px_number(rec.text("left", QStringLiteral("0")));
                    const auto t = px_number(rec.text("top", QStringLiteral("0")));
                    if (!w || !h || !l || !t) continue;
                    // Written into this state's own record: the model's write would copy
                    // geometry into every state and scale it again on the next one.
                    if (proportional) {
                        rec.set("width", px(*w * s));
                        rec.set("height", px(*h * s));
                        rec.set("left", px(*l * rw));
                        rec.set("top", px(*t * rh));
                    } else {
                        // A size never drops below 1px when the project shrinks.
                        rec.set("width", px(std::max(*w + dw, 1.0)));
                        rec.set("height", px(std::max(*h + dh, 1.0)));
                    }
                    // Font size scales by s in both modes; the default of 14px becomes 21px when s
                    // is 1.5.
                    if (const auto fs = px_number(rec.text("font-size", QStringLiteral("14px"))))
                        rec.set("font-size", px(*fs * s));
                }
            }
    }
    project->global_width = w_new;
    project->global_height = h_new;
    // Reloading rebuilds the canvas from the rescaled records.
    if (current_page) load_page(current_page);
    if (window->scene) window->scene->update();
    save_state();
}
