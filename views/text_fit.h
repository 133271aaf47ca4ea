// Room that texts need in widgets, measured with the widgets' fonts and the
// style's margins, so captions stay whole in every language.
#pragma once

#include <QList>

class QHeaderView;
class QTreeView;
class QWidget;

namespace text_fit {

// Makes each of the sections at least `at_least` pixels wide and wide enough
// for its caption, bold included (selected rows make captions bold).
void widen_sections_to_captions(QHeaderView* header, const QList<int>& sections, int at_least);

// Widens every column of the tree to show its caption and its cells whole;
// a column is never made narrower.
void widen_columns_to_contents(QTreeView* tree);

// Keeps the window wide enough for its title bar to show the title whole
// beside the frame's buttons: a strut in its layout, which holds also where
// the layout itself sets the window's smallest size (input boxes).
void keep_title_whole(QWidget* window);

}  // namespace text_fit
