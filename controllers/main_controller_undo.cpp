// Undo history: recording snapshots of the active project and its tree row,
// undo and redo, and the restore that rebuilds the model, row, canvas and panels.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QGraphicsScene>
#include <QItemSelectionModel>
#include <QSignalBlocker>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTreeView>
#include <cstdio>
#include <exception>

#include "controllers/main_controller.h"
#include "controllers/undo_snapshot.h"
#include "utils/project_bundle.h"
#include "views/canvas_item.h"
#include "views/main_window.h"
#include "views/project_tree_view.h"

namespace {

// Keys of a row's record map, which is its Qt::UserRole data. They are read when rows are matched
// by id and when the current row is captured.
const QString K_TYPE = QStringLiteral("type");
const QString K_ID = QStringLiteral("id");
const QString K_NAME = QStringLiteral("name");
const QString K_IS_SUBPAGE = QStringLiteral("is_subpage");

// Prints the failure with the [QORV] tag and flushes at once, so the line is written even if the
// process ends right after.
void warn(const char* what, const std::exception& e) {
    std::fprintf(stderr, "[QORV] %s: %s\n", what, e.what());
    std::fflush(stderr);
}

// Editability of a rebuilt row, judged with its parent in place, as the rows
// the editor builds fresh get it.
void apply_rebuilt_row_editability(QStandardItem* row, const QStandardItem* parent) {
    const QString type = project_tree::item_type(row);
    const bool parent_is_root = parent && project_tree::is_root_type(project_tree::item_type(parent));
    const bool pages_under_root = row->text() == QLatin1String("Pages") && parent_is_root;
    // Root rows, the resources and fonts folders, and a row named Pages directly under a root stay
    // read-only; every other row can be renamed. For example, a row named Pages under a non-root
    // row stays editable.
    row->setEditable(!(project_tree::is_root_type(type) || type == QLatin1String("resources") ||
                       type == QLatin1String("fonts") || pages_under_root));
    // Recurses with this row as the parent, so each descendant's Pages check sees its real parent.
    // The top call passes null, so a rebuilt top row is never counted as Pages under a root.
    for (int r = 0; r < row->rowCount(); ++r)
        if (QStandardItem* child = row->child(r, 0)) apply_rebuilt_row_editability(child, row);
}

// Builds the rows depth first from the snapshot, copying text and records. Expansion, editability
// and drag flags are left for the caller. The caller owns the returned row until it goes into the
// model.
QStandardItem* build_row(const ProjectTreeRowSnapshot& snap) {
    auto* row = new QStandardItem(snap.text);
    // An absent or empty record leaves the row without UserRole data, the same state capture reads
    // back as no data.
    if (snap.data && !snap.data->isEmpty()) project_tree::set_item_data(row, *snap.data);
    for (const auto& child : snap.children) row->appendRow(build_row(child));
    return row;
}

// Ids compare as text, so a number id 5 matches the text "5".
QString id_text(const QVariant& v) { return v.toString(); }

// Depth first, in row order.
QStandardItem* find_row_with_id(QStandardItem* row, const QString& id) {
    // Searches only below the given row, never the row itself. The first match in row order wins:
    // an id inside row 0's subtree is found before a sibling at row 1 with the same id.
    for (int r = 0; r < row->rowCount(); ++r) {
        QStandardItem* child = row->child(r, 0);
        if (!child) continue;
        const ProjectTreeItemData data = project_tree::item_data(child);
        if (data.contains(K_ID) && id_text(data.value(K_ID)) == id) return child;
        if (QStandardItem* found = find_row_with_id(child, id)) return found;
    }
    return nullptr;
}

// An asset entry as a path relative to the workspace ("resources/a.png"), or
// none when it names no file inside one of the workspace's asset folders.
std::optional<QString> workspace_asset_entry(const QString& entry, const QString& workspace) {
    // Example with workspace /w: the entry "/w/resources/../resources/a.png" is cleaned to
    // "/w/resources/a.png", has "/w/" cut off, and gives "resources/a.png" when resources is an
    // asset folder. Backslashes become slashes first, so Windows-style entries take the same path.
    QString e = entry.trimmed();
    e.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (e.isEmpty()) return std::nullopt;
    if (QDir::isAbsolutePath(e)) {
        const QString ws = QDir::cleanPath(QFileInfo(workspace).absoluteFilePath()) + QLatin1Char('/');
        const QString clean = QDir::cleanPath(e);
        // The trailing slash on ws keeps a sibling such as /w2/resources/a.png from passing as
        // inside /w.
        if (!clean.startsWith(ws)) return std::nullopt;
        e = clean.mid(ws.size());
    }
    e = QDir::cleanPath(e);
    const int slash = e.indexOf(QLatin1Char('/'));
    // Rejects an entry with no folder part ("a.png"), one starting with a slash, a bare folder, or
    // one climbing out with "../". A lone ".." has no slash and is rejected too.
    if (slash <= 0 || slash == e.size() - 1 || e.startsWith(QLatin1String("../"))) return std::nullopt;
    const QString bucket = e.left(slash);
    // Only the first component is checked, so "resources/sub/a.png" passes when resources is an
    // asset folder.
    for (const char* dir : project_bundle::ASSET_DIRS)
        if (bucket == QLatin1String(dir)) return e;
    return std::nullopt;
}

// Moves a file, creating the target's folder; QFile::rename copies across file systems.
bool move_file(const QString& from, const QString& to) {
    // The result of mkpath is ignored; a folder that could not be made shows up as rename
    // returning false.
    QDir().mkpath(QFileInfo(to).absolutePath());
    // QFile::rename does not overwrite, so an existing target is removed first and its old content
    // is lost.
    if (QFileInfo::exists(to)) QFile::remove(to);
    return QFile::rename(from, to);
}

// Made on first use and kept on the session, so later records reuse what it remembers about
// unchanged pages.
undo_snapshot::Recorder& recorder_of(OpenProjectSession& s) {
    if (!s.undo_recorder) s.undo_recorder = std::make_shared<undo_snapshot::Recorder>();
    return *s.undo_recorder;
}

}  // namespace

// ---------------------------------------------------------------------------
// Recording

std::optional<ProjectTreeRowSnapshot> MainController::_snapshot_active_project_subtree() const {
    // Captures the active project's root row and its whole subtree, with expansion read from the
    // site manager. Gives none when the active session has no root row.
    QStandardItem* root = _project_root_item_for_session(_active_session_id);
    if (!root) return std::nullopt;
    return ProjectTreeRowSnapshot::capture(root, window->site_manager);
}

// Records the active project and its tree as one undo step. It does nothing without an active
// session, project or stacks. A failure to record is logged and leaves both stacks as they were.
void MainController::save_state() {
    OpenProjectSession* session = _find_session(_active_session_id);
    if (!session || !project || !undo_stack || !redo_stack) return;
    try {
        const std::optional<ProjectTreeRowSnapshot> tree = _snapshot_active_project_subtree();
        undo_snapshot::Entry entry =
            recorder_of(*session).record(_active_session_id, *project, tree ? &*tree : nullptr);
        // An entry equal to the top is dropped, so a call with no edit since the last one adds no
        // step and keeps the redo list.
        if (!undo_stack->empty() && undo_stack->back() == entry) return;

        // The first entry on an empty stack is the baseline. It is remembered as the saved state,
        // so later compares can tell unsaved edits.
        const bool baseline = undo_stack->empty();
        undo_stack->push_back(std::move(entry));
        // Past MAX_UNDO the oldest entry goes: with a limit of N, the push of entry N+1 removes
        // the first one.
        if (undo_stack->size() > size_t(undo_snapshot::MAX_UNDO)) undo_stack->erase(undo_stack->begin());
        redo_stack->clear();
        if (baseline) _remember_saved_snapshot(_active_session_id);
        // A settle with zero pages checks and packs nothing. It returns true only while pages
        // still wait to be checked or packed, and then the background chain starts.
        if (recorder_of(*session).settle(*project, 0)) _settle_undo_history(_active_session_id);
    } catch (const std::exception& e) {
        warn("Could not record an undo snapshot", e);
    }
}

void MainController::_settle_undo_history(const QString& session_id) {
    // One chain runs per session. The session leaves the set only when a turn finds no more work.
    if (_settling_sessions.contains(session_id)) return;  // the running chain takes the new work too
    _settling_sessions.insert(session_id);
    ++_settle_chains_started;
    _settle_undo_turn(session_id);
}

void MainController::_settle_undo_turn(const QString& session_id) {
    // Each turn runs from the event loop after pending events, so the editor stays responsive. A
    // turn checks up to 8 pages and packs up to 8 pieces: 20 waiting pages take three turns (8, 8,
    // 4).
    QTimer::singleShot(0, this, [this, session_id] {
        // The session is looked up again by id because it may have closed between turns. In that
        // case more stays false and the chain ends.
        OpenProjectSession* s = _find_session(session_id);
        bool more = false;
        if (s && s->project && s->undo_recorder) {
            try {
                constexpr size_t PAGES_PER_TURN = 8;
                more = s->undo_recorder->settle(*s->project, PAGES_PER_TURN);
            } catch (const std::exception& e) {
                warn("Could not record an undo snapshot", e);
            }
        }
        // After an exception, more stays false, so a failing settle ends the chain instead of
        // repeating.
        if (more) _settle_undo_turn(session_id);
        else _settling_sessions.remove(session_id);
    });
}

void MainController::_remember_saved_snapshot(const QString& session_id) {
    // Closed projects leave nothing behind.
    for (auto it = _saved_snapshots.begin(); it != _saved_snapshots.end();) {
        if (_find_session(it.key())) ++it;
        else it = _saved_snapshots.erase(it);
    }
    OpenProjectSession* s = _find_session(session_id);
    if (!s) return;
    if (s->undo_stack.empty()) _saved_snapshots.remove(session_id);
    else _saved_snapshots.insert(session_id, s->undo_stack.back());  // shares the entry's bytes
}

// Gives false when nothing is recorded or no saved state is remembered, so such a project never
// reads as changed.
bool MainController::_undo_history_differs_from_saved(const QString& session_id) const {
    OpenProjectSession* s = _find_session(session_id);
    if (!s || s->undo_stack.empty()) return false;
    const auto it = _saved_snapshots.constFind(session_id);
    if (it == _saved_snapshots.constEnd()) return false;
    return s->undo_stack.back() != it.value();
}

// ---------------------------------------------------------------------------
// Deleted asset files

bool MainController::_hold_deleted_asset_file(const QString& entry) {
    OpenProjectSession* session = _find_session(_active_session_id);
    if (!session || !session->project_path || !QFileInfo(*session->project_path).isDir()) return false;
    const QString workspace = *session->project_path;
    const std::optional<QString> rel = workspace_asset_entry(entry, workspace);
    if (!rel) return false;
    const QString file = QDir(workspace).filePath(*rel);
    if (!QFileInfo(file).isFile()) return false;
    if (!session->held_assets) {
        // The holding folder is made once per session under the system temp folder. If it cannot
        // be made, it stays unset and the next call tries again.
        auto dir = std::make_shared<QTemporaryDir>(QDir(QDir::tempPath()).filePath(QStringLiteral("qorsv-held-XXXXXX")));
        if (dir->isValid()) session->held_assets = std::move(dir);
    }
    // The file keeps its relative path, so resources/a.png goes to <held>/resources/a.png and the
    // sync can move it back by the same entry.
    if (session->held_assets && move_file(file, QDir(session->held_assets->path()).filePath(*rel))) {
        // held_entries only grows; entries stay after a restore so later undos and redos can move
        // the file either way.
        session->held_entries.insert(*rel);
        return true;
    }
    // Nowhere to keep it: the deletion goes ahead as asked.
    std::fprintf(stderr, "[QORV] Could not keep the deleted file %s for undo\n", qPrintable(file));
    std::fflush(stderr);
    return QFile::remove(file);
}

// After a restore, makes the workspace match the restored resource and font lists. A held file
// whose entry is listed again comes back, and a live file whose entry is no longer listed goes
// into holding. A file found in both places, or in neither, is left alone.
void MainController::_sync_held_asset_files(OpenProjectSession& session) {
    if (!session.held_assets || session.held_entries.isEmpty() || !session.project) return;
    if (!session.project_path || !QFileInfo(*session.project_path).isDir()) return;
    const QDir workspace(*session.project_path);
    const QDir held(session.held_assets->path());
    QSet<QString> listed;
    // Listed entries are normalised the same way as held ones, so "/w/fonts/x.ttf" and
    // "fonts/x.ttf" count as the same file.
    for (const QStringList* list : {&session.project->resources, &session.project->fonts})
        for (const QString& entry : *list)
            if (const auto rel = workspace_asset_entry(entry, workspace.path())) listed.insert(*rel);
    for (const QString& rel : std::as_const(session.held_entries)) {
        const QString live = workspace.filePath(rel);
        const QString kept = held.filePath(rel);
        const bool in_workspace = QFileInfo::exists(live), in_holding = QFileInfo::exists(kept);
        // Example: deleting resources/a.png holds it. An undo that lists it again moves it back,
        // and a redo that drops it from the list moves it to holding again.
        if (listed.contains(rel)) {
            if (!in_workspace && in_holding) move_file(kept, live);
        } else if (in_workspace && !in_holding) {
            move_file(live, kept);
        }
    }
}

// ---------------------------------------------------------------------------
// Undo and redo

void MainController::on_undo() {
    // The bottom entry is the baseline and is never undone, so an undo needs at least two entries.
    // The top moves to redo first, then the new top is restored.
    OpenProjectSession* session = _find_session(_active_session_id);
    if (!session || !undo_stack || !redo_stack || undo_stack->size() <= 1) return;
    redo_stack->push_back(std::move(undo_stack->back()));
    undo_stack->pop_back();
    try {
        // The live project is passed in so that pages unchanged since they were recorded can be
        // reused instead of parsed.
        undo_snapshot::Parsed parsed = recorder_of(*session).restore(undo_stack->back(), session->project.get());
        _restore_state(parsed);
    } catch (const std::exception& e) {
        // Leave the lists as they were: the editor still shows that state.
        undo_stack->push_back(std::move(redo_stack->back()));
        redo_stack->pop_back();
        recorder_of(*session).forget();
        warn("Could not undo", e);
    }
}

void MainController::on_redo() {
    OpenProjectSession* session = _find_session(_active_session_id);
    if (!session || !undo_stack || !redo_stack || redo_stack->empty()) return;
    // Before the restore, a folder workspace gets its images and fonts folders and the registered
    // fonts are loaded again. This checks the controller's project_path, not the session's.
    if (project_path && !project_path->isEmpty() && QFileInfo(*project_path).isDir()) {
        const QDir ws(*project_path);
        _ensure_dir_exists(ws.filePath(QStringLiteral("images")));
        _ensure_dir_exists(ws.filePath(QStringLiteral("fonts")));
        _load_registered_fonts();
    }
    undo_stack->push_back(std::move(redo_stack->back()));
    redo_stack->pop_back();
    try {
        undo_snapshot::Parsed parsed = recorder_of(*session).restore(undo_stack->back(), session->project.get());
        _restore_state(parsed);
    } catch (const std::exception& e) {
        // On failure the entry goes back onto redo, and the editor keeps showing the state it had.
        redo_stack->push_back(std::move(undo_stack->back()));
        undo_stack->pop_back();
        recorder_of(*session).forget();
        warn("Could not redo", e);
    }
}

// ---------------------------------------------------------------------------
// Restoring

void MainController::_restore_state(undo_snapshot::Parsed& snapshot) {
    // Raises _restoring_snapshot for the whole restore and lowers it even when a step throws.
    struct RestoringGuard {
        int& depth;
        explicit RestoringGuard(int& d) : depth(d) { ++depth; }
        ~RestoringGuard() { --depth; }
    } restoring(_restoring_snapshot);

    QTreeView* tree_view = window->site_manager;
    QItemSelectionModel* selection = tree_view ? tree_view->selectionModel() : nullptr;
    // The tree's current-row handling stays out of the restore, so the active
    // project cannot change while rows are replaced and reselected.
    QSignalBlocker block_tree_selection(selection);

    // Captured before the model is replaced: the tree's expansion and selection, and the current
    // page, element and action page as ids, because the objects themselves belong to the project
    // being replaced.
    const ProjectTreeUiState ui = _capture_project_tree_ui_state();
    const std::optional<QString> page_id = current_page ? std::optional<QString>(current_page->id) : std::nullopt;
    const std::optional<QString> element_id =
        current_element ? std::optional<QString>(current_element->id) : std::nullopt;
    const std::optional<QString> action_page_id =
        current_action_page ? std::optional<QString>(current_action_page->id) : std::nullopt;

    {
        // Rows rebuilt here are the editor's own writes, never renames.
        OwnTreeWrite own(this);
        _restore_state_v2(snapshot);

        // The action trees must not keep editing a page of the replaced model.
        if (action_page_id) current_action_page = project ? project->find_page(*action_page_id) : nullptr;
        if (current_action_page && action_page_id && current_action_page->id != *action_page_id)
            current_action_page = nullptr;

        PagePtr page;
        // The canvas shows the page with the same id in the restored project, if it still exists.
        // Otherwise the canvas is emptied and the selection is cleared.
        if (page_id && project)
            for (const PagePtr& p : project->pages)
                if (p->id == *page_id) {
                    page = p;
                    break;
                }
        if (page) {
            load_page(page, false, false);
        } else {
            _clear_canvas_scene();
            current_page = nullptr;
            on_item_selected(CanvasSelection{});
        }
    }

    // The loaded page has fresh canvas items, so the element is found by its model's id and
    // becomes the only selected item. on_item_selected runs once either way, with an empty
    // selection when the element is gone.
    ElementPtr reselected;
    if (element_id && window->scene) {
        for (QGraphicsItem* item : window->scene->items()) {
            auto* canvas_item = dynamic_cast<CanvasItem*>(item);
            if (canvas_item && canvas_item->model && canvas_item->model->id == *element_id) {
                window->scene->clearSelection();
                canvas_item->setSelected(true);
                reselected = canvas_item->model;
                break;
            }
        }
    }
    if (reselected) on_item_selected(CanvasSelection{reselected});
    else on_item_selected(CanvasSelection{});

    // Applied while tree signals are still blocked, so the reselection does not trigger the
    // current-row handlers. The viewport is repainted afterwards because the blocked signals did
    // not update it.
    _apply_project_tree_ui_state(ui);
    block_tree_selection.unblock();
    if (tree_view) tree_view->viewport()->update();

    refresh_project_manager_root_label();
}

void MainController::_restore_state_v2(undo_snapshot::Parsed& snapshot) {
    // The session comes from the snapshot's id, not the active one. The project pointer is updated
    // only when that session is the active one.
    OpenProjectSession* session = _find_session(snapshot.session_id);
    if (!session || !snapshot.project) return;
    session->project = std::move(snapshot.project);
    if (session->id == _active_session_id) project = session->project.get();
    // Asset files follow the restored lists before any tree row is rebuilt. A snapshot without a
    // tree stops after this and changes only the project.
    _sync_held_asset_files(*session);
    if (!snapshot.tree) return;

    QStandardItemModel* model = window->project_model;
    QStandardItem* rebuilt = _deserialize_tree_item(*snapshot.tree);
    if (!rebuilt) return;
    QStandardItem* old_root = _project_root_item_for_session(session->id);
    if (old_root) {
        // Insert before removing: a current root row then moves onto the new one.
        const int at = old_root->row();
        model->insertRow(at, rebuilt);
        model->removeRow(at + 1);
    } else {
        model->appendRow(rebuilt);
    }
}

// Editability is set from the row types with no parent given, so a top row is never counted as
// Pages under a root. Drag-and-drop flags are then applied to the rebuilt rows.
QStandardItem* MainController::_deserialize_tree_item(const ProjectTreeRowSnapshot& snapshot) {
    QStandardItem* row = build_row(snapshot);
    apply_rebuilt_row_editability(row, nullptr);
    ProjectTreeView::apply_item_dnd_flags(row, true);
    return row;
}

// The selection is kept as type, id and name rather than an index, because indexes die with the
// replaced rows.
MainController::ProjectTreeUiState MainController::_capture_project_tree_ui_state() const {
    ProjectTreeUiState state;
    state.tree = _snapshot_active_project_subtree();
    QTreeView* view = window->site_manager;
    if (!view) return state;
    const QModelIndex current = view->currentIndex();
    if (!current.isValid()) return state;
    QStandardItem* row = window->project_model->itemFromIndex(current);
    if (!row) return state;
    state.has_selection = true;
    const QVariant raw = row->data(Qt::UserRole);
    // A row without a record is known by its text alone.
    if (!raw.isValid() || raw.isNull()) {
        state.name = row->text();
        return state;
    }
    const ProjectTreeItemData data = raw.toMap();
    state.type = data.value(K_TYPE).toString();
    state.id = data.value(K_ID).toString();
    state.name = data.contains(K_NAME) ? data.value(K_NAME).toString() : row->text();
    // A record without is_subpage counts as not a subpage.
    state.is_subpage = data.value(K_IS_SUBPAGE, false).toBool();
    return state;
}

// Expansion is restored from the captured tree first. Then the selected page or subpage is
// reselected by id. If another kind of row was selected, or nothing was, the current canvas page
// is selected instead.
void MainController::_apply_project_tree_ui_state(const ProjectTreeUiState& state) {
    QStandardItem* root = _project_root_item_for_session(_active_session_id);
    if (root && state.tree) _apply_project_tree_expansion_from_snap(root, *state.tree);

    std::optional<QString> page_id;
    if (state.has_selection && (state.type == QLatin1String("page") || state.type == QLatin1String("subpage")) &&
        !state.id.isEmpty())
        page_id = state.id;
    else if (current_page)
        page_id = current_page->id;
    if (page_id) _select_page_tree_item(*page_id);
}

void MainController::_apply_project_tree_expansion_from_snap(QStandardItem* root,
                                                             const ProjectTreeRowSnapshot& captured) {
    if (!root || !window->site_manager) return;
    if (captured.expanded) window->site_manager->expand(root->index());
    restore_expansion_states(root, captured.children);
}

void MainController::restore_expansion_states(QStandardItem* row, const std::vector<ProjectTreeRowSnapshot>& captured) {
    if (!row || !window->site_manager) return;
    for (const ProjectTreeRowSnapshot& child_snap : captured) {
        QStandardItem* child = _match_tree_child_for_expansion(row, child_snap);
        if (!child) continue;
        if (child_snap.expanded) window->site_manager->expand(child->index());
        restore_expansion_states(child, child_snap.children);
    }
}

// Matches direct children only, by id first. Failing that, children with records must match both
// type and text, while record-less children, or captured rows without a type, match by text alone.
// The first match in row order wins.
QStandardItem* MainController::_match_tree_child_for_expansion(QStandardItem* parent,
                                                               const ProjectTreeRowSnapshot& captured) const {
    if (!parent) return nullptr;
    const QVariantMap wanted = captured.data.value_or(QVariantMap());
    const QString wanted_id = wanted.contains(K_ID) ? id_text(wanted.value(K_ID)) : QString();
    const QString wanted_type = wanted.value(K_TYPE).toString();

    if (wanted.contains(K_ID) && !wanted_id.isEmpty()) {
        for (int r = 0; r < parent->rowCount(); ++r) {
            QStandardItem* child = parent->child(r, 0);
            if (!child) continue;
            const ProjectTreeItemData data = project_tree::item_data(child);
            if (data.contains(K_ID) && id_text(data.value(K_ID)) == wanted_id) return child;
        }
    }
    for (int r = 0; r < parent->rowCount(); ++r) {
        QStandardItem* child = parent->child(r, 0);
        if (!child) continue;
        const QVariant raw = child->data(Qt::UserRole);
        const bool has_record = raw.isValid() && !raw.isNull();
        if (!wanted_type.isEmpty() && has_record) {
            if (project_tree::item_type(child) == wanted_type && child->text() == captured.text) return child;
        } else if (child->text() == captured.text) {
            return child;
        }
    }
    return nullptr;
}

// Expands every ancestor so the row is visible, makes it current with ClearAndSelect and scrolls
// to it. Returns false when the id is not in the active project's tree.
bool MainController::_select_page_tree_item(const QString& page_id) {
    QStandardItem* root = _project_root_item_for_session(_active_session_id);
    QTreeView* view = window->site_manager;
    if (!root || !view) return false;
    QStandardItem* row = find_row_with_id(root, page_id);
    if (!row) return false;
    for (QStandardItem* up = row->parent(); up; up = up->parent()) view->expand(up->index());
    const QModelIndex index = row->index();
    view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    view->scrollTo(index);
    return true;
}
