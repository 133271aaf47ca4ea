// The design canvas: the scene that holds the items of the page or sub-page
// being edited (backgrounds, rulers, guides, click order) and the view that
// turns mouse, wheel, key and drop input into canvas editing.
#pragma once

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <list>
#include <optional>

#include "controllers/main_controller.h"
#include "views/canvas_item.h"
#include "views/paint_rules.h"

class QGraphicsRectItem;
class QMimeData;

class CanvasView;

namespace canvas {

// Zoom limits of the view's scale.
inline constexpr double MIN_ZOOM = 0.02;
inline constexpr double MAX_ZOOM = 50.0;
inline constexpr double ZOOM_STEP = 1.15;
// Dropped text longer than this (in characters) is no element kind.
inline constexpr int MAX_DROPPED_KIND_LENGTH = 64;

// The controller through the view's window, or none.
MainController* controller_for_view(const QGraphicsView* view);
// The controller through the window of the scene's first view, or none.
MainController* controller_for_scene(const QGraphicsScene* scene);

// A drag the canvas takes: plain text that names no file and no archive,
// single-line, not empty and not over-long once trimmed.
bool accepts_drop_text(const QMimeData* mime);

// Page rectangle used by the canvas for the controller's current page.
QRectF page_view_rect(const MainController* controller);

// A JSON dimension (number or text) as a number, else def.
double json_dimension(const nlohmann::ordered_json& value, double def);

}  // namespace canvas

class ExtendedScene : public QGraphicsScene {
    Q_OBJECT

public:
    explicit ExtendedScene(QObject* parent = nullptr);
    ~ExtendedScene() override;

    bool show_rulers = true;

    // Drag arm (see canvas_item): the armed items, deadline (monotonic
    // seconds, 0 when disarmed) and each armed item's start position.
    QList<QGraphicsItem*> _drag_arm_items;
    double _drag_arm_deadline = 0;
    QHash<QGraphicsItem*, QPointF> _drag_arm_initial;
    // Set while keyboard moves run: positions are taken without snapping.
    bool _suppress_magnetic_snap = false;
    // Where the items a press may move or resize stood at the press.
    QHash<QGraphicsItem*, std::pair<QPointF, QRectF>> _press_geometry;

    // Selecting or clearing many items announces the selection once, when the
    // outermost batch ends.
    class SelectionBatch {
    public:
        explicit SelectionBatch(ExtendedScene* scene);
        ~SelectionBatch();
        SelectionBatch(const SelectionBatch&) = delete;
        SelectionBatch& operator=(const SelectionBatch&) = delete;

    private:
        QPointer<ExtendedScene> _scene;
    };
    bool _in_selection_batch() const { return _selection_batch > 0; }
    // A selection change arrived during a batch.
    bool _selection_changed_in_batch = false;

    // Click order.
    void clear_selection_order();
    void register_selection(QGraphicsItem* item);
    void unregister_selection(QGraphicsItem* item);
    QList<QGraphicsItem*> selected_items_ordered() const;
    // Items in the click order, selected or not, oldest first.
    QList<QGraphicsItem*> selection_order() const;

    // Clearing the canvas selection: drag arm (not restored), click order,
    // then the scene's selection.
    void clear_canvas_selection();
    // Removes and deletes items after clearing the canvas selection, so no
    // click order or arm entry outlives them.
    void remove_canvas_items(const QList<QGraphicsItem*>& items);
    // Every element item and overlay (top-level canvas items).
    QList<QGraphicsItem*> canvas_items() const;
    void clear_canvas_items();

    // Called by a canvas item that is going away.
    void _forget_item(QGraphicsItem* item);

    CanvasView* first_canvas_view() const;
    MainController* controller() const { return canvas::controller_for_scene(this); }
    // Workspace, font look-up and project for painting.
    paint_rules::Context paint_context() const;
    // The same, taken once per repaint (by drawBackground) for all items.
    const paint_rules::Context& frame_paint_context() const { return _frame_context; }

    // Topmost z among top-level items, at least `floor`.
    double top_z(double floor) const;

signals:
    void itemSelected(const CanvasSelection& model);

protected:
    void drawBackground(QPainter* painter, const QRectF& rect) override;
    void drawForeground(QPainter* painter, const QRectF& rect) override;
    void contextMenuEvent(QGraphicsSceneContextMenuEvent* event) override;

private:
    void _draw_page_image(QPainter* painter, const Page& page, const QRectF& rect,
                          const std::optional<QString>& workspace) const;

    paint_rules::Context _frame_context;
    std::list<QGraphicsItem*> _selection_order;
    QHash<QGraphicsItem*, std::list<QGraphicsItem*>::iterator> _selection_pos;
    bool _tearing_down = false;
    int _selection_batch = 0;

    friend class CanvasView;
};

class CanvasView : public QGraphicsView {
    Q_OBJECT

public:
    explicit CanvasView(QWidget* parent = nullptr);
    ~CanvasView() override;

    ExtendedScene* scene() const { return _scene; }
    MainController* controller() const { return canvas::controller_for_view(this); }

    // Insert-by-drawing: the armed element kind, or none (set by the controller).
    std::optional<QString> _inserting_type;
    std::optional<QPointF> _insert_start_pos;
    QGraphicsRectItem* _insert_rect_item = nullptr;

    // Rubber band in progress.
    std::optional<QPointF> _rubber_origin;
    QGraphicsRectItem* _selection_rect_item = nullptr;
    bool _rubber_additive = false;

    // Middle-button pan.
    std::optional<QPoint> _last_pan_pos;

    void center_on_page();
    QRectF _current_page_view_rect() const;
    void clear_editor_selection();
    void fit_to_page();
    // Arms an insert of the given kind (cross cursor), or ends it (none).
    void set_inserting_type(const std::optional<QString>& kind);

    // The element item or overlay under a viewport point; the enclosing overlay
    // for the elements drawn inside it.
    QGraphicsItem* canvas_item_at(const QPoint& view_pos) const;

    double zoom() const;

public slots:
    void on_selection_changed();

signals:
    void elementInserted(const QString& element_type, const QRectF& rect);
    void elementDropped(const QString& text, const QPointF& pos);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QGraphicsRectItem* _make_tool_rect(const QPointF& at, const QColor& pen, const QColor& fill);
    void _drop_rubber_band();
    void _end_insert();
    void _zoom_by(double factor);

    ExtendedScene* _scene = nullptr;
    std::optional<QCursor> _cursor_before_pan;
};
