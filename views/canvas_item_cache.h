// A per-item picture of a painted element at the current zoom, so that a
// repaint of a large page blits what did not change instead of drawing it
// again. The picture is checked against everything it was drawn from (styles,
// texture files, chrome, zoom, opacity) on every paint; the painting itself
// stays in paint_rules.
#pragma once

#include <QImage>
#include <QRectF>
#include <memory>

#include "views/paint_rules.h"

class QPainter;

namespace canvas_item_cache {

// Pictures larger than this many device pixels are not kept: such items are
// drawn directly.
inline constexpr qint64 MAX_CACHED_PIXELS = qint64(1) << 22;

// Drops every picture (fonts were registered, a page was loaded).
void invalidate_all();

// Bracket one repaint of a scene (background first, foreground last): within
// it a record's digest is taken once.
void begin_frame();
void end_frame();

class ItemPaintCache {
public:
    ItemPaintCache();
    ~ItemPaintCache();

    // Paints the element over rect, through the picture when the painter
    // allows it (raster, no rotation or shear), else directly.
    void paint(QPainter* painter, const BaseElement& element, const QRectF& rect, const paint_rules::Context& ctx,
               const paint_rules::Chrome& chrome);
    void clear();
    // Times the picture was drawn afresh.
    int renders() const { return _renders; }

private:
    struct Snapshot;
    std::unique_ptr<Snapshot> _snap;
    QImage _image;
    int _renders = 0;
};

}  // namespace canvas_item_cache
