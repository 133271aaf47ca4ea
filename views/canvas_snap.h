// Magnetic snap of moved and resized rectangles to the bounds of the page or
// sub-page on the canvas. Pure functions: no scene, no items.
#pragma once

#include <QRectF>
#include <QString>
#include <utility>

namespace canvas_snap {

inline constexpr double SNAP_THRESHOLD = 4.0;
inline constexpr double MIN_CANVAS_ELEMENT_SIZE = 1.0;

// One axis: the extent [lo, hi] keeps its width; the low edge snaps to blo
// when within the threshold, the high edge to bhi only when strictly closer.
// Returns the new lo.
double snap_axis(double lo, double hi, double blo, double bhi, double threshold = SNAP_THRESHOLD);

// New top-left of a rectangle of size w x h moved to (x, y).
std::pair<double, double> snap_rect_move(double x, double y, double w, double h, const QRectF& page,
                                         double threshold = SNAP_THRESHOLD);

// Rectangle after dragging the edges named by zone ("tl", "r", ...): only
// those edges snap. Width and height are at least min_size.
QRectF snap_rect_resize(double x, double y, double w, double h, const QRectF& page, const QString& zone,
                        double threshold = SNAP_THRESHOLD, double min_size = MIN_CANVAS_ELEMENT_SIZE);

}  // namespace canvas_snap
