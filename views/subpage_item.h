// Sub-page overlays on the canvas: a shown sub-page drawn over the main page,
// with its elements as child items that take no input of their own; moving or
// resizing the overlay writes the sub-page's position and size.
#pragma once

#include "models/project.h"
#include "views/canvas_item.h"

class SubPageItem : public CanvasSceneItem {
public:
    enum { Type = canvas_item::SUBPAGE_ITEM_TYPE };

    explicit SubPageItem(PagePtr page_model, QGraphicsItem* parent = nullptr);
    ~SubPageItem() override;

    int type() const override { return Type; }

    PagePtr model;

    CanvasSelection selection_model() const override { return model; }
    bool has_model() const override { return bool(model); }
    bool model_locked() const override { return model && model->locked; }
    void _set_model_locked(bool locked) override {
        if (model)
            model->locked = locked;
    }

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    // Adds one child item per element of the sub-page, in its order: not
    // selectable, not movable, no hover, no buttons, drawn at 80 %.
    void add_element_children();

    // Overlay fill from the page colour: unreadable text is transparent when it
    // names "transparent", else white at alpha 128.
    static QColor fill_for(const QString& background_color);

    // The overlay menu: lock and "Delete".
    void build_context_menu(QMenu& menu) override;

protected:
    void _write_back_position(const QPointF& pos) override;
    void _write_back_geometry() override;
    void _announce_resize_step() override;
};
