// Element clipboard and deletion of the controller: copy, paste with fresh ids,
// re-aimed action targets and stacking above the page, pasted pages' ids, delete.
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <limits>

#include "controllers/main_controller.h"
#include "models/action_record.h"
#include "utils/i18n.h"
#include "utils/value_text.h"
#include "views/canvas.h"
#include "views/canvas_item.h"
#include "views/main_window.h"
#include "views/prompts.h"
#include "views/subpage_item.h"

using ordered_json = nlohmann::ordered_json;

namespace {

// Both keys are added to copied entries and removed again before pasting.
constexpr const char* SCENE_Z_KEY = "_clipboard_scene_z";
constexpr const char* Z_ORDER_KEY = "_clipboard_z_order";
// A paste onto the page the elements were copied from is shifted by this many pixels.
constexpr int PASTE_OFFSET = 15;

QString text_of(const ordered_json& v) { return value_text::text_form(v); }

// NaN and infinities give 0; clamping keeps the cast inside int64 and truncation goes toward zero.
int64_t whole_or_zero(double v) {
    if (!std::isfinite(v))
        return 0;
    return int64_t(std::trunc(std::clamp(v, -9.0e15, 9.0e15)));
}

// Every element dictionary of a pasted entry, the entry first, then its
// children depth first.
template <class F>
void walk_element_dicts(ordered_json& element, F&& visit) {
    // Pre-order, entry first; a non-object node is skipped together with anything under it.
    std::vector<ordered_json*> stack{&element};
    while (!stack.empty()) {
        ordered_json* e = stack.back();
        stack.pop_back();
        if (!e->is_object())
            continue;
        visit(*e);
        const auto children = e->find("children");
        if (children != e->end() && children->is_array())
            for (auto it = children->rbegin(); it != children->rend(); ++it)
                stack.push_back(&*it);
    }
}

void set_dict_id(ordered_json& element, const QString& id) {
    // The id inside "attributes" is changed too when that object exists.
    element["id"] = id.toStdString();
    const auto attributes = element.find("attributes");
    if (attributes != element.end() && attributes->is_object())
        (*attributes)["id"] = id.toStdString();
}

// "left" and "top" of every state moved by the offset, as whole pixels.
void shift_dict_position(ordered_json& element, int64_t offset) {
    // Without a "states" object the positions stay as they are.
    const auto states = element.find("states");
    if (states == element.end() || !states->is_object())
        return;
    for (auto& [key, styles] : states->items()) {
        if (!styles.is_object())
            continue;
        for (const char* prop : {"left", "top"}) {
            const auto found = styles.find(prop);
            // A missing position counts as "0px" and is written back shifted: with offset 15,
            // "12.8px" becomes "27px" and an absent "top" becomes "15px".
            QString raw = found == styles.end() ? QStringLiteral("0px") : text_of(*found);
            raw.remove(QStringLiteral("px"));
            const int64_t v = whole_or_zero(value_text::parse_float(QStringView(raw)).value_or(0));
            styles[prop] = (QString::number(v + offset) + QStringLiteral("px")).toStdString();
        }
    }
}

}  // namespace

// --- action targets --------------------------------------------------------------

void MainController::_remap_action_targets(ordered_json& actions_list, const QHash<QString, QString>& id_mapping) {
    // Non-arrays, empty lists and an empty mapping are left unchanged; the mapping's values are
    // passed on as the set of new ids.
    if (!actions_list.is_array() || actions_list.empty() || id_mapping.isEmpty())
        return;
    QSet<QString> new_ids;
    for (const QString& id : id_mapping)
        new_ids.insert(id);
    action_record::remap_targets(actions_list, id_mapping, new_ids);
}

void MainController::_reassign_pasted_page_element_ids(Page& page) {
    // Ids of every page in the project count as taken.
    QSet<QString> taken = _collect_project_element_ids();
    QHash<QString, QString> mapping;
    _walk_element_models(page.elements, [&](const ElementPtr& e) {
        const QString fresh = _allocate_unique_element_id_in(e->id, taken);
        if (fresh == e->id)
            return;
        // When one old id occurs more than once, the first renaming is the one recorded for action
        // targets.
        if (!mapping.contains(e->id))
            mapping.insert(e->id, fresh);
        e->id = fresh;
        e->attributes.set("id", fresh);
    });
    if (mapping.isEmpty())
        return;
    // Targets are re-aimed in a second pass, once every element has its new id, so actions
    // pointing at elements later in the tree follow as well.
    _walk_element_models(page.elements, [&](const ElementPtr& e) {
        _remap_action_targets(e->action1, mapping);
        _remap_action_targets(e->action0, mapping);
    });
}

// --- copy --------------------------------------------------------------------------

void MainController::on_copy_element() {
    // The source page is remembered so on_paste_element can decide whether to offset.
    clipboard_elements_list.clear();
    clipboard_source_page_id = current_page ? current_page->id : QString();

    // Only selected CanvasItems that have a model are copied.
    QList<CanvasItem*> items;
    if (ExtendedScene* scene = canvas_scene())
        for (QGraphicsItem* it : scene->selectedItems())
            if (it->type() == CanvasItem::Type && static_cast<CanvasItem*>(it)->model)
                items << static_cast<CanvasItem*>(it);

    if (!items.isEmpty()) {
        // Equal z by id as text, by character code ("el_10" before "el_9").
        std::stable_sort(items.begin(), items.end(), [](const CanvasItem* a, const CanvasItem* b) {
            // Orders bottom to top by z; equal z falls back to the id's code points, so "el_10"
            // comes before "el_9".
            if (a->zValue() != b->zValue())
                return a->zValue() < b->zValue();
            return a->model->id.toUcs4() < b->model->id.toUcs4();
        });
        clipboard_elements_list.reserve(size_t(items.size()));
        for (qsizetype i = 0; i < items.size(); ++i) {
            ElementClipboardEntry entry = items[i]->model->to_dict();
            // The entry carries its scene z and its place in this order, which later decides the
            // pasted stacking.
            entry[SCENE_Z_KEY] = items[i]->zValue();
            entry[Z_ORDER_KEY] = int64_t(i);
            clipboard_elements_list.push_back(std::move(entry));
        }
        return;
    }
    // With no selected item, the current element is copied, with its z-index style as its z.
    if (current_element) {
        ElementClipboardEntry entry = current_element->to_dict();
        entry[SCENE_Z_KEY] = _model_z_index(*current_element);
        entry[Z_ORDER_KEY] = 0;
        clipboard_elements_list.push_back(std::move(entry));
    }
}

// --- paste -------------------------------------------------------------------------

void MainController::_apply_z_to_element_data(ordered_json& element_dict, int64_t z_value) {
    // Elements without a "states" object keep their z; otherwise every state gets the same z as
    // text.
    const auto states = element_dict.find("states");
    if (states == element_dict.end() || !states->is_object())
        return;
    const std::string z = std::to_string(z_value);
    for (auto& [key, styles] : states->items())
        if (styles.is_object())
            styles["z-index"] = z;
}

void MainController::_assign_paste_z_indices_on_top(std::vector<std::pair<QString, ordered_json>>& new_data_list) {
    std::vector<std::pair<int64_t, ordered_json*>> ranked;
    ranked.reserve(new_data_list.size());
    for (auto& [id, data] : new_data_list) {
        int64_t rank = 0;
        // A missing rank gives 0, and a fractional one is truncated; the helper keys are removed
        // so they never reach the model.
        if (const auto it = data.find(Z_ORDER_KEY); it != data.end() && it->is_number())
            rank = it->is_number_integer() ? it->get<int64_t>() : whole_or_zero(it->get<double>());
        data.erase(SCENE_Z_KEY);
        data.erase(Z_ORDER_KEY);
        ranked.emplace_back(rank, &data);
    }
    // Stable sort by rank keeps clipboard order: with a page maximum of 4, ranks 0, 1 and 2 get z
    // 5, 6 and 7.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    int64_t z = _page_max_z_index();
    for (auto& [rank, data] : ranked) {
        // Once z reaches the int64 maximum, all remaining copies share that value.
        if (z < std::numeric_limits<int64_t>::max())
            ++z;
        _apply_z_to_element_data(*data, z);
    }
}

void MainController::on_paste_element() {
    // An empty clipboard or no current page does nothing.
    if (clipboard_elements_list.empty() || !current_page)
        return;
    const PagePtr page = current_page;
    const int64_t offset =
        !clipboard_source_page_id.isEmpty() && clipboard_source_page_id == page->id ? PASTE_OFFSET : 0;

    // Fresh ids for the copies and every child inside them.
    QSet<QString> taken = _collect_project_element_ids();
    // One taken set serves every copy, so two entries carrying the same id still get distinct new
    // ids.
    QHash<QString, QString> mapping;
    std::vector<std::pair<QString, ordered_json>> copies;
    copies.reserve(clipboard_elements_list.size());
    for (const ElementClipboardEntry& entry : clipboard_elements_list) {
        if (!entry.is_object())
            continue;
        ordered_json copy = entry;
        // A copy without an id is recorded under "el".
        const QString copied_id = copy.contains("id") ? text_of(copy["id"]) : QStringLiteral("el");
        walk_element_dicts(copy, [&](ordered_json& e) {
            const QString old_id = e.contains("id") ? text_of(e["id"]) : QStringLiteral("el");
            const QString fresh = _allocate_unique_element_id_in(old_id, taken);
            // The first new id given to an old id is the one that action targets follow.
            if (!mapping.contains(old_id))
                mapping.insert(old_id, fresh);
            set_dict_id(e, fresh);
        });
        copies.emplace_back(copied_id, std::move(copy));
    }
    // Stacking is assigned before the models are built, so the z-index styles are already in the
    // data that from_dict reads.
    _assign_paste_z_indices_on_top(copies);

    std::vector<ElementPtr> pasted;
    pasted.reserve(copies.size());
    for (auto& [copied_id, copy] : copies) {
        // Actions are re-aimed only after every copy has its new ids, so targets that point
        // between copied elements follow them.
        walk_element_dicts(copy, [&](ordered_json& e) {
            for (const char* list : {"action1", "action0"})
                if (const auto it = e.find(list); it != e.end())
                    _remap_action_targets(*it, mapping);
        });
        shift_dict_position(copy, offset);
        ElementPtr element;
        // A copy that from_dict cannot build is skipped; the others are still pasted.
        try {
            element = BaseElement::from_dict(copy);
        } catch (const std::exception&) {
            continue;
        }
        if (!element)
            continue;
        page->add_element(element);
        pasted.push_back(element);
    }
    // When nothing could be built, the scene and the undo history stay untouched.
    if (pasted.empty())
        return;

    if (ExtendedScene* scene = canvas_scene()) {
        // The same sub-page offset as page_offsets.
        const QPointF off = page->is_subpage ? QPointF(double(page->x), double(page->y)) : QPointF(0, 0);
        std::vector<std::pair<int64_t, ElementPtr>> by_z;
        by_z.reserve(pasted.size());
        for (const ElementPtr& e : pasted)
            by_z.emplace_back(_model_z_index(*e), e);
        // Items are added from the lowest z up, and each gets its z explicitly.
        std::stable_sort(by_z.begin(), by_z.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        ExtendedScene::SelectionBatch batch(scene);
        _clear_canvas_selection();
        CanvasItem* last_in_clipboard_order = nullptr;
        QHash<const BaseElement*, CanvasItem*> item_of;
        for (const auto& [z, e] : by_z) {
            auto* item = new CanvasItem(e, off.x(), off.y());
            item->setZValue(double(z));
            scene->addItem(item);
            item->setSelected(true);
            item_of.insert(e.get(), item);
        }
        // The anchor is the last copy in clipboard order.
        last_in_clipboard_order = item_of.value(pasted.back().get());
        if (last_in_clipboard_order)
            scene->register_selection(last_in_clipboard_order);
        canvas_item::ensure_editor_subpages_on_top(scene);
        scene->update();
    }
    // One undo snapshot covers the whole paste.
    save_state();
}

// --- delete ------------------------------------------------------------------------

void MainController::on_delete_element() {
    if (!current_page)
        return;
    const PagePtr page = current_page;
    ExtendedScene* scene = canvas_scene();

    QList<QGraphicsItem*> locked, deletable;
    // Selected items with a model are split into locked and deletable ones.
    if (scene)
        for (QGraphicsItem* it : scene->selectedItems())
            if (CanvasSceneItem* ci = canvas_item::as_canvas_scene_item(it); ci && ci->has_model())
                (ci->model_locked() ? locked : deletable) << it;

    // Removes by pointer identity, and only from the page's top-level elements.
    auto remove_from_page = [&page](const QSet<const BaseElement*>& gone) {
        if (gone.isEmpty())
            return;
        std::erase_if(page->elements, [&gone](const ElementPtr& e) { return gone.contains(e.get()); });
    };

    // With nothing selected on the canvas, the current element is deleted instead, unless it is
    // locked.
    if (locked.isEmpty() && deletable.isEmpty()) {
        const ElementPtr element = current_element;
        if (!element)
            return;
        if (element->locked) {
            prompts::warning(window, i18n::tr(QStringLiteral("msg.locked_item")),
                             i18n::tr(QStringLiteral("msg.cannot_delete_locked")));
            return;
        }
        remove_from_page({element.get()});
        if (scene) {
            QList<QGraphicsItem*> items;
            // Every item showing this model is removed from the scene.
            for (QGraphicsItem* it : scene->canvas_items())
                if (it->type() == CanvasItem::Type && static_cast<CanvasItem*>(it)->model == element)
                    items << it;
            scene->remove_canvas_items(items);
        }
        on_item_selected(CanvasSelection{});
        save_state();
        return;
    }
    // When every selected item is locked, nothing is removed.
    if (deletable.isEmpty()) {
        prompts::warning(window, i18n::tr(QStringLiteral("msg.locked_item")),
                         i18n::tr(QStringLiteral("msg.cannot_delete_locked_plural")));
        return;
    }
    QSet<const BaseElement*> gone;
    // Only CanvasItems name models to drop from the page list.
    for (QGraphicsItem* it : deletable)
        if (it->type() == CanvasItem::Type)
            gone.insert(static_cast<CanvasItem*>(it)->model.get());
    remove_from_page(gone);
    {
        // Clearing the selection announces the empty panel once.
        ExtendedScene::SelectionBatch batch(scene);
        // scene is non-null here, because deletable can only be filled when a scene exists.
        scene->remove_canvas_items(deletable);
    }
    // The current element is dropped only when it was among the deleted ones.
    if (current_element && gone.contains(current_element.get()))
        current_element = nullptr;
    save_state();
    // The warning about locked items comes after the snapshot of the partial deletion.
    if (!locked.isEmpty())
        prompts::warning(window, i18n::tr(QStringLiteral("msg.partial_deletion")),
                         i18n::tr(QStringLiteral("msg.partial_deletion_body")));
}
