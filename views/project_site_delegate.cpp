// The close cross of project rows in the project tree.
#include "views/project_site_delegate.h"

#include <QPainter>
#include <QPen>

// Draws the normal item first, then adds a cross on top, so the cross is never hidden by the
// default background or text.
void ProjectSiteTreeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    QStyledItemDelegate::paint(painter, option, index);
    if (index.column() != 0) return;
    const QString type = index.data(Qt::UserRole).toMap().value(QStringLiteral("type")).toString();
    // Only project rows get a cross; every other row keeps the default painting.
    if (type != QLatin1String("open_project") && type != QLatin1String("project")) return;

    const QRect r = option.rect;
    // The cross spans right-17 to right-7. That keeps it inside the 22-pixel close zone the view
    // tests on release.
    const int cx = r.right() - 12;
    const int cy = r.center().y();
    // save/restore keeps the pen and antialiasing from leaking into later items painted with the
    // same painter.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(QPen(QColor(230, 230, 230), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->drawLine(QPoint(cx - 5, cy - 5), QPoint(cx + 5, cy + 5));
    painter->drawLine(QPoint(cx + 5, cy - 5), QPoint(cx - 5, cy + 5));
    painter->restore();
}
