/*
 * Routes key presses that reach the properties tree, or a widget inside it, to the main controller
 * instead of the tree's row navigation. Page keys go to the controller first, whatever holds
 * focus. Focused text fields, spin boxes and combo boxes with an open popup then keep the
 * remaining keys. Otherwise Up and Down on the "font-size" row step that row's size widget, arrows
 * go to the canvas selection, and the remaining navigation keys are swallowed. The controller is
 * held through a QPointer, so the filter passes everything once the controller is gone.
 */
#include "views/properties_tree_key_filter.h"

#include <QAbstractSpinBox>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTreeWidget>

#include "controllers/main_controller.h"
#include "views/font_size_property_widget.h"
#include "views/main_window.h"

namespace {

// These keys would move the tree's current row or move focus out; any of them that nothing else
// takes is swallowed further down.
bool is_navigation_key(int key) {
    switch (key) {
        case Qt::Key_Up: case Qt::Key_Down: case Qt::Key_Left: case Qt::Key_Right:
        case Qt::Key_Home: case Qt::Key_End: case Qt::Key_PageUp: case Qt::Key_PageDown:
        case Qt::Key_Tab: case Qt::Key_Backtab:
            return true;
        default:
            return false;
    }
}

// A focused editor inside the tree that takes keys itself.
bool is_embedded_editor(QWidget* focus, QWidget* tree) {
    if (!focus || focus == tree) return false;
    if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus) ||
        qobject_cast<QAbstractSpinBox*>(focus))
        return true;
    // A combo box counts as an editor only while its popup list is shown, so arrows over a closed
    // combo still reach the canvas.
    if (auto* combo = qobject_cast<QComboBox*>(focus)) return combo->view() && combo->view()->isVisible();
    return false;
}

}  // namespace

// With a null controller the filter has no parent and passes every event.
PropertiesTreeKeyFilter::PropertiesTreeKeyFilter(MainController* controller)
    : QObject(controller ? static_cast<QObject*>(controller->window) : nullptr), _controller(controller) {}

bool PropertiesTreeKeyFilter::eventFilter(QObject* obj, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    MainController* c = _controller.data();
    if (!c || !c->window) return false;
    QTreeWidget* tree = c->window->properties_tree;
    QWidget* focus = QApplication::focusWidget();
    // Presses are handled only while focus is the tree or one of its descendants; focus anywhere
    // else passes through.
    if (!tree || !focus || !(focus == tree || tree->isAncestorOf(focus))) return false;

    auto* key_event = static_cast<QKeyEvent*>(event);
    const int key = key_event->key();
    if (key == Qt::Key_PageUp || key == Qt::Key_PageDown) {
        // Page keys always step the selected elements' state, even from a cell editor.
        c->on_canvas_page_key(key_event);
        key_event->accept();
        return true;
    }
    // Editors keep all other keys, so arrows move the caret or step a spin box instead of the
    // canvas selection.
    if (is_embedded_editor(focus, tree)) return false;
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
        QTreeWidgetItem* row = tree->currentItem();
        if (row && row->text(0) == QLatin1String("font-size")) {
            // A "font-size" row without its size widget falls through to the canvas arrow handling
            // below.
            if (FontSizePropertyWidget* cell = c->_font_size_property_widget(row)) {
                cell->_step(key == Qt::Key_Up ? FontSizePropertyWidget::STEP : -FontSizePropertyWidget::STEP);
                key_event->accept();
                return true;
            }
        }
    }
    if (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left || key == Qt::Key_Right) {
        // The arrow is accepted here only if the controller reports it handled; otherwise the
        // navigation check below swallows it anyway.
        if (c->on_canvas_arrow_key(key_event)) {
            key_event->accept();
            return true;
        }
    }
    if (is_navigation_key(key)) {
        key_event->accept();
        return true;
    }
    return false;
}
