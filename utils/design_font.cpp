/*
 * Turns stored font sizes and design sizes into pixel sizes bounded by MIN_PIXEL_SIZE and
 * MAX_PIXEL_SIZE. Both parse_design_font_size overloads end in the text one, which drops a "px"
 * suffix, parses, rounds halves to even and clamps; layout_pixel_size scales before the same
 * rounding, and the setters use its result.
 */
#include "utils/design_font.h"

#include <cmath>

#include "utils/value_text.h"

namespace design_font {

namespace {

// Rounded values arrive here, and int() runs only once they are within bounds, so the conversion
// never overflows.
int clamp_pixels(double v) {
    if (std::isnan(v)) return MIN_PIXEL_SIZE;
    if (v < MIN_PIXEL_SIZE) return MIN_PIXEL_SIZE;
    if (v > MAX_PIXEL_SIZE) return MAX_PIXEL_SIZE;
    return int(v);
}

int at_least_one(int v) { return v < MIN_PIXEL_SIZE ? MIN_PIXEL_SIZE : v; }

}  // namespace

int parse_design_font_size(const QString& value, int default_size) {
    QString t = value.trimmed();
    // " 20 PX " trims to "20 PX", loses "PX" and trims again to "20".
    if (t.endsWith(QLatin1String("px"), Qt::CaseInsensitive)) t = t.chopped(2).trimmed();
    const std::optional<double> v = value_text::parse_float(QStringView(t));
    if (!v || !std::isfinite(*v)) return at_least_one(default_size);
    // 14.5 gives 14, 15.5 gives 16.
    return clamp_pixels(value_text::round_half_even(*v));
}

int parse_design_font_size(const std::optional<nlohmann::ordered_json>& value, int default_size) {
    // A missing value goes through the text path too, so the default gets the same floor of 1.
    if (!value) return parse_design_font_size(QString::number(default_size), default_size);
    return parse_design_font_size(value_text::text_form(*value), default_size);
}

int layout_pixel_size(double design_size, double layout_scale) {
    const double v = design_size * layout_scale;
    // NaN and negative infinity give 1, positive infinity the maximum.
    if (!std::isfinite(v)) return std::isnan(v) || v < 0 ? MIN_PIXEL_SIZE : MAX_PIXEL_SIZE;
    return clamp_pixels(value_text::round_half_even(v));
}

void set_layout_font_size(QFont& font, double design_size, double layout_scale) {
    font.setPixelSize(layout_pixel_size(design_size, layout_scale));
}

QString layout_font_css_size(double design_size, double layout_scale) {
    return QString::number(layout_pixel_size(design_size, layout_scale)) + QStringLiteral("px");
}

}  // namespace design_font
