// The application style sheet, resources/style.qss, adapted to the platform.
#pragma once

#include <QString>

namespace app_style {

inline constexpr char ICONS_MARKER[] = "{{ICONS}}";
inline constexpr char ICONS_PREFIX[] = "qorsicons";
inline constexpr char TREE_BRANCH_BEGIN[] = "/* BEGIN_TREE_BRANCH */";
inline constexpr char TREE_BRANCH_END[] = "/* END_TREE_BRANCH */";

// On Windows: the tree-branch block cut out (native indicators stay).
// Elsewhere: every "{{ICONS}}" becomes "qorsicons:".
QString adapt_stylesheet(const QString& text, bool windows);

// Reads the style sheet below the application root and adapts it; outside
// Windows it also binds the "qorsicons" search path to resources/icons.
// Throws std::runtime_error when the file cannot be read.
QString load_app_stylesheet();

}  // namespace app_style
