// Canvas items: one CanvasItem per top-level element of the page on the
// canvas, built on the project's own element; geometry and stacking from its
// styles, position write-back, the drag arm, click selection and snapping.
#pragma once

#include <QGraphicsRectItem>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <functional>
#include <optional>

#include "controllers/main_controller.h"
#include "models/element.h"
#include "views/canvas_item_cache.h"
#include "views/paint_rules.h"

class ExtendedScene;
class QGraphicsSceneMouseEvent;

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

    // The resize zone being dragged ("tl", "r", ...), or none.
    std::optional<QString> _resize_zone;
    // Press state: position and rectangle at the press.
    QPointF _initial_pos;
    QRectF _initial_rect;

    ExtendedScene* extended_scene() const;
    MainController* _controller() const;

protected:
    // Called after a position change, with the new position.
    virtual void _write_back_position(const QPointF& pos) = 0;
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

    // Body press (click selection and drag arm) and its release.
    void _press_body(QGraphicsSceneMouseEvent* event);
    void _release_drag_arm();
    // One undo snapshot when position or rectangle differ from the press.
    void _save_state_if_changed();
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

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    // Painting helpers.
    const StateStyles& _styles_for_paint() const;
    double _opacity_for_current_state() const;
    QString _project_asset_path(const QString& path) const;
    paint_rules::Context _paint_context() const;

    // The element's picture at the current zoom (see canvas_item_cache).
    canvas_item_cache::ItemPaintCache _paint_cache;

protected:
    void _write_back_position(const QPointF& pos) override;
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
