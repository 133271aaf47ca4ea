// Action-list trees (owner, rows, menu, editing, copy, paste, removal, drag
// reordering of action records) and the element text editor's runs.
#include <QBrush>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QInputDialog>
#include <QMenu>
#include <QTimer>
#include <QTreeWidget>
#include <QVariantList>
#include <algorithm>
#include <cstdio>

#include "controllers/main_controller.h"
#include "models/action_record.h"
#include "utils/i18n.h"
#include "utils/value_text.h"
#include "views/action_dialog.h"
#include "views/canvas.h"
#include "views/canvas_item.h"
#include "views/dialog_runner.h"
#include "views/main_window.h"
#include "views/prompts.h"
#include "views/text_editor_dialog.h"
#include "views/text_fit.h"

namespace {

using ordered_json = nlohmann::ordered_json;
namespace ar = action_record;
using Path = std::vector<int>;

// Each row keeps the index path of its record as a QVariantList of ints under this role in column
// 0, and path_of reads it back.
constexpr int PATH_ROLE = Qt::UserRole;
// Foreground colour for the columns that a delay, page step or condition row leaves empty or fills
// with no data of its own.
const QColor GREY(150, 150, 150);

// Writes the text and a newline with one fwrite, then flushes, so the line appears at once even
// when stdout is buffered.
void print_line(const std::string& text) {
    const std::string line = text + '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// Returns the path that fill_rows stored on the row, for example {0, 1} for the second child of
// the first top-level row. A null item, or a row with no stored path, gives an empty path.
Path path_of(const QTreeWidgetItem* item) {
    Path out;
    if (!item) return out;
    for (const QVariant& v : item->data(0, PATH_ROLE).toList()) out.push_back(v.toInt());
    return out;
}

// A non-object record gives null. With create set, a missing or non-array "children" member is
// replaced by an empty array, so the result is never null for an object.
ordered_json* children_array(ordered_json& record, bool create) {
    if (!record.is_object()) return nullptr;
    auto it = record.find("children");
    if (it != record.end() && it->is_array()) return &*it;
    if (!create) return nullptr;
    record["children"] = ordered_json::array();
    return &record["children"];
}

// The record a path names inside a list, or none when it names nothing.
ordered_json* record_at(ordered_json* list, const Path& path) {
    // Walks one index per level: for {2, 0} it takes list[2], then that record's children, then
    // element 0. An empty path leaves record null. A negative or out-of-range index gives null. A
    // middle record with no children array makes list null, so the next step returns null.
    ordered_json* record = nullptr;
    for (size_t i = 0; i < path.size(); ++i) {
        if (!list || !list->is_array() || path[i] < 0 || size_t(path[i]) >= list->size()) return nullptr;
        record = &(*list)[size_t(path[i])];
        if (i + 1 < path.size()) list = children_array(*record, false);
    }
    return record;
}

// The list that holds the record of a path (the top list for a top-level row).
ordered_json* holder_of(ordered_json* top, const Path& path) {
    // An empty or one-element path gives the top list. A deeper path gives its parent's children
    // array, or null when the parent or its array is gone.
    if (path.size() <= 1) return top;
    ordered_json* parent = record_at(top, Path(path.begin(), path.end() - 1));
    return parent ? children_array(*parent, false) : nullptr;
}

// Only the two sub-page properties gain a space for display; SHOW and any other property are shown
// unchanged.
QString page_step_label(const QString& property) {
    if (property == QLatin1String("SHOW_SUBPAGE")) return QStringLiteral("SHOW SUBPAGE");
    if (property == QLatin1String("HIDE_SUBPAGE")) return QStringLiteral("HIDE SUBPAGE");
    return property;
}

// "Edit Show Subpage Setup" for SHOW_SUBPAGE.
QString page_step_edit_title(const QString& property) {
    // "HIDE_SUBPAGE" becomes "hide" and "subpage", then "Hide Subpage", so the title is "Edit Hide
    // Subpage Setup". Empty pieces from doubled underscores stay empty, which leaves double
    // spaces.
    QStringList words = property.toLower().split(QLatin1Char('_'));
    for (QString& w : words)
        if (!w.isEmpty()) w[0] = w[0].toUpper();
    return QStringLiteral("Edit ") + words.join(QLatin1Char(' ')) + QStringLiteral(" Setup");
}

// The result is passed as the last argument of PageSelectionDialog when a page step is edited.
bool subpages_only_for(const QString& property) {
    // A HIDE step hides a shown sub-page, so only sub-pages make sense for it.
    return property == QLatin1String("SHOW_SUBPAGE") || property == QLatin1String("HIDE_SUBPAGE") ||
           property == QLatin1String("HIDE");
}

// Builds one row per record and recurses into condition children. prefix is the parent row's path,
// and each row stores prefix plus its own index. Records at or beyond MAX_NESTING levels get no
// rows.
void fill_rows(QTreeWidget* tree, QTreeWidgetItem* parent, const ordered_json& list, const Path& prefix) {
    // Also covers a "children" member that is not an array, because the recursive call below
    // passes it unchecked.
    if (!list.is_array() || prefix.size() >= size_t(ar::MAX_NESTING)) return;
    for (size_t i = 0; i < list.size(); ++i) {
        const ordered_json& r = list[i];
        Path path = prefix;
        path.push_back(int(i));
        QStringList cols;
        std::vector<int> grey;
        const ar::Kind kind = ar::kind_of(r);
        switch (kind) {
        case ar::Kind::Step: cols = {ar::text(r, "target"), ar::text(r, "property"), ar::text(r, "value")}; break;
        case ar::Kind::Delay:
            cols = {QStringLiteral("DELAY"), QString(), ar::text(r, "value")};
            grey = {1};
            break;
        case ar::Kind::PageStep:
            cols = {page_step_label(ar::text(r, "property")), QString(), ar::text(r, "value")};
            grey = {1};
            break;
        case ar::Kind::Condition:
            cols = {ar::text(r, "property"), QString(), ar::text(r, "value")};
            grey = {1, 2};
            break;
        }
        // Rows with no parent row become top-level rows of the tree.
        auto* row = parent ? new QTreeWidgetItem(parent, cols) : new QTreeWidgetItem(tree, cols);
        QVariantList stored;
        for (int p : path) stored << p;
        row->setData(0, PATH_ROLE, stored);
        // Every row can be dragged, but only conditions accept drops, so a drag can nest rows only
        // under a condition.
        Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
        if (kind == ar::Kind::Condition) flags |= Qt::ItemIsDropEnabled;
        row->setFlags(flags);
        for (int c : grey) row->setForeground(c, QBrush(GREY));
        if (kind == ar::Kind::Condition) {
            // The child rows carry paths that extend this row's path, for example {1, 0} and {1,
            // 1} under row {1}.
            if (const auto kids = r.find("children"); kids != r.end()) fill_rows(tree, row, *kids, path);
            // Expanded so that nested steps are visible and can be dragged without opening the
            // condition first.
            row->setExpanded(true);
        }
    }
}

// Rows back into records: deep copies, a condition's children from its child rows.
// False when the rows nest deeper than a file may hold, or a row names no record.
bool read_back(ordered_json* source, QTreeWidgetItem* parent, int depth, ordered_json& out) {
    // Each row is looked up by the path it got when filled, and that path still names its position
    // before the drag, so a moved row carries its original record. For example, row {0} dragged
    // under condition {1} becomes a child row whose record_at gives old record 0, which is copied
    // into {1}'s children. The depth check runs before out is cleared.
    if (depth >= ar::MAX_NESTING) return false;
    out = ordered_json::array();
    for (int i = 0; i < parent->childCount(); ++i) {
        QTreeWidgetItem* row = parent->child(i);
        const ordered_json* record = record_at(source, path_of(row));
        if (!record) return false;
        ordered_json copy = *record;
        // A condition is rebuilt from its child rows when it has rows or had a children array. A
        // condition whose children were all dragged out ends with an empty array; one that never
        // had children is copied as it was.
        if (ar::is_condition(copy) && (row->childCount() > 0 || children_array(copy, false))) {
            ordered_json kids;
            if (!read_back(source, row, depth + 1, kids)) return false;
            copy["children"] = std::move(kids);
        }
        out.push_back(std::move(copy));
    }
    return true;
}

}  // namespace

// --- owner ---

MainController::ActionOwner MainController::_action_target() {
    // Screensaver mode wins, then the selected element, then the action page. identity tells
    // owners apart for _action_trees_current. The screensaver uses the project pointer and has no
    // id.
    ActionOwner owner;
    if (current_action_screensaver && project) {
        ScreensaverActionHost host(project);
        owner.action1 = &host.action1();
        owner.action0 = &host.action0();
        owner.identity = project;
    } else if (current_element) {
        owner.action1 = &current_element->action1;
        owner.action0 = &current_element->action0;
        owner.id = current_element->id;
        owner.identity = current_element.get();
    } else if (current_action_page) {
        owner.action1 = &current_action_page->action1;
        owner.action0 = &current_action_page->action0;
        owner.id = current_action_page->id;
        owner.identity = current_action_page.get();
    }
    return owner;
}

// The screensaver and pages get the first four page-step properties plus DELAY. An element gets
// its attribute keys followed by the style keys of its current state. Each name is kept once, at
// its first occurrence, and the result is then sorted.
QStringList MainController::_action_property_names() {
    const ActionOwner owner = _action_target();
    if (!owner) return {};
    // Also taken for an action page, since only an element reaches the code below.
    if (current_action_screensaver || !current_element)
        return ar::PAGE_STEP_PROPERTIES.mid(0, 4) << QStringLiteral("DELAY");
    QStringList names;
    QSet<QString> seen;
    auto add = [&](const OrderedRecord& record) {
        for (const auto& [key, value] : record.entries()) {
            const QString k = QString::fromStdString(key);
            if (!seen.contains(k)) {
                seen.insert(k);
                names << k;
            }
        }
    };
    add(current_element->attributes);
    if (const StateStyles* styles = current_element->states.find(current_element->current_state)) add(*styles);
    // By character code: UTF-16 order equals code-point order for these keys.
    std::stable_sort(names.begin(), names.end(),
                     [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });
    return names;
}

// Tree id 1 gives the action1 tree; any other id gives the action0 tree.
QTreeWidget* MainController::_action_tree(int tree_id) const {
    if (!window) return nullptr;
    return tree_id == 1 ? window->action1_tree : window->action0_tree;
}

// --- filling ---

void MainController::populate_actions_trees() {
    // Clears both trees, wires each tree widget's signals once, then snapshots the owner's lists
    // and fills rows from them.
    QTreeWidget* trees[2] = {_action_tree(0), _action_tree(1)};
    const ActionOwner owner = _action_target();
    // While the flag is set, the rowsInserted and rowsRemoved signals fired by clear and fill_rows
    // schedule no read back. The previous value is restored afterwards, so nested calls keep it
    // set.
    const bool was = std::exchange(_is_populating_trees, true);
    for (int id = 0; id < 2; ++id) {
        QTreeWidget* tree = trees[id];
        if (!tree) continue;
        tree->clear();
        // Connections are made only when this tree pointer differs from the last one wired, so
        // refilling never duplicates them.
        if (_action_trees_wired[id] != tree) {
            _action_trees_wired[id] = tree;
            connect(tree, &QTreeWidget::itemDoubleClicked, this,
                    [this, id](QTreeWidgetItem* item, int column) { on_action_double_clicked(id, item, column); });
            // Any row change made outside population, such as a drag, schedules a read back of
            // that tree.
            auto changed = [this, id] {
                if (!_is_populating_trees) schedule_action_reordered(id);
            };
            QAbstractItemModel* model = tree->model();
            connect(model, &QAbstractItemModel::rowsMoved, this, changed);
            connect(model, &QAbstractItemModel::rowsInserted, this, changed);
            connect(model, &QAbstractItemModel::rowsRemoved, this, changed);
        }
    }
    // The identity and list snapshots let _action_trees_current tell later whether the rows still
    // match the data.
    _action_trees_identity = owner.identity;
    for (int id : {1, 0}) {
        // Without an owner the snapshots are empty arrays and both trees stay cleared.
        _action_trees_shown[id] = owner ? *owner.list(id) : ordered_json::array();
        if (owner && trees[id]) {
            fill_rows(trees[id], nullptr, *owner.list(id), {});
            // Captions and page steps fill column 0 alone: keep them whole.
            text_fit::widen_columns_to_contents(trees[id]);
        }
    }
    _is_populating_trees = was;
}

// True when the same owner is shown and both of its lists still equal the snapshots. With no
// owner, only the identities are compared. Callers refill instead of acting on rows that no longer
// match.
bool MainController::_action_trees_current() {
    const ActionOwner owner = _action_target();
    if (owner.identity != _action_trees_identity) return false;
    return !owner || (*owner.action1 == _action_trees_shown[1] && *owner.action0 == _action_trees_shown[0]);
}

// --- context menu ---

void MainController::on_action1_context_menu(const QPoint& position) {
    _show_action_context_menu(_action_tree(1), 1, position);
}

void MainController::on_action0_context_menu(const QPoint& position) {
    _show_action_context_menu(_action_tree(0), 0, position);
}

void MainController::_show_action_context_menu(QTreeWidget* tree, int tree_id, const QPoint& position) {
    // Stale trees are refilled before itemAt, so the clicked row belongs to the current data.
    if (!tree || !_action_target()) return;
    if (!_action_trees_current()) populate_actions_trees();
    QTreeWidgetItem* clicked = tree->itemAt(position);
    QMenu menu(tree);
    // The untranslated key is stored as the action's data, so the entry is dispatched by key
    // whatever the translation.
    auto add = [&](const char* key, bool enabled = true) {
        QAction* a = menu.addAction(i18n::tr(QString::fromLatin1(key)));
        a->setData(QString::fromLatin1(key));
        a->setEnabled(enabled);
    };
    add("ctx.add_action");
    add("ctx.add_delay");
    add("ctx.add_condition");
    menu.addSeparator();
    add("ctx.show_page");
    add("ctx.show_subpage");
    add("ctx.hide_subpage");
    menu.addSeparator();
    add("ctx.edit", clicked != nullptr);
    menu.addSeparator();
    add("ctx.copy", clicked != nullptr);
    // Paste depends only on the clipboard, whichever tree or owner it was copied from.
    add("ctx.paste", !clipboard_action_list.empty());
    menu.addSeparator();
    add("ctx.remove", clicked != nullptr);
    // A persistent index follows model changes made while the menu runs and turns invalid if the
    // row is removed.
    QPersistentModelIndex clicked_index;
    if (clicked) clicked_index = QPersistentModelIndex(tree->indexFromItem(clicked));
    QAction* chosen = menu.exec(tree->viewport()->mapToGlobal(position));
    if (!chosen) return;
    // The menu ran the event loop: the row may be gone.
    if (clicked && !clicked_index.isValid()) return;
    _run_action_menu_entry(tree, tree_id, clicked, chosen->data().toString());
}

void MainController::_run_action_menu_entry(QTreeWidget* tree, int tree_id, QTreeWidgetItem* clicked,
                                            const QString& entry) {
    // Checked again because the menu ran the event loop. The clicked row is resolved through its
    // stored path, never through its position.
    ActionOwner owner = _action_target();
    if (!tree || !owner) return;
    if (!_action_trees_current()) {
        populate_actions_trees();
        // A stale tree with a clicked row drops the entry; without a clicked row the entry runs on
        // the refilled data.
        if (clicked) return;  // the row belonged to what was shown before
    }
    ordered_json* top = owner.list(tree_id);
    const Path clicked_path = path_of(clicked);
    ordered_json* clicked_record = clicked ? record_at(top, clicked_path) : nullptr;
    if (clicked && !clicked_record) return;

    // These four entries act on rows and selection themselves; the rest insert new records.
    if (entry == QLatin1String("ctx.edit")) return _trigger_edit_action(tree, tree_id, clicked);
    if (entry == QLatin1String("ctx.copy")) return on_action_copy(tree);
    if (entry == QLatin1String("ctx.paste")) return on_action_paste(tree, tree_id, clicked);
    if (entry == QLatin1String("ctx.remove")) return on_action_delete(tree, tree_id);

    // The insertion list L and its depth, found again after a dialog ran.
    auto insertion_list = [&](ordered_json* top_list, int& depth) -> ordered_json* {
        ordered_json* rec = clicked ? record_at(top_list, clicked_path) : nullptr;
        if (rec && ar::is_condition(*rec)) {
            depth = int(clicked_path.size());
            return children_array(*rec, true);
        }
        if (clicked_path.size() > 1) {
            depth = int(clicked_path.size()) - 1;
            return holder_of(top_list, clicked_path);
        }
        depth = 0;
        return top_list;
    };
    // Inserts at a place (list, index) when the nesting allows it; then refill and snapshot.
    auto insert_at = [&](ordered_json* list, size_t index, int depth, ordered_json record) {
        if (!list) return;
        if (!ar::fits_at_depth(depth, ordered_json::array({record}))) {
            prompts::warning(window, i18n::tr(QStringLiteral("dlg.actions_too_deep.title")),
                             i18n::tr(QStringLiteral("dlg.actions_too_deep.text")));
            return;
        }
        list->insert(list->begin() + std::ptrdiff_t(std::min(index, list->size())), std::move(record));
        populate_actions_trees();
        save_state();
    };
    // After a dialog: the same owner still shown, and the clicked record still there.
    const void* identity = owner.identity;
    // Refreshes owner and top, since the dialog may have changed the selection or the data. The
    // owner must keep the same identity, and a clicked path must still name a record.
    auto reopened = [&] {
        owner = _action_target();
        if (!owner || owner.identity != identity) return false;
        top = owner.list(tree_id);
        return !clicked || record_at(top, clicked_path) != nullptr;
    };

    if (entry == QLatin1String("ctx.add_delay")) {
        int depth = 0;
        ordered_json* list = insertion_list(top, depth);
        // A delay needs no dialog and is appended at the end of the insertion list.
        insert_at(list, list ? list->size() : 0, depth, ar::make_delay());
        return;
    }
    if (entry == QLatin1String("ctx.add_action")) {
        ActionDialog dialog(window, _action_property_names(), owner.id);
        if (!dialog_runner::run(dialog) || !reopened()) return;
        int depth = 0;
        ordered_json* list = insertion_list(top, depth);
        if (!list) return;
        // Traces the target list to stdout before the insert and, only when a record was added,
        // after it.
        print_line("DEBUG: Adding action. Target list before: " + list->dump());
        // Comparing sizes shows whether insert_at declined the record for being too deep.
        const size_t before = list->size();
        insert_at(list, list->size(), depth, dialog.get_data());
        if (list->size() == before) return;
        print_line("DEBUG: Target list after: " + list->dump());
        print_line("DEBUG: Full action1: " + owner.action1->dump());
        return;
    }
    if (entry == QLatin1String("ctx.add_condition")) {
        ConditionDialog dialog(window, _action_property_names(), owner.id);
        if (!dialog_runner::run(dialog) || !reopened()) return;
        ordered_json record = dialog.get_data();
        // An "if" condition is placed like any new record. Any other type continues an earlier
        // condition, so it goes after one.
        if (ar::text(record, "cond_type") == QLatin1String("if")) {
            int depth = 0;
            ordered_json* list = insertion_list(top, depth);
            insert_at(list, list ? list->size() : 0, depth, std::move(record));
        } else if (!clicked) {
            insert_at(top, top->size(), 0, std::move(record));
        } else {
            // An else (if) continues the condition: after the clicked row's parent
            // condition when a child is clicked, else after the clicked row.
            const Path anchor = clicked_path.size() > 1 ? Path(clicked_path.begin(), clicked_path.end() - 1)
                                                        : clicked_path;
            insert_at(holder_of(top, anchor), size_t(anchor.back()) + 1, int(anchor.size()) - 1, std::move(record));
        }
        return;
    }
    // Maps each menu key to its property and dialog title. Only SHOW passes false as the last
    // dialog argument.
    static const QHash<QString, std::pair<QString, QString>> page_entries = {
        {QStringLiteral("ctx.show_page"), {QStringLiteral("SHOW"), QStringLiteral("Show Page Setup")}},
        {QStringLiteral("ctx.show_subpage"), {QStringLiteral("SHOW_SUBPAGE"), QStringLiteral("Show SubPage Setup")}},
        {QStringLiteral("ctx.hide_subpage"), {QStringLiteral("HIDE_SUBPAGE"), QStringLiteral("Hide SubPage Setup")}},
    };
    if (const auto it = page_entries.constFind(entry); it != page_entries.constEnd()) {
        const auto& [property, title] = *it;
        PageSelectionDialog dialog(window, project, title, property != QLatin1String("SHOW"));
        if (!dialog_runner::run(dialog) || !reopened()) return;
        const QString page_id = dialog.get_selected_page_id();
        // An empty selection inserts nothing.
        if (page_id.isEmpty()) return;
        ordered_json record = ar::make_page_step(property, page_id);
        // With a nested row clicked, the step goes right after that row in its holder, even when
        // the row is a condition. With a top-level row or none clicked, it follows insertion_list
        // and so enters a clicked top-level condition.
        if (clicked_path.size() > 1) {
            insert_at(holder_of(top, clicked_path), size_t(clicked_path.back()) + 1, int(clicked_path.size()) - 1,
                      std::move(record));
        } else {
            int depth = 0;
            ordered_json* list = insertion_list(top, depth);
            insert_at(list, list ? list->size() : 0, depth, std::move(record));
        }
    }
}

// --- editing ---

void MainController::on_action_double_clicked(int tree_id, QTreeWidgetItem* item, int) {
    // A double click on stale rows only refreshes them, because the row may name another record
    // now.
    if (!_action_trees_current()) return populate_actions_trees();
    _trigger_edit_action(_action_tree(tree_id), tree_id, item);
}

// Opens the editor that matches the record's kind, then writes the result back into the record as
// found after the dialog.
void MainController::_trigger_edit_action(QTreeWidget* tree, int tree_id, QTreeWidgetItem* item) {
    ActionOwner owner = _action_target();
    if (!tree || !owner || !item) return;
    const Path path = path_of(item);
    ordered_json* record = record_at(owner.list(tree_id), path);
    if (!record) return;
    const void* identity = owner.identity;
    // A dialog ran the event loop: find the record again, or give up.
    auto refetch = [&]() -> ordered_json* {
        owner = _action_target();
        return owner && owner.identity == identity ? record_at(owner.list(tree_id), path) : nullptr;
    };
    // The dialogs read this copy, because record may point to freed or moved data once the event
    // loop has run.
    const ordered_json original = *record;
    bool changed = false;
    switch (ar::kind_of(original)) {
    case ar::Kind::Condition: {
        ConditionDialog dialog(window, _action_property_names(), owner.id, &original);
        if (!dialog_runner::run(dialog) || !(record = refetch())) return;
        // Children are excluded, so editing a condition keeps its nested steps.
        ar::assign_members(*record, dialog.get_data(), {QStringLiteral("children")});
        changed = true;
        break;
    }
    case ar::Kind::Delay: {
        // A missing value starts the editor at 1000. A stored value starts it at its parsed
        // integer, so "2500" gives 2500, while text such as "abc", or a number outside int range,
        // gives 0.
        const QString stored = ar::text(original, "value");
        const bool has_value = original.contains("value");
        // Not a whole number (or beyond what the editor can hold) runs as no pause: start at 0.
        int start = 1000;
        if (has_value) {
            const std::optional<int64_t> n = value_text::parse_int(stored);
            start = n && *n >= INT_MIN && *n <= INT_MAX ? int(*n) : 0;
        }
        QInputDialog dialog(window);
        dialog.setInputMode(QInputDialog::IntInput);
        dialog.setWindowTitle(QStringLiteral("Edit Delay"));
        dialog.setLabelText(QStringLiteral("Milliseconds:"));
        dialog.setIntRange(0, 60000);
        dialog.setIntStep(100);
        dialog.setIntValue(start);
        if (!dialog_runner::run(dialog) || !(record = refetch())) return;
        (*record)["value"] = std::to_string(dialog.intValue());
        changed = true;
        break;
    }
    case ar::Kind::PageStep: {
        const QString property = ar::text(original, "property");
        PageSelectionDialog dialog(window, project, page_step_edit_title(property), subpages_only_for(property));
        if (!dialog_runner::run(dialog) || !(record = refetch())) return;
        const QString page_id = dialog.get_selected_page_id();
        // An empty selection leaves the record unchanged and skips the refill and save.
        if (page_id.isEmpty()) return;
        (*record)["value"] = page_id.toStdString();
        changed = true;
        break;
    }
    case ar::Kind::Step: {
        ActionDialog dialog(window, _action_property_names(), owner.id, &original);
        if (!dialog_runner::run(dialog) || !(record = refetch())) return;
        ar::assign_members(*record, dialog.get_data());
        changed = true;
        break;
    }
    }
    if (!changed) return;
    populate_actions_trees();
    save_state();
}

// --- copy, paste, remove ---

void MainController::on_action_copy(QTreeWidget* tree) {
    // The tree id comes from the pointer, so any tree other than action1's reads the action0 list.
    const ActionOwner owner = _action_target();
    if (!tree || !owner) return;
    if (!_action_trees_current()) return populate_actions_trees();
    const int tree_id = tree == _action_tree(1) ? 1 : 0;
    ordered_json copied = ordered_json::array();
    for (QTreeWidgetItem* row : tree->selectedItems())
        if (const ordered_json* record = record_at(owner.list(tree_id), path_of(row))) copied.push_back(*record);
    // An empty selection leaves the clipboard as it was.
    if (copied.empty()) return;
    clipboard_action_list = std::move(copied);
    // The source id is empty when copying from the screensaver.
    clipboard_action_source_id = owner.id.value_or(QString());
}

// Pastes after the reference row in that row's own list, at the same depth, so pasting on a
// condition puts the records after it, not inside it. Without a reference, they go at the end of
// the top list.
void MainController::on_action_paste(QTreeWidget* tree, int tree_id, QTreeWidgetItem* selected_item) {
    const ActionOwner owner = _action_target();
    if (!tree || !owner || clipboard_action_list.empty() || !clipboard_action_list.is_array()) return;
    if (!_action_trees_current()) {
        // Rows of another owner name nothing here: paste at the end of the list shown now.
        populate_actions_trees();
        selected_item = nullptr;
    }
    ordered_json* top = owner.list(tree_id);
    QTreeWidgetItem* reference = selected_item;
    if (!reference) {
        const auto selected = tree->selectedItems();
        if (!selected.isEmpty()) reference = selected.first();
    }
    ordered_json* list = top;
    size_t index = top->size();
    int depth = 0;
    if (reference) {
        const Path path = path_of(reference);
        // A reference row whose path names nothing stops the paste.
        if (!record_at(top, path)) return;
        list = holder_of(top, path);
        index = size_t(path.back()) + 1;
        depth = int(path.size()) - 1;
    }
    if (!list) return;
    // The whole clipboard is checked at the target depth, so nested conditions count toward the
    // limit.
    if (!ar::fits_at_depth(depth, clipboard_action_list)) {
        prompts::warning(window, i18n::tr(QStringLiteral("dlg.actions_too_deep.title")),
                         i18n::tr(QStringLiteral("dlg.actions_too_deep.text")));
        return;
    }
    // Each pasted record now aims at this owner instead of what it aimed at.
    // The screensaver has no id: there only targets naming the copied-from
    // owner are cleared, so steps aimed at other elements keep their target.
    ordered_json pasted = clipboard_action_list;
    // With an owner id, the old id is each record's own target; on the screensaver it is the
    // copied-from owner's id. A _copied_from_self_id member overrides both, and the new id is
    // empty on the screensaver.
    for (ordered_json& record : pasted) {
        QString old_id = owner.id ? ar::text(record, "target") : clipboard_action_source_id;
        if (record.is_object() && record.contains("_copied_from_self_id"))
            old_id = ar::text(record, "_copied_from_self_id");
        ar::retarget(record, old_id, owner.id.value_or(QString()));
    }
    // All records are inserted as one block at the clamped index, keeping their clipboard order.
    list->insert(list->begin() + std::ptrdiff_t(std::min(index, list->size())), pasted.begin(), pasted.end());
    populate_actions_trees();
    save_state();
}

void MainController::on_action_delete(QTreeWidget* tree, int tree_id) {
    const ActionOwner owner = _action_target();
    if (!tree || !owner) return;
    if (!_action_trees_current()) return populate_actions_trees();
    std::vector<Path> paths;
    for (QTreeWidgetItem* row : tree->selectedItems()) {
        // Rows without a stored path are skipped.
        Path p = path_of(row);
        if (!p.empty()) paths.push_back(std::move(p));
    }
    if (paths.empty()) return;
    // Later and deeper rows first, so the earlier paths still name their records.
    std::sort(paths.begin(), paths.end(), std::greater<Path>());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    ordered_json* top = owner.list(tree_id);
    bool removed = false;
    for (const Path& p : paths) {
        ordered_json* holder = holder_of(top, p);
        // A path whose holder is gone, or whose index is past the end, is skipped.
        if (!holder || !holder->is_array() || size_t(p.back()) >= holder->size()) continue;
        holder->erase(holder->begin() + p.back());
        removed = true;
    }
    if (!removed) return;
    populate_actions_trees();
    save_state();
}

// --- drag reordering ---

void MainController::schedule_action_reordered(int tree_id) {
    // Any id other than 1 uses slot 0, matching _action_tree.
    const int slot = tree_id == 1 ? 1 : 0;
    // One single-shot timer per tree, created on first use and owned by the controller. Restarting
    // it merges the burst of row signals from one drag into a single read back, 25 ms after the
    // last signal.
    QPointer<QTimer>& timer = _action_reorder_timers[slot];
    if (!timer) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setInterval(25);
        connect(timer, &QTimer::timeout, this, [this, slot] { on_action_reordered(slot); });
    }
    timer->start();
}

void MainController::on_action_reordered(int tree_id) {
    const ActionOwner owner = _action_target();
    QTreeWidget* tree = _action_tree(tree_id);
    if (!tree || !owner) return;
    // If the data changed since the rows were built, their paths name other records, so the drag
    // is discarded by refilling.
    if (!_action_trees_current()) return populate_actions_trees();
    ordered_json* top = owner.list(tree_id);
    ordered_json rebuilt;
    // Rows nested deeper than a file may hold (or naming nothing) are put back as they were.
    if (!read_back(top, tree->invisibleRootItem(), 0, rebuilt)) {
        populate_actions_trees();
        return;
    }
    *top = std::move(rebuilt);
    populate_actions_trees();
    save_state();
}

// --- text editor ---

namespace {

// The kind is read case-insensitively from the element's type, or from its "Type" attribute when
// the type is empty. Stream and scrolling elements have no text to edit.
bool takes_no_text(const BaseElement& e) {
    QString kind = e.type.toLower();
    if (kind.isEmpty()) kind = e.attributes.text("Type").toLower();
    return kind == QLatin1String("stream") || kind == QLatin1String("scrolling");
}

// Families each font file gave when it was first registered (registering again would add duplicates).
QHash<QString, QStringList>& registered_font_families() {
    // Keyed by the resolved font path. A failed registration is stored as an empty list, so it is
    // not retried.
    static QHash<QString, QStringList> families;
    return families;
}

// Searches depth-first, across every level, for the first row whose column 0 reads exactly text.
QTreeWidgetItem* first_row_reading(QTreeWidget* tree, const QString& text) {
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->text(0) == text) return *it;
    return nullptr;
}

// The value cell may be the line edit itself or a container that holds one.
QLineEdit* line_edit_in(QWidget* cell) {
    if (!cell) return nullptr;
    if (auto* edit = qobject_cast<QLineEdit*>(cell)) return edit;
    return cell->findChild<QLineEdit*>();
}

}  // namespace

// Expands the Text category and records the focused key and category before on_item_selected
// rebuilds the property tree from them.
void MainController::open_element_text_editor(const ElementPtr& element_model) {
    const ElementPtr element = element_model ? element_model : current_element;
    if (!element || takes_no_text(*element) || !window) return;
    _expanded_property_categories.insert(QStringLiteral("Text"));
    _last_focused_property_key = QStringLiteral("text");
    _last_focused_property_category = QStringLiteral("Text");
    if (window->properties_dock) {
        window->properties_dock->show();
        window->properties_dock->raise();
    }
    on_item_selected(CanvasSelection{element});
    // Deferred to the event loop so that the rebuilt rows and cell widgets exist before the "text"
    // row is looked up. Returns quietly if the row or its edit is missing.
    QTimer::singleShot(0, this, [this] {
        QTreeWidget* tree = window ? window->properties_tree : nullptr;
        QTreeWidgetItem* row = tree ? first_row_reading(tree, QStringLiteral("text")) : nullptr;
        if (!row) return;
        if (row->parent()) row->parent()->setExpanded(true);
        tree->setCurrentItem(row);
        tree->scrollToItem(row);
        QLineEdit* edit = line_edit_in(tree->itemWidget(row, 1));
        if (!edit) return;
        edit->setFocus();
        edit->selectAll();
        _open_text_editor_dialog(row, edit);
    });
}

// Collects font families, runs the dialog, and writes the text to the current element or to
// several selected elements. It then updates the editor widgets without their signals, saves, and
// reselects.
void MainController::_open_text_editor_dialog(QTreeWidgetItem* item, QLineEdit* line_edit) {
    if (!current_element || !line_edit) return;
    const ElementPtr element = current_element;
    const QString initial_text = line_edit->text();
    QString initial_font = element->get_style("font-family");
    // The dialog starts from Arial when the element has no font-family style.
    if (initial_font.isEmpty()) initial_font = QStringLiteral("Arial");

    QStringList families{QStringLiteral("Arial")};
    sync_fonts_tree();
    if (project) {
        const QDir base(project_path.value_or(QString()));
        for (const QString& font : project->fonts) {
            // Relative font paths resolve against the project path; QDir with an empty path means
            // the current directory.
            const QString path = QFileInfo(font).isAbsolute() ? font : base.filePath(font);
            auto& known = registered_font_families();
            if (!known.contains(path)) {
                const int id = QFontDatabase::addApplicationFont(path);
                known.insert(path, id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id));
            }
            QStringList found = known.value(path);
            // When a file gives no families, its name minus the last suffix is offered instead:
            // "fonts/Brand.Bold.ttf" gives "Brand.Bold".
            if (found.isEmpty()) found = {QFileInfo(font).completeBaseName()};
            for (const QString& f : found)
                if (!families.contains(f)) families << f;
        }
    }

    TextEditorDialog dialog(window, initial_text, initial_font, families);
    if (!dialog_runner::run(dialog)) return;
    // The dialog ran the event loop: edit only what is still shown.
    if (current_element != element) return;
    const auto [text, family] = dialog.get_data();

    std::vector<ElementPtr> targets;
    if (ExtendedScene* scene = canvas_scene()) {
        const QList<QGraphicsItem*> selected = scene->selected_items_ordered();
        // With more than one item selected, every selected element that takes text is edited.
        // Otherwise only the current element is.
        if (selected.size() > 1)
            for (QGraphicsItem* it : selected)
                if (auto* ci = dynamic_cast<CanvasItem*>(it); ci && ci->model && !takes_no_text(*ci->model))
                    targets.push_back(ci->model);
    }
    if (targets.empty()) targets.push_back(element);
    for (const ElementPtr& target : targets) {
        // An element in "All States" gets the text in every real state (set_style's rule).
        target->set_style("text", text);
        // The font is written only when it changed, so an untouched family adds no explicit style.
        if (family != initial_font) target->set_style("font-family", family);
    }
    {
        // Blocked so that setText does not fire the edit's own change handlers and set the style a
        // second time.
        const QSignalBlocker block_edit(line_edit);
        line_edit->setText(text);
    }
    if (item) {
        QTreeWidget* tree = item->treeWidget();
        // Tree signals are blocked so that changing the cell text triggers no item-change
        // handling.
        const QSignalBlocker block_tree(tree);
        item->setText(1, text);
    }
    save_state();
    // Deferred reselection rebuilds the property panel from the updated model once this call has
    // returned.
    QTimer::singleShot(0, this, [this] {
        if (current_element) on_item_selected(CanvasSelection{current_element});
    });
}
