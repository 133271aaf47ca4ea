// The toolbar icons, painted at start on 24 x 24 pixmaps; no icon files are read.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace toolbar_icons {

inline constexpr int ICON_SIZE = 24;

// Main toolbar icons by name: "new", "save", "save_as", "open", "undo", "redo",
// "run", "export", "insert". An unknown name gives a transparent pixmap.
QPixmap main_pixmap(const QString& name);
QIcon main_icon(const QString& name);
QStringList main_icon_names();

// Layout toolbar icons by layout action name ("align_page_left" ... "align_right").
QPixmap layout_pixmap(const QString& action_name);
QIcon layout_icon(const QString& action_name);
QStringList layout_action_names();

}  // namespace toolbar_icons
