// The label column's delegate and the wheel guard of the properties tree's
// cell widgets.
#include "views/properties_tree_guards.h"

#include <QApplication>
#include <QTreeWidget>
#include <QWheelEvent>

// Returning no editor keeps the label column read-only even when an edit trigger such as a double
// click or a key fires on it.
QWidget* PropertyLabelDelegate::createEditor(QWidget*, const QStyleOptionViewItem&, const QModelIndex&) const {
    return nullptr;
}

// The filter goes on the whole application, so it also sees cell widgets created later. As a child
// of the tree it is deleted with it, and the QPointer _tree then reads null.
CellWheelGuard::CellWheelGuard(QTreeWidget* tree) : QObject(tree), _tree(tree) { qApp->installEventFilter(this); }

bool CellWheelGuard::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // Only wheel and show events of widgets matter, and once the tree is gone every event passes
    // through untouched.
    if ((type != QEvent::Wheel && type != QEvent::Show) || !watched->isWidgetType() || !_tree) return false;
    QWidget* viewport = _tree->viewport();
    auto* widget = static_cast<QWidget*>(watched);
    // Only widgets strictly inside the viewport are handled; the viewport's own wheel events keep
    // their normal path.
    if (widget == viewport || !viewport->isAncestorOf(widget)) return false;
    if (type == QEvent::Show) {
        // A wheel would otherwise hand such a widget the focus before any filter sees it.
        if (widget->focusPolicy() == Qt::WheelFocus) widget->setFocusPolicy(Qt::StrongFocus);
        return false;
    }
    // If the widget or any parent up to the viewport has focus, that editor keeps the wheel.
    for (QWidget* w = widget; w && w != viewport; w = w->parentWidget())
        if (w->hasFocus()) return false;
    auto* wheel = static_cast<QWheelEvent*>(event);
    // The position is mapped into viewport coordinates: a wheel at (5,5) in a combo box placed at
    // (100,40) becomes (105,45). Every other field is copied.
    QWheelEvent scroll(widget->mapTo(viewport, wheel->position()), wheel->globalPosition(), wheel->pixelDelta(),
                       wheel->angleDelta(), wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(),
                       Qt::MouseEventNotSynthesized, wheel->pointingDevice());
    QCoreApplication::sendEvent(viewport, &scroll);
    // Returning true swallows the original, so the cell widget never sees the wheel.
    return true;
}

namespace properties_tree_guards {

void install(QTreeWidget* tree) {
    tree->setItemDelegateForColumn(0, new PropertyLabelDelegate(tree));
    new CellWheelGuard(tree);
}

}  // namespace properties_tree_guards
