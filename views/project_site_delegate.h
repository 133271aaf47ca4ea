// Item delegate of the project tree: draws the close cross on project rows.
#pragma once

#include <QStyledItemDelegate>

class ProjectSiteTreeDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Width of the close zone at the right end of a project row (the view's click test uses it too).
    static constexpr int CLOSE_MARGIN = 22;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
