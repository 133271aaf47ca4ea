// Element items of the canvas: geometry from the element, position
// write-back, the 250 ms drag arm, click selection and the move snap.
#include "views/canvas_item.h"

#include <QGraphicsSceneMouseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPen>
#include <chrono>
#include <cmath>

#include "utils/value_text.h"
#include "views/canvas.h"
#include "views/canvas_snap.h"

namespace canvas_item {

namespace {
std::function<double()>& clock_override() {
    static std::function<double()> f;
    return f;
}
std::function<Qt::MouseButtons()>& buttons_override() {
    static std::function<Qt::MouseButtons()> f;
    return f;
}
}  // namespace

double monotonic_seconds() {
    if (clock_override())
        return clock_override()();
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void set_monotonic_clock(std::function<double()> clock) { clock_override() = std::move(clock); }

Qt::MouseButtons application_mouse_buttons() {
    if (buttons_override())
        return buttons_override()();
    return QGuiApplication::mouseButtons();
}

void set_mouse_buttons_source(std::function<Qt::MouseButtons()> source) { buttons_override() = std::move(source); }

QString px_text(double value) {
    const auto whole = value_text::to_int64(value);
    if (whole && double(*whole) == value)
        return QString::number(*whole) + QStringLiteral("px");
    return QString::fromStdString(value_text::float_repr(value)) + QStringLiteral("px");
}

}  // namespace canvas_item

using namespace canvas_item;

// --- CanvasSceneItem ---------------------------------------------------------

CanvasSceneItem::CanvasSceneItem(QGraphicsItem* parent) : QGraphicsRectItem(parent) {}

CanvasSceneItem::~CanvasSceneItem() {
    // Unregister while the scene is still whole (ExtendedScene deletes its
    // items in its own destructor).
    if (ExtendedScene* s = extended_scene())
        s->_forget_item(this);
}

ExtendedScene* CanvasSceneItem::extended_scene() const { return dynamic_cast<ExtendedScene*>(scene()); }

MainController* CanvasSceneItem::_controller() const { return canvas::controller_for_scene(scene()); }

QVariant CanvasSceneItem::itemChange(GraphicsItemChange change, const QVariant& value) {
    switch (change) {
    case ItemPositionChange:
        if (scene())
            return _snap_graphics_position(this, value.toPointF());
        break;
    case ItemPositionHasChanged:
        _write_back_position(value.toPointF());
        if (scene())
            scene()->update();
        break;
    case ItemSelectedChange:
        // Before the scene announces the new selection, so the anchor it
        // computes already sees this item in the click order.
        if (ExtendedScene* s = extended_scene()) {
            if (value.toBool())
                s->register_selection(this);
            else
                s->unregister_selection(this);
        }
        break;
    case ItemSelectedHasChanged:
        if (scene())
            scene()->update();
        break;
    default:
        break;
    }
    return QGraphicsRectItem::itemChange(change, value);
}

void CanvasSceneItem::_press_body(QGraphicsSceneMouseEvent* event) {
    _apply_click_selection(this, event);
    begin_drag_arm(this, _move_group_for_item(this));
    event->accept();
}

void CanvasSceneItem::_release_drag_arm() {
    ExtendedScene* s = extended_scene();
    if (!s)
        return;
    const bool armed = s->_drag_arm_initial.contains(this);
    const bool early = armed && monotonic_seconds() < s->_drag_arm_deadline;
    clear_drag_arm(s, early);
}

void CanvasSceneItem::_save_state_if_changed() {
    if (pos() == _initial_pos && rect() == _initial_rect)
        return;
    if (MainController* c = _controller())
        c->save_state();
}

void CanvasSceneItem::mousePressEvent(QGraphicsSceneMouseEvent* event) {
    if (event->button() == Qt::RightButton && isSelected()) {
        event->accept();
        return;
    }
    if (model_locked()) {
        QGraphicsRectItem::mousePressEvent(event);
        return;
    }
    if (event->button() == Qt::LeftButton) {
        _initial_pos = pos();
        _initial_rect = rect();
        if (event->modifiers() & Qt::ControlModifier) {
            event->accept();
            return;
        }
        _press_body(event);
        return;
    }
    QGraphicsRectItem::mousePressEvent(event);
}

void CanvasSceneItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) {
    if (_resize_zone) {
        _resize_zone.reset();
        event->accept();
        return;
    }
    const bool left = event->button() == Qt::LeftButton;
    if (left)
        _release_drag_arm();
    QGraphicsRectItem::mouseReleaseEvent(event);
    if (left && !model_locked())
        _save_state_if_changed();
}

// --- CanvasItem --------------------------------------------------------------

CanvasItem::CanvasItem(ElementPtr model_element, double offset_x, double offset_y, QGraphicsItem* parent)
    : CanvasSceneItem(parent), model(std::move(model_element)), page_offset_x(offset_x), page_offset_y(offset_y) {
    QSizeF size(100, 100);
    QPointF at(0, 0);
    std::optional<int64_t> z;
    if (model) {
        size = paint_rules::element_size(*model);
        at = paint_rules::element_position(*model);
        z = paint_rules::element_z(*model);
        setBrush(QBrush(paint_rules::canvas_color(model->get_style("background-color"))));
        const int64_t bw = paint_rules::parse_whole_px(model->get_style("border-width")).value_or(0);
        QPen pen(paint_rules::canvas_color(model->get_style("border-color")));
        pen.setWidthF(double(std::clamp<int64_t>(bw, 0, 100000)));
        setPen(pen);
    }
    setRect(0, 0, size.width(), size.height());
    setOpacity(1.0);
    // Position first: geometry notifications are not on yet, so building an
    // item never writes back into the model.
    setPos(at.x() + page_offset_x, at.y() + page_offset_y);
    if (z)
        setZValue(double(*z));
    setFlag(ItemIsSelectable, true);
    setFlag(ItemIsMovable, !(model && model->locked));
    setFlag(ItemSendsGeometryChanges, true);
    setAcceptHoverEvents(true);
}

CanvasItem::~CanvasItem() = default;

const StateStyles& CanvasItem::_styles_for_paint() const {
    static const StateStyles empty;
    if (!model)
        return empty;
    return paint_rules::state_styles(*model, model->effective_state_key());
}

double CanvasItem::_opacity_for_current_state() const {
    return paint_rules::opacity_of(paint_rules::RecordStyles(&_styles_for_paint()));
}

QString CanvasItem::_project_asset_path(const QString& path) const {
    if (!scene())
        return path;
    return _paint_context().asset_path(path);
}

paint_rules::Context CanvasItem::_paint_context() const {
    if (ExtendedScene* s = extended_scene())
        return s->paint_context();
    return paint_rules::Context{};
}

void CanvasItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    if (!model)
        return;
    const ExtendedScene* s = extended_scene();
    const paint_rules::Context& ctx = s ? s->frame_paint_context() : paint_rules::Context::none();
    _paint_cache.paint(painter, *model, rect(), ctx, paint_rules::Chrome{isSelected(), model->locked});
}

void CanvasItem::_write_back_position(const QPointF& p) {
    if (!model)
        return;
    model->set_style("left", px_text(std::trunc(p.x()) - page_offset_x));
    model->set_style("top", px_text(std::trunc(p.y()) - page_offset_y));
}


// --- module functions ---------------------------------------------------------

namespace canvas_item {

bool _is_canvas_scene_item(const QGraphicsItem* item) {
    if (!item)
        return false;
    if (item->type() != CANVAS_ITEM_TYPE && item->type() != SUBPAGE_ITEM_TYPE)
        return false;
    return static_cast<const CanvasSceneItem*>(item)->has_model();
}

CanvasSceneItem* as_canvas_scene_item(QGraphicsItem* item) {
    if (!item || (item->type() != CANVAS_ITEM_TYPE && item->type() != SUBPAGE_ITEM_TYPE))
        return nullptr;
    return static_cast<CanvasSceneItem*>(item);
}

QList<QGraphicsItem*> _move_group_for_item(QGraphicsItem* item) {
    if (!item || !item->scene() || !item->isSelected())
        return {item};
    QList<QGraphicsItem*> group;
    for (QGraphicsItem* it : item->scene()->selectedItems())
        if (_is_canvas_scene_item(it))
            group.push_back(it);
    if (group.size() > 1 && group.contains(item))
        return group;
    return {item};
}

void begin_drag_arm(QGraphicsItem* press_item, const QList<QGraphicsItem*>& group) {
    ExtendedScene* s = press_item ? dynamic_cast<ExtendedScene*>(press_item->scene()) : nullptr;
    if (!s)
        return;
    s->_drag_arm_deadline = monotonic_seconds() + MOVE_ACTIVATION_MS / 1000.0;
    s->_drag_arm_items = group;
    s->_drag_arm_initial.clear();
    for (QGraphicsItem* it : group)
        if (it)
            s->_drag_arm_initial.insert(it, it->pos());
}

void clear_drag_arm(ExtendedScene* scene, bool restore) {
    if (!scene)
        return;
    const QList<QGraphicsItem*> items = scene->_drag_arm_items;
    const QHash<QGraphicsItem*, QPointF> initial = scene->_drag_arm_initial;
    scene->_drag_arm_items.clear();
    scene->_drag_arm_initial.clear();
    scene->_drag_arm_deadline = 0;
    if (!restore)
        return;
    // Put items back exactly where they were: a restore must not snap.
    const bool suppress = scene->_suppress_magnetic_snap;
    scene->_suppress_magnetic_snap = true;
    for (QGraphicsItem* it : items) {
        auto found = initial.constFind(it);
        if (it && found != initial.constEnd() && it->pos() != *found)
            it->setPos(*found);
    }
    scene->_suppress_magnetic_snap = suppress;
}

bool _move_is_blocked(const QGraphicsItem* item) {
    const ExtendedScene* s = item ? dynamic_cast<const ExtendedScene*>(item->scene()) : nullptr;
    if (!s || !s->_drag_arm_initial.contains(const_cast<QGraphicsItem*>(item)))
        return false;
    if (!(monotonic_seconds() < s->_drag_arm_deadline))
        return false;
    return application_mouse_buttons() & Qt::LeftButton;
}

QPointF _snap_graphics_position(CanvasSceneItem* item, const QPointF& proposed) {
    if (item->_resize_zone)
        return proposed;
    if (_move_is_blocked(item))
        return item->pos();
    const ExtendedScene* s = item->extended_scene();
    if (s && s->_suppress_magnetic_snap)
        return proposed;
    const QRectF r = item->rect();
    const auto [x, y] =
        canvas_snap::snap_rect_move(proposed.x(), proposed.y(), r.width(), r.height(), page_bounds_for_item(item));
    return QPointF(x, y);
}

void _apply_click_selection(QGraphicsItem* item, QGraphicsSceneMouseEvent* event) {
    if (!item)
        return;
    if (event && (event->modifiers() & Qt::ControlModifier)) {
        item->setSelected(true);
        return;
    }
    if (item->isSelected())
        return;
    if (QGraphicsScene* s = item->scene())
        s->clearSelection();
    item->setSelected(true);
}

void _ensure_selected_on_press(QGraphicsItem* item, QGraphicsSceneMouseEvent* event) {
    if (item && !item->isSelected())
        _apply_click_selection(item, event);
}

QRectF page_bounds_for_item(const QGraphicsItem* item) {
    if (item) {
        if (const QGraphicsItem* parent = item->parentItem()) {
            if (const auto* r = dynamic_cast<const QGraphicsRectItem*>(parent))
                return QRectF(0, 0, r->rect().width(), r->rect().height());
            return QRectF(QPointF(0, 0), parent->boundingRect().size());
        }
        if (const auto* s = dynamic_cast<const ExtendedScene*>(item->scene()))
            if (const CanvasView* v = s->first_canvas_view())
                return v->_current_page_view_rect();
    }
    return QRectF(0, 0, 1920, 1200);
}

void ensure_editor_subpages_on_top(QGraphicsScene* scene) {
    if (!scene)
        return;
    double m = 0;
    QList<QGraphicsItem*> overlays;
    // Stacking order: by z, equal z in the order the items were added.
    for (QGraphicsItem* it : scene->items(Qt::AscendingOrder)) {
        if (it->parentItem())
            continue;
        if (it->type() == CANVAS_ITEM_TYPE)
            m = std::max(m, it->zValue());
        else if (it->type() == SUBPAGE_ITEM_TYPE)
            overlays.push_back(it);
    }
    if (overlays.isEmpty())
        return;
    double z = std::max(SUBPAGE_OVERLAY_Z_BASE, m + 1);
    for (QGraphicsItem* it : overlays)
        it->setZValue(z++);
}

}  // namespace canvas_item
