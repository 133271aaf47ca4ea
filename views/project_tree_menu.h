// The project tree's context menu: its entries, their enable rules by the row
// under the pointer, and the commands behind them.
#pragma once

#include <QHash>
#include <QPoint>
#include <functional>
#include <memory>

class MainWindow;
class QAction;
class QMenu;
class QStandardItem;
class QWidget;

namespace project_tree_menu {

enum class Entry { AddFolder, AddPage, AddSubpage, ShowHideSubpages, AddImage, AddFont, Copy, Paste, Delete };

struct EntryState {
    bool visible = true;
    bool enabled = false;
};

// Whether an entry shows and is enabled for the row under the pointer (null: none).
EntryState entry_state(Entry entry, const QStandardItem* row, bool clipboard_has_page);

// The menu for a row, in its fixed order; actions maps each entry's action to it.
std::unique_ptr<QMenu> build(QWidget* parent, const QStandardItem* row, bool clipboard_has_page,
                             QHash<QAction*, Entry>* actions = nullptr);

// Runs a chosen entry for the row (null: none) through the window's controller.
void run(MainWindow* window, Entry entry, QStandardItem* row);

// The menu at a position of the tree's viewport.
void show(MainWindow* window, const QPoint& position);

// Tests choose the entry instead of the user: the hook gets the built menu and
// returns the chosen action (or null). Empty restores the real menu.
using ExecHook = std::function<QAction*(QMenu& menu)>;
void set_exec_hook(ExecHook hook);

}  // namespace project_tree_menu
