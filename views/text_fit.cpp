// Widths measured from texts: header sections, tree columns, title bars.
#include "views/text_fit.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLayout>
#include <QSpacerItem>
#include <QStyle>
#include <QTreeView>
#include <algorithm>

namespace text_fit {

namespace {

int title_bar_width(const QWidget* window) {
    const QFontMetrics fm(QFontDatabase::systemFont(QFontDatabase::TitleFont));
    // Close, maximise and minimise, each about as wide as the bar is high, and
    // as much again for the window icon and the frame.
    const int bar = window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window);
    return fm.horizontalAdvance(window->windowTitle()) + 4 * bar;
}

}  // namespace

void widen_sections_to_captions(QHeaderView* header, const QList<int>& sections, int at_least) {
    // The header's own hint: the caption in bold plus the style's margins.
    for (int section : sections) header->resizeSection(section, std::max(at_least, header->sectionSizeHint(section)));
}

void widen_columns_to_contents(QTreeView* tree) {
    QHeaderView* header = tree->header();
    for (int c = 0; c < header->count(); ++c) {
        // Cells include their indentation in the tree column (the tree's own
        // override, public through its base).
        int wanted = static_cast<const QAbstractItemView*>(tree)->sizeHintForColumn(c);
        if (!header->isHidden()) wanted = std::max(wanted, header->sectionSizeHint(c));
        if (wanted > tree->columnWidth(c)) tree->setColumnWidth(c, wanted);
    }
}

void keep_title_whole(QWidget* window) {
    window->minimumSizeHint();  // an input box builds its layout when first measured
    if (QLayout* layout = window->layout())
        layout->addItem(new QSpacerItem(title_bar_width(window), 0, QSizePolicy::Fixed, QSizePolicy::Fixed));
}

}  // namespace text_fit
