// Whether a cell widget or a value text is shown whole: buttons as large as
// their size hint, line edits and combo boxes with their whole text in view.
// The faults show only with the application's style sheet, so tests put it on.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTreeWidget>

#include "utils/app_style.h"

namespace shown_whole {

// The editor's own style sheet for the life of a test.
struct AppStyleSheet {
    AppStyleSheet() { qApp->setStyleSheet(app_style::load_app_stylesheet()); }
    ~AppStyleSheet() { qApp->setStyleSheet(QString()); }
    AppStyleSheet(const AppStyleSheet&) = delete;
    AppStyleSheet& operator=(const AppStyleSheet&) = delete;
};

inline bool button(const QAbstractButton* b) {
    const QSize hint = b->sizeHint();
    return b->width() >= hint.width() && b->height() >= hint.height();
}

// With the text scrolled to its start, the last character is still in view.
inline bool line_edit(QLineEdit* edit) {
    edit->home(false);
    return edit->cursorPositionAt(QPoint(edit->width() - 6, edit->height() / 2)) == edit->text().size();
}

inline bool combo(const QComboBox* box) {
    QStyleOptionComboBox opt;
    opt.initFrom(box);
    opt.currentText = box->currentText();
    opt.rect = box->rect();
    const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, box);
    return box->fontMetrics().horizontalAdvance(box->currentText()) <= field.width();
}

// A plain value text (no cell widget) within its column, item margins included.
inline bool value_text(const QTreeWidget* tree, const QTreeWidgetItem* row) {
    return QFontMetrics(tree->font()).horizontalAdvance(row->text(1)) + 8 <= tree->columnWidth(1);
}

}  // namespace shown_whole
