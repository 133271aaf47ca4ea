// Sub-page overlays: geometry from the sub-page, position and size write-back
// into it, painting, and the overlay menu.
#include "views/subpage_item.h"

#include <QDir>
#include <QGraphicsSceneMouseEvent>
#include <QMenu>
#include <QPainter>
#include <QPen>
#include <cmath>

#include "views/canvas.h"
#include "views/image_cache.h"

// Without a model the overlay falls back to 800 by 600 at the origin.
SubPageItem::SubPageItem(PagePtr page_model, QGraphicsItem* parent)
    : CanvasSceneItem(parent), model(std::move(page_model)) {
    double x = 0, y = 0, w = 800, h = 600;
    if (model) {
        x = double(model->x);
        y = double(model->y);
        w = double(model->width);
        h = double(model->height);
    }
    setRect(0, 0, w, h);
    setPen(QPen(QColor(0, 200, 100), 1, Qt::DashLine));
    // Before geometry notifications are on: building writes nothing back.
    setPos(x, y);
    setZValue(canvas_item::SUBPAGE_OVERLAY_Z_BASE);
    setFlag(ItemIsSelectable, true);
    // A locked sub-page cannot be dragged. The flag reflects the lock as it was when the item was
    // built.
    setFlag(ItemIsMovable, !(model && model->locked));
    setFlag(ItemSendsGeometryChanges, true);
    setAcceptHoverEvents(true);
}

SubPageItem::~SubPageItem() = default;

// A readable colour text such as "#ff0000" is used as is. Unreadable text containing "transparent"
// gives a clear fill, and anything else, including an empty string, gives half-transparent white.
QColor SubPageItem::fill_for(const QString& text) {
    const QColor c(text);
    if (c.isValid())
        return c;
    if (text.contains(QLatin1String("transparent"), Qt::CaseInsensitive))
        return QColor(Qt::transparent);
    return QColor(255, 255, 255, 128);
}

void SubPageItem::add_element_children() {
    if (!model)
        return;
    for (const ElementPtr& e : model->elements) {
        if (!e)
            continue;
        // Children are parented to the overlay, so they move and are deleted with it. They take no
        // mouse buttons, so clicks reach the overlay.
        auto* child = new CanvasItem(e, 0, 0, this);
        child->setFlag(ItemIsSelectable, false);
        child->setFlag(ItemIsMovable, false);
        child->setAcceptHoverEvents(false);
        child->setAcceptedMouseButtons(Qt::NoButton);
        child->setOpacity(0.8);
    }
}

void SubPageItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    if (!model)
        return;
    const QRectF r = rect();
    painter->save();
    painter->fillRect(r, fill_for(model->background_color));
    if (!model->background_image.isEmpty()) {
        QString path = model->background_image;
        // A relative background path is resolved against the project path when one is set and
        // non-empty; otherwise it is used as stored.
        if (MainController* c = _controller())
            if (c->project_path && !c->project_path->isEmpty() && QDir::isRelativePath(path))
                path = QDir(*c->project_path).filePath(path);
        // The image opacity is multiplied into the current one, then reset to 1.0 so the outline
        // below draws fully opaque.
        painter->setOpacity(painter->opacity() * model->background_image_opacity);
        image_cache::ImageCache::shared().draw(painter, path, r);
        painter->setOpacity(1.0);
    }
    painter->setBrush(Qt::NoBrush);
    painter->setPen(pen());
    painter->drawRect(r);
    // The selection outline lies 2 pixels outside the rect and turns red when the sub-page is
    // locked.
    if (isSelected()) {
        painter->setPen(QPen(model->locked ? QColor(Qt::red) : QColor(0, 200, 100), 2));
        painter->drawRect(r.adjusted(-2, -2, 2, 2));
    }
    painter->restore();
}

namespace {

// Non-finite values become 0. The clamp keeps the value far inside the int64 range before
// converting. trunc rounds toward zero, so 12.9 gives 12 and -3.7 gives -3.
int64_t whole(double v) {
    if (!std::isfinite(v))
        return 0;
    return int64_t(std::trunc(std::clamp(v, -9.0e15, 9.0e15)));
}

}  // namespace

void SubPageItem::_write_back_position(const QPointF& p) {
    if (!model)
        return;
    // Only the position is written here; the size comes through _write_back_geometry.
    model->x = whole(p.x());
    model->y = whole(p.y());
    // A resize announces once per step, after the size is written too.
    if (isSelected() && !_placing)
        _announce_resize_step();
}

void SubPageItem::_write_back_geometry() {
    if (!model)
        return;
    // Width and height come from the rect, so any item scale is not part of the stored size.
    model->x = whole(pos().x());
    model->y = whole(pos().y());
    model->width = whole(rect().width());
    model->height = whole(rect().height());
}

void SubPageItem::_announce_resize_step() {
    // Re-announcing the sub-page as the selection lets the controller pick up the geometry just
    // written.
    if (MainController* c = _controller())
        c->on_item_selected(CanvasSelection(model));
}

// The lock action comes first, then a separator, then Delete.
void SubPageItem::build_context_menu(QMenu& menu) {
    _add_lock_action(menu);
    menu.addSeparator();
    _add_delete_action(menu);
}
