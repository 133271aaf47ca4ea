// Guards of the properties tree: the label column opens no editor, and the
// mouse wheel over a cell widget without keyboard focus scrolls the tree.
#pragma once

#include <QPointer>
#include <QStyledItemDelegate>

class QTreeWidget;

// Delegate of the label column: labels are keys, never edited in place.
class PropertyLabelDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// Application-wide filter: a wheel turned over a cell widget that has no
// keyboard focus goes to the tree's viewport, so passing the pointer over a
// combo box while scrolling changes nothing. A focused editor keeps the wheel.
class CellWheelGuard : public QObject {
    Q_OBJECT
public:
    explicit CellWheelGuard(QTreeWidget* tree);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QTreeWidget> _tree;
};

namespace properties_tree_guards {

// Puts both guards on the tree; they live as long as it does.
void install(QTreeWidget* tree);

}  // namespace properties_tree_guards
