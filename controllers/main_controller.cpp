// Controller core: construction and wiring, the open projects and their
// project-tree root rows, unsaved state with its prompts, welcome slots.
#include "controllers/main_controller.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QFocusEvent>
#include <QItemSelectionModel>
#include <QLoggingCategory>
#include <QSplitter>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <csignal>
#include <cstdio>
#include <stdexcept>

#include "utils/i18n.h"
#include "utils/recent_projects.h"
#include "views/main_window.h"
#include "views/project_tree_view.h"
#include "views/prompts.h"
#include "views/welcome_screen.h"

// Attribute names tested by exact, case-sensitive set membership.
const QSet<QString> _ATTRIBUTE_ONLY_EMULATOR_SYNC_KEYS = {
    QStringLiteral("Time"),    QStringLiteral("Enable"),   QStringLiteral("LinkID"),
    QStringLiteral("Visible"), QStringLiteral("Selected"), QStringLiteral("Type Feedback"),
};

// Page navigation property names, also tested by exact membership.
const QSet<QString> _PAGE_NAV_PROPS = {
    QStringLiteral("HIDE"), QStringLiteral("SHOW"), QStringLiteral("HIDE_SUBPAGE"), QStringLiteral("SHOW_SUBPAGE"),
};

// On unless a logging rule turns it off ("qorsv.prop.trace=false"), as benchmarks do.
Q_LOGGING_CATEGORY(lc_prop_trace, "qorsv.prop.trace")

void _prop_trace(const QString& message) {
    // Checked first so that no string is built while the category is off.
    if (!lc_prop_trace().isInfoEnabled()) return;
    const QByteArray line = (QStringLiteral("[PROP-TRACE] ") + message + QLatin1Char('\n')).toUtf8();
    // Written straight to stderr as UTF-8 and flushed line by line, so each trace line is out
    // before the next step runs.
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

// Maps a property key to its translation key; only slider-step has an entry.
const QHash<QString, QString> MainController::_PROPERTY_I18N_KEYS = {
    {QStringLiteral("slider-step"), QStringLiteral("prop.slider_step")},
};

const QSet<QString> MainController::_COLOR_PROPERTY_KEYS = {
    QStringLiteral("color"), QStringLiteral("text-color"), QStringLiteral("border-color"),
    QStringLiteral("background-color"), QStringLiteral("slider-touch-color"),
};

namespace project_tree {

// Tree row data lives under Qt::UserRole as a variant map. A null item yields an empty map instead
// of failing.
ProjectTreeItemData item_data(const QStandardItem* item) {
    if (!item) return {};
    return item->data(Qt::UserRole).toMap();
}

// Does nothing for a null item.
void set_item_data(QStandardItem* item, const ProjectTreeItemData& data) {
    if (item) item->setData(data, Qt::UserRole);
}

QString item_type(const QStandardItem* item) { return item_data(item).value(QStringLiteral("type")).toString(); }

// Both "open_project" and "project" count as root rows. The rows built in this file use
// "open_project".
bool is_root_type(const QString& type) {
    return type == QLatin1String("open_project") || type == QLatin1String("project");
}

}  // namespace project_tree

namespace {

// Treats an unset optional and an empty string alike.
bool has_text(const std::optional<QString>& v) { return v.has_value() && !v->isEmpty(); }

// The file name without its last extension; leading dots belong to the name.
QString file_stem(const QString& file_name) {
    // first skips leading dots, and the last dot must come after them. ".hidden" stays ".hidden",
    // "a.b.vqor" becomes "a.b", and "..x.y" becomes "..x".
    int first = 0;
    while (first < file_name.size() && file_name.at(first) == QLatin1Char('.')) ++first;
    const int dot = file_name.lastIndexOf(QLatin1Char('.'));
    return dot > first ? file_name.left(dot) : file_name;
}

QString strip_trailing_separators(QString path) {
    while (path.size() > 1 && (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\')))) path.chop(1);
    return path;
}

const QString WORKSPACE_SUFFIX = QStringLiteral("_workspace");

// The row is not editable, so the user cannot rename it. The caller owns it until it is appended
// to a parent.
QStandardItem* make_fixed_row(const QString& text, const ProjectTreeItemData& data) {
    auto* item = new QStandardItem(text);
    project_tree::set_item_data(item, data);
    item->setEditable(false);
    return item;
}

}  // namespace

// The window is the QObject parent, so the controller goes away with the window.
// window->controller is set before anything else runs.
MainController::MainController(MainWindow* main_window) : QObject(main_window), window(main_window) {
    window->controller = this;
#ifdef SIGXFSZ
    // A write past the file-size limit must fail like a full disk, with the
    // save's message, instead of ending the editor and its unsaved work.
    std::signal(SIGXFSZ, SIG_IGN);
#endif

    // The session must exist first, because init_sample_project goes through _active_session,
    // which throws without one. The sample rows and the baseline snapshot are made before any slot
    // is connected.
    _add_default_session();
    init_sample_project();
    _connect_window();

    // Parented to the window. It calls _autosave every AUTOSAVE_INTERVAL_MS for as long as the
    // window lives.
    _autosave_timer = new QTimer(window);
    _autosave_timer->setInterval(AUTOSAVE_INTERVAL_MS);
    connect(_autosave_timer, &QTimer::timeout, this, [this] { _autosave(); });
    _autosave_timer->start();
}

// The window's QPointer clears itself; assigning it here, while this object is
// being destroyed, would free the pointer's tracking block under ~QObject.
MainController::~MainController() = default;

void MainController::_connect_window() {
    MainWindow* w = window;
    // The canvas scene's selection, the canvas view's inserts and drops, the
    // project tree view's own signals and the window's archive drop filter are
    // connected once those views exist.
    connect(w->new_project_action, &QAction::triggered, this, [this] { on_new_project(); });
    connect(w->load_action, &QAction::triggered, this, [this] { on_load(); });
    connect(w->save_action, &QAction::triggered, this, [this] { on_save_quick(); });
    connect(w->save_as_action, &QAction::triggered, this, [this] { on_save(); });
    connect(w->linkid_map_action, &QAction::triggered, this, [this] { open_linkid_map(); });
    connect(w->help_action, &QAction::triggered, this, [this] { open_help(); });
    connect(w->undo_action, &QAction::triggered, this, [this] { on_undo(); });
    connect(w->redo_action, &QAction::triggered, this, [this] { on_redo(); });
    connect(w->run_action, &QAction::triggered, this, [this] { on_run_project(); });
    connect(w->lock_panels_action, &QAction::triggered, this, [this] { on_lock_panels(); });
    connect(w->unlock_panels_action, &QAction::triggered, this, [this] { on_unlock_panels(); });
    connect(w->reset_layout_action, &QAction::triggered, this, [this] { on_reset_layout(); });
    connect(w->show_rulers_action, &QAction::triggered, this, [this](bool checked) { on_toggle_rulers(checked); });

    connect(w->site_manager->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current, const QModelIndex& previous) {
                on_tree_selection_changed(current, previous);
            });
    connect(w->site_manager, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) { on_tree_clicked(index); });
    // Tree model changes go to the rename handler only when they do not come from an OwnTreeWrite
    // scope.
    connect(w->project_model, &QStandardItemModel::itemChanged, this, [this](QStandardItem* item) {
        // Label refreshes and rows the editor builds are no renames.
        if (!_is_own_tree_write()) on_tree_item_changed(item);
    });
    connect(w->properties_tree, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int column) { on_property_double_clicked(item, column); });
    connect(w->properties_tree, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item, int column) { on_property_item_clicked(item, column); });
    _ensure_properties_tree_key_filter();
    connect(w, &MainWindow::insertElementRequested, this, [this](const QString& kind) { on_insert_element_requested(kind); });
    connect(w, &MainWindow::layoutActionRequested, this, [this](const QString& name) { on_layout_action_requested(name); });
    _connect_canvas();
    _connect_project_tree_view();

    // The welcome screen may be absent; its signals are connected only when it exists.
    if (WelcomeScreen* ws = w->welcome_screen) {
        connect(ws, &WelcomeScreen::create_requested, this, [this] { on_welcome_create(); });
        connect(ws, &WelcomeScreen::open_requested, this, [this] { on_welcome_open(); });
        connect(ws, &WelcomeScreen::about_requested, w, [w] { w->show_about_dialog(); });
        connect(ws, &WelcomeScreen::recent_requested, this, [this](const QString& path) { on_welcome_recent(path); });
    }
}

// --- open projects ---

OpenProjectSession* MainController::_find_session(const QString& session_id) const {
    // An empty id never matches. The search is a linear scan in open order.
    if (session_id.isEmpty()) return nullptr;
    for (const auto& s : _sessions)
        if (s->id == session_id) return s.get();
    return nullptr;
}

// Throws std::runtime_error when the active id names no open session.
OpenProjectSession& MainController::_active_session() {
    OpenProjectSession* s = _find_session(_active_session_id);
    if (!s) throw std::runtime_error("No active project session");
    return *s;
}

// The new session is appended and bound immediately, so it becomes the active one.
OpenProjectSession& MainController::_add_default_session() {
    auto session = OpenProjectSession::create(std::make_unique<Project>(DEFAULT_PROJECT_NAME));
    OpenProjectSession& ref = *session;
    _sessions.push_back(std::move(session));
    _bind_session_to_controller(ref);
    return ref;
}

// Points the controller's project and undo/redo stacks into this session. Every later undo, redo
// and save_state therefore acts on this session until another one is bound.
void MainController::_bind_session_to_controller(OpenProjectSession& session) {
    _active_session_id = session.id;
    project = session.project.get();
    project_path = session.project_path;
    saved_vqor_path = session.saved_vqor_path;
    saved_project_bundle_path = session.saved_project_bundle_path;
    undo_stack = &session.undo_stack;
    redo_stack = &session.redo_stack;
    _load_registered_fonts();
    if (_linkid_map_window) refresh_linkid_map();
}

// An unknown id or the already active one does nothing. Otherwise the selection is cleared, and
// either the first page is loaded or the canvas is emptied, before the property panel and root
// labels refresh.
void MainController::activate_session(const QString& session_id, bool load_first_page) {
    OpenProjectSession* s = _find_session(session_id);
    if (!s || session_id == _active_session_id) return;
    _bind_session_to_controller(*s);
    current_element = nullptr;
    _clear_canvas_selection();
    if (load_first_page && project && !project->pages.empty()) {
        load_page(project->pages.front());
    } else {
        _clear_canvas_scene();
        current_page = nullptr;
    }
    on_item_selected(CanvasSelection{});
    refresh_project_manager_root_label();
}

// Walks up the parents to the first root row. If that root has no session_id, or the row has no
// root above it, the active session is assumed.
QString MainController::_session_id_for_item(QStandardItem* row) const {
    for (QStandardItem* it = row; it; it = it->parent()) {
        const ProjectTreeItemData data = project_tree::item_data(it);
        if (project_tree::is_root_type(data.value(QStringLiteral("type")).toString())) {
            const QString sid = data.value(QStringLiteral("session_id")).toString();
            return sid.isEmpty() ? _active_session_id : sid;
        }
    }
    return _active_session_id;
}

void MainController::ensure_session_for_tree_item(QStandardItem* row) {
    const QString sid = _session_id_for_item(row);
    if (_find_session(sid) && sid != _active_session_id) activate_session(sid, false);
}

// Only top-level rows are searched, since roots sit only at the top level.
QStandardItem* MainController::_project_root_item_for_session(const QString& session_id) const {
    QStandardItemModel* model = window->project_model;
    for (int r = 0; r < model->rowCount(); ++r) {
        QStandardItem* item = model->item(r);
        const ProjectTreeItemData data = project_tree::item_data(item);
        if (project_tree::is_root_type(data.value(QStringLiteral("type")).toString()) &&
            data.value(QStringLiteral("session_id")).toString() == session_id)
            return item;
    }
    return nullptr;
}

// Pending cell edits are committed first so that the unsaved check sees them. A Save answer saves
// every dirty session, not just the one being closed.
void MainController::on_close_project_session(const QString& session_id) {
    if (!_find_session(session_id)) return;
    _commit_pending_edits();
    if (_session_has_unsaved(session_id) &&
        !_ask_save_discard_cancel(i18n::tr(QStringLiteral("msg.confirm_close_title")),
                                  i18n::tr(QStringLiteral("msg.confirm_close_body"))))
        return;
    // The prompt may have switched projects while saving; the one to close is still open.
    if (!_find_session(session_id)) return;

    // The last open project is never just removed. After a second yes, everything is replaced by a
    // fresh default project.
    if (_sessions.size() == 1) {
        if (prompts::question(window, i18n::tr(QStringLiteral("msg.confirm_new_title")),
                              i18n::tr(QStringLiteral("msg.close_last_project_body"))) != prompts::Answer::Yes)
            return;
        if (!_find_session(session_id)) return;
    }
    // A project handed over while the question was open is no reason to close it too.
    if (_sessions.size() == 1) {
        {
            OwnTreeWrite own(this);
            window->project_model->removeRows(0, window->project_model->rowCount());
        }
        // The stack pointers and project point into sessions that clear() is about to free, so
        // they are nulled first.
        project = nullptr;
        undo_stack = redo_stack = nullptr;
        _sessions.clear();
        close_linkid_windows();
        // The new default session gets its root row and baseline snapshot from
        // init_sample_project, as at start-up.
        _add_default_session();
        _clear_canvas_scene();
        current_page = nullptr;
        on_item_selected(CanvasSelection{});
        init_sample_project();
        return;
    }

    const bool was_active = session_id == _active_session_id;
    // The tree row is removed while the session can still be found by id.
    _remove_project_tree_row(session_id);
    if (was_active) {
        project = nullptr;
        undo_stack = redo_stack = nullptr;
    }
    for (auto it = _sessions.begin(); it != _sessions.end(); ++it) {
        if ((*it)->id == session_id) {
            _sessions.erase(it);
            break;
        }
    }
    // The first remaining project becomes active and shows its first page.
    if (was_active && !_sessions.empty()) activate_session(_sessions.front()->id, true);
}

// --- display names and root rows ---

QString MainController::_project_manager_display_name_for_session(const OpenProjectSession& s) const {
    // Tries each source in order. The stem of an existing archive file comes first, then the
    // bundle path's file name, which is not checked on disk. Next comes a workspace folder name
    // minus "_workspace" ("/p/Demo_workspace/" gives "Demo"; a bare "_workspace" keeps its name).
    // Then the project's name, then the default.
    if (has_text(s.saved_vqor_path) && QFileInfo(*s.saved_vqor_path).isFile())
        return file_stem(QFileInfo(*s.saved_vqor_path).fileName());
    if (has_text(s.saved_project_bundle_path)) {
        const QString name = QFileInfo(*s.saved_project_bundle_path).fileName();
        if (!name.isEmpty()) return file_stem(name);
    }
    if (has_text(s.project_path) && QFileInfo(*s.project_path).isDir()) {
        const QString name = QFileInfo(strip_trailing_separators(*s.project_path)).fileName();
        if (name.endsWith(WORKSPACE_SUFFIX)) {
            const QString base = name.left(name.size() - WORKSPACE_SUFFIX.size());
            return base.isEmpty() ? name : base;
        }
    }
    if (s.project && !s.project->name.isEmpty()) return s.project->name;
    return DEFAULT_PROJECT_NAME;
}

QString MainController::_project_manager_root_display_name() const {
    OpenProjectSession* s = _find_session(_active_session_id);
    return s ? _project_manager_display_name_for_session(*s) : DEFAULT_PROJECT_NAME;
}

// Every session's root is relabelled from the same display-name rules, with text and data name
// rewritten only when they differ. OwnTreeWrite keeps these writes from being read as renames.
void MainController::refresh_project_manager_root_label() {
    OwnTreeWrite own(this);
    for (const auto& s : _sessions) {
        QStandardItem* root = _project_root_item_for_session(s->id);
        if (!root || !project_tree::is_root_type(project_tree::item_type(root))) continue;
        const QString name = _project_manager_display_name_for_session(*s);
        if (root->text() != name) root->setText(name);
        ProjectTreeItemData data = project_tree::item_data(root);
        if (data.value(QStringLiteral("name")).toString() != name) {
            data.insert(QStringLiteral("name"), name);
            project_tree::set_item_data(root, data);
        }
    }
}

// Pages always comes first; _build_project_tree_root reads it back as child(0).
void MainController::_build_section_rows(QStandardItem* root) {
    root->appendRow(make_fixed_row(QStringLiteral("Pages"),
                                   {{QStringLiteral("type"), QStringLiteral("folder")}, {QStringLiteral("name"), QStringLiteral("Pages")}}));
    root->appendRow(make_fixed_row(QStringLiteral("Resources"), {{QStringLiteral("type"), QStringLiteral("resources")}}));
    root->appendRow(make_fixed_row(QStringLiteral("Fonts"), {{QStringLiteral("type"), QStringLiteral("fonts")}}));
}

// Gives the active session a root row with empty sections and its single baseline snapshot. This
// is why a fresh project counts as clean.
void MainController::init_sample_project() {
    OpenProjectSession& session = _active_session();
    const QString name = _project_manager_display_name_for_session(session);
    {
        OwnTreeWrite own(this);
        QStandardItem* root = make_fixed_row(name, {{QStringLiteral("type"), QStringLiteral("open_project")},
                                                    {QStringLiteral("name"), name},
                                                    {QStringLiteral("session_id"), session.id}});
        _build_section_rows(root);
        window->project_model->appendRow(root);
        ProjectTreeView::apply_item_dnd_flags(root);
        window->site_manager->expandAll();
    }
    current_page = nullptr;
    sync_resources_tree();
    sync_fonts_tree();
    // The baseline: a project nobody has edited has exactly this one snapshot.
    save_state();
}

// Page rows follow project order. The is_subpage flag is added only to subpages, whose type is
// also "subpage".
QStandardItem* MainController::_build_project_tree_root(const QString& session_id) {
    OpenProjectSession* s = _find_session(session_id);
    if (!s) return nullptr;
    const QString name = _project_manager_display_name_for_session(*s);
    QStandardItem* root = make_fixed_row(name, {{QStringLiteral("type"), QStringLiteral("open_project")},
                                                {QStringLiteral("name"), name},
                                                {QStringLiteral("session_id"), s->id}});
    _build_section_rows(root);
    QStandardItem* pages = root->child(0);
    for (const PagePtr& page : s->project->pages) {
        auto* row = new QStandardItem(page->name);
        ProjectTreeItemData data{{QStringLiteral("type"), page->is_subpage ? QStringLiteral("subpage") : QStringLiteral("page")},
                                 {QStringLiteral("id"), page->id},
                                 {QStringLiteral("name"), page->name}};
        if (page->is_subpage) data.insert(QStringLiteral("is_subpage"), true);
        project_tree::set_item_data(row, data);
        pages->appendRow(row);
    }
    ProjectTreeView::apply_item_dnd_flags(root);
    return root;
}

// If the session already has a root row, only the labels are refreshed and no page rows are
// rebuilt.
void MainController::_append_project_tree_for_session(const QString& session_id) {
    if (_project_root_item_for_session(session_id)) {
        refresh_project_manager_root_label();
        return;
    }
    OwnTreeWrite own(this);
    if (QStandardItem* root = _build_project_tree_root(session_id)) window->project_model->appendRow(root);
}

void MainController::_remove_project_tree_row(const QString& session_id) {
    QStandardItem* root = _project_root_item_for_session(session_id);
    if (!root) return;
    OwnTreeWrite own(this);
    window->project_model->removeRow(root->row());
}

void MainController::_select_session_in_tree(const QString& session_id) {
    QStandardItem* root = _project_root_item_for_session(session_id);
    if (!root) return;
    const QModelIndex index = root->index();
    window->site_manager->setCurrentIndex(index);
    window->site_manager->scrollTo(index);
    window->site_manager->expand(index);
    for (int r = 0; r < root->rowCount(); ++r) window->site_manager->expand(root->child(r)->index());
}

// --- unsaved state ---

bool MainController::_is_pristine_default_session(const QString& session_id) const {
    // True only for a session that exists, has never been saved or opened from a file, still has
    // the default name and has nothing unsaved.
    OpenProjectSession* s = _find_session(session_id);
    return s && !has_text(s->saved_vqor_path) && !has_text(s->saved_project_bundle_path) &&
           s->project->name == DEFAULT_PROJECT_NAME && !_session_has_unsaved(session_id);
}

bool MainController::_session_has_unsaved(const QString& session_id) const {
    OpenProjectSession* s = _find_session(session_id);
    // The 50-entry cap can drop the saved snapshot, so a lone snapshot is not
    // proof of a saved project: it must also be the one saved or opened last.
    return s && (s->undo_stack.size() > 1 || _undo_history_differs_from_saved(session_id));
}

bool MainController::has_unsaved_changes() const {
    for (const auto& s : _sessions)
        if (_session_has_unsaved(s->id)) return true;
    return false;
}

// Keeps only the newest undo entry and empties redo: five entries become one. An empty stack or
// unknown session is left untouched. Without an argument, the active session is used.
void MainController::_mark_session_clean(const std::optional<QString>& session_id) {
    OpenProjectSession* s = _find_session(session_id.value_or(_active_session_id));
    if (!s || s->undo_stack.empty()) return;
    undo_snapshot::Entry newest = std::move(s->undo_stack.back());
    s->undo_stack.clear();
    s->undo_stack.push_back(std::move(newest));
    s->redo_stack.clear();
    _remember_saved_snapshot(s->id);
}

void MainController::_commit_pending_edits() {
    // Focus leaving an open cell editor or line edit commits what it holds. The
    // window may be inactive (closed from the task bar): then the editor never
    // gets a real focus-out, so it is sent one.
    QWidget* focused = window->focusWidget();
    // Only widgets inside this window are touched. A widget that still has real focus loses it;
    // one without focus gets a synthetic FocusOut so that it commits anyway.
    if (focused && window->isAncestorOf(focused)) {
        if (focused->hasFocus()) {
            focused->clearFocus();
        } else {
            QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
            QCoreApplication::sendEvent(focused, &out);
        }
    }
    // A property-tree commit deferred earlier is written now, so the caller sees it in the
    // project.
    if (_pending_property_tree_commit) _flush_property_tree_commit();
}

// Returns false if the session was closed while a dialog was open. Otherwise the session is made
// active again without loading a page.
bool MainController::_reactivate_after_prompt(const QString& session_id) {
    if (!_find_session(session_id)) return false;
    if (session_id != _active_session_id) activate_session(session_id, false);
    return true;
}

// True for Discard, or for a Save that saved every dirty project. Cancel, or any failed save,
// gives false.
bool MainController::_ask_save_discard_cancel(const QString& title, const QString& body) {
    const prompts::Answer answer = prompts::current().save_discard_cancel(
        window, title, body, i18n::tr(QStringLiteral("action.save_project")),
        i18n::tr(QStringLiteral("msg.close_without_save")), i18n::tr(QStringLiteral("msg.cancel")));
    if (answer == prompts::Answer::Discard) return true;
    if (answer == prompts::Answer::Save) return _try_save_all_dirty_sessions();
    return false;
}

// "/x/Demo_workspace" gives "/x/Demo.vqor", but only when that file exists next to the folder.
std::optional<QString> MainController::_infer_vqor_path_from_workspace() const {
    if (!has_text(project_path)) return std::nullopt;
    const QFileInfo workspace(strip_trailing_separators(*project_path));
    if (!workspace.isDir()) return std::nullopt;
    const QString name = workspace.fileName();
    if (!name.endsWith(WORKSPACE_SUFFIX)) return std::nullopt;
    const QString archive = workspace.absoluteDir().filePath(name.left(name.size() - WORKSPACE_SUFFIX.size()) +
                                                             QStringLiteral(".vqor"));
    if (!QFileInfo(archive).isFile()) return std::nullopt;
    return archive;
}

bool MainController::_try_save_active_session() {
    // On failure, the error is shown and the session stays unsaved. On success, the history
    // shrinks to the saved entry and labels and missing-asset reports follow.
    auto save_to = [this](const QString& path) {
        _last_pack_missing_assets.clear();
        try {
            _save_vqor_to_path(path);
        } catch (const std::exception& e) {
            prompts::critical(window, i18n::tr(QStringLiteral("msg.save_error")),
                              i18n::tr(QStringLiteral("msg.save_failed"), {{QStringLiteral("error"), QString::fromUtf8(e.what())}}));
            return false;
        }
        _mark_session_clean();
        refresh_project_manager_root_label();
        _report_missing_assets();
        return true;
    };

    std::optional<QString> target = has_text(saved_vqor_path) ? saved_vqor_path : _infer_vqor_path_from_workspace();
    // A known target is reused only if it is an existing file ending in .vqor in any letter case;
    // otherwise the user is asked for a path.
    if (target && QFileInfo(*target).isFile() && target->endsWith(QStringLiteral(".vqor"), Qt::CaseInsensitive))
        return save_to(*target);

    // Remembered because the file dialog can let another project become active. An empty choice or
    // a closed session cancels the save.
    const QString session_id = _active_session_id;
    const QString chosen = prompts::save_file_name(window, QStringLiteral("Save Project"),
                                                   QStringLiteral("VQOR Project Archive (*.vqor)"));
    if (chosen.isEmpty() || !_reactivate_after_prompt(session_id)) return false;
    return save_to(chosen);
}

bool MainController::_try_save_all_dirty_sessions() {
    // Dirty ids are collected before saving starts, because each save changes which session is
    // active and clean.
    std::vector<QString> dirty;
    for (const auto& s : _sessions)
        if (_session_has_unsaved(s->id)) dirty.push_back(s->id);
    if (dirty.empty()) return true;

    const QString remembered = _active_session_id;
    auto reactivate = [&] {
        if (_find_session(remembered) && _active_session_id != remembered) activate_session(remembered, false);
    };
    for (const QString& sid : dirty) {
        if (!_find_session(sid)) continue;
        if (sid != _active_session_id) activate_session(sid, false);
        if (!_try_save_active_session()) {
            // Nothing is closed: the projects saved so far stay saved, the rest stay open unsaved.
            reactivate();
            return false;
        }
        _mark_session_clean(sid);
    }
    reactivate();
    return true;
}

bool MainController::confirm_close_application() {
    _commit_pending_edits();
    // Nothing unsaved means the application can close without a prompt.
    if (!has_unsaved_changes()) return true;
    return _ask_save_discard_cancel(i18n::tr(QStringLiteral("msg.confirm_close_title")),
                                    i18n::tr(QStringLiteral("msg.confirm_close_body")));
}

// --- welcome screen ---

void MainController::show_startup_welcome() { window->show_welcome(); }

void MainController::on_welcome_create() {
    window->hide_welcome();
    // Shows the first page of the current project if it has one.
    if (project && !project->pages.empty()) load_page(project->pages.front());
}

void MainController::on_welcome_open() { on_load(); }

void MainController::on_welcome_recent(const QString& path) {
    // An empty or vanished path is dropped from the recent list and the welcome list is redrawn
    // instead of trying to open it.
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        recent_projects::remove_recent(path);
        if (window->welcome_screen) window->welcome_screen->refresh_recent();
        return;
    }
    on_load(path);
}

// --- dock commands ---

namespace {
// Applied to all three docks, skipping any that do not exist.
void set_dock_features(MainWindow* w, QDockWidget::DockWidgetFeatures features) {
    for (QDockWidget* dock : {w->project_dock, w->properties_dock, w->bottom_properties_dock})
        if (dock) dock->setFeatures(features);
}
const QDockWidget::DockWidgetFeatures UNLOCKED =
    QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable;
}  // namespace

// Locking leaves the docks closable but neither movable nor floatable.
void MainController::on_lock_panels() { set_dock_features(window, QDockWidget::DockWidgetClosable); }

void MainController::on_unlock_panels() { set_dock_features(window, UNLOCKED); }

void MainController::on_reset_layout() {
    // Does nothing until a default layout has been stored. After a reset, the panels are unlocked
    // and the bottom splitter is split evenly.
    if (window->default_state.isEmpty()) return;
    window->restore_default_layout();
    window->unlock_panels_action->setChecked(true);
    set_dock_features(window, UNLOCKED);
    window->bottom_splitter->setSizes({500, 500});
}
