// Element states: their order, stepping, choosing one for several elements,
// adding and deleting states, and refreshing panel, canvas and emulator.
#include <QComboBox>
#include <QGraphicsItem>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>
#include <unordered_set>

#include "controllers/main_controller.h"
#include "utils/value_text.h"
#include "views/canvas.h"
#include "views/canvas_item.h"
#include "views/main_window.h"

namespace {

// This combo entry is a command, not a state key. Every handler below compares the combo text
// against it before treating the text as a state.
const QString ADD_STATE = QStringLiteral("+ Add state");

// An empty string is rejected. A sign or space also fails, so "12" passes but "-1" and " 3" do
// not.
bool all_digits(const QString& s) {
    if (s.isEmpty()) return false;
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return true;
}

// Digit keys by their number, without overflowing on long ones.
bool digits_less(const QString& a, const QString& b) {
    // Leading zeros are dropped but at least one character is kept, so "007" becomes "7" and "000"
    // becomes "0".
    auto strip = [](const QString& s) {
        int i = 0;
        while (i + 1 < s.size() && s.at(i) == QLatin1Char('0')) ++i;
        return s.mid(i);
    };
    const QString x = strip(a), y = strip(b);
    // A shorter stripped string is the smaller number, so "9" < "10" without parsing. Equal
    // lengths fall back to comparing characters, which for same-length digit strings is numeric
    // order. "007" and "7" compare equal, and stable_sort keeps their entry order.
    if (x.size() != y.size()) return x.size() < y.size();
    return x < y;
}

QComboBox* state_combo(QTreeWidget* tree, QTreeWidgetItem* row) {
    QWidget* cell = row ? tree->itemWidget(row, 1) : nullptr;
    return cell ? cell->findChild<QComboBox*>() : nullptr;
}

}  // namespace

// Returns the numeric keys in numeric order, then every other key in entry order, leaving out
// ALL_STATES. For example, keys "10", "a", "2" give "2", "10", "a".
QStringList MainController::_sorted_real_state_keys(const BaseElement& element) {
    QStringList digits, others;
    for (const auto& [k, rec] : element.states.entries()) {
        if (k == BaseElement::ALL_STATES) continue;
        (all_digits(k) ? digits : others) << k;
    }
    std::stable_sort(digits.begin(), digits.end(), digits_less);
    return digits + others;
}

// Steps through the sorted keys with wrap-around. From ALL_STATES, a positive step gives the first
// key and any other step gives the last. An unknown current state gives the first key. For
// example, with keys "0", "1", "2", current "0" and step -1, floor_mod(-1, 3) = 2 selects "2".
std::optional<QString> MainController::_neighbor_state_key(const BaseElement& element, int step) {
    const QStringList keys = _sorted_real_state_keys(element);
    if (keys.isEmpty()) return std::nullopt;
    if (element.current_state == BaseElement::ALL_STATES) return step > 0 ? keys.front() : keys.back();
    const qsizetype pos = keys.indexOf(element.current_state);
    if (pos < 0) return keys.front();
    return keys.at(qsizetype(value_text::floor_mod(int64_t(pos) + step, int64_t(keys.size()))));
}

// The dictionary is sanitized after every change of current_state, so any normalising it does sees
// the new selection.
void MainController::_commit_state_selection(BaseElement& element, const QString& state) {
    element.current_state = state;
    element.sanitize_states_dict();
}

// ALL_STATES and existing keys are left alone. Otherwise the styles are copied from the first
// source found: the template's same key, then the template's current state, then the template's
// reference state, then this element's own reference state. If none exists, default StateStyles
// are used.
void MainController::_ensure_element_has_state(BaseElement& element, const QString& key,
                                               const BaseElement* template_element) {
    if (key == BaseElement::ALL_STATES || element.states.contains(key)) return;
    const StateStyles* source = nullptr;
    if (template_element) {
        source = template_element->states.find(key);
        if (!source && template_element->current_state != BaseElement::ALL_STATES)
            source = template_element->states.find(template_element->current_state);
        if (!source) source = template_element->states.find(template_element->reference_state());
    }
    if (!source) source = element.states.find(element.reference_state());
    element.states.insert_or_assign(key, source ? *source : StateStyles());
    element.sanitize_states_dict();
}

// Null elements are skipped. A real state is first added to each element, modelled on the anchor,
// and an element still lacking it afterwards is left out. ALL_STATES is applied to every non-null
// element without adding anything. Only the elements returned here were changed.
std::vector<ElementPtr> MainController::_apply_shared_state_to_models(const std::vector<ElementPtr>& elements,
                                                                      const QString& state, const ElementPtr& anchor) {
    std::vector<ElementPtr> changed;
    for (const ElementPtr& e : elements) {
        if (!e) continue;
        if (state != BaseElement::ALL_STATES) {
            _ensure_element_has_state(*e, state, anchor.get());
            if (!e->states.contains(state)) continue;
        }
        _commit_state_selection(*e, state);
        changed.push_back(e);
    }
    return changed;
}

void MainController::_apply_state_combo_choice(const ElementPtr& element, const QString& choice) {
    if (!element) return;
    // The new key is one above the highest numeric key, or "0" if there is none. For example, keys
    // "0", "3", "x" give "4". Its styles are copied from the current state, or from the reference
    // state while ALL_STATES is shown.
    if (choice == ADD_STATE) {
        int64_t highest = -1;
        bool any = false;
        for (const QString& k : element->_real_state_keys())
            if (all_digits(k)) {
                const auto n = value_text::parse_int(QStringView(k));
                if (n) {
                    highest = any ? std::max(highest, *n) : *n;
                    any = true;
                }
            }
        const QString key = any ? QString::number(highest + 1) : QStringLiteral("0");
        const QString template_key =
            element->current_state == BaseElement::ALL_STATES ? element->reference_state() : element->current_state;
        element->states.copy_state(template_key, key);
        element->current_state = key;
        element->sanitize_states_dict();
        save_state();
        // The panel is rebuilt on the next event-loop pass, and only if this element is still the
        // current one when the timer fires.
        QTimer::singleShot(0, this, [this, element] {
            if (current_element == element) on_item_selected(CanvasSelection{element});
        });
        return;
    }
    std::vector<ElementPtr> changed;
    // A choice that is neither ALL_STATES nor an existing state of this element changes nothing.
    if (choice == BaseElement::ALL_STATES || element->states.contains(choice))
        changed = _apply_shared_state_to_models(_models_for_state_edit(element), choice, element);
    else
        return;
    if (changed.empty()) return;
    _update_state_combo_delete_button(element);
    _finish_state_selection_ui(changed);
    save_state();
}

void MainController::_finish_state_selection_ui(const std::vector<ElementPtr>& elements) {
    if (elements.empty()) return;
    // The panel shows the current element if it is among those changed, otherwise the last one in
    // the list.
    ElementPtr panel = elements.back();
    for (const ElementPtr& e : elements)
        if (e == current_element) panel = e;
    _refresh_element_state_ui(panel);
    _refresh_canvas_items_after_state_change(elements);
    if (window->scene) window->scene->update();
    _sync_open_emulator_with_models(elements);
}

void MainController::_refresh_element_state_ui(const ElementPtr& element) {
    if (!element) return;
    element->sanitize_states_dict();
    QTreeWidget* tree = window->properties_tree;
    QTreeWidgetItem* state_row = _find_properties_tree_item_by_key(QStringLiteral("State"));
    // Without a State row there is nothing to patch in place, so the whole panel is rebuilt by
    // reselecting the element.
    if (!state_row) {
        on_item_selected(CanvasSelection{element});
        return;
    }
    ExtendedScene* scene = canvas_scene();
    bool selection_connected = false;
    // Canvas selection and itemChanged are detached and the tree is silenced while rows are
    // rewritten, so the updates do not come back as user edits. The restore lambda undoes this on
    // both the normal path and the exception path.
    _disconnect_canvas_selection(selection_connected);
    QObject::disconnect(tree, &QTreeWidget::itemChanged, nullptr, nullptr);
    _rebuilding_properties_panel = true;
    const bool was_blocked = tree->blockSignals(true);
    auto restore = [&] {
        tree->blockSignals(was_blocked);
        _rebuilding_properties_panel = false;
        _reconnect_canvas_selection(selection_connected);
        // Only on_property_changed is reconnected here, even though the disconnect above removed
        // every itemChanged connection.
        connect(tree, &QTreeWidget::itemChanged, this,
                [this](QTreeWidgetItem* row, int column) { on_property_changed(row, column); });
    };
    try {
        current_element = element;
        const PanelProps props = _element_panel_props(*element);
        QHash<QString, QTreeWidgetItem*> rows;
        // Child rows are indexed by their property key, and top-level rows are ignored. Properties
        // whose key has no row are skipped below.
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            if ((*it)->parent())
                if (const auto key = _property_tree_item_key(*it)) rows.insert(*key, *it);
        for (const auto& [key, value] : props) {
            if (key == QLatin1String("State")) {
                if (QComboBox* combo = state_combo(tree, state_row)) {
                    // The blocker keeps the index change from reaching the combo's handlers, which
                    // would otherwise re-apply the state choice.
                    const QSignalBlocker block(combo);
                    if (const int i = combo->findText(value); i >= 0) combo->setCurrentIndex(i);
                }
                continue;
            }
            if (QTreeWidgetItem* row = rows.value(key)) _sync_property_item_display(row, key, value);
        }
        _update_state_combo_delete_button(element);
        if (scene)
            for (QGraphicsItem* it : scene->items())
                if (it->type() == CanvasItem::Type && static_cast<CanvasItem*>(it)->model == element) it->update();
        if (scene) scene->update();
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

void MainController::_refresh_canvas_items_after_state_change(const std::vector<ElementPtr>& elements) {
    ExtendedScene* scene = canvas_scene();
    if (!scene) return;
    QSet<QString> ids;
    for (const ElementPtr& e : elements)
        if (e) ids.insert(e->id);
    for (QGraphicsItem* it : scene->items()) {
        if (it->type() != CanvasItem::Type) continue;
        auto* item = static_cast<CanvasItem*>(it);
        if (!item->model || !ids.contains(item->model->id)) continue;
        // Geometry is reread from the styles of the newly current state, with "px" stripped. If
        // any of the four values is missing or non-finite, the item keeps its old rect and
        // position but is still repainted.
        const auto w = value_text::parse_float(QStringView(value_text::strip_px(item->model->get_style("width"))));
        const auto h = value_text::parse_float(QStringView(value_text::strip_px(item->model->get_style("height"))));
        const auto l = value_text::parse_float(QStringView(value_text::strip_px(item->model->get_style("left"))));
        const auto t = value_text::parse_float(QStringView(value_text::strip_px(item->model->get_style("top"))));
        if (w && h && l && t && std::isfinite(*w) && std::isfinite(*h) && std::isfinite(*l) && std::isfinite(*t)) {
            item->setRect(0, 0, *w, *h);
            // Left and top are truncated toward zero and shifted by the item's page offset.
            item->setPos(std::trunc(*l) + item->page_offset_x, std::trunc(*t) + item->page_offset_y);
        }
        item->update();
    }
}

void MainController::_update_state_combo_delete_button(const ElementPtr& element) {
    QTreeWidget* tree = window->properties_tree;
    QTreeWidgetItem* row = _find_properties_tree_item_by_key(QStringLiteral("State"));
    QWidget* cell = row ? tree->itemWidget(row, 1) : nullptr;
    if (!cell || !element) return;
    auto* del = cell->findChild<QToolButton*>(QStringLiteral("delete_state_button"));
    QComboBox* combo = cell->findChild<QComboBox*>();
    if (!del || !combo) return;
    const QString text = combo->currentText();
    // Deleting is allowed only for a real state, and only while the element has more than one real
    // state, so the last one cannot be removed.
    del->setEnabled(text != ADD_STATE && text != BaseElement::ALL_STATES && element->_real_state_keys().size() > 1);
}

void MainController::_delete_state_from_combo(const ElementPtr& element) {
    if (!element) return;
    QComboBox* combo = state_combo(window->properties_tree, _find_properties_tree_item_by_key(QStringLiteral("State")));
    if (!combo) return;
    const QString state = combo->currentText();
    // The same rules are checked again here, because the combo text may not match the button's
    // state.
    if (state == ADD_STATE || state == BaseElement::ALL_STATES || element->_real_state_keys().size() <= 1) return;
    if (!element->states.remove(state)) return;
    // If the deleted state was current, selection moves to the first entry left in the states
    // dictionary.
    if (element->current_state == state && !element->states.empty())
        element->current_state = element->states.entries().front().first;
    save_state();
    QTimer::singleShot(0, this, [this, element] {
        if (current_element == element) on_item_selected(CanvasSelection{element});
    });
    if (ExtendedScene* scene = canvas_scene())
        for (QGraphicsItem* it : scene->items())
            if (it->type() == CanvasItem::Type && static_cast<CanvasItem*>(it)->model == element) it->update();
}
