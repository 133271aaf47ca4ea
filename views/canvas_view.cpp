// The design canvas view: insert by drawing, rubber-band selection, zoom,
// scroll, pan and fit, text drops, Escape and keys handed to the controller.
#include <QCursor>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGraphicsRectItem>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainterPath>
#include <QScrollBar>
#include <QWheelEvent>
#include <cmath>

#include "views/canvas.h"

using canvas_item::as_canvas_scene_item;

// The view gives the scene itself as its parent. The scroll bars are hidden but still drive wheel
// scrolling and middle-button panning, and the whole viewport repaints on every update.
CanvasView::CanvasView(QWidget* parent) : QGraphicsView(parent) {
    _scene = new ExtendedScene(this);
    setScene(_scene);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    setRenderHint(QPainter::Antialiasing, true);
    setRenderHint(QPainter::SmoothPixmapTransform, true);
    setDragMode(QGraphicsView::NoDrag);
    setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
    connect(_scene, &QGraphicsScene::selectionChanged, this, &CanvasView::on_selection_changed);
}

// Disconnecting and raising the tear-down flag keep selection changes made while the view's
// children are destroyed from reaching on_selection_changed, which checks that flag.
CanvasView::~CanvasView() {
    if (_scene) {
        disconnect(_scene, nullptr, this, nullptr);
        _scene->_tearing_down = true;
    }
}

// Zoom is read from the horizontal scale alone. Every transform this code sets is a uniform scale,
// so m11 stands for both axes.
double CanvasView::zoom() const { return transform().m11(); }

QRectF CanvasView::_current_page_view_rect() const { return canvas::page_view_rect(controller()); }

void CanvasView::center_on_page() { centerOn(_current_page_view_rect().center()); }

// A degenerate page rectangle leaves the view as it is. After fitting, a zoom outside
// MIN_ZOOM..MAX_ZOOM is replaced by the clamped scale and the page is re-centred, so an extreme
// page is shown at a limit zoom rather than fully fitted.
void CanvasView::fit_to_page() {
    const QRectF r = _current_page_view_rect();
    if (!(r.width() > 0) || !(r.height() > 0))
        return;
    fitInView(r, Qt::KeepAspectRatio);
    const double s = zoom();
    if (s < canvas::MIN_ZOOM || s > canvas::MAX_ZOOM) {
        const double c = std::clamp(s, canvas::MIN_ZOOM, canvas::MAX_ZOOM);
        setTransform(QTransform::fromScale(c, c));
        centerOn(r.center());
    }
}

// Scales relative to the current zoom so the result lands exactly on the clamped target. Example:
// at zoom 2 with factor 1.25 the view scales by 2.5 / 2. When the clamp returns the current value,
// nothing changes.
void CanvasView::_zoom_by(double factor) {
    const double cur = zoom();
    // A zero or invalid scale would make the ratio undefined.
    if (!(cur > 0))
        return;
    const double target = std::clamp(cur * factor, canvas::MIN_ZOOM, canvas::MAX_ZOOM);
    if (target == cur)
        return;
    scale(target / cur, target / cur);
}

void CanvasView::clear_editor_selection() {
    _drop_rubber_band();
    _scene->clear_canvas_selection();
}

// An empty optional ends insert mode and removes any half-drawn rectangle; a value arms drawing
// for the next left press.
void CanvasView::set_inserting_type(const std::optional<QString>& kind) {
    if (!kind) {
        _end_insert();
        return;
    }
    _inserting_type = kind;
    viewport()->setCursor(Qt::CrossCursor);
}

// During a batch a change only sets a flag. Outside one, the last item in selection order, or
// failing that the last selected item, becomes the anchor. Its model is emitted, and an empty
// model is sent when the anchor is not a canvas item.
void CanvasView::on_selection_changed() {
    if (!_scene || _scene->_tearing_down)
        return;
    if (_scene->_in_selection_batch()) {
        _scene->_selection_changed_in_batch = true;
        return;
    }
    const QList<QGraphicsItem*> selected = _scene->selectedItems();
    if (selected.isEmpty())
        _scene->clear_selection_order();
    const QList<QGraphicsItem*> ordered = _scene->selected_items_ordered();
    QGraphicsItem* anchor = !ordered.isEmpty() ? ordered.last() : (selected.isEmpty() ? nullptr : selected.last());
    CanvasSelection model;
    if (CanvasSceneItem* ci = as_canvas_scene_item(anchor))
        model = ci->selection_model();
    emit _scene->itemSelected(model);
}

// Walks the hits from top to bottom, skipping the tool rectangles. The first hit decides: one with
// no canvas ancestor returns null instead of looking beneath it.
QGraphicsItem* CanvasView::canvas_item_at(const QPoint& view_pos) const {
    for (QGraphicsItem* top : items(view_pos)) {
        if (top == _insert_rect_item || top == _selection_rect_item)
            continue;
        QGraphicsItem* it = top;
        while (it && !canvas_item::_is_canvas_scene_item(it))
            it = it->parentItem();
        if (!it)
            return nullptr;
        // Elements drawn inside a sub-page overlay are no targets of their own.
        if (!(it->flags() & QGraphicsItem::ItemIsSelectable)) {
            // Climbs to the nearest selectable canvas ancestor; if there is none, the unselectable
            // item itself is returned.
            for (QGraphicsItem* up = it->parentItem(); up; up = up->parentItem()) {
                if (canvas_item::_is_canvas_scene_item(up) && (up->flags() & QGraphicsItem::ItemIsSelectable)) {
                    it = up;
                    break;
                }
            }
        }
        return it;
    }
    return nullptr;
}

// Starts as a zero-size rectangle at the press point and is grown by mouse moves. It is removed by
// _drop_rubber_band or _end_insert.
QGraphicsRectItem* CanvasView::_make_tool_rect(const QPointF& at, const QColor& pen, const QColor& fill) {
    auto* r = new QGraphicsRectItem(QRectF(at, QSizeF(0, 0)));
    r->setPen(QPen(pen, 1, Qt::DashLine));
    r->setBrush(fill);
    // Above every element and overlay, also those stacked past the constant.
    r->setZValue(_scene->top_z(canvas_item::EDITOR_TOOL_OVERLAY_Z));
    _scene->addItem(r);
    return r;
}

void CanvasView::_drop_rubber_band() {
    if (_selection_rect_item) {
        _scene->removeItem(_selection_rect_item);
        delete _selection_rect_item;
        _selection_rect_item = nullptr;
    }
    _rubber_origin.reset();
    _rubber_additive = false;
}

void CanvasView::_end_insert() {
    if (_insert_rect_item) {
        _scene->removeItem(_insert_rect_item);
        delete _insert_rect_item;
        _insert_rect_item = nullptr;
    }
    _inserting_type.reset();
    _insert_start_pos.reset();
    viewport()->setCursor(Qt::ArrowCursor);
}

// Presses are handled in this order: insert mode first, then a rubber band on empty space or with
// Ctrl, then middle-button panning. Anything else, including a plain press on an item, goes to the
// base view.
void CanvasView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && _inserting_type) {
        // A second press before release replaces the old rectangle instead of leaving it in the
        // scene.
        if (_insert_rect_item) {
            _scene->removeItem(_insert_rect_item);
            delete _insert_rect_item;
        }
        _insert_start_pos = mapToScene(event->pos());
        _insert_rect_item = _make_tool_rect(*_insert_start_pos, QColor(0, 120, 215), QColor(0, 120, 215, 30));
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton) {
        QGraphicsItem* hit = itemAt(event->pos());
        const bool ctrl = event->modifiers() & Qt::ControlModifier;
        // A press on empty space clears the selection and starts a replacing band; Ctrl on an item
        // keeps the selection and starts an additive band.
        if (!hit || ctrl) {
            if (!hit)
                _scene->clear_canvas_selection();
            _drop_rubber_band();
            _rubber_additive = hit && ctrl;
            _rubber_origin = mapToScene(event->pos());
            _selection_rect_item = _make_tool_rect(*_rubber_origin, QColor(0, 120, 215), QColor(0, 120, 215, 30));
            event->accept();
            return;
        }
    }
    if (event->button() == Qt::MiddleButton) {
        _last_pan_pos = event->pos();
        // The first saved cursor is kept if a pan press arrives twice, so release restores the
        // cursor from before panning, not the hand.
        if (!_cursor_before_pan)
            _cursor_before_pan = viewport()->cursor();
        viewport()->setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    QGraphicsView::mousePressEvent(event);
}

void CanvasView::mouseMoveEvent(QMouseEvent* event) {
    // Scroll bars move opposite to the mouse delta, so the content follows the pointer.
    if (_last_pan_pos && (event->buttons() & Qt::MiddleButton)) {
        const QPoint d = event->pos() - *_last_pan_pos;
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - d.x());
        verticalScrollBar()->setValue(verticalScrollBar()->value() - d.y());
        _last_pan_pos = event->pos();
        event->accept();
        return;
    }
    if (_inserting_type && _insert_rect_item && _insert_start_pos) {
        _insert_rect_item->setRect(QRectF(*_insert_start_pos, mapToScene(event->pos())).normalized());
        event->accept();
        return;
    }
    if (_rubber_origin && _selection_rect_item) {
        const QPointF cur = mapToScene(event->pos());
        _selection_rect_item->setRect(QRectF(*_rubber_origin, cur).normalized());
        // Dragging leftward turns the band green, in step with the containment rule applied on
        // release.
        const bool right_to_left = cur.x() < _rubber_origin->x();
        const QColor c = right_to_left ? QColor(0, 215, 120) : QColor(0, 120, 215);
        QColor fill = c;
        fill.setAlpha(50);
        _selection_rect_item->setPen(QPen(c, 1, Qt::DashLine));
        _selection_rect_item->setBrush(fill);
        event->accept();
        return;
    }
    QGraphicsView::mouseMoveEvent(event);
}

void CanvasView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::MiddleButton && _last_pan_pos) {
        _last_pan_pos.reset();
        if (_cursor_before_pan)
            viewport()->setCursor(*_cursor_before_pan);
        _cursor_before_pan.reset();
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton && _inserting_type) {
        // A rectangle smaller than 1x1 in scene units is dropped silently. Insert mode ends either
        // way, so each draw inserts at most one element.
        const bool drawn = _insert_rect_item != nullptr;
        const QRectF r = drawn ? _insert_rect_item->rect() : QRectF();
        // Copied before _end_insert resets the optional.
        const QString kind = *_inserting_type;
        _end_insert();
        if (drawn && r.width() >= 1 && r.height() >= 1)
            emit elementInserted(kind, r);
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton && _rubber_origin) {
        const QPointF origin = *_rubber_origin;
        const QPointF end = mapToScene(event->pos());
        const bool additive = _rubber_additive;
        _drop_rubber_band();
        // A drag whose Manhattan length is 3 scene units or less counts as a click: (10,10) to
        // (12,11) gives 3. Right-to-left bands select only items wholly inside; left-to-right
        // bands select any item they touch.
        if (std::abs(end.x() - origin.x()) + std::abs(end.y() - origin.y()) > 3) {
            const bool right_to_left = end.x() < origin.x();
            QPainterPath path;
            path.addRect(QRectF(origin, end).normalized());
            _scene->setSelectionArea(path, additive ? Qt::AddToSelection : Qt::ReplaceSelection,
                                     right_to_left ? Qt::ContainsItemShape : Qt::IntersectsItemShape,
                                     viewportTransform());
        } else if (QGraphicsItem* hit = canvas_item_at(event->pos())) {
            // Only a Ctrl click adds the hit item; without Ctrl it is left unselected.
            if (event->modifiers() & Qt::ControlModifier)
                hit->setSelected(true);
        } else {
            _scene->clear_canvas_selection();
        }
        event->accept();
        return;
    }
    QGraphicsView::mouseReleaseEvent(event);
}

void CanvasView::mouseDoubleClickEvent(QMouseEvent* event) {
    // A middle double-click always fits the page; a left double-click fits only on empty space
    // outside insert mode.
    if (event->button() == Qt::MiddleButton) {
        fit_to_page();
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton && !_inserting_type && !itemAt(event->pos())) {
        _drop_rubber_band();
        fit_to_page();
        event->accept();
        return;
    }
    QGraphicsView::mouseDoubleClickEvent(event);
}

void CanvasView::dragEnterEvent(QDragEnterEvent* event) {
    if (canvas::accepts_drop_text(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void CanvasView::dragMoveEvent(QDragMoveEvent* event) {
    if (canvas::accepts_drop_text(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void CanvasView::dropEvent(QDropEvent* event) {
    if (!canvas::accepts_drop_text(event->mimeData())) {
        event->ignore();
        return;
    }
    const QString text = event->mimeData()->text();
    // The drop point is rounded to whole view pixels before it is mapped to the scene.
    const QPointF at = mapToScene(event->position().toPoint());
    event->acceptProposedAction();
    emit elementDropped(text, at);
}

void CanvasView::keyPressEvent(QKeyEvent* event) {
    // Escape is consumed only while something is selected or a band is being drawn. Otherwise it
    // goes, like other keys, to the controller's page and arrow handlers before the base view.
    if (event->key() == Qt::Key_Escape && !event->isAutoRepeat() &&
        (!_scene->selectedItems().isEmpty() || _selection_rect_item)) {
        clear_editor_selection();
        event->accept();
        return;
    }
    if (MainController* c = controller()) {
        if (c->on_canvas_page_key(event) || c->on_canvas_arrow_key(event)) {
            event->accept();
            return;
        }
    }
    QGraphicsView::keyPressEvent(event);
}

void CanvasView::wheelEvent(QWheelEvent* event) {
    const Qt::KeyboardModifiers mods = event->modifiers();
    const QPoint delta = event->angleDelta();
    // Only Ctrl on its own zooms, by one ZOOM_STEP per wheel event whatever the delta size; any
    // other modifier combination scrolls.
    if (mods == Qt::ControlModifier) {
        _zoom_by(delta.y() > 0 ? canvas::ZOOM_STEP : 1.0 / canvas::ZOOM_STEP);
        event->accept();
        return;
    }
    int dx = delta.x(), dy = delta.y();
    // Shift on its own turns vertical wheel motion into horizontal scrolling.
    if (mods == Qt::ShiftModifier)
        std::swap(dx, dy);
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - dx);
    verticalScrollBar()->setValue(verticalScrollBar()->value() - dy);
    event->accept();
}
