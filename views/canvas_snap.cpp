// Magnetic snap of moved and resized rectangles to the page bounds.
// Ties go to the low edge so a page-wide element stays at x 0.
#include "views/canvas_snap.h"

#include <algorithm>
#include <cmath>

namespace canvas_snap {

// Picks at most one snap per axis. The low edge is tried first, and the high edge replaces it only
// when strictly closer, so equal distances keep the low snap. Example: lo 2, hi 98, bounds 0..100,
// threshold 4 gives d_lo 2 and d_hi 2, so the result is 0.
double snap_axis(double lo, double hi, double blo, double bhi, double threshold) {
    const double width = hi - lo;
    double best_lo = lo;
    // Starting one past the threshold lets any in-range distance win the first comparison.
    double best_dist = threshold + 1.0;
    const double d_lo = std::abs(lo - blo);
    if (d_lo <= threshold && d_lo < best_dist) {
        best_lo = blo;
        best_dist = d_lo;
    }
    const double d_hi = std::abs(hi - bhi);
    if (d_hi <= threshold && d_hi < best_dist) {
        // Keeps the width. Example: lo 10, hi 97, bhi 100 gives d_hi 3, so the new lo is 100 - 87
        // = 13.
        best_lo = bhi - width;
        best_dist = d_hi;
    }
    return best_lo;
}

std::pair<double, double> snap_rect_move(double x, double y, double w, double h, const QRectF& page,
                                         double threshold) {
    // A zero, negative or NaN size returns the position unchanged.
    if (!(w > 0) || !(h > 0))
        return {x, y};
    const double nx = snap_axis(x, x + w, page.left(), page.left() + page.width(), threshold);
    const double ny = snap_axis(y, y + h, page.top(), page.top() + page.height(), threshold);
    return {nx, ny};
}

QRectF snap_rect_resize(double x, double y, double w, double h, const QRectF& page, const QString& zone,
                        double threshold, double min_size) {
    double left = x, top = y, right = x + w, bottom = y + h;
    const double pl = page.left(), pt = page.top();
    const double pr = pl + page.width(), pb = pt + page.height();
    if (zone.contains(QLatin1Char('l')) && std::abs(left - pl) <= threshold)
        left = pl;
    if (zone.contains(QLatin1Char('r')) && std::abs(right - pr) <= threshold)
        right = pr;
    if (zone.contains(QLatin1Char('t')) && std::abs(top - pt) <= threshold)
        top = pt;
    if (zone.contains(QLatin1Char('b')) && std::abs(bottom - pb) <= threshold)
        bottom = pb;
    // Sizes are clamped after snapping, so an edge snapped past its opposite still yields a
    // rectangle of min_size anchored at left and top.
    return QRectF(left, top, std::max(min_size, right - left), std::max(min_size, bottom - top));
}

}  // namespace canvas_snap
