// The design canvas scene: page backgrounds, rulers, guide lines, the click
// order and the empty-canvas menu. The view is in canvas_view.cpp.
#include "views/canvas.h"

#include <QDir>
#include <QFileInfo>
#include <QGraphicsSceneContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPen>
#include <cmath>

#include "utils/value_text.h"
#include "views/canvas_item_cache.h"
#include "views/image_cache.h"
#include "views/main_window.h"

namespace canvas {

// The controller is reached through the view's top-level window; a view outside a MainWindow, or a
// window whose controller pointer is empty, yields null, so every caller must check the result.
MainController* controller_for_view(const QGraphicsView* view) {
    if (!view)
        return nullptr;
    auto* w = qobject_cast<MainWindow*>(view->window());
    return w ? w->controller.data() : nullptr;
}

// Only the first entry of views() is consulted, so a scene with no view attached has no controller
// and painting or menus fall back to their controller-less paths.
MainController* controller_for_scene(const QGraphicsScene* scene) {
    if (!scene)
        return nullptr;
    const QList<QGraphicsView*> views = scene->views();
    return views.isEmpty() ? nullptr : controller_for_view(views.first());
}

// URL drags are refused before the text is read, so a dragged file is never taken even when it
// also carries a text form.
bool accepts_drop_text(const QMimeData* mime) {
    if (!mime || mime->hasUrls() || !mime->hasText())
        return false;
    const QString text = mime->text();
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.contains(QLatin1Char('\n')) || trimmed.contains(QLatin1Char('\r')))
        return false;
    // The length is counted in code points (toUcs4), so a character outside the Basic Multilingual
    // Plane counts once rather than as two UTF-16 units; 64 code points pass and 65 fail.
    if (trimmed.toUcs4().size() > MAX_DROPPED_KIND_LENGTH)
        return false;
    // Quotes are stripped repeatedly from both ends only, so a name wrapped in several layers of
    // quotes is still tested bare; quotes inside the text stay.
    QString bare = trimmed;
    while (bare.startsWith(QLatin1Char('"')))
        bare.remove(0, 1);
    while (bare.endsWith(QLatin1Char('"')))
        bare.chop(1);
    bare = bare.trimmed().toLower();
    // The file and archive tests run on the unquoted, lower-cased copy, so "FILE:" or ".VQOR" are
    // refused too; the caller gets only the verdict and the dropped text is not altered.
    return !bare.startsWith(QLatin1String("file:")) && !bare.endsWith(QLatin1String(".vqor"));
}

// Numbers are used directly and strings go through value_text::parse_float; NaN or infinity from
// either path, an unparsable string, or any other JSON type such as null or bool all give def. For
// example "1280" gives 1280 and true gives def.
double json_dimension(const nlohmann::ordered_json& value, double def) {
    if (value.is_number()) {
        const double v = value.get<double>();
        return std::isfinite(v) ? v : def;
    }
    if (value.is_string()) {
        const auto v = value_text::parse_float(QStringView(QString::fromStdString(value.get<std::string>())));
        return v && std::isfinite(*v) ? *v : def;
    }
    return def;
}

// A sub-page's own rectangle takes precedence over the project size, with width and height raised
// to at least 1; a sub-page at (100, 50) sized 0 by 300 gives (100, 50, 1, 300). Without a
// controller or project the result is 1920 by 1200 at the origin.
QRectF page_view_rect(const MainController* c) {
    if (!c)
        return QRectF(0, 0, 1920, 1200);
    if (c->current_page && c->current_page->is_subpage) {
        const Page& p = *c->current_page;
        return QRectF(double(p.x), double(p.y), std::max<double>(1, double(p.width)),
                      std::max<double>(1, double(p.height)));
    }
    if (!c->project)
        return QRectF(0, 0, 1920, 1200);
    return QRectF(0, 0, json_dimension(c->project->global_width, 1920), json_dimension(c->project->global_height, 1200));
}

}  // namespace canvas

// --- ExtendedScene ------------------------------------------------------------

ExtendedScene::ExtendedScene(QObject* parent) : QGraphicsScene(parent) {
    // An explicitly set scene rect stops Qt from growing it to fit the items, so the scrollable
    // area stays this fixed square around the origin however far items are dragged.
    setSceneRect(-50000, -50000, 100000, 100000);
    // The view repaints everything on every change and a page holds a few
    // thousand items at most: a spatial index only adds upkeep to loads and
    // moves.
    setItemIndexMethod(QGraphicsScene::NoIndex);
}

ExtendedScene::~ExtendedScene() {
    // Delete the items while this scene is whole, so their unregistering
    // reaches a living click order.
    _tearing_down = true;
    // Emptying the arm first leaves _forget_item nothing to remove from it while clear() deletes
    // the armed items.
    _drag_arm_items.clear();
    _drag_arm_initial.clear();
    _drag_arm_deadline = 0;
    // clear() deletes every item, and each canvas item's destructor calls _forget_item, which
    // erases from _selection_order through the iterators in _selection_pos; both containers must
    // still be intact here and are emptied only afterwards.
    clear();
    _selection_order.clear();
    _selection_pos.clear();
}

// Only the bookkeeping is emptied: items keep their selected state, but selected_items_ordered no
// longer reports them until they are registered again.
void ExtendedScene::clear_selection_order() {
    _selection_order.clear();
    _selection_pos.clear();
}

// The list keeps the click order and the hash maps each item to its list node, so removal needs no
// search. Registering an item again moves it to the end instead of duplicating it: with A, B, C
// registered, registering A gives B, C, A.
void ExtendedScene::register_selection(QGraphicsItem* item) {
    if (!item)
        return;
    auto found = _selection_pos.find(item);
    if (found != _selection_pos.end()) {
        _selection_order.erase(found.value());
        _selection_pos.erase(found);
    }
    _selection_order.push_back(item);
    // std::list iterators stay valid while other nodes are erased, which is what lets the hash
    // keep them across later registrations and removals.
    _selection_pos.insert(item, std::prev(_selection_order.end()));
}

// A null item or one that was never registered is ignored.
void ExtendedScene::unregister_selection(QGraphicsItem* item) {
    auto found = _selection_pos.find(item);
    if (found == _selection_pos.end())
        return;
    _selection_order.erase(found.value());
    _selection_pos.erase(found);
}

// Entries are filtered by isSelected, so a registered item whose selection was dropped is skipped,
// and a selected item that was never registered does not appear; the hash size is only an upper
// bound for the reservation.
QList<QGraphicsItem*> ExtendedScene::selected_items_ordered() const {
    QList<QGraphicsItem*> out;
    out.reserve(qsizetype(_selection_pos.size()));
    for (QGraphicsItem* it : _selection_order)
        if (it->isSelected())
            out.push_back(it);
    return out;
}

QList<QGraphicsItem*> ExtendedScene::selection_order() const {
    return QList<QGraphicsItem*>(_selection_order.begin(), _selection_order.end());
}

// The drag arm is cleared without restoring, so armed items stay where they are. The click order
// is emptied before clearSelection, so the unregister calls the deselections trigger find nothing;
// clearSelection is skipped when nothing is selected.
void ExtendedScene::clear_canvas_selection() {
    canvas_item::clear_drag_arm(this, false);
    clear_selection_order();
    if (!selectedItems().isEmpty())
        clearSelection();
}

// Clearing the selection first empties the click order and the drag arm before any item goes. Null
// entries and items belonging to another scene are skipped, and each item is taken off the scene
// before it is deleted.
void ExtendedScene::remove_canvas_items(const QList<QGraphicsItem*>& items) {
    if (items.isEmpty())
        return;
    clear_canvas_selection();
    for (QGraphicsItem* it : items) {
        if (!it || it->scene() != this)
            continue;
        removeItem(it);
        delete it;
    }
    update();
}

// Only top-level items of the two canvas types are returned, in ascending stacking order; elements
// parented to an overlay are deleted along with their parent.
QList<QGraphicsItem*> ExtendedScene::canvas_items() const {
    QList<QGraphicsItem*> out;
    for (QGraphicsItem* it : items(Qt::AscendingOrder))
        if (!it->parentItem() && (it->type() == canvas_item::CANVAS_ITEM_TYPE || it->type() == canvas_item::SUBPAGE_ITEM_TYPE))
            out.push_back(it);
    return out;
}

void ExtendedScene::clear_canvas_items() { remove_canvas_items(canvas_items()); }

// Batches nest: each one raises the counter and only the outermost end can announce.
ExtendedScene::SelectionBatch::SelectionBatch(ExtendedScene* scene) : _scene(scene) {
    if (_scene)
        ++_scene->_selection_batch;
}

// The signal goes out only when the counter returns to zero and a change was recorded during the
// batch: with two nested batches the inner end leaves 1 and returns, the outer end emits once. The
// QPointer makes a scene deleted mid-batch a no-op.
ExtendedScene::SelectionBatch::~SelectionBatch() {
    if (!_scene || --_scene->_selection_batch > 0 || !_scene->_selection_changed_in_batch)
        return;
    _scene->_selection_changed_in_batch = false;
    emit _scene->selectionChanged();
}

// Drops every per-item record the scene keeps: press geometry, click order and drag-arm entry; the
// armed list is searched only when the item was actually armed.
void ExtendedScene::_forget_item(QGraphicsItem* item) {
    _press_geometry.remove(item);
    unregister_selection(item);
    if (_drag_arm_initial.remove(item))
        _drag_arm_items.removeAll(item);
}

// Null when the first view is missing or is not a CanvasView.
CanvasView* ExtendedScene::first_canvas_view() const {
    const QList<QGraphicsView*> vs = views();
    return vs.isEmpty() ? nullptr : qobject_cast<CanvasView*>(vs.first());
}

// Without a controller the context stays default-constructed. font_generation is the count of
// loaded font paths, so it changes whenever fonts are added. The font resolver captures the
// controller pointer, so the context must not be used after that controller is gone.
paint_rules::Context ExtendedScene::paint_context() const {
    paint_rules::Context ctx;
    if (MainController* c = controller()) {
        if (c->project_path)
            ctx.workspace = *c->project_path;
        ctx.project = c->project;
        ctx.font_generation = c->_loaded_font_paths.size();
        ctx.resolve_font_family = [c](const QString& name) { return c->resolve_font_family(name); };
    }
    return ctx;
}

// Only top-level items count, so elements inside an overlay are ignored; with floor 0 and items at
// z 3 and -2 the result is 3, and with no items it is floor.
double ExtendedScene::top_z(double floor) const {
    double z = floor;
    for (QGraphicsItem* it : items())
        if (!it->parentItem())
            z = std::max(z, it->zValue());
    return z;
}

// --- painting -----------------------------------------------------------------

namespace {

// Any text QColor can parse wins; text that fails to parse but contains "transparent" in any case
// gives a fully transparent colour; everything else gives the fallback.
QColor page_fill(const QString& text, const QColor& fallback) {
    const QColor c(text);
    if (c.isValid())
        return c;
    if (text.contains(QLatin1String("transparent"), Qt::CaseInsensitive))
        return QColor(Qt::transparent);
    return fallback;
}

// The horizontal scale of the first view's transform is used to keep ruler sizes constant on
// screen; no view, a non-finite value or a non-positive (mirrored) scale gives 1.
double view_scale(const QGraphicsScene* scene) {
    const QList<QGraphicsView*> vs = scene->views();
    if (vs.isEmpty())
        return 1.0;
    const double s = vs.first()->transform().m11();
    return (std::isfinite(s) && s > 0) ? s : 1.0;
}

}  // namespace

// Relative image paths are resolved against the workspace and absolute ones are used as they are.
// The image opacity multiplies the painter's current opacity, and save and restore keep that
// change from reaching later drawing.
void ExtendedScene::_draw_page_image(QPainter* painter, const Page& page, const QRectF& rect,
                                     const std::optional<QString>& workspace) const {
    if (page.background_image.isEmpty())
        return;
    QString path = page.background_image;
    if (workspace && !workspace->isEmpty() && QDir::isRelativePath(path))
        path = QDir(*workspace).filePath(path);
    painter->save();
    painter->setOpacity(painter->opacity() * page.background_image_opacity);
    image_cache::ImageCache::shared().draw(painter, path, rect);
    painter->restore();
}

// Qt paints the background before the items and the foreground after them, so begin_frame here
// pairs with end_frame in drawForeground, and the context cached here serves every item of this
// repaint. The whole exposed area is first filled dark.
void ExtendedScene::drawBackground(QPainter* painter, const QRectF& rect) {
    // Items are painted right after the background: look the controller up
    // once for all of them.
    _frame_context = paint_context();
    canvas_item_cache::begin_frame();
    painter->fillRect(rect, QColor(QStringLiteral("#2b2b2b")));
    MainController* c = controller();
    if (!c || !c->current_page)
        return;
    const Page& page = *c->current_page;
    // The page size falls back to 1920 by 1200 when there is no project, matching page_view_rect.
    double W = 1920, H = 1200;
    if (c->project) {
        W = canvas::json_dimension(c->project->global_width, 1920);
        H = canvas::json_dimension(c->project->global_height, 1200);
    }
    const QRectF global(0, 0, W, H);
    painter->save();
    if (!page.is_subpage) {
        // The shadow is drawn 5 units down-right before the page so the page covers all of it
        // except the offset strip.
        painter->fillRect(global.translated(5, 5), QColor(0, 0, 0, 60));
        painter->fillRect(global, page_fill(page.background_color, QColor(QStringLiteral("#e0e0e0"))));
        _draw_page_image(painter, page, global, c->project_path);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(QColor(QStringLiteral("#a0a0a0")), 1));
        painter->drawRect(global);
    } else {
        // For a sub-page the full page is drawn faint and dashed as context, and the sub-page's
        // own rectangle is drawn solid on top; unlike page_view_rect, its size is not raised to 1
        // here.
        painter->fillRect(global, QColor(224, 224, 224, 100));
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(QColor(160, 160, 160, 100), 1, Qt::DashLine));
        painter->drawRect(global);
        const QRectF sub(double(page.x), double(page.y), double(page.width), double(page.height));
        painter->fillRect(sub.translated(5, 5), QColor(0, 0, 0, 60));
        painter->fillRect(sub, page_fill(page.background_color, QColor(255, 255, 255, 128)));
        _draw_page_image(painter, page, sub, c->project_path);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(QColor(0, 120, 215), 2, Qt::DashLine));
        painter->drawRect(sub);
    }
    painter->restore();
}

// end_frame runs before the ruler check so the item cache frame closes even with rulers hidden.
// Every ruler size is divided by the view scale, so the bands stay 20 screen pixels wide at any
// zoom, along the exposed rect's edges.
void ExtendedScene::drawForeground(QPainter* painter, const QRectF& rect) {
    canvas_item_cache::end_frame();
    if (!show_rulers)
        return;
    const double s = view_scale(this);
    const double T = 20 / s, major_len = 10 / s, minor_len = 4 / s, inset = 2 / s, label_w = 50 / s, lw = 1 / s;
    const double left = rect.left(), top = rect.top(), right = rect.right(), bottom = rect.bottom();

    painter->save();
    const QRectF top_band(left, top, rect.width(), T);
    const QRectF left_band(left, top, T, rect.height());
    painter->setPen(QPen(QColor(QStringLiteral("#a0a0a0")), lw));
    painter->setBrush(QColor(QStringLiteral("#e8e8e8")));
    painter->drawRect(top_band);
    painter->drawRect(left_band);

    QFont font = painter->font();
    font.setPointSizeF(std::max(1.0, 8 / s));
    painter->setFont(font);
    painter->setPen(QPen(QColor(QStringLiteral("#333333")), lw));

    // The minor step is the scaled 10 rounded to 1, 5 or 10 times a power of ten, then truncated
    // and kept at least 10. At scale 0.5 the raw value 20 gives 50, major 500; at scale 4 the raw
    // 2.5 gives 5, raised to 10, major 100.
    const double raw = 10 / s;
    const double m = std::pow(10.0, std::floor(std::log10(raw)));
    double step = raw / m >= 5 ? 10 * m : (raw / m >= 2 ? 5 * m : m);
    step = std::max(10.0, std::trunc(step));
    const double major = 10 * step;
    // An exact remainder test holds because every tick is an integer multiple of the integral
    // step, starting from floor(left / step) * step.
    auto is_major = [major](double v) { return std::fmod(v, major) == 0; };
    constexpr int MAX_TICKS = 100000;

    // Top ruler.
    int n = 0;
    // Ticks left of the origin are stepped over without drawing, so the ruler starts at 0;
    // MAX_TICKS bounds the loop for very wide exposed rects.
    for (double x = std::floor(left / step) * step; x < right && n < MAX_TICKS; x += step, ++n) {
        if (x < 0)
            continue;
        const bool mj = is_major(x);
        painter->drawLine(QPointF(x, top + T), QPointF(x, top + T - (mj ? major_len : minor_len)));
        if (mj)
            painter->drawText(QRectF(x + inset, top, label_w, T - inset), Qt::AlignLeft | Qt::AlignTop,
                              QString::number(qint64(x)));
    }
    // Left ruler.
    n = 0;
    for (double y = std::floor(top / step) * step; y < bottom && n < MAX_TICKS; y += step, ++n) {
        if (y < 0)
            continue;
        const bool mj = is_major(y);
        painter->drawLine(QPointF(left + T, y), QPointF(left + T - (mj ? major_len : minor_len), y));
        // Left-ruler labels at y up to 20 are skipped, so the 0 label appears only on the top
        // ruler.
        if (mj && y > 20) {
            painter->save();
            painter->translate(left + 4 / s, y - 4 / s);
            painter->rotate(-90);
            painter->drawText(QRectF(0, 0, label_w, T), Qt::AlignLeft | Qt::AlignTop, QString::number(qint64(y)));
            painter->restore();
        }
    }

    // Guide lines of the selection.
    const QList<QGraphicsItem*> sel = selectedItems();
    if (!sel.isEmpty()) {
        painter->setPen(QPen(QColor(0, 150, 255), lw, Qt::DashLine));
        for (QGraphicsItem* it : sel) {
            const QRectF b = it->sceneBoundingRect();
            painter->drawLine(QPointF(left + T, b.top()), QPointF(b.left(), b.top()));
            painter->drawLine(QPointF(left + T, b.bottom()), QPointF(b.left(), b.bottom()));
            painter->drawLine(QPointF(b.left(), top + T), QPointF(b.left(), b.top()));
            painter->drawLine(QPointF(b.right(), top + T), QPointF(b.right(), b.top()));
        }
    }
    painter->restore();
}

// The hit test uses the first view's transform so items that ignore transformations are found
// where they appear on screen. Parents are climbed to the nearest canvas item with a model; when
// one is found the item handles the menu, otherwise the empty-canvas Paste menu opens and blocks
// until closed.
void ExtendedScene::contextMenuEvent(QGraphicsSceneContextMenuEvent* event) {
    QTransform t;
    if (QGraphicsView* v = views().value(0))
        t = v->transform();
    QGraphicsItem* hit = itemAt(event->scenePos(), t);
    while (hit && !canvas_item::_is_canvas_scene_item(hit))
        hit = hit->parentItem();
    if (hit) {
        QGraphicsScene::contextMenuEvent(event);
        return;
    }
    QMenu menu;
    QAction* paste = menu.addAction(QStringLiteral("Paste"));
    // The controller is looked up when Paste is chosen, not when the menu is built.
    QObject::connect(paste, &QAction::triggered, this, [this] {
        if (MainController* c = controller())
            c->on_paste_element();
    });
    menu.exec(event->screenPos());
    event->accept();
}
