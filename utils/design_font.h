// Design font sizes (panel pixels) turned into toolkit font pixel sizes.
#pragma once

#include <QFont>
#include <QString>

#include <nlohmann/json.hpp>
#include <optional>

namespace design_font {

// Bounds of a pixel size handed to the toolkit; a stored "1e300" must not
// reach QFont.
inline constexpr int MIN_PIXEL_SIZE = 1;
inline constexpr int MAX_PIXEL_SIZE = 10000;

// A stored "font-size" ("14", "14px", " 20 PX ", 14.5, ...) as whole panel
// pixels, halves to even; the default when it is no finite number.
int parse_design_font_size(const std::optional<nlohmann::ordered_json>& value, int default_size = 14);
int parse_design_font_size(const QString& value, int default_size = 14);
inline int parse_design_font_size(const char* value, int default_size = 14) {
    return parse_design_font_size(QString::fromUtf8(value), default_size);
}

// round(design_size * scale), halves to even, within 1..MAX_PIXEL_SIZE.
int layout_pixel_size(double design_size, double layout_scale = 1.0);
// Sets the font's pixel size (never its point size).
void set_layout_font_size(QFont& font, double design_size, double layout_scale = 1.0);
// The same size as a style-sheet length: "21px".
QString layout_font_css_size(double design_size, double layout_scale = 1.0);

}  // namespace design_font
