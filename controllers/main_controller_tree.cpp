// Project-tree operations: choosing rows (page and project panels), renaming,
// page names, page copy and paste, deleting rows, page references.
#include <QComboBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <exception>

#include "controllers/main_controller.h"
#include "models/action_record.h"
#include "utils/i18n.h"
#include "utils/value_text.h"
#include "views/canvas.h"
#include "views/main_window.h"
#include "views/project_tree_view.h"
#include "views/prompts.h"
#include "views/subpage_visibility_dialog.h"
#include "views/vqor_drop_filter.h"

namespace {

using ordered_json = nlohmann::ordered_json;

// Keys of the item-data map each project-tree row holds under Qt::UserRole; new_page_row writes
// them, and renaming, deleting, naming and the page panel read them back.
const QString K_TYPE = QStringLiteral("type");
const QString K_ID = QStringLiteral("id");
const QString K_NAME = QStringLiteral("name");
const QString K_IS_SUBPAGE = QStringLiteral("is_subpage");

// Page and sub-page rows are handled alike for showing, naming, renaming, copying and deleting;
// folders, roots and resource rows never pass this test.
bool is_page_type(const QString& t) { return t == QLatin1String("page") || t == QLatin1String("subpage"); }

// Writes the text and a newline to standard output as UTF-8 and flushes at once, so debug and
// error lines appear as soon as they happen.
void print_line(const QString& text) {
    const QByteArray line = (text + QLatin1Char('\n')).toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

// Action properties, action values and the project's dimensions are compared and shown through
// this one text form, so a value that is not a plain string still compares by its text.
QString json_text_of(const ordered_json& v) { return value_text::text_form(v); }

// --- properties-tree rows ---

QTreeWidgetItem* add_category(QTreeWidget* tree, const QString& name) {
    // A category row has no ItemIsEditable, so its header can never open an editor.
    auto* row = new QTreeWidgetItem(tree, QStringList{name});
    row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return row;
}

// The optional key goes into column 0 under Qt::UserRole, so a handler can find a row by key
// rather than by its label; on_project_settings_focus accepts either for the screensaver row. Only
// rows built with editable set get ItemIsEditable.
QTreeWidgetItem* add_property_row(QTreeWidgetItem* category, const QString& label, const QString& value, bool editable,
                                  const QString& key = QString()) {
    auto* row = new QTreeWidgetItem(category, QStringList{label, value});
    if (!key.isEmpty()) row->setData(0, Qt::UserRole, key);
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (editable) flags |= Qt::ItemIsEditable;
    row->setFlags(flags);
    return row;
}

// --- action lists ---

void update_page_id_in_action_list(ordered_json& list, const QString& old_id, const QString& new_id) {
    // Rewrites in place every entry whose "property" text is in _PAGE_NAV_PROPS and whose "value"
    // text equals old_id. Example: renaming Page_1 to Main turns {"property": p, "value":
    // "Page_1"} into value "Main" when p is in that set; an entry with another property keeps
    // "Page_1". A list that is not an array is left alone and non-object entries are skipped.
    if (!list.is_array()) return;
    for (ordered_json& entry : list) {
        if (!entry.is_object()) continue;
        const auto prop = entry.find("property");
        const auto value = entry.find("value");
        if (prop != entry.end() && value != entry.end() && _PAGE_NAV_PROPS.contains(json_text_of(*prop)) &&
            json_text_of(*value) == old_id)
            *value = new_id.toStdString();
        // Children are searched whether or not the entry itself matched, so actions nested below a
        // changed entry are renamed too.
        const auto children = entry.find("children");
        if (children != entry.end()) update_page_id_in_action_list(*children, old_id, new_id);
    }
}

// Returns a filtered copy rather than editing in place. A non-array input comes back unchanged,
// and non-object entries are kept as they are.
ordered_json remove_page_id_from_action_list(const ordered_json& list, const QString& page_id) {
    if (!list.is_array()) return list;
    ordered_json out = ordered_json::array();
    for (const ordered_json& entry : list) {
        if (!entry.is_object()) {
            out.push_back(entry);
            continue;
        }
        const auto prop = entry.find("property");
        const auto value = entry.find("value");
        // A skipped entry takes its whole "children" subtree with it, so nested actions under a
        // removed navigation go as well.
        if (prop != entry.end() && value != entry.end() && _PAGE_NAV_PROPS.contains(json_text_of(*prop)) &&
            json_text_of(*value) == page_id)
            continue;
        // Surviving entries have their children filtered recursively; a "children" value that is
        // not an array is kept unchanged.
        ordered_json kept = entry;
        const auto children = kept.find("children");
        if (children != kept.end() && children->is_array())
            *children = remove_page_id_from_action_list(*children, page_id);
        out.push_back(std::move(kept));
    }
    return out;
}

// Both lists of every holder: each page, then its top-level elements, then the screensaver.
template <class F>
void for_each_action_list(Project& project, F&& f) {
    for (const PagePtr& page : project.pages) {
        f(page->action1);
        f(page->action0);
        for (const ElementPtr& element : page->elements) {
            f(element->action1);
            f(element->action0);
        }
    }
    // The screensaver's two lists belong to the project, not to a page, so they are visited once,
    // after all pages.
    f(project.screensaver_action1);
    f(project.screensaver_action0);
}

// --- tree rows ---

void gather_page_names_in_tree(const QStandardItem* row, bool is_subpage, const QRegularExpression& pattern,
                               QSet<qint64>& used_numbers, QSet<QString>& used_names) {
    // Every page or sub-page row's name and id join used_names; only rows of the wanted kind whose
    // text matches pattern add a number. Example: looking for pages with Page_([0-9]+), a page row
    // "Page_7" adds 7 and "Page_7", while a sub-page row "Page_9" adds only its name. Recursion
    // enters folder and root rows only, so rows below other row types are not searched.
    if (!row) return;
    const QString wanted = is_subpage ? QStringLiteral("subpage") : QStringLiteral("page");
    for (int r = 0; r < row->rowCount(); ++r) {
        const QStandardItem* child = row->child(r, 0);
        if (!child) continue;
        const ProjectTreeItemData data = project_tree::item_data(child);
        const QString t = data.value(K_TYPE).toString();
        if (is_page_type(t)) {
            for (const QString& key : {K_NAME, K_ID}) {
                const QString v = data.value(key).toString();
                if (v.isEmpty()) continue;
                // Any page's name is taken; only the same kind's numbers count.
                used_names.insert(v);
                if (t != wanted) continue;
                const QRegularExpressionMatch m = pattern.match(v);
                bool ok = false;
                // Digits too long for qint64 leave ok false, so no number is added, but the text
                // still blocks that exact name.
                const qint64 n = m.hasMatch() ? m.captured(1).toLongLong(&ok) : 0;
                if (ok) used_numbers.insert(n);
            }
        }
        if (t == QLatin1String("folder") || project_tree::is_root_type(t))
            gather_page_names_in_tree(child, is_subpage, pattern, used_numbers, used_names);
    }
}

// Every page or sub-page row at or below row, depth first.
void collect_page_rows(QStandardItem* row, QList<QStandardItem*>& out) {
    // A null row yields nothing. Recursion enters every child whatever its type, so a folder
    // yields all pages at any depth below it, in tree order.
    if (!row) return;
    if (is_page_type(project_tree::item_type(row))) out << row;
    for (int r = 0; r < row->rowCount(); ++r) collect_page_rows(row->child(r, 0), out);
}

// Whether a page row lies below a folder, through its page and folder rows.
bool folder_holds_pages(const QStandardItem* folder) {
    // Stops at the first page found; only folders are searched further, and null children are
    // skipped.
    for (int r = 0; r < folder->rowCount(); ++r) {
        const QStandardItem* child = folder->child(r, 0);
        if (!child) continue;
        const QString t = project_tree::item_type(child);
        if (is_page_type(t)) return true;
        if (t == QLatin1String("folder") && folder_holds_pages(child)) return true;
    }
    return false;
}

// Text, id and name all start equal, which lets a rename keep them equal. The is_subpage flag is
// stored only for sub-pages, so readers must default it to false, as _show_page_row does.
QStandardItem* new_page_row(const QString& name, bool is_subpage) {
    auto* row = new QStandardItem(name);
    ProjectTreeItemData data{{K_TYPE, is_subpage ? QStringLiteral("subpage") : QStringLiteral("page")},
                             {K_ID, name},
                             {K_NAME, name}};
    if (is_subpage) data.insert(K_IS_SUBPAGE, true);
    project_tree::set_item_data(row, data);
    ProjectTreeView::apply_item_dnd_flags(row, false);
    return row;
}

}  // namespace

// ---------------------------------------------------------------------------
// Wiring

void MainController::_connect_project_tree_view() {
    // The tree may be missing; the window-wide drop filter is installed either way. A .vqor
    // dropped on the tree and one dropped anywhere on the window both end in open_external_project
    // with the dropped path.
    ProjectTreeView* tree = window->site_manager;
    if (tree) {
        connect(tree, &ProjectTreeView::filesDropped, this,
                [this](const QStringList& paths, QStandardItem* row) { on_files_dropped(paths, row); });
        connect(tree, &ProjectTreeView::sessionCloseRequested, this,
                [this](const QString& session_id) { on_close_project_session(session_id); });
        connect(tree, &ProjectTreeView::vqorDropped, this, [this](const QString& path) { open_external_project(path); });
    }
    auto* filter = new VqorFileDropFilter(window);
    window->installEventFilter(filter);
    connect(filter, &VqorFileDropFilter::vqorDropped, this, [this](const QString& path) { open_external_project(path); });
    _vqor_drop_filter = filter;
}

// ---------------------------------------------------------------------------
// Where new rows go

QStandardItem* MainController::_pages_row_for_session(const QString& session_id, bool create) {
    // Returns the first child of the session's root that is_pages_row accepts. Null when the
    // session has no root, or when no such row exists and create is false. A recreated row goes in
    // at position 0, ahead of the root's other sections.
    QStandardItem* root = _project_root_item_for_session(session_id);
    if (!root) return nullptr;
    for (int r = 0; r < root->rowCount(); ++r)
        if (ProjectTreeView::is_pages_row(root->child(r, 0))) return root->child(r, 0);
    if (!create) return nullptr;
    // The section row was deleted with its pages: new pages need a home again.
    OwnTreeWrite own(this);
    auto* pages = new QStandardItem(QStringLiteral("Pages"));
    project_tree::set_item_data(pages, {{K_TYPE, QStringLiteral("folder")}, {K_NAME, QStringLiteral("Pages")}});
    pages->setEditable(false);
    root->insertRow(0, pages);
    ProjectTreeView::apply_item_dnd_flags(pages, false);
    return pages;
}

// Chooses the row new rows are appended under, in this order: the row itself when it is a
// Pages-section folder target; for a page row, its nearest such folder above; the Pages row of the
// row's session, or of the active session when there is no row; that session's root; and finally
// the model's invisible root. Example: acting on Page_3 inside folder A under Pages returns folder
// A.
QStandardItem* MainController::_tree_insertion_parent(QStandardItem* row) {
    QStandardItemModel* model = window->project_model;
    // The invisible root counts as no row, so the active session decides where the new row goes.
    if (row == model->invisibleRootItem()) row = nullptr;
    if (row) {
        if (ProjectTreeView::is_folder_drop_target(row) && ProjectTreeView::section_of(row) == QLatin1String("pages"))
            return row;
        // Beside a page, never inside it: a page row holds no rows of its own.
        if (is_page_type(project_tree::item_type(row)))
            for (QStandardItem* up = row->parent(); up; up = up->parent())
                if (ProjectTreeView::is_folder_drop_target(up) && ProjectTreeView::section_of(up) == QLatin1String("pages"))
                    return up;
    }
    // No row, or one outside the Pages section: the project's Pages row.
    const QString sid = row ? _session_id_for_item(row) : _active_session_id;
    if (QStandardItem* pages = _pages_row_for_session(sid)) return pages;
    if (QStandardItem* root = _project_root_item_for_session(sid)) return root;
    return model->invisibleRootItem();
}

// A folder exists only in the tree; project->pages is untouched, and no project needs to be open.
// The session is settled first because the insertion parent can depend on _active_session_id.
QStandardItem* MainController::on_tree_add_folder(QStandardItem* row) {
    ensure_session_for_tree_item(row);
    QStandardItem* parent = _tree_insertion_parent(row);
    const QString name = i18n::tr(QStringLiteral("tree.new_folder"));
    auto* folder = new QStandardItem(name);
    project_tree::set_item_data(folder, {{K_TYPE, QStringLiteral("folder")}, {K_NAME, name}});
    ProjectTreeView::apply_item_dnd_flags(folder, false);
    {
        OwnTreeWrite own(this);
        parent->appendRow(folder);
    }
    // The invisible root has an invalid index, so only a real parent is expanded to show the new
    // row.
    if (parent != window->project_model->invisibleRootItem()) window->site_manager->expand(parent->index());
    save_state();
    return folder;
}

// Returns null when no project is active once the row's session is settled. The name is allocated
// before either insert, so the new page is not counted against itself. Example: with Page_1 and
// Page_3 present the new page is Page_4, because numbering starts above the highest one and gaps
// are not refilled. The tree row and the Page share that name as id and name.
QStandardItem* MainController::on_tree_add_page(QStandardItem* row, bool is_subpage) {
    ensure_session_for_tree_item(row);
    if (!project) return nullptr;
    QStandardItem* parent = _tree_insertion_parent(row);
    const QString name = allocate_page_name(is_subpage);
    QStandardItem* page_row = new_page_row(name, is_subpage);
    {
        OwnTreeWrite own(this);
        parent->appendRow(page_row);
    }
    project->pages.push_back(std::make_shared<Page>(name, name, is_subpage));
    if (parent != window->project_model->invisibleRootItem()) window->site_manager->expand(parent->index());
    save_state();
    return page_row;
}

// ---------------------------------------------------------------------------
// Choosing rows

void MainController::_disconnect_canvas_selection(bool& was_connected) {
    // Removes every itemSelected connection from the scene to this controller and reports whether
    // one existed, so the matching reconnect restores a link only where there was one. When the
    // scene is not an ExtendedScene, was_connected stays false.
    was_connected = false;
    if (auto* scene = qobject_cast<ExtendedScene*>(window->scene))
        was_connected = QObject::disconnect(scene, &ExtendedScene::itemSelected, this, nullptr);
}

void MainController::_reconnect_canvas_selection(bool was_connected) {
    auto* scene = qobject_cast<ExtendedScene*>(window->scene);
    if (!scene || !was_connected) return;
    // The restored handler ignores selections that arrive while a snapshot is being restored.
    connect(scene, &ExtendedScene::itemSelected, this, [this](const CanvasSelection& selection) {
        if (!_is_restoring_snapshot()) on_item_selected(selection);
    });
}

// Dropping the pending selection model and stopping its timer keeps a queued selection update from
// running against the rebuilt panel. Disconnecting every itemChanged receiver before the clear
// also removes the handlers that _show_page_row and _show_project_panel connect; each of them
// connects its own again afterwards.
void MainController::_reset_properties_tree_for_panel() {
    // The safe clear runs a commit still waiting for the rows it empties.
    _pending_item_selected_model.reset();
    if (_pending_item_selected_timer) _pending_item_selected_timer->stop();
    QObject::disconnect(window->properties_tree, &QTreeWidget::itemChanged, nullptr, nullptr);
    _clear_properties_tree_safely();
}

void MainController::on_tree_selection_changed(const QModelIndex& current, const QModelIndex&) {
    // Rows the editor moves or removes itself are no choice of the user's.
    if (!current.isValid() || _is_restoring_snapshot() || _is_own_tree_write()) return;
    // The item data lives in column 0, so a click in any column is mapped to that column.
    QStandardItem* row = window->project_model->itemFromIndex(current.siblingAtColumn(0));
    if (!row) return;
    // Settling the session may switch the active project, so project is tested only afterwards.
    // Page rows show their page and root rows the project settings; any other row leaves the panel
    // as it was.
    ensure_session_for_tree_item(row);
    if (!project) return;
    const QString type = project_tree::item_type(row);
    if (is_page_type(type)) _show_page_row(row);
    else if (project_tree::is_root_type(type)) _show_project_panel();
}

// Finds the page by the row's id. When none has it, a blank page is made from the row's text, id
// and sub-page flag and added to the project, so every page row has a page to show.
void MainController::_show_page_row(QStandardItem* row) {
    const ProjectTreeItemData data = project_tree::item_data(row);
    const QString id = data.value(K_ID).toString();
    PagePtr page;
    for (const PagePtr& p : project->pages)
        if (p->id == id) {
            page = p;
            break;
        }
    if (!page) {
        print_line(QStringLiteral("DEBUG: target_page not found for ") + id + QStringLiteral("! Creating new blank page..."));
        page = std::make_shared<Page>(row->text(), id, data.value(K_IS_SUBPAGE, false).toBool());
        project->pages.push_back(page);
    }

    // Canvas selection is cut for the whole switch, so loading the page and clearing its selection
    // do not reach on_item_selected.
    bool selection_connected = false;
    _disconnect_canvas_selection(selection_connected);
    // The element of the previous page is dropped before the panel is cleared, so nothing still
    // refers to it.
    current_element = nullptr;
    _reset_properties_tree_for_panel();

    load_page(page, false, true);
    // The actions trees are filled for this page's own lists, not the screensaver's.
    current_action_page = page;
    current_action_screensaver = false;
    populate_actions_trees();
    _clear_canvas_selection();

    _build_page_properties_panel(page);

    _reconnect_canvas_selection(selection_connected);
    // Connected only after the panel is built, so building the rows never reaches
    // on_subpage_property_changed.
    connect(window->properties_tree, &QTreeWidget::itemChanged, this,
            [this](QTreeWidgetItem* item, int column) { on_subpage_property_changed(item, column); });
}

// Rows are added with the tree's signals blocked, and _rebuilding_properties_panel stays true
// until the label column is fitted. A sub-page gets editable x, y, width and height; a full page
// shows the project's global size read-only.
void MainController::_build_page_properties_panel(const PagePtr& page) {
    QTreeWidget* tree = window->properties_tree;
    _rebuilding_properties_panel = true;
    {
        QSignalBlocker block(tree);
        QTreeWidgetItem* geometry = add_category(tree, QStringLiteral("Geometry"));
        if (page->is_subpage) {
            add_property_row(geometry, QStringLiteral("x"), QString::number(page->x), true);
            add_property_row(geometry, QStringLiteral("y"), QString::number(page->y), true);
            add_property_row(geometry, QStringLiteral("width"), QString::number(page->width), true);
            add_property_row(geometry, QStringLiteral("height"), QString::number(page->height), true);
        } else {
            add_property_row(geometry, QStringLiteral("width"), json_text_of(project->global_width), false);
            add_property_row(geometry, QStringLiteral("height"), json_text_of(project->global_height), false);
        }
        QTreeWidgetItem* appearance = add_category(tree, QStringLiteral("Appearance"));
        _setup_color_property_widget(
            add_property_row(appearance, QStringLiteral("background-color"), page->background_color, false));
        _setup_image_property_widget(
            add_property_row(appearance, QStringLiteral("background-image"), page->background_image, false));
        // The opacity is shown through float_repr and is the only editable appearance row; both
        // background rows are read-only text with their own editor widgets.
        add_property_row(appearance, QStringLiteral("background-image-opacity"),
                         QString::fromStdString(value_text::float_repr(page->background_image_opacity)), true);
        QTreeWidgetItem* feedback = add_category(tree, QStringLiteral("Feedback"));
        // An empty page LinkID stays empty: the page is then bound to nothing.
        QTreeWidgetItem* link_row =
            add_property_row(feedback, QStringLiteral("LinkID"), page->link_id.trimmed(), false);
        _setup_linkid_property_widget(link_row, page->link_id, COMMIT_SUBPAGE);
        for (QTreeWidgetItem* category : {geometry, appearance, feedback}) category->setExpanded(true);
    }
    _fit_properties_label_column();
    _rebuilding_properties_panel = false;
}

// Clears the canvas and any selection, builds the project settings, and shows project-level
// actions: no page, and not the screensaver lists until the screensaver row gets focus.
void MainController::_show_project_panel() {
    current_page = nullptr;
    _clear_canvas_scene();
    on_item_selected(CanvasSelection{});
    _reset_properties_tree_for_panel();
    _build_project_properties_panel();
    current_action_page = nullptr;
    current_action_screensaver = false;
    populate_actions_trees();

    QTreeWidget* tree = window->properties_tree;
    // Every currentItemChanged receiver is removed first, so showing the panel again does not
    // stack a second focus handler; itemChanged was already cleared by the panel reset.
    QObject::disconnect(tree, &QTreeWidget::currentItemChanged, nullptr, nullptr);
    connect(tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { on_project_settings_focus(current); });
    connect(tree, &QTreeWidget::itemChanged, this,
            [this](QTreeWidgetItem* item, int column) { on_property_changed(item, column); });
}

void MainController::_build_project_properties_panel() {
    QTreeWidget* tree = window->properties_tree;
    // The session is captured so a choice list from this panel never writes into a project that
    // became active later.
    const QString session_id = _active_session_id;
    _rebuilding_properties_panel = true;
    // The blocker lasts to the end of the function, so adding rows, setting item widgets and
    // fitting the column emit nothing.
    QSignalBlocker block(tree);

    QTreeWidgetItem* settings = add_category(tree, QStringLiteral("Project Settings"));
    add_property_row(settings, QStringLiteral("global_width"), json_text_of(project->global_width), true);
    add_property_row(settings, QStringLiteral("global_height"), json_text_of(project->global_height), true);
    add_property_row(settings, QStringLiteral("WebSocket IP"),
                     project->websocket_ip.isEmpty() ? QStringLiteral("127.0.0.1") : project->websocket_ip, true,
                     QStringLiteral("websocket_ip"));
    add_property_row(settings, QStringLiteral("panel_id"), json_text_of(project->panel_id), true,
                     QStringLiteral("panel_id"));
    // The port is read-only here; its value comes from Project::websocket_port().
    add_property_row(settings, QStringLiteral("websocket_port"), QString::number(project->websocket_port()), false);
    settings->setExpanded(true);

    QTreeWidgetItem* screensaver = add_category(tree, QStringLiteral("Screensaver"));
    // An empty screensaver_time shows as 0.
    add_property_row(screensaver, QStringLiteral("screensaver_time (sec)"),
                     project->screensaver_time.isEmpty() ? QStringLiteral("0") : project->screensaver_time, true,
                     QStringLiteral("screensaver_time"));
    add_property_row(screensaver, QStringLiteral("screensaver_link_id"), project->screensaver_link_id, true);
    screensaver->setExpanded(true);

    // Choice lists are filled before they are connected, so building records nothing.
    QTreeWidgetItem* start_row = add_property_row(settings, QStringLiteral("start_page"), QString(), false);
    auto* start_combo = new QComboBox(tree);
    // The blank first entry stands for no start page, and only full pages are listed. A stored
    // start_page that is no longer a page gives findText -1, so index 0 is shown; the stored value
    // stays until a choice is made.
    start_combo->addItem(QString());
    for (const PagePtr& page : project->pages)
        if (!page->is_subpage) start_combo->addItem(page->name);
    const int start_index = project->start_page.isEmpty() ? 0 : start_combo->findText(project->start_page);
    start_combo->setCurrentIndex(start_index > 0 ? start_index : 0);
    tree->setItemWidget(start_row, 1, start_combo);
    // Choosing the blank entry stores an empty start_page.
    connect(start_combo, &QComboBox::currentTextChanged, this, [this, session_id](const QString& text) {
        if (session_id != _active_session_id || !project) return;
        project->start_page = text;
        save_state();
    });

    QTreeWidgetItem* scale_row = add_property_row(settings, QStringLiteral("Scale Elements"), QString(), false);
    auto* scale_combo = new QComboBox(tree);
    scale_combo->addItems({QStringLiteral("Proportional"), QStringLiteral("Full Size"), QStringLiteral("Without Elements")});
    // An unknown stored mode shows no entry rather than a wrong one.
    scale_combo->setCurrentIndex(scale_combo->findText(project->scale_elements_mode));
    tree->setItemWidget(scale_row, 1, scale_combo);
    connect(scale_combo, &QComboBox::currentTextChanged, this, [this, session_id](const QString& text) {
        // Empty text is ignored, so a list showing no entry never stores an empty mode.
        if (session_id != _active_session_id || !project || text.isEmpty()) return;
        project->scale_elements_mode = text;
        save_state();
    });

    // A row with no label, holding the button in the value column.
    QTreeWidgetItem* apply_row = add_property_row(settings, QString(), QString(), false);
    auto* apply_button = new QPushButton(QStringLiteral("Apply Dimensions"), tree);
    // Narrower side padding than dialog buttons, so the text fits the value column.
    apply_button->setStyleSheet(QStringLiteral("padding: 2px 6px;"));
    tree->setItemWidget(apply_row, 1, apply_button);
    connect(apply_button, &QPushButton::clicked, this, [this] { on_project_dimensions_apply(); });

    _fit_properties_label_column();
    _rebuilding_properties_panel = false;
}

// Swaps the actions trees between project-level and screensaver lists as focus moves onto or off
// the screensaver row, found by label or by key. The trees are refilled only when the mode really
// changes, and nothing happens while an editor is open in the properties tree.
void MainController::on_project_settings_focus(QTreeWidgetItem* current) {
    if (!current || _is_properties_tree_editing()) return;
    const bool screensaver_row = current->text(0) == QLatin1String("screensaver_time (sec)") ||
                                 current->data(0, Qt::UserRole).toString() == QLatin1String("screensaver_time");
    if (screensaver_row) {
        if (current_action_screensaver) return;
        current_action_screensaver = true;
        populate_actions_trees();
    } else if (current_action_screensaver) {
        current_action_screensaver = false;
        populate_actions_trees();
    }
}

void MainController::on_tree_clicked(const QModelIndex& index) {
    if (!index.isValid()) return;
    QStandardItem* row = window->project_model->itemFromIndex(index.siblingAtColumn(0));
    if (!row) return;
    ensure_session_for_tree_item(row);
    // Only page rows react; other rows are left to the selection handler.
    if (!is_page_type(project_tree::item_type(row))) return;
    // With nothing on the canvas (after New Project or the save-all prompt) a
    // click on the current page row must still bring its page up.
    if (current_page && project_tree::item_data(row).value(K_ID).toString() != current_page->id) return;
    // The page's rows come back after an element took the panel.
    const QPersistentModelIndex persistent(index);
    // Deferred to a later event-loop turn; the persistent index lets the call be dropped when the
    // row has gone by then.
    QTimer::singleShot(0, this, [this, persistent] {
        if (persistent.isValid()) on_tree_selection_changed(QModelIndex(persistent), QModelIndex());
    });
}

// ---------------------------------------------------------------------------
// Sub-pages shown over the page on the canvas

void MainController::on_show_hide_subpages() {
    // Works only with a full page on the canvas and an open project; sub-pages of the whole
    // project are offered.
    if (!current_page || current_page->is_subpage || !project) return;
    std::vector<PagePtr> subpages;
    for (const PagePtr& p : project->pages)
        if (p->is_subpage) subpages.push_back(p);
    if (subpages.empty()) {
        prompts::information(window, i18n::tr(QStringLiteral("msg.info")), i18n::tr(QStringLiteral("msg.no_subpages")));
        return;
    }
    const PagePtr page = current_page;
    // The QPointer tells whether the dialog was destroyed during exec's nested loop; in that case
    // nothing changes.
    QPointer<SubPageVisibilityDialog> dialog = new SubPageVisibilityDialog(subpages, page->editor_visible_subpages, window);
    const int result = dialog->exec();
    if (!dialog) return;
    // The choice is read before the dialog is scheduled for deletion. A cancelled dialog changes
    // nothing; on accept the page is reloaded so the chosen sub-pages are drawn.
    const QStringList chosen = dialog->get_selected_subpage_ids();
    dialog->deleteLater();
    if (result != QDialog::Accepted) return;
    page->editor_visible_subpages = chosen;
    load_page(page, false, true);
    if (window->scene) window->scene->update();
    save_state();
}

// ---------------------------------------------------------------------------
// Rename in place

void MainController::on_tree_item_changed(QStandardItem* row) {
    if (!row) return;
    ensure_session_for_tree_item(row);
    const QVariant raw = row->data(Qt::UserRole);
    // Rows without item data, such as rows not built by this controller, are ignored.
    if (!raw.isValid() || raw.isNull()) return;
    ProjectTreeItemData data = raw.toMap();
    const QString text = row->text();
    const QString old_name = data.value(K_NAME).toString();
    // Flag or record changes by others are no rename: only a new text is.
    if (text == old_name) return;
    const QString type = data.value(K_TYPE).toString();
    const QString old_id = data.value(K_ID).toString();

    // The old text is restored inside the guard, and the status message stays for 6000 ms. The
    // restore's own change signal finds text equal to the stored name and returns at once.
    auto refuse = [&](const QString& message) {
        {
            OwnTreeWrite own(this);
            row->setText(old_name);
        }
        if (window->statusBar()) window->statusBar()->showMessage(message, 6000);
    };
    if (text.trimmed().isEmpty()) {
        refuse(i18n::tr(QStringLiteral("status.rename_refused_empty")));
        return;
    }
    // Both project pages and the session's page rows are checked, skipping the renamed page itself
    // by its old id. A name equal to any other page's id or name is refused. Example: renaming
    // Page_2 to Page_1 while Page_1 exists puts Page_2 back. Folders skip the check, so they may
    // share names.
    if (is_page_type(type) && project) {
        // Two pages under one id would later be deleted together.
        bool taken = false;
        for (const PagePtr& p : project->pages)
            if (p->id != old_id && (p->id == text || p->name == text)) taken = true;
        QList<QStandardItem*> rows;
        collect_page_rows(_project_root_item_for_session(_active_session_id), rows);
        for (QStandardItem* other : rows) {
            if (other == row) continue;
            const ProjectTreeItemData d = project_tree::item_data(other);
            if (d.value(K_ID).toString() != old_id &&
                (d.value(K_ID).toString() == text || d.value(K_NAME).toString() == text))
                taken = true;
        }
        if (taken) {
            refuse(i18n::tr(QStringLiteral("status.rename_refused_taken"), {{QStringLiteral("name"), text}}));
            return;
        }
    }

    // Leading and trailing spaces are kept in the stored name. For pages the id follows the name:
    // the Page, the row's data, navigation actions and every page's list of visible sub-pages all
    // move from old_id to the new text.
    data.insert(K_NAME, text);
    if (is_page_type(type)) {
        if (project)
            for (const PagePtr& p : project->pages)
                if (p->id == old_id) {
                    p->name = text;
                    p->id = text;
                    break;
                }
        data.insert(K_ID, text);
        _update_page_refs_in_project(old_id, text);
        if (project)
            for (const PagePtr& p : project->pages)
                for (QString& sub : p->editor_visible_subpages)
                    if (sub == old_id) sub = text;
    }
    {
        OwnTreeWrite own(this);
        project_tree::set_item_data(row, data);
    }
    save_state();
}

void MainController::_update_page_refs_in_project(const QString& old_id, const QString& new_id) {
    // Nothing to do without a project, for an empty old id, or when the id is unchanged.
    if (!project || old_id.isEmpty() || old_id == new_id) return;
    for_each_action_list(*project, [&](ordered_json& list) { update_page_id_in_action_list(list, old_id, new_id); });
}

// ---------------------------------------------------------------------------
// Page names

QString MainController::allocate_page_name(bool is_subpage) {
    // Builds Page_N or SubPage_N. The pattern is anchored, so Page_3a or MyPage_3 give no number.
    // Numbers count only from pages of the same kind, while names of both kinds block an exact
    // match.
    const QString prefix = is_subpage ? QStringLiteral("SubPage") : QStringLiteral("Page");
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(prefix + QStringLiteral("_([0-9]+)")));
    QSet<qint64> used_numbers;
    QSet<QString> used_names;
    if (project) {
        for (const PagePtr& p : project->pages) {
            for (const QString& v : {p->name, p->id}) {
                if (v.isEmpty()) continue;
                // Names of either kind are taken (ids must stay unique); numbers of the same kind count.
                used_names.insert(v);
                if (p->is_subpage != is_subpage) continue;
                const QRegularExpressionMatch m = pattern.match(v);
                bool ok = false;
                const qint64 n = m.hasMatch() ? m.captured(1).toLongLong(&ok) : 0;
                if (ok) used_numbers.insert(n);
            }
        }
    }
    // Tree rows count too, because a page row can exist before its Page does; one is created only
    // when the row is shown.
    gather_page_names_in_tree(_project_root_item_for_session(_active_session_id), is_subpage, pattern, used_numbers,
                              used_names);
    // Starts one above the highest number used, at least 1, then steps past taken names. Example:
    // sub-pages SubPage_2 and SubPage_5 plus a full page named SubPage_6 give numbers {2, 5}, so n
    // starts at 6; SubPage_6 is taken, giving SubPage_7.
    qint64 n = 1;
    for (qint64 used : used_numbers) n = std::max(n, used + 1);
    while (used_numbers.contains(n) || used_names.contains(prefix + QLatin1Char('_') + QString::number(n))) ++n;
    return prefix + QLatin1Char('_') + QString::number(n);
}

// ---------------------------------------------------------------------------
// Copy and paste

void MainController::on_tree_copy(QStandardItem* row) {
    // Keeps the page's dict form in this controller only. A row whose id matches no page leaves
    // the stored copy as it was; non-page rows are ignored.
    if (!row) return;
    ensure_session_for_tree_item(row);
    if (!project || !is_page_type(project_tree::item_type(row))) return;
    const QString id = project_tree::item_data(row).value(K_ID).toString();
    for (const PagePtr& p : project->pages)
        if (p->id == id) {
            clipboard_tree_page_dict = p->to_dict();
            return;
        }
}

// Each paste reads the stored dict again, so pasting twice gives two separate pages with their own
// names.
void MainController::on_tree_paste(QStandardItem* row) {
    if (!clipboard_tree_page_dict) return;
    ensure_session_for_tree_item(row);
    if (!project) return;
    PagePtr page;
    try {
        page = Page::from_dict(*clipboard_tree_page_dict);
    } catch (const std::exception& e) {
        // A dict that cannot be read leaves the project and the tree untouched.
        print_line(QStringLiteral("Error during paste: ") + QString::fromUtf8(e.what()));
        return;
    }
    // The sub-page flag as reading takes it (a stored "yes" counts too).
    const bool is_subpage = page->is_subpage;
    const QString name = allocate_page_name(is_subpage);
    // The pasted page gets a fresh id and name, and the tree row is built from the same name, so
    // row and page agree.
    page->id = name;
    page->name = name;
    _reassign_pasted_page_element_ids(*page);
    project->pages.push_back(page);

    QStandardItem* parent = _tree_insertion_parent(row);
    {
        OwnTreeWrite own(this);
        parent->appendRow(new_page_row(name, is_subpage));
    }
    if (parent != window->project_model->invisibleRootItem()) window->site_manager->expand(parent->index());
    save_state();
}

// ---------------------------------------------------------------------------
// Delete

bool MainController::on_delete_tree_item(const QModelIndex& index) {
    // Uses the given index, or the tree's current row when it is invalid. Returns false when
    // nothing deletable is found: no row, a row without data, a project root, or the resources or
    // fonts section. Any other row returns true, even when the question is answered No.
    const QModelIndex target = index.isValid() ? index : window->site_manager->currentIndex();
    if (!target.isValid()) return false;
    QStandardItem* row = window->project_model->itemFromIndex(target.siblingAtColumn(0));
    if (!row) return false;
    ensure_session_for_tree_item(row);
    const QVariant raw = row->data(Qt::UserRole);
    if (!raw.isValid() || raw.isNull()) return false;
    const ProjectTreeItemData data = raw.toMap();
    const QString type = data.value(K_TYPE).toString();
    if (project_tree::is_root_type(type) || type == QLatin1String("resources") || type == QLatin1String("fonts"))
        return false;

    // Only pages, and folders with a page somewhere below, ask first; empty folders and font or
    // resource entries go at once.
    std::optional<QString> question;
    if (is_page_type(type)) {
        const QString name = data.contains(K_NAME) ? data.value(K_NAME).toString() : QStringLiteral("this item");
        question = i18n::tr(QStringLiteral("confirm.delete_page"), {{QStringLiteral("name"), name}});
    } else if (type == QLatin1String("folder") && folder_holds_pages(row)) {
        question = i18n::tr(QStringLiteral("confirm.delete_folder"));
    }
    // The row may have moved or gone while the question was open, and a project
    // handed over meanwhile may have become the active one.
    const QPersistentModelIndex keep(row->index());
    const QString session_id = _session_id_for_item(row);
    if (question) {
        if (prompts::question(window, i18n::tr(QStringLiteral("confirm.delete_title")), *question) !=
            prompts::Answer::Yes)
            return true;
        // When the row is gone or the session cannot be made active again, the deletion is
        // dropped.
        if (!keep.isValid() || !_reactivate_after_prompt(session_id)) return true;
        row = window->project_model->itemFromIndex(keep);
    }
    try {
        // Every page at any depth below the row is removed from the project together with its
        // navigation references. Ids are gathered before any removal starts.
        if (is_page_type(type) || type == QLatin1String("folder")) {
            QList<QStandardItem*> page_rows;
            collect_page_rows(row, page_rows);
            QStringList ids;
            for (QStandardItem* r : page_rows) ids << project_tree::item_data(r).value(K_ID).toString();
            for (const QString& id : ids) _remove_page_from_project(id);
        } else if (type == QLatin1String("font_item") || type == QLatin1String("resource_item") ||
                   type == QLatin1String("resource_file")) {
            const QString path = data.value(QStringLiteral("path")).toString();
            if (project) {
                // Fonts come from the font list, both resource kinds from the resource list;
                // removeAll drops every copy of the path.
                QStringList& list = type == QLatin1String("font_item") ? project->fonts : project->resources;
                list.removeAll(path);
            }
            // An image added from the menu lies outside the workspace and stays.
            if (type != QLatin1String("resource_file") && project_path && !project_path->isEmpty())
                _hold_deleted_asset_file(path);
        }
    } catch (const std::exception& e) {
        // A failure while removing is printed, and the row is still taken out of the tree below.
        print_line(QStringLiteral("Error during deletion: ") + QString::fromUtf8(e.what()));
    }

    if (keep.isValid()) {
        QStandardItem* gone = window->project_model->itemFromIndex(keep);
        OwnTreeWrite own(this);
        // Top-level rows have no parent item, so they are removed through the model.
        if (QStandardItem* parent = gone->parent()) parent->removeRow(gone->row());
        else window->project_model->removeRow(gone->row());
    }
    // The removal moved the tree's current row elsewhere; keep it on the canvas page.
    if (current_page) {
        OwnTreeWrite own(this);
        // Reselecting inside the guard keeps on_tree_selection_changed from reloading the page.
        _select_page_tree_item(current_page->id);
    }
    save_state();
    return true;
}

void MainController::_remove_page_refs_from_project(const QString& page_id) {
    // Nothing happens without a project or with an empty id.
    if (!project || page_id.isEmpty()) return;
    for_each_action_list(*project, [&](ordered_json& list) { list = remove_page_id_from_action_list(list, page_id); });
}

// Order: references to the page go first, then the page, then its id from every page's visible
// sub-page list. When it was on the canvas, the first full page is loaded, else the first page of
// any kind, else the canvas stays empty. Example: deleting Page_1 from [Page_1, SubPage_1, Page_2]
// loads Page_2.
void MainController::_remove_page_from_project(const QString& page_id) {
    if (!project) return;
    _remove_page_refs_from_project(page_id);
    auto& pages = project->pages;
    pages.erase(std::remove_if(pages.begin(), pages.end(), [&](const PagePtr& p) { return p->id == page_id; }),
                pages.end());
    for (const PagePtr& p : pages) p->editor_visible_subpages.removeAll(page_id);
    if (current_page && current_page->id == page_id) {
        _clear_canvas_scene();
        current_page = nullptr;
        on_item_selected(CanvasSelection{});
        PagePtr next;
        for (const PagePtr& p : pages)
            if (!p->is_subpage) {
                next = p;
                break;
            }
        if (!next && !pages.empty()) next = pages.front();
        if (next) load_page(next, false, false);
    }
}
