// The project tree's context menu.
#include "views/project_tree_menu.h"

#include <QAction>
#include <QMenu>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStandardItem>
#include <QStandardItemModel>

#include "controllers/main_controller.h"
#include "utils/i18n.h"
#include "views/main_window.h"
#include "views/project_tree_view.h"

namespace project_tree_menu {

namespace {

// Function-local static holding the test hook. While it is empty, show() runs the real menu.
ExecHook& exec_hook() {
    static ExecHook hook;
    return hook;
}

enum class RowKind { None, Page, Subpage, Resources, Fonts, Project, Other };

// A null row gives None; any type not listed here gives Other.
RowKind kind_of(const QStandardItem* row) {
    if (!row) return RowKind::None;
    const QString t = ProjectTreeView::row_type(row);
    if (t == QLatin1String("page")) return RowKind::Page;
    if (t == QLatin1String("subpage")) return RowKind::Subpage;
    if (t == QLatin1String("resources")) return RowKind::Resources;
    if (t == QLatin1String("fonts")) return RowKind::Fonts;
    if (t == QLatin1String("open_project") || t == QLatin1String("project")) return RowKind::Project;
    return RowKind::Other;
}

// E enabled, D disabled, H hidden, P enabled while the page clipboard holds a page.
const char* rule_row(RowKind kind) {
    // Columns: folder, page, sub-page, show/hide, image, font, copy, paste, delete.
    switch (kind) {
        // Each string is indexed by int(entry), so its letter order must follow the Entry enum.
        // For example, a Page row's Delete is index 8, which is 'E'.
        case RowKind::None: return "EDDEDDDPD";
        case RowKind::Page: return "EDDEDDEPE";
        case RowKind::Subpage: return "EDDHDDEPE";
        case RowKind::Resources: return "DDDHEDDDD";
        case RowKind::Fonts: return "DDDHDEDDD";
        case RowKind::Project: return "EEEHDDDPD";
        case RowKind::Other: return "EEEHDDDPE";
    }
    // Reached only if kind holds a value outside the enum; every entry is then disabled.
    return "DDDDDDDDD";
}

struct EntryText {
    Entry entry;
    const char* key;
    bool separator_before;
};

// Array order is menu order; separator_before puts a separator above that entry.
const EntryText ENTRIES[] = {
    {Entry::AddFolder, "tree.add_folder", false},
    {Entry::AddPage, "tree.add_page", false},
    {Entry::AddSubpage, "tree.add_subpage", false},
    {Entry::ShowHideSubpages, "tree.show_hide_subpages", true},
    {Entry::AddImage, "tree.add_image", true},
    {Entry::AddFont, "tree.add_font", false},
    {Entry::Copy, "tree.copy", true},
    {Entry::Paste, "tree.paste", false},
    {Entry::Delete, "tree.delete", true},
};

}  // namespace

EntryState entry_state(Entry entry, const QStandardItem* row, bool clipboard_has_page) {
    // Example: for a Resources row, AddImage is index 4, so 'E' (enabled), and Paste is index 7,
    // so 'D'.
    const char rule = rule_row(kind_of(row))[int(entry)];
    EntryState state;
    state.visible = rule != 'H';
    // 'P' with an empty page clipboard stays visible but disabled; 'H' is both hidden and
    // disabled.
    state.enabled = rule == 'E' || (rule == 'P' && clipboard_has_page);
    return state;
}

std::unique_ptr<QMenu> build(QWidget* parent, const QStandardItem* row, bool clipboard_has_page,
                             QHash<QAction*, Entry>* actions) {
    auto menu = std::make_unique<QMenu>(parent);
    for (const EntryText& e : ENTRIES) {
        if (e.separator_before) menu->addSeparator();
        QAction* action = menu->addAction(i18n::tr(QString::fromLatin1(e.key)));
        const EntryState state = entry_state(e.entry, row, clipboard_has_page);
        action->setVisible(state.visible);
        action->setEnabled(state.enabled);
        // The map lets show() turn the QAction the user picked back into its Entry.
        if (actions) actions->insert(action, e.entry);
    }
    return menu;
}

void run(MainWindow* window, Entry entry, QStandardItem* row) {
    // Without a window or controller, no command runs.
    if (!window || !window->controller) return;
    MainController* c = window->controller;
    // Commands on a row work on that row's project.
    if (row && entry != Entry::ShowHideSubpages) c->ensure_session_for_tree_item(row);
    switch (entry) {
        case Entry::AddFolder: c->on_tree_add_folder(row); break;
        case Entry::AddPage: c->on_tree_add_page(row, false); break;
        case Entry::AddSubpage: c->on_tree_add_page(row, true); break;
        case Entry::ShowHideSubpages: c->on_show_hide_subpages(); break;
        case Entry::AddImage: c->on_add_resource(row); break;
        case Entry::AddFont: c->on_add_font(row); break;
        case Entry::Copy: c->on_tree_copy(row); break;
        // With no row, paste goes to the model's invisible root, that is the top level.
        case Entry::Paste: c->on_tree_paste(row ? row : window->project_model->invisibleRootItem()); break;
        case Entry::Delete:
            // Delete with no row does nothing.
            if (row) c->on_delete_tree_item(row->index());
            break;
    }
}

void show(MainWindow* window, const QPoint& position) {
    if (!window || !window->site_manager) return;
    ProjectTreeView* tree = window->site_manager;
    QStandardItem* row = tree->item_at(position);
    const bool has_row = row != nullptr;
    // A persistent index follows the row through model changes made while the modal menu is open,
    // and goes invalid if the row is removed.
    const QPersistentModelIndex keep(row ? row->index() : QModelIndex());
    const bool clipboard = window->controller && window->controller->clipboard_tree_page_dict.has_value();

    QHash<QAction*, Entry> actions;
    std::unique_ptr<QMenu> menu = build(window, row, clipboard, &actions);
    // QPointer turns null if the window is destroyed during exec, which guards the uses of window
    // below.
    QPointer<MainWindow> alive(window);
    // A set hook replaces exec. Otherwise the viewport position is mapped to global screen
    // coordinates for the popup.
    QAction* chosen = exec_hook() ? exec_hook()(*menu) : menu->exec(tree->viewport()->mapToGlobal(position));
    // A dismissed menu returns null, and no command runs.
    if (!alive || !chosen || !actions.contains(chosen)) return;
    // The row may have gone while the menu was open.
    if (has_row && !keep.isValid()) return;
    // The row is looked up again from the persistent index rather than using the raw pointer taken
    // before exec.
    QStandardItem* target = has_row ? window->project_model->itemFromIndex(keep) : nullptr;
    run(window, actions.value(chosen), target);
}

// An empty hook passed here makes show() exec the real menu again.
void set_exec_hook(ExecHook hook) { exec_hook() = std::move(hook); }

}  // namespace project_tree_menu
