// Canvas editing of the controller: putting a page on the canvas, arming an
// insert, drawn and dropped elements, element ids and stacking values.
#include <QHash>
#include <QPointer>
#include <cmath>
#include <cstdio>
#include <limits>

#include "controllers/main_controller.h"
#include "utils/i18n.h"
#include "utils/value_text.h"
#include "views/canvas.h"
#include "views/canvas_item.h"
#include "views/canvas_item_cache.h"
#include "views/canvas_snap.h"
#include "views/main_window.h"
#include "views/prompts.h"
#include "views/subpage_item.h"

namespace {

// Generated ids are this prefix plus a number; el_number's start index 3 and its size check both
// rely on the prefix being three characters.
constexpr const char* EL_PREFIX = "el_";

// The number of an id of the form "el_" + digits, else none. Ids too long for
// an integer still count as taken, just not for the numbering.
std::optional<int64_t> el_number(const QString& id) {
    // Ids without the prefix are rejected, and so is the bare "el_", which has no digits to read.
    if (!id.startsWith(QLatin1String(EL_PREFIX)) || id.size() <= 3)
        return std::nullopt;
    int64_t n = 0;
    for (qsizetype i = 3; i < id.size(); ++i) {
        const QChar c = id[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        // Stops before n * 10 + 9 could pass the int64 maximum, so an id with about twenty digits
        // yields none instead of wrapping.
        if (n > (std::numeric_limits<int64_t>::max() - 9) / 10)
            return std::nullopt;
        // Digits accumulate left to right, e.g. "el_42" gives 4 and then 42.
        n = n * 10 + (c.unicode() - '0');
    }
    return n;
}

// Python's str.capitalize: first character upper, the rest lower.
QString capitalized(const QString& s) {
    // An empty string comes back as is; "TEXT" becomes "Text".
    if (s.isEmpty())
        return s;
    return s.left(1).toUpper() + s.mid(1).toLower();
}

// NaN and infinities give 0; clamping to ±9e15 keeps the cast inside int64, and truncation goes
// toward zero, so -2.7 gives -2.
int64_t trunc_to_int(double v) {
    if (!std::isfinite(v))
        return 0;
    constexpr double lim = 9.0e15;
    return int64_t(std::trunc(std::clamp(v, -lim, lim)));
}

// 120 becomes "120px".
QString px(int64_t v) { return QString::number(v) + QStringLiteral("px"); }

// Offsets of element items: the sub-page's origin when one is edited.
QPointF page_offsets(const Page* page) {
    // A null page or an ordinary page draws at the origin; a sub-page's elements are drawn shifted
    // by its x and y, so their styles stay relative to the sub-page.
    if (page && page->is_subpage)
        return QPointF(double(page->x), double(page->y));
    return QPointF(0, 0);
}

}  // namespace

// --- canvas access -------------------------------------------------------------

CanvasView* MainController::canvas_view() const {
    // Null when there is no window or its view is not a CanvasView; every caller here checks the
    // result.
    return window ? qobject_cast<CanvasView*>(window->view) : nullptr;
}

ExtendedScene* MainController::canvas_scene() const {
    return window ? qobject_cast<ExtendedScene*>(window->scene) : nullptr;
}

// Without a CanvasView nothing is connected: drawn inserts then never reach
// on_canvas_element_inserted, nor drops on_canvas_element_dropped.
void MainController::_connect_canvas() {
    CanvasView* v = canvas_view();
    if (!v)
        return;
    connect(v, &CanvasView::elementInserted, this,
            [this](const QString& kind, const QRectF& rect) { on_canvas_element_inserted(kind, rect); });
    connect(v, &CanvasView::elementDropped, this,
            [this](const QString& text, const QPointF& pos) { on_canvas_element_dropped(text, pos); });
    connect(v->scene(), &ExtendedScene::itemSelected, this, [this](const CanvasSelection& selection) {
        // A restore rebuilds the canvas and selects on its own.
        if (!_is_restoring_snapshot())
            on_item_selected(selection);
    });
}

// --- page load -----------------------------------------------------------------

void MainController::_clear_canvas_scene() {
    // The extended scene clears its own selection and items; a plain QGraphicsScene falls back to
    // clear(), which deletes every item it holds.
    if (ExtendedScene* s = canvas_scene()) {
        s->clear_canvas_selection();
        s->clear_canvas_items();
        s->update();
    } else if (window && window->scene) {
        window->scene->clear();
    }
}

// The most specific owner clears the selection: the view's editor selection first, then the
// extended scene, then the plain scene.
void MainController::_clear_canvas_selection() {
    if (CanvasView* v = canvas_view())
        v->clear_editor_selection();
    else if (ExtendedScene* s = canvas_scene())
        s->clear_canvas_selection();
    else if (window && window->scene)
        window->scene->clearSelection();
}

void MainController::load_page(const PagePtr& page, bool /*preserve_subpages*/, bool center_view) {
    current_page = page;
    // Fonts are registered and the item cache dropped before any item is built, so the new items
    // paint with the current fonts.
    _load_registered_fonts();
    // Newly registered fonts change how texts paint.
    canvas_item_cache::invalidate_all();
    // current_page is set even when there is no scene to draw on.
    ExtendedScene* scene = canvas_scene();
    if (!scene)
        return;
    // Clearing comes before the null check, so loading a null page leaves the canvas empty.
    _clear_canvas_scene();
    if (!page)
        return;

    const QPointF off = page_offsets(page.get());
    for (const ElementPtr& e : page->elements)
        if (e)
            scene->addItem(new CanvasItem(e, off.x(), off.y()));

    if (project && !page->editor_visible_subpages.isEmpty()) {
        // First page of each id, looked up once.
        QHash<QString, PagePtr> by_id;
        // With duplicate page ids the first page in project order is the one used.
        by_id.reserve(qsizetype(project->pages.size()));
        for (const PagePtr& p : project->pages)
            if (p && !by_id.contains(p->id))
                by_id.insert(p->id, p);
        for (const QString& id : page->editor_visible_subpages) {
            const PagePtr sub = by_id.value(id);
            // Only sub-pages are shown over a page, and never the page itself.
            if (!sub || !sub->is_subpage || sub == page)
                continue;
            // The overlay is placed in the scene before its element children are created.
            auto* overlay = new SubPageItem(sub);
            scene->addItem(overlay);
            overlay->add_element_children();
        }
    }
    // Sub-page overlays are lifted above element items whatever their z values.
    canvas_item::ensure_editor_subpages_on_top(scene);
    scene->update();
    if (center_view)
        if (CanvasView* v = canvas_view())
            v->center_on_page();
}

void MainController::on_toggle_rulers(bool checked) {
    // Without an extended scene the toggle has no effect.
    if (ExtendedScene* s = canvas_scene()) {
        s->show_rulers = checked;
        s->update();
    }
}

// --- inserts and drops ---------------------------------------------------------

void MainController::on_insert_element_requested(const QString& element_type) {
    // Without a page the user is warned and no insert is armed.
    if (!current_page) {
        prompts::warning(window, i18n::tr(QStringLiteral("msg.warning")),
                         i18n::tr(QStringLiteral("msg.select_page_first")));
        return;
    }
    // Selection, current element and the property panel are emptied before the view is armed with
    // the kind to insert.
    _clear_canvas_selection();
    current_element = nullptr;
    on_item_selected(CanvasSelection{});
    if (CanvasView* v = canvas_view())
        v->set_inserting_type(element_type);
}

namespace {

// Adds a new element to the page on the canvas, selects its item and records
// the snapshot. Size none keeps the model's default size.
void create_canvas_element(MainController& c, const QString& kind, const QPointF& top_left,
                           const std::optional<QSizeF>& size) {
    // Callers have already checked current_page; it is used here without a null check.
    const PagePtr page = c.current_page;
    // The tag is lower case and the name capitalized, e.g. "BUTTON" gives tag "button" and name
    // "Button".
    const QString tag = kind.toLower();
    auto element = std::make_shared<BaseElement>(tag, capitalized(kind), c._next_global_element_id());

    // Positions are stored relative to the page: a scene x of 250.7 on a sub-page at x 100 gives
    // 250 - 100 = "150px".
    const QPointF off = page_offsets(page.get());
    element->set_style("left", px(trunc_to_int(top_left.x()) - trunc_to_int(off.x())));
    element->set_style("top", px(trunc_to_int(top_left.y()) - trunc_to_int(off.y())));
    if (size) {
        // Drawn sizes are truncated and floored at the minimum, so a 3.9-pixel-wide drag still
        // yields at least MIN_CANVAS_ELEMENT_SIZE.
        const auto min_size = int64_t(canvas_snap::MIN_CANVAS_ELEMENT_SIZE);
        element->set_style("width", px(std::max(min_size, trunc_to_int(size->width()))));
        element->set_style("height", px(std::max(min_size, trunc_to_int(size->height()))));
    }
    // The element is on the page before its z is chosen, but its item is not in the scene yet, so
    // the scene scan in _page_max_z_index does not count it.
    page->add_element(element);
    c._assign_top_z_index_to_model(*element);

    // The new item is stacked under the sub-page overlays and becomes the only selection.
    if (ExtendedScene* scene = c.canvas_scene()) {
        auto* item = new CanvasItem(element, off.x(), off.y());
        scene->addItem(item);
        canvas_item::ensure_editor_subpages_on_top(scene);
        c._clear_canvas_selection();
        item->setSelected(true);
    }
    // The undo snapshot is taken only after the model and its item both exist.
    c.save_state();

    // Logs the page's elements as 'type#id' in page order, skipping null entries.
    QString line = QStringLiteral("[*] Added '") + tag + QStringLiteral("' to '") + page->name +
                   QStringLiteral("'. Current page elements: [");
    bool first = true;
    for (const ElementPtr& e : page->elements) {
        if (!e)
            continue;
        if (!first)
            line += QStringLiteral(", ");
        first = false;
        line += QLatin1Char('\'') + e->type + QLatin1Char('#') + e->id + QLatin1Char('\'');
    }
    line += QStringLiteral("]\n");
    // The flush makes the line appear at once even when stdout is buffered into a pipe.
    std::fputs(line.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

}  // namespace

void MainController::on_canvas_element_inserted(const QString& element_type, const QRectF& rect) {
    if (!current_page)
        return;
    // The drawn rectangle gives both the position and the size styles.
    create_canvas_element(*this, element_type, rect.topLeft(), rect.size());
}

void MainController::on_canvas_element_dropped(const QString& element_type, const QPointF& pos) {
    if (!current_page) {
        prompts::warning(window, i18n::tr(QStringLiteral("msg.warning")),
                         i18n::tr(QStringLiteral("msg.select_page_drop")));
        return;
    }
    // Text from any application arrives here: only a short single line names
    // an element kind.
    const QString kind = element_type.trimmed();
    // Empty, multi-line or over-long text is ignored quietly; length counts code points, so a
    // surrogate pair counts as one.
    if (kind.isEmpty() || kind.contains(QLatin1Char('\n')) || kind.contains(QLatin1Char('\r')) ||
        kind.toUcs4().size() > canvas::MAX_DROPPED_KIND_LENGTH)
        return;
    // A dropped element keeps the model's default size, with pos as its top-left corner.
    create_canvas_element(*this, kind, pos, std::nullopt);
}

// --- element ids -----------------------------------------------------------------

void MainController::_walk_element_models(const std::vector<ElementPtr>& elements,
                                          const std::function<void(const ElementPtr&)>& visit,
                                          bool include_children) const {
    // Depth first without recursion: nesting depth comes from the file.
    std::vector<const ElementPtr*> stack;
    // Pushing in reverse makes the first element pop first, giving pre-order in list order: [A, B]
    // where A has child A1 visits A, A1, B.
    for (auto it = elements.rbegin(); it != elements.rend(); ++it)
        stack.push_back(&*it);
    while (!stack.empty()) {
        const ElementPtr& e = *stack.back();
        stack.pop_back();
        // A null entry is skipped together with whatever it would have held.
        if (!e)
            continue;
        visit(e);
        if (include_children)
            for (auto it = e->children.rbegin(); it != e->children.rend(); ++it)
                stack.push_back(&*it);
    }
}

void MainController::_iter_project_element_models(const std::function<void(const ElementPtr&)>& visit,
                                                   bool include_children) const {
    // Without a project nothing is visited.
    if (!project)
        return;
    for (const PagePtr& p : project->pages)
        if (p)
            _walk_element_models(p->elements, visit, include_children);
}

QSet<QString> MainController::_collect_project_element_ids(const QSet<QString>& extra_ids) const {
    // Reserved ids start in the set so they count as taken; empty ids are never added.
    QSet<QString> ids = extra_ids;
    _iter_project_element_models([&ids](const ElementPtr& e) {
        if (!e->id.isEmpty())
            ids.insert(e->id);
    });
    return ids;
}

// Example: with taken ids {el_3, el_7, logo}, the highest number is 7 and the result is "el_8".
QString MainController::_next_global_element_id() const {
    const QSet<QString> taken = _collect_project_element_ids();
    int64_t highest = 0;
    for (const QString& id : taken)
        if (const auto n = el_number(id))
            highest = std::max(highest, *n);
    // At the int64 maximum the number is not increased, so the loop below starts from the maximum
    // itself.
    int64_t n = highest < std::numeric_limits<int64_t>::max() ? highest + 1 : highest;
    const QString prefix = QString::fromLatin1(EL_PREFIX);
    // Skips numbers that are already taken, e.g. by an id in the extra set given to the collector.
    while (taken.contains(prefix + QString::number(n)))
        ++n;
    return prefix + QString::number(n);
}

QString MainController::_allocate_unique_element_id_in(const QString& desired_id, QSet<QString>& taken) {
    // Surrounding spaces are trimmed and an empty id becomes "el"; with "btn" and "btn_1" taken,
    // the result is "btn_2".
    QString base = desired_id.trimmed();
    if (base.isEmpty())
        base = QStringLiteral("el");
    QString id = base;
    for (int64_t i = 1; taken.contains(id); ++i)
        id = base + QLatin1Char('_') + QString::number(i);
    // The chosen id joins the set, so repeated calls in one batch never hand out the same id
    // twice.
    taken.insert(id);
    return id;
}

QString MainController::_allocate_unique_element_id(const QString& desired_id, const QSet<QString>& reserved) const {
    // Works on a copy of the project's ids, so the returned id is not reserved for any later call.
    QSet<QString> taken = _collect_project_element_ids(reserved);
    return _allocate_unique_element_id_in(desired_id, taken);
}

// --- stacking ---------------------------------------------------------------------

int64_t MainController::_model_z_index(const BaseElement& model) {
    // A "px" unit is stripped before parsing ("12px" gives 12); a missing or unparsable value
    // gives 0.
    QString raw = model.get_style("z-index");
    raw.remove(QStringLiteral("px"));
    return value_text::parse_int(QStringView(raw)).value_or(0);
}

int64_t MainController::_page_max_z_index() const {
    if (!current_page)
        return 0;
    QSet<QString> top_ids;
    // Only top-level elements of the current page count; ids collected here filter the scene items
    // below.
    top_ids.reserve(qsizetype(current_page->elements.size()));
    for (const ElementPtr& e : current_page->elements)
        if (e)
            top_ids.insert(e->id);
    int64_t m = 0;
    if (ExtendedScene* scene = canvas_scene()) {
        for (QGraphicsItem* it : scene->items()) {
            // Child items and items of other types are skipped.
            if (it->parentItem() || it->type() != canvas_item::CANVAS_ITEM_TYPE)
                continue;
            const auto* ci = static_cast<const CanvasItem*>(it);
            if (!ci->model || !top_ids.contains(ci->model->id))
                continue;
            // Each item contributes both its scene z and its model's z-index, whichever is higher.
            m = std::max(m, trunc_to_int(ci->zValue()));
            m = std::max(m, _model_z_index(*ci->model));
        }
    }
    // When the scene gives 0 (no scene, no items or all zero), the page's models decide; starting
    // from the first model's value lets a page of negative values give a negative maximum, e.g. -5
    // and -2 give -2.
    if (m == 0 && !current_page->elements.empty()) {
        bool any = false;
        for (const ElementPtr& e : current_page->elements) {
            if (!e)
                continue;
            const int64_t z = _model_z_index(*e);
            m = any ? std::max(m, z) : z;
            any = true;
        }
    }
    return m;
}

int64_t MainController::_assign_top_z_index_to_model(BaseElement& model) {
    const int64_t m = _page_max_z_index();
    // One above the page's maximum, written to every state; at the int64 maximum it stays there.
    const int64_t z = m < std::numeric_limits<int64_t>::max() ? m + 1 : m;
    model.set_style("z-index", QString::number(z), BaseElement::ALL_STATES);
    return z;
}
