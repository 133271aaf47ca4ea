// Element items of the canvas: geometry from the element, position
// write-back, the 250 ms drag arm, click selection, the move snap, resize
// zones, locking, restacking and the item menu.
#include "views/canvas_item.h"

#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsSceneHoverEvent>
#include <QGraphicsSceneMouseEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QSet>
#include <QPainter>
#include <QPen>
#include <chrono>
#include <cmath>

#include "utils/value_text.h"
#include "views/canvas.h"
#include "views/canvas_snap.h"

namespace canvas_item {

namespace {
// Function-local statics make the override one process-wide hook shared by every scene; an empty
// function means the steady clock is used.
std::function<double()>& clock_override() {
    static std::function<double()> f;
    return f;
}
std::function<Qt::MouseButtons()>& buttons_override() {
    static std::function<Qt::MouseButtons()> f;
    return f;
}
}  // namespace

// steady_clock is unaffected by wall-clock changes, so the drag-arm deadline cannot be moved by a
// system time change.
double monotonic_seconds() {
    if (clock_override())
        return clock_override()();
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Passing an empty function restores the steady clock.
void set_monotonic_clock(std::function<double()> clock) { clock_override() = std::move(clock); }

// The global button state is read rather than an event's, so the arm check can run inside
// itemChange where no mouse event is available.
Qt::MouseButtons application_mouse_buttons() {
    if (buttons_override())
        return buttons_override()();
    return QGuiApplication::mouseButtons();
}

void set_mouse_buttons_source(std::function<Qt::MouseButtons()> source) { buttons_override() = std::move(source); }

// The hit size is 28 percent of the shorter side, clamped to the handle limits; a 100 by 40 item
// gives an unclamped 11.2. The outset pad is a quarter of the hit, at least 1 and at most the
// outset limit. Sides below 1 count as 1.
HandleMetrics _resize_handle_metrics(const QRectF& rect) {
    const double w = std::max(1.0, rect.width()), h = std::max(1.0, rect.height());
    const double hit = std::min(RESIZE_HANDLE_HIT_MAX, std::max(RESIZE_HANDLE_HIT_MIN, 0.28 * std::min(w, h)));
    const double pad = std::min(RESIZE_HANDLE_OUTSET_MAX, std::max(1.0, hit * 0.25));
    return {hit, pad};
}

// Positions are in item coordinates. The interior core, inset by the hit size but never more than
// 40 percent of a side, returns no zone so body drags win; the zone grid reaches pad beyond the
// edges, and corners are tested before edges so their overlaps resolve to corners.
std::optional<QString> _resize_zone_at(const QPointF& pos, const QRectF& rect) {
    const double w = std::max(1.0, rect.width()), h = std::max(1.0, rect.height());
    const auto [hit, pad] = _resize_handle_metrics(rect);
    const double ix = std::min(hit, 0.4 * w), iy = std::min(hit, 0.4 * h);
    // Rectangles here include their edges.
    auto inside = [&pos](double x, double y, double rw, double rh) {
        return pos.x() >= x && pos.x() <= x + rw && pos.y() >= y && pos.y() <= y + rh;
    };
    const double left = rect.left(), top = rect.top(), right = left + w, bottom = top + h;
    if (w > 2 * ix && h > 2 * iy && inside(left + ix, top + iy, w - 2 * ix, h - 2 * iy))
        return std::nullopt;
    const double L = left - pad, T = top - pad, R = right + pad, B = bottom + pad;
    const double GW = R - L, GH = B - T;
    // When both sides are under 1.6 hit sizes only the bottom-right corner resizes, so a tiny item
    // stays draggable by most of its area.
    if (w < 1.6 * hit && h < 1.6 * hit) {
        if (inside(right - hit, bottom - hit, hit, hit))
            return QStringLiteral("br");
        return std::nullopt;
    }
    if (inside(L, T, hit, hit))
        return QStringLiteral("tl");
    if (inside(R - hit, T, hit, hit))
        return QStringLiteral("tr");
    if (inside(L, B - hit, hit, hit))
        return QStringLiteral("bl");
    if (inside(R - hit, B - hit, hit, hit))
        return QStringLiteral("br");
    // Edge strips exist only between corners when the padded grid is longer than 2.5 hit sizes;
    // left and right strips also need the item's width to reach 1.6 hit sizes.
    if (GW > 2.5 * hit) {
        if (inside(L + hit, T, GW - 2 * hit, hit))
            return QStringLiteral("t");
        if (inside(L + hit, B - hit, GW - 2 * hit, hit))
            return QStringLiteral("b");
    }
    if (GH > 2.5 * hit && w >= 1.6 * hit) {
        if (inside(L, T + hit, hit, GH - 2 * hit))
            return QStringLiteral("l");
        if (inside(R - hit, T + hit, hit, GH - 2 * hit))
            return QStringLiteral("r");
    }
    return std::nullopt;
}

Qt::CursorShape _cursor_for_resize_zone(const std::optional<QString>& zone) {
    if (!zone)
        return Qt::ArrowCursor;
    if (*zone == QLatin1String("tl") || *zone == QLatin1String("br"))
        return Qt::SizeFDiagCursor;
    if (*zone == QLatin1String("tr") || *zone == QLatin1String("bl"))
        return Qt::SizeBDiagCursor;
    if (*zone == QLatin1String("t") || *zone == QLatin1String("b"))
        return Qt::SizeVerCursor;
    if (*zone == QLatin1String("l") || *zone == QLatin1String("r"))
        return Qt::SizeHorCursor;
    return Qt::ArrowCursor;
}

// Whole values are printed without decimals, so 12.0 gives "12px"; other values, or ones to_int64
// cannot hold, use value_text::float_repr.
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

// An item already taken off its scene, as remove_canvas_items does before deleting, finds no scene
// here and skips the unregistering.
CanvasSceneItem::~CanvasSceneItem() {
    // Unregister while the scene is still whole (ExtendedScene deletes its
    // items in its own destructor).
    if (ExtendedScene* s = extended_scene())
        s->_forget_item(this);
}

// Null when the item has no scene or its scene is not an ExtendedScene.
ExtendedScene* CanvasSceneItem::extended_scene() const { return dynamic_cast<ExtendedScene*>(scene()); }

MainController* CanvasSceneItem::_controller() const { return canvas::controller_for_scene(scene()); }

// The point returned for ItemPositionChange becomes the position Qt applies, so snapping and the
// drag arm act here; this needs ItemSendsGeometryChanges, set in the CanvasItem constructor.
QVariant CanvasSceneItem::itemChange(GraphicsItemChange change, const QVariant& value) {
    switch (change) {
    case ItemPositionChange:
        if (scene())
            return _snap_graphics_position(this, value.toPointF());
        break;
    case ItemPositionHasChanged:
        _write_back_position(value.toPointF());
        // The whole scene is repainted because the foreground guide lines follow the moved item.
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
    // Repainting the scene refreshes the guide lines, which are drawn for whatever is selected.
    case ItemSelectedHasChanged:
        if (scene())
            scene()->update();
        break;
    default:
        break;
    }
    return QGraphicsRectItem::itemChange(change, value);
}

std::optional<QString> CanvasSceneItem::_get_resize_zone(const QPointF& pos) const {
    return _resize_zone_at(pos, rect());
}

// The cursor follows the zone under the pointer on every hover move, falling back to the arrow
// over the body.
void CanvasSceneItem::hoverMoveEvent(QGraphicsSceneHoverEvent* event) {
    setCursor(_cursor_for_resize_zone(_get_resize_zone(event->pos())));
    QGraphicsRectItem::hoverMoveEvent(event);
}

// Replaces the previous snapshot with each item's position and rect at the press; non-canvas
// entries are skipped. _save_state_if_changed compares against it on release.
void CanvasSceneItem::_remember_press_geometry(const QList<QGraphicsItem*>& items) {
    ExtendedScene* s = extended_scene();
    if (!s)
        return;
    s->_press_geometry.clear();
    for (QGraphicsItem* it : items)
        if (auto* ci = as_canvas_scene_item(it))
            s->_press_geometry.insert(ci, {ci->pos(), ci->rect()});
}

// Order matters: selection is applied first so the move group reflects it, then the group's
// geometry is recorded, then the arm stores the same group's start positions.
void CanvasSceneItem::_press_body(QGraphicsSceneMouseEvent* event) {
    _apply_click_selection(this, event);
    const QList<QGraphicsItem*> group = _move_group_for_item(this);
    _remember_press_geometry(group);
    begin_drag_arm(this, group);
    event->accept();
}

// A group resize happens only when at least two unlocked members remain; the pressed item itself
// is never locked here because locked items leave mousePressEvent early. The box of all members'
// starting geometry becomes _group_start_rect.
void CanvasSceneItem::_press_zone(QGraphicsSceneMouseEvent* event, const QString& zone) {
    _ensure_selected_on_press(this, event);
    _resize_zone = zone;
    _resize_press_pos = event->scenePos();
    _group_initial_states.clear();
    _is_group_resize = false;
    const QList<QGraphicsItem*> group = _move_group_for_item(this);
    if (group.size() > 1) {
        double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        bool first = true;
        for (QGraphicsItem* it : group) {
            auto* ci = as_canvas_scene_item(it);
            // A locked member keeps its geometry.
            if (!ci || (ci != this && ci->model_locked()))
                continue;
            const QRectF g(ci->pos(), ci->rect().size());
            _group_initial_states.push_back({ci, g});
            // The first flag seeds the box from the first accepted member instead of the origin
            // zeros.
            x0 = first ? g.left() : std::min(x0, g.left());
            y0 = first ? g.top() : std::min(y0, g.top());
            x1 = first ? g.right() : std::max(x1, g.right());
            y1 = first ? g.bottom() : std::max(y1, g.bottom());
            first = false;
        }
        _is_group_resize = _group_initial_states.size() > 1;
        _group_start_rect = QRectF(x0, y0, x1 - x0, y1 - y0);
    }
    if (!_is_group_resize) {
        _group_initial_states.clear();
        _resize_start_x = pos().x();
        _resize_start_y = pos().y();
        _resize_start_w = rect().width();
        _resize_start_h = rect().height();
    }
    QList<QGraphicsItem*> members;
    for (const GroupMember& m : _group_initial_states)
        members << m.item;
    // Only the items this resize will change are recorded: the members for a group, else this
    // item.
    _remember_press_geometry(_is_group_resize ? members : QList<QGraphicsItem*>{this});
    event->accept();
}

namespace {

// Resize arithmetic of one box: the dragged edges follow the pointer; an edge
// dragged past the opposite one stops 1 unit before it.
QRectF resized_box(const QRectF& start, const QString& zone, const QPointF& d) {
    const double min_size = canvas_snap::MIN_CANVAS_ELEMENT_SIZE;
    double x = start.x(), y = start.y(), w = start.width(), h = start.height();
    if (zone.contains(QLatin1Char('l'))) {
        w -= d.x();
        // Dragging the left edge past the right stops it min_size short of the start's right edge:
        // start x 100 width 50 with a drag of 80 gives width -30, so x becomes 150 minus min_size
        // and the width is raised to min_size.
        x = w >= min_size ? x + d.x() : start.x() + start.width() - min_size;
    } else if (zone.contains(QLatin1Char('r'))) {
        w += d.x();
    }
    if (zone.contains(QLatin1Char('t'))) {
        h -= d.y();
        y = h >= min_size ? y + d.y() : start.y() + start.height() - min_size;
    } else if (zone.contains(QLatin1Char('b'))) {
        h += d.y();
    }
    return QRectF(x, y, std::max(min_size, w), std::max(min_size, h));
}

}  // namespace

// _placing makes _snap_graphics_position pass the point through, so setPos is neither snapped
// again nor held back by the arm. prepareGeometryChange must precede setRect because the bounding
// rect changes; the full geometry is written back once, after the flag is cleared.
void CanvasSceneItem::_place_geometry(double x, double y, double w, double h) {
    _placing = true;
    if (rect() != QRectF(0, 0, w, h)) {
        prepareGeometryChange();
        setRect(0, 0, w, h);
    }
    setPos(x, y);
    _placing = false;
    _write_back_geometry();
}

// The delta is measured from the press, not the previous move, so each step recomputes from the
// start geometry and errors do not accumulate. For a group the box is resized and snapped, then
// members scale about its origin: box (0,0,200,100) becoming width 400 moves a member at x 50
// width 50 to x 100 width 100.
void CanvasSceneItem::_resize_step(const QPointF& scene_pos) {
    if (!_resize_zone)
        return;
    const QString zone = *_resize_zone;
    const QPointF d = scene_pos - _resize_press_pos;
    const QRectF bounds = page_bounds_for_item(this);
    if (_is_group_resize) {
        const QRectF old = _group_start_rect;
        const QRectF b = resized_box(old, zone, d);
        const QRectF nb = canvas_snap::snap_rect_resize(b.x(), b.y(), b.width(), b.height(), bounds, zone);
        // A zero-width or zero-height start box keeps scale 1 on that axis to avoid dividing by
        // zero.
        const double sx = old.width() > 0 ? nb.width() / old.width() : 1.0;
        const double sy = old.height() > 0 ? nb.height() / old.height() : 1.0;
        const double min_size = canvas_snap::MIN_CANVAS_ELEMENT_SIZE;
        for (const GroupMember& m : _group_initial_states) {
            auto* ci = static_cast<CanvasSceneItem*>(m.item);
            const QRectF& g = m.geometry;
            ci->_place_geometry(nb.x() + (g.x() - old.x()) * sx, nb.y() + (g.y() - old.y()) * sy,
                                std::max(min_size, g.width() * sx), std::max(min_size, g.height() * sy));
        }
    } else {
        const QRectF start(_resize_start_x, _resize_start_y, _resize_start_w, _resize_start_h);
        const QRectF b = resized_box(start, zone, d);
        const QRectF nb = canvas_snap::snap_rect_resize(b.x(), b.y(), b.width(), b.height(), bounds, zone);
        _place_geometry(nb.x(), nb.y(), nb.width(), nb.height());
    }
    if (QGraphicsScene* s = scene())
        s->update();
    // Selection listeners hear each step only for a selected item.
    if (isSelected())
        _announce_resize_step();
}

// Releasing before the deadline restores the armed items to their start positions, so a quick
// click never moves anything; a later release keeps the moves.
void CanvasSceneItem::_release_drag_arm() {
    ExtendedScene* s = extended_scene();
    if (!s)
        return;
    const bool armed = s->_drag_arm_initial.contains(this);
    const bool early = armed && monotonic_seconds() < s->_drag_arm_deadline;
    clear_drag_arm(s, early);
}

void CanvasSceneItem::_save_state_if_changed() {
    // Every item the press could move counts: a group whose pressed item
    // snapped back may still have moved the others.
    bool changed = pos() != _initial_pos || rect() != _initial_rect;
    if (ExtendedScene* s = extended_scene()) {
        for (auto it = s->_press_geometry.cbegin(); !changed && it != s->_press_geometry.cend(); ++it) {
            const auto* ci = static_cast<const CanvasSceneItem*>(it.key());
            changed = ci->pos() != it.value().first || ci->rect() != it.value().second;
        }
        // The snapshot is cleared whatever the outcome, so the next press starts from its own.
        s->_press_geometry.clear();
    }
    if (!changed)
        return;
    // An undo state is saved only when something actually moved or resized.
    if (MainController* c = _controller())
        c->save_state();
}

// A right press on a selected item is accepted at once so the selection survives into the context
// menu. Locked items get only the default handling. A Control press is accepted and goes no
// further, starting neither resize nor arm.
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
        if (ExtendedScene* s = extended_scene())
            s->_press_geometry.clear();
        if (event->modifiers() & Qt::ControlModifier) {
            event->accept();
            return;
        }
        if (const auto zone = _get_resize_zone(event->pos())) {
            _press_zone(event, *zone);
            return;
        }
        _press_body(event);
        return;
    }
    QGraphicsRectItem::mousePressEvent(event);
}

// During a resize the base handler is not called, so the item is resized, not dragged.
void CanvasSceneItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
    if (_resize_zone && !model_locked()) {
        _resize_step(event->scenePos());
        event->accept();
        return;
    }
    QGraphicsRectItem::mouseMoveEvent(event);
}

// A resize release clears the resize state; a move release ends the arm before the base handler.
// Either way an unlocked item's left release may save an undo state.
void CanvasSceneItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) {
    const bool left = event->button() == Qt::LeftButton;
    if (_resize_zone) {
        _resize_zone.reset();
        _is_group_resize = false;
        _group_initial_states.clear();
        event->accept();
    } else {
        if (left)
            _release_drag_arm();
        QGraphicsRectItem::mouseReleaseEvent(event);
    }
    if (left && !model_locked())
        _save_state_if_changed();
}

// The new state is the opposite of this item's, applied to every selected canvas item when this
// one is selected, so a mixed selection ends uniformly locked or unlocked; movability follows the
// lock.
void CanvasSceneItem::toggle_lock() {
    const bool locked = !model_locked();
    QList<QGraphicsItem*> targets;
    if (isSelected() && scene()) {
        for (QGraphicsItem* it : scene()->selectedItems())
            if (_is_canvas_scene_item(it))
                targets << it;
    }
    if (targets.isEmpty())
        targets << this;
    for (QGraphicsItem* it : targets) {
        auto* ci = static_cast<CanvasSceneItem*>(it);
        ci->_set_model_locked(locked);
        ci->setFlag(ItemIsMovable, !locked);
        ci->update();
    }
    if (QGraphicsScene* s = scene())
        s->update();
    if (MainController* c = _controller())
        c->save_state();
}

void CanvasSceneItem::_exec_menu(QMenu& menu, const QPoint& screen_pos) { menu.exec(screen_pos); }

// The scene is captured when the menu is built and the action runs only if this item is still
// among that scene's items. The menu is the connection context, so the connection ends with the
// menu.
void CanvasSceneItem::_add_menu_action(QMenu& menu, const QString& text, std::function<void(CanvasSceneItem&)> run) {
    // An earlier entry may have taken the item off its scene.
    QGraphicsScene* s = scene();
    QObject::connect(menu.addAction(text), &QAction::triggered, &menu, [s, this, run = std::move(run)] {
        if (s && s->items().contains(this))
            run(*this);
    });
}

void CanvasSceneItem::_add_lock_action(QMenu& menu) {
    _add_menu_action(menu, model_locked() ? QStringLiteral("Unlock") : QStringLiteral("Lock"),
                     [](CanvasSceneItem& it) { it.toggle_lock(); });
}

// Deleting is refused for a locked item; otherwise it is left to the controller.
void CanvasSceneItem::_add_delete_action(QMenu& menu) {
    _add_menu_action(menu, QStringLiteral("Delete"), [](CanvasSceneItem& it) {
        if (it.model_locked())
            return;
        if (MainController* c = it._controller())
            c->on_delete_element();
    });
}

// --- CanvasItem --------------------------------------------------------------

CanvasItem::CanvasItem(ElementPtr model_element, double offset_x, double offset_y, QGraphicsItem* parent)
    : CanvasSceneItem(parent), model(std::move(model_element)), page_offset_x(offset_x), page_offset_y(offset_y) {
    // Without a model the item is 100 by 100 at the page origin with default brush and pen.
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
        // An unparsable border width gives 0 and any value is clamped to 0 through 100000 before
        // it becomes the pen width.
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
    // A locked element starts immovable; toggle_lock keeps this flag in step later.
    setFlag(ItemIsMovable, !(model && model->locked));
    setFlag(ItemSendsGeometryChanges, true);
    setAcceptHoverEvents(true);
}

CanvasItem::~CanvasItem() = default;

// The static empty set lets a model-less item be painted without a null check at the caller.
const StateStyles& CanvasItem::_styles_for_paint() const {
    static const StateStyles empty;
    if (!model)
        return empty;
    return paint_rules::state_styles(*model, model->effective_state_key());
}

double CanvasItem::_opacity_for_current_state() const {
    return paint_rules::opacity_of(paint_rules::RecordStyles(&_styles_for_paint()));
}

// Without a scene the path is returned unchanged.
QString CanvasItem::_project_asset_path(const QString& path) const {
    if (!scene())
        return path;
    return _paint_context().asset_path(path);
}

// Builds a fresh context each call, unlike the per-repaint frame context used by paint.
paint_rules::Context CanvasItem::_paint_context() const {
    if (ExtendedScene* s = extended_scene())
        return s->paint_context();
    return paint_rules::Context{};
}

// The context cached by drawBackground is reused, so painting many items does not look the
// controller up per item; outside an ExtendedScene an empty context is used.
void CanvasItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    if (!model)
        return;
    const ExtendedScene* s = extended_scene();
    const paint_rules::Context& ctx = s ? s->frame_paint_context() : paint_rules::Context::none();
    _paint_cache.paint(painter, *model, rect(), ctx, paint_rules::Chrome{isSelected(), model->locked});
}

// Positions are truncated toward zero before the page offset is removed, so stored left and top
// are page-relative: x 305.7 with offset 100 gives "205px".
void CanvasItem::_write_back_position(const QPointF& p) {
    if (!model)
        return;
    model->set_style("left", px_text(std::trunc(p.x()) - page_offset_x));
    model->set_style("top", px_text(std::trunc(p.y()) - page_offset_y));
}

void CanvasItem::_write_back_geometry() {
    if (!model)
        return;
    _write_back_position(pos());
    model->set_style("width", px_text(std::trunc(rect().width())));
    model->set_style("height", px_text(std::trunc(rect().height())));
}

// Sends the model through the selection signal on each resize step, so listeners see the live
// size.
void CanvasItem::_announce_resize_step() {
    if (ExtendedScene* s = extended_scene())
        emit s->itemSelected(CanvasSelection(model));
}

// The batch folds clearing and reselecting into one selection announcement before the text editor
// opens.
void CanvasItem::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !model || model->locked) {
        QGraphicsRectItem::mouseDoubleClickEvent(event);
        return;
    }
    if (QGraphicsScene* s = scene()) {
        ExtendedScene::SelectionBatch batch(extended_scene());
        s->clearSelection();
        setSelected(true);
    }
    event->accept();
    if (MainController* c = _controller())
        c->open_element_text_editor(model);
}

// An unselected item becomes the only selection; a selected one keeps the whole selection for the
// menu actions.
void CanvasSceneItem::contextMenuEvent(QGraphicsSceneContextMenuEvent* event) {
    // Elements drawn inside an overlay leave their menu to the overlay.
    if (acceptedMouseButtons() == Qt::NoButton || !has_model()) {
        event->ignore();
        return;
    }
    if (!isSelected() && scene()) {
        ExtendedScene::SelectionBatch batch(extended_scene());
        scene()->clearSelection();
        setSelected(true);
    }
    QMenu menu;
    build_context_menu(menu);
    _exec_menu(menu, event->screenPos());
    event->accept();
}

void CanvasItem::build_context_menu(QMenu& menu) {
    _add_menu_action(menu, QStringLiteral("Bring to Front"),
                     [](CanvasSceneItem& it) { static_cast<CanvasItem&>(it).bring_to_front(); });
    _add_menu_action(menu, QStringLiteral("Send to Back"),
                     [](CanvasSceneItem& it) { static_cast<CanvasItem&>(it).send_to_back(); });
    menu.addSeparator();
    _add_lock_action(menu);
    _add_menu_action(menu, QStringLiteral("Copy"), [](CanvasSceneItem& it) {
        if (MainController* c = it._controller())
            c->on_copy_element();
    });
    _add_delete_action(menu);
}

// --- restacking ----------------------------------------------------------------

void CanvasItem::_apply_item_z(int64_t z) {
    // The z is written to every state of the model as well, so the stacking persists with the
    // element.
    setZValue(double(z));
    if (model)
        model->set_style("z-index", QString::number(z), BaseElement::ALL_STATES);
}

// Targets are the selected canvas items with a model sharing this item's parent; if there are
// none, only this item is used.
QList<CanvasItem*> CanvasItem::_z_action_targets() {
    QList<CanvasItem*> out;
    if (isSelected() && scene())
        for (QGraphicsItem* it : scene()->selectedItems())
            if (it->type() == CANVAS_ITEM_TYPE && it->parentItem() == parentItem() &&
                static_cast<CanvasItem*>(it)->model)
                out << static_cast<CanvasItem*>(it);
    if (out.isEmpty())
        out << this;
    return out;
}

// Each id maps to its first index on the page; null elements and repeated ids are skipped. Without
// a current page only this model's id is listed, at 0.
QHash<QString, qsizetype> CanvasItem::_current_page_element_ids() const {
    QHash<QString, qsizetype> ids;
    const MainController* c = _controller();
    if (c && c->current_page) {
        const auto& elements = c->current_page->elements;
        ids.reserve(qsizetype(elements.size()));
        for (size_t i = 0; i < elements.size(); ++i)
            if (elements[i] && !ids.contains(elements[i]->id))
                ids.insert(elements[i]->id, qsizetype(i));
    } else if (model) {
        ids.insert(model->id, 0);
    }
    return ids;
}

namespace {

// By z; equal z in page order.
void sort_for_stacking(QList<CanvasItem*>& items, const QHash<QString, qsizetype>& page_order) {
    // The sort is stable, and ids missing from the page order rank -1, so at equal z they come
    // before listed ones.
    std::stable_sort(items.begin(), items.end(), [&page_order](const CanvasItem* a, const CanvasItem* b) {
        if (a->zValue() != b->zValue())
            return a->zValue() < b->zValue();
        return page_order.value(a->model->id, -1) < page_order.value(b->model->id, -1);
    });
}

}  // namespace

// Siblings share this item's parent and have a model whose id is on the current page.
QList<CanvasItem*> CanvasItem::_stacking_siblings() {
    QList<CanvasItem*> out;
    if (!scene())
        return out;
    const QHash<QString, qsizetype> ids = _current_page_element_ids();
    for (QGraphicsItem* it : scene()->items(Qt::AscendingOrder)) {
        if (it->type() != CANVAS_ITEM_TYPE || it->parentItem() != parentItem())
            continue;
        auto* ci = static_cast<CanvasItem*>(it);
        if (ci->model && ids.contains(ci->model->id))
            out << ci;
    }
    sort_for_stacking(out, ids);
    return out;
}

// Renumbering from 0 keeps z values dense and unique after every restack.
void CanvasItem::_reorder_z_stack(const QList<CanvasItem*>& ordered) {
    for (qsizetype i = 0; i < ordered.size(); ++i)
        ordered[i]->_apply_item_z(int64_t(i));
}

// With siblings A, B, C, D stacked upward, bringing B to front gives A, C, D, B at z 0 to 3, and
// sending it back gives B, A, C, D. Overlays are then lifted above all elements again and an undo
// state is saved.
void CanvasItem::_restack(bool to_front) {
    QList<CanvasItem*> targets = _z_action_targets();
    const QHash<QString, qsizetype> ids = _current_page_element_ids();
    sort_for_stacking(targets, ids);
    const QSet<CanvasItem*> target_set(targets.begin(), targets.end());
    QList<CanvasItem*> others;
    for (CanvasItem* it : _stacking_siblings())
        if (!target_set.contains(it))
            others << it;
    _reorder_z_stack(to_front ? others + targets : targets + others);
    ensure_editor_subpages_on_top(scene());
    if (QGraphicsScene* s = scene())
        s->update();
    if (MainController* c = _controller())
        c->save_state();
}

void CanvasItem::bring_to_front() { _restack(true); }

void CanvasItem::send_to_back() { _restack(false); }


// --- module functions ---------------------------------------------------------

namespace canvas_item {

// The type is checked before the static cast, and an item without a model is not counted.
bool _is_canvas_scene_item(const QGraphicsItem* item) {
    if (!item)
        return false;
    if (item->type() != CANVAS_ITEM_TYPE && item->type() != SUBPAGE_ITEM_TYPE)
        return false;
    return static_cast<const CanvasSceneItem*>(item)->has_model();
}

// Unlike _is_canvas_scene_item, no model is required.
CanvasSceneItem* as_canvas_scene_item(QGraphicsItem* item) {
    if (!item || (item->type() != CANVAS_ITEM_TYPE && item->type() != SUBPAGE_ITEM_TYPE))
        return nullptr;
    return static_cast<CanvasSceneItem*>(item);
}

// An unselected item, or a selection with no other canvas item, moves alone; otherwise every
// selected canvas item moves together.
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

// A new arm replaces any earlier one, recording each group member's current position and a
// deadline MOVE_ACTIVATION_MS ahead.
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

// Copies are taken before clearing, so the arm is already off while restoring. The previous
// snap-suppression flag is put back afterwards, and only items whose position differs are moved.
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

// A move is held back only while the item is armed, the deadline has not passed and the left
// button is still down.
bool _move_is_blocked(const QGraphicsItem* item) {
    const ExtendedScene* s = item ? dynamic_cast<const ExtendedScene*>(item->scene()) : nullptr;
    if (!s || !s->_drag_arm_initial.contains(const_cast<QGraphicsItem*>(item)))
        return false;
    if (!(monotonic_seconds() < s->_drag_arm_deadline))
        return false;
    return application_mouse_buttons() & Qt::LeftButton;
}

// Resizing and placing pass through first; an armed move keeps the current position; suppressed
// snapping returns the raw point; otherwise the move snaps to the page bounds.
QPointF _snap_graphics_position(CanvasSceneItem* item, const QPointF& proposed) {
    if (item->_resize_zone || item->_placing)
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

// Control adds to the selection without clearing it; a click on an already selected item keeps the
// selection so the group can be dragged; any other click makes the item the only selection.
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

// A child item is bounded by its parent's local rect at the origin; a top-level item by the first
// canvas view's page rect; anything else by 1920 by 1200.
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

// Overlays get consecutive z values starting at the base or just above the highest top-level
// element, whichever is greater, keeping their current relative order: with elements up to 7 and a
// lower base they get 8, 9 and so on.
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
