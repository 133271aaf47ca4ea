// The main window's key routing: keys the focused widget left unhandled act on
// the project tree, the action trees or the canvas, by where the focus is.
#include <QApplication>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QKeySequence>
#include <QStandardItemModel>
#include <QTreeWidget>

#include "controllers/main_controller.h"
#include "views/canvas.h"
#include "views/main_window.h"

namespace {

// The kinds of edit key the routing acts on; None means the key is not an edit and goes on to the
// canvas navigation keys or the base class.
enum class Edit { None, Copy, Paste, Delete };

// Copy and Paste follow the platform's standard key bindings through QKeySequence, while Delete
// and Backspace both count as Delete whatever the modifiers.
Edit edit_of(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) return Edit::Copy;
    if (event->matches(QKeySequence::Paste)) return Edit::Paste;
    if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) return Edit::Delete;
    return Edit::None;
}

// True when the focus is the widget itself or any descendant, such as an item editor open inside a
// tree; false when either pointer is null.
bool within(const QWidget* focus, const QWidget* widget) {
    return focus && widget && (focus == widget || widget->isAncestorOf(focus));
}

}  // namespace

// Checks run in a fixed order: project tree focus first, then the two action trees, then the
// canvas keys, so an edit key is only ever handled by the first place it matches.
void MainWindow::keyPressEvent(QKeyEvent* event) {
    MainController* c = controller.data();
    QWidget* focus = QApplication::focusWidget();
    const Edit edit = edit_of(event);

    if (within(focus, site_manager)) {
        const QModelIndex current = site_manager->currentIndex();
        // The row is null when there is no current index or no model; Copy then does nothing but
        // still consumes the key.
        QStandardItem* row = current.isValid() && project_model ? project_model->itemFromIndex(current) : nullptr;
        if (edit == Edit::Copy) {
            if (c && row) {
                c->ensure_session_for_tree_item(row);
                c->on_tree_copy(row);
            }
            event->accept();
            return;
        }
        if (edit == Edit::Paste) {
            if (c) {
                if (row) c->ensure_session_for_tree_item(row);
                // With no current row the paste goes to the model's invisible root item, the top
                // level of the tree.
                c->on_tree_paste(row ? row : project_model->invisibleRootItem());
            }
            event->accept();
            return;
        }
        // Delete is consumed only when on_delete_tree_item reports that it handled the row;
        // otherwise the key falls to the base class.
        if (edit == Edit::Delete && c && c->on_delete_tree_item()) {
            event->accept();
            return;
        }
        // The canvas rows are never tried here: Delete on a row that cannot be
        // deleted must not delete canvas elements.
        QMainWindow::keyPressEvent(event);
        return;
    }

    // The number passed along is 1 for action1_tree and 0 for action0_tree and is used by paste
    // and delete, while copy takes only the tree; non-edit keys skip both trees even when they
    // have focus.
    for (auto [tree, list] : {std::pair{action1_tree, 1}, std::pair{action0_tree, 0}}) {
        if (edit == Edit::None || !within(focus, tree)) continue;
        if (c) {
            if (edit == Edit::Copy) c->on_action_copy(tree);
            else if (edit == Edit::Paste) c->on_action_paste(tree, list);
            else c->on_action_delete(tree, list);
        }
        event->accept();
        return;
    }

    // The canvas keys below are not tied to focus: they apply to any key that the project tree and
    // action trees did not take.
    const int key = event->key();
    if (key == Qt::Key_PageUp || key == Qt::Key_PageDown) {
        if (c && c->on_canvas_page_key(event)) {
            event->accept();
            return;
        }
    } else if (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left || key == Qt::Key_Right) {
        if (c && c->on_canvas_arrow_key(event)) {
            event->accept();
            return;
        }
    } else if (key == Qt::Key_Escape && !event->isAutoRepeat()) {
        auto* canvas = qobject_cast<CanvasView*>(view);
        // Escape is consumed only when the scene has a selection or a rubber band is in progress;
        // auto-repeats pass on to the base class.
        if (canvas && ((scene && !scene->selectedItems().isEmpty()) || canvas->_rubber_origin)) {
            canvas->clear_editor_selection();
            event->accept();
            return;
        }
    } else if (edit != Edit::None) {
        // Edit keys outside the trees act on canvas elements and are consumed even when there is
        // no controller.
        if (c) {
            if (edit == Edit::Copy) c->on_copy_element();
            else if (edit == Edit::Paste) c->on_paste_element();
            else c->on_delete_element();
        }
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}
