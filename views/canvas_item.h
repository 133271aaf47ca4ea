// Canvas items: one CanvasItem per top-level element of the page on the
// canvas, built on the project's own element; geometry and stacking from its
// styles, position write-back, the drag arm, click selection, snapping, resize
// zones, locking, restacking and the item menu.
#pragma once

#include <QGraphicsRectItem>
#include <QHash>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "controllers/main_controller.h"
#include "models/element.h"
#include "views/canvas_item_cache.h"
#include "views/paint_rules.h"

class ExtendedScene;
class QGraphicsSceneMouseEvent;
class QMenu;

namespace canvas_item {

inline constexpr int MOVE_ACTIVATION_MS = 250;
inline constexpr double EDITOR_SLIDER_PREVIEW_RATIO = paint_rules::EDITOR_SLIDER_PREVIEW_RATIO;
inline constexpr double RESIZE_HANDLE_HIT_MIN = 5;
inline constexpr double RESIZE_HANDLE_HIT_MAX = 12;
inline constexpr double RESIZE_HANDLE_OUTSET_MAX = 3;
inline constexpr double SUBPAGE_OVERLAY_Z_BASE = 10000000;
inline constexpr double EDITOR_TOOL_OVERLAY_Z = 20000000;

// Graphics item type ids, for qgraphicsitem_cast.
inline constexpr int CANVAS_ITEM_TYPE = QGraphicsItem::UserType + 101;
inline constexpr int SUBPAGE_ITEM_TYPE = QGraphicsItem::UserType + 102;

// Monotonic clock in seconds and the application's mouse buttons; both can be
// replaced (tests drive the drag arm with them). Passing empty restores.
double monotonic_seconds();
void set_monotonic_clock(std::function<double()> clock);
Qt::MouseButtons application_mouse_buttons();
void set_mouse_buttons_source(std::function<Qt::MouseButtons()> source);

// Resize handles of a rectangle: the side of a corner handle (and thickness of
// an edge handle), and how far the handles reach outside the rectangle.
struct HandleMetrics {
    double hit = 0;
    double pad = 0;
};
HandleMetrics _resize_handle_metrics(const QRectF& rect);
// The zone ("tl", "tr", "bl", "br", "t", "b", "l", "r") at a point in the
// item's coordinates, or none (the core moves the item).
std::optional<QString> _resize_zone_at(const QPointF& pos, const QRectF& rect);
Qt::CursorShape _cursor_for_resize_zone(const std::optional<QString>& zone);

}  // namespace canvas_item

// What element items and sub-page overlays share: the click order, the drag
// arm, the position filter and the press state of moves and resizes.
class CanvasSceneItem : public QGraphicsRectItem {
public:
    explicit CanvasSceneItem(QGraphicsItem* parent = nullptr);
    ~CanvasSceneItem() override;

    // The model this item shows, for itemSelected.
    virtual CanvasSelection selection_model() const = 0;
    virtual bool has_model() const = 0;
    virtual bool model_locked() const = 0;

    virtual void _set_model_locked(bool locked) = 0;

    // The resize zone being dragged ("tl", "r", ...), or none.
    std::optional<QString> _resize_zone;
    // Press state: position and rectangle at the press.
    QPointF _initial_pos;
    QRectF _initial_rect;
    QPointF _resize_press_pos;
    double _resize_start_x = 0, _resize_start_y = 0, _resize_start_w = 0, _resize_start_h = 0;
    // Group resize: every member's geometry at the press, and the group's box.
    struct GroupMember {
        QGraphicsItem* item = nullptr;
        QRectF geometry;  // x, y, width, height at the press
    };
    bool _is_group_resize = false;
    std::vector<GroupMember> _group_initial_states;
    QRectF _group_start_rect;
    // Set while the item is placed by a resize: no move snap, no announcement.
    bool _placing = false;

    ExtendedScene* extended_scene() const;
    MainController* _controller() const;

    std::optional<QString> _get_resize_zone(const QPointF& pos) const;
    // Places the item at (x, y) with size w x h without the move snap and
    // writes its geometry into the model.
    void _place_geometry(double x, double y, double w, double h);
    // One resize step for the pointer at a scene point.
    void _resize_step(const QPointF& scene_pos);
    // The opposite of this model's lock goes to the whole selection when this
    // item is selected, else to this item; then one undo snapshot.
    void toggle_lock();
    // The item's menu (opened over an unselected item, it selects that item alone).
    virtual void build_context_menu(QMenu& menu) = 0;

protected:
    // Called after a position change, with the new position.
    virtual void _write_back_position(const QPointF& pos) = 0;
    // Writes position and size into the model after a resize step.
    virtual void _write_back_geometry() = 0;
    // Tells the properties panel about a resize step of the selected item.
    virtual void _announce_resize_step() = 0;
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;
    void hoverMoveEvent(QGraphicsSceneHoverEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void contextMenuEvent(QGraphicsSceneContextMenuEvent* event) override;

    // Zone press (single or group resize), body press (click selection and
    // drag arm) and the body release.
    void _press_zone(QGraphicsSceneMouseEvent* event, const QString& zone);
    void _press_body(QGraphicsSceneMouseEvent* event);
    void _release_drag_arm();
    // Remembers where the items a press may move or resize stand.
    void _remember_press_geometry(const QList<QGraphicsItem*>& items);
    // One undo snapshot when any item of the press moved or changed size.
    void _save_state_if_changed();
    // Opens the menu at a screen point (tests build it without opening).
    void _exec_menu(QMenu& menu, const QPoint& screen_pos);
    // A menu entry that runs on this item while it is still on its scene.
    void _add_menu_action(QMenu& menu, const QString& text, std::function<void(CanvasSceneItem&)> run);
    // "Lock" or "Unlock"; "Delete", which does nothing for a locked model.
    void _add_lock_action(QMenu& menu);
    void _add_delete_action(QMenu& menu);
};

class CanvasItem : public CanvasSceneItem {
public:
    enum { Type = canvas_item::CANVAS_ITEM_TYPE };

    explicit CanvasItem(ElementPtr model_element, double page_offset_x = 0, double page_offset_y = 0,
                        QGraphicsItem* parent = nullptr);
    ~CanvasItem() override;

    int type() const override { return Type; }

    ElementPtr model;
    double page_offset_x = 0;
    double page_offset_y = 0;

    CanvasSelection selection_model() const override { return model; }
    bool has_model() const override { return bool(model); }
    bool model_locked() const override { return model && model->locked; }
    void _set_model_locked(bool locked) override {
        if (model)
            model->locked = locked;
    }

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    // The item menu: "Bring to Front", "Send to Back", lock, "Copy", "Delete".
    void build_context_menu(QMenu& menu) override;
    void bring_to_front();
    void send_to_back();
    void _apply_item_z(int64_t z);
    // The selected element items beside this one (same parent), else this one.
    QList<CanvasItem*> _z_action_targets();
    // Ids of the page's top-level elements, with their page order.
    QHash<QString, qsizetype> _current_page_element_ids() const;
    // The page's element items beside this one, by z, equal z in page order.
    QList<CanvasItem*> _stacking_siblings();
    void _reorder_z_stack(const QList<CanvasItem*>& ordered);

    // Painting helpers.
    const StateStyles& _styles_for_paint() const;
    double _opacity_for_current_state() const;
    QString _project_asset_path(const QString& path) const;
    paint_rules::Context _paint_context() const;

    // The element's picture at the current zoom (see canvas_item_cache).
    canvas_item_cache::ItemPaintCache _paint_cache;

protected:
    void _write_back_position(const QPointF& pos) override;
    void _write_back_geometry() override;
    void _announce_resize_step() override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;

private:
    void _restack(bool to_front);
};

namespace canvas_item {

// The item is an element item or an overlay with a model.
bool _is_canvas_scene_item(const QGraphicsItem* item);
CanvasSceneItem* as_canvas_scene_item(QGraphicsItem* item);
// The selected canvas items when item is one of several selected; else item.
QList<QGraphicsItem*> _move_group_for_item(QGraphicsItem* item);

void begin_drag_arm(QGraphicsItem* press_item, const QList<QGraphicsItem*>& group);
void clear_drag_arm(ExtendedScene* scene, bool restore = false);
bool _move_is_blocked(const QGraphicsItem* item);
QPointF _snap_graphics_position(CanvasSceneItem* item, const QPointF& proposed);

void _apply_click_selection(QGraphicsItem* item, QGraphicsSceneMouseEvent* event);
void _ensure_selected_on_press(QGraphicsItem* item, QGraphicsSceneMouseEvent* event);

// Snap bounds: the parent's rectangle for a child, else the page on the view.
QRectF page_bounds_for_item(const QGraphicsItem* item);

// "<n>px" for a position or size written back into the model.
QString px_text(double value);

// Puts the sub-page overlays above every top-level element item: from
// max(SUBPAGE_OVERLAY_Z_BASE, highest element z + 1) upwards, keeping their
// order (z, then the order they were added).
void ensure_editor_subpages_on_top(QGraphicsScene* scene);

}  // namespace canvas_item
