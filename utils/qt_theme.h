// The editor's dark theme: Fusion (outside Windows) with a dark palette.
#pragma once

#include <QPalette>

class QApplication;

namespace qt_theme {

// The dark palette: a fresh palette with only the theme's roles set.
QPalette dark_palette();

// Sets the style (Fusion where offered, not on Windows) and the dark palette.
// Throws std::runtime_error when the theme cannot be applied.
void apply_dark_fusion_theme(QApplication& app);

}  // namespace qt_theme
