// Project files: Save and Save As, New Project, Open and the hand-over open,
// the player export, the temporary upload bundle and the autosave.
#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QItemSelectionModel>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QTemporaryFile>
#include <QTreeView>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "controllers/main_controller.h"
#include "controllers/undo_snapshot.h"
#include "models/project.h"
#include "utils/i18n.h"
#include "utils/instance_ipc.h"
#include "utils/parallel.h"
#include "utils/project_bundle.h"
#include "utils/project_loader.h"
#include "utils/recent_projects.h"
#include "views/main_window.h"
#include "views/prompts.h"
#include "views/welcome_screen.h"

namespace {

const QString SAVE_TITLE = QStringLiteral("Save Project");
const QString SAVE_FILTER = QStringLiteral("VQOR Project Archive (*.vqor)");
const QString LOAD_TITLE = QStringLiteral("Load Project");
const QString LOAD_FILTER = QStringLiteral("VQOR / EQOR (*.vqor *.eqor);;PNX Project (*.pnxproj)");
const QString WORKSPACE_SUFFIX = QString::fromLatin1(project_bundle::WORKSPACE_SUFFIX);
// Added to the archive name to form the autosave archive's name.
const QString AUTOSAVE_SUFFIX = QStringLiteral("_autosave");

// An empty string counts the same as no value.
bool has_text(const std::optional<QString>& v) { return v.has_value() && !v->isEmpty(); }

QString abs_clean(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// The file name without its last extension; leading dots belong to the name.
QString file_stem(const QString& file_name) {
    // Leading dots are skipped when looking for the extension: ".config" stays ".config",
    // "Demo.v1.vqor" gives "Demo.v1", and "..x" stays "..x".
    int first = 0;
    while (first < file_name.size() && file_name.at(first) == QLatin1Char('.')) ++first;
    const int dot = file_name.lastIndexOf(QLatin1Char('.'));
    return dot > first ? file_name.left(dot) : file_name;
}

// The absolute path without its last extension.
QString strip_extension(const QString& path) {
    const QFileInfo fi(path);
    return fi.absolutePath() + QLatin1Char('/') + file_stem(fi.fileName());
}

QString strip_trailing_separators(QString path) {
    while (path.size() > 1 && (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\')))) path.chop(1);
    return path;
}

bool is_dir(const std::optional<QString>& path) { return has_text(path) && QFileInfo(*path).isDir(); }
bool is_file(const std::optional<QString>& path) { return has_text(path) && QFileInfo(*path).isFile(); }

QString error_text(const std::exception& e) { return QString::fromUtf8(e.what()); }

// Creates a folder with its parents; an existing folder is fine.
void make_dirs(const QString& path) {
    // Uses error codes, not exceptions, from the filesystem calls, then throws runtime_error when
    // the folder still is not there, e.g. when a file of that name exists.
    std::error_code ec;
    const std::filesystem::path p(path.toStdString());
    if (std::filesystem::is_directory(p, ec)) return;
    std::filesystem::create_directories(p, ec);
    if (ec || !std::filesystem::is_directory(p))
        throw std::runtime_error("Cannot create the folder '" + path.toStdString() + "': " +
                                 (ec ? ec.message() : std::string("a file of that name is in the way")));
}

}  // namespace

// ---------------------------------------------------------------------------
// Derived names

QString MainController::_player_bundle_base_name() const {
    // Chosen in order: the saved .vqor's stem, the legacy bundle's stem, the workspace folder name
    // without its suffix, then the project name, then "project".
    if (has_text(saved_vqor_path)) return file_stem(QFileInfo(*saved_vqor_path).fileName());
    if (has_text(saved_project_bundle_path)) return file_stem(QFileInfo(*saved_project_bundle_path).fileName());
    if (has_text(project_path)) {
        const QString name = QFileInfo(strip_trailing_separators(*project_path)).fileName();
        if (name.endsWith(WORKSPACE_SUFFIX)) {
            // "Demo" followed by the suffix gives "Demo"; a folder named only by the suffix gives
            // "project".
            const QString base = name.left(name.size() - WORKSPACE_SUFFIX.size());
            return base.isEmpty() ? QStringLiteral("project") : base;
        }
    }
    QString name = project && !project->name.isEmpty() ? project->name : QStringLiteral("project");
    // Path separators are replaced so the name cannot point into another folder.
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.replace(QLatin1Char('\\'), QLatin1Char('_'));
    return name;
}

std::optional<QString> MainController::_player_bundle_export_dir() const {
    // A saved file must still exist for its folder to be used; otherwise the folder holding the
    // workspace is used.
    if (is_file(saved_vqor_path)) return QFileInfo(*saved_vqor_path).absolutePath();
    if (is_file(saved_project_bundle_path)) return QFileInfo(*saved_project_bundle_path).absolutePath();
    if (is_dir(project_path)) {
        const QFileInfo ws(strip_trailing_separators(abs_clean(*project_path)));
        const QString parent = ws.absolutePath();
        if (QFileInfo(parent).isDir()) return parent;
    }
    return std::nullopt;
}

std::optional<QString> MainController::_autosave_path() const {
    // Only a project saved as .vqor has an autosave target.
    if (!has_text(saved_vqor_path)) return std::nullopt;
    QString base = strip_extension(*saved_vqor_path);
    // "/p/Demo.vqor" and "/p/Demo_autosave.vqor" both give "/p/Demo_autosave.vqor", never
    // "_autosave_autosave".
    if (base.endsWith(AUTOSAVE_SUFFIX)) base.chop(AUTOSAVE_SUFFIX.size());
    return base + AUTOSAVE_SUFFIX + QStringLiteral(".vqor");
}

QString MainController::panel_eqor_remote_filename() const { return _player_bundle_base_name() + QStringLiteral(".eqor"); }

QString MainController::_norm_open_bundle_path(const QString& path) const {
    return recent_projects::normalized(abs_clean(path));
}

std::optional<QString> MainController::_session_id_for_bundle_path(const QString& normalised_path) const {
    // A legacy .pnxproj path is compared with each session's bundle path; any other path with its
    // .vqor path.
    const bool legacy = normalised_path.endsWith(QStringLiteral(".pnxproj"), Qt::CaseInsensitive);
    for (const auto& s : _sessions) {
        const std::optional<QString>& own = legacy ? s->saved_project_bundle_path : s->saved_vqor_path;
        if (has_text(own) && _norm_open_bundle_path(*own) == normalised_path) return s->id;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Packing and saving

void MainController::_ensure_workspace_asset_dirs(const QString& workspace) {
    // Any folder that cannot be created throws, and the callers report it.
    for (const char* dir : project_bundle::ASSET_DIRS) make_dirs(QDir(workspace).filePath(QString::fromLatin1(dir)));
}

void MainController::_pack_workspace_to_zip(const QString& path) {
    // Cleared first, so a pack that throws leaves no stale list behind.
    _last_pack_missing_assets.clear();
    if (!is_dir(project_path) || !project) throw std::runtime_error("No project workspace directory");
    _adopt_outside_resources();
    // The archive writer puts the new archive beside the old one and renames it
    // over it only once complete, so a failure keeps the old archive. Files
    // gone from the workspace come back from the archive being replaced or
    // from the one the project was opened from or last saved to.
    QStringList earlier;
    // The saved archive is passed as an earlier archive alongside the new path.
    if (has_text(saved_vqor_path)) earlier << *saved_vqor_path;
    _last_pack_missing_assets =
        project_bundle::pack_workspace_to_zip(*project_path, *project, path, earlier).missing;
}

bool MainController::_report_missing_assets() {
    if (_last_pack_missing_assets.isEmpty()) return false;
    // At most 20 names are shown, then a count: 23 missing names give 20 lines and "… (+3)";
    // returning true tells the caller to skip the plain success message.
    constexpr int SHOWN = 20;
    QStringList lines = _last_pack_missing_assets.mid(0, SHOWN);
    if (_last_pack_missing_assets.size() > SHOWN)
        lines << QStringLiteral("… (+%1)").arg(_last_pack_missing_assets.size() - SHOWN);
    prompts::warning(window, i18n::tr(QStringLiteral("msg.save")),
                     i18n::tr(QStringLiteral("msg.save_ok_missing_files"),
                              {{QStringLiteral("files"), lines.join(QLatin1Char('\n'))}}));
    return true;
}

void MainController::_save_vqor_to_path(const QString& chosen) {
    QString path = chosen;
    // ".vqor" is added when the name lacks it; "a.VQOR" keeps its own extension.
    if (!path.endsWith(QStringLiteral(".vqor"), Qt::CaseInsensitive)) path += QStringLiteral(".vqor");
    path = abs_clean(path);

    // On a first save there is no workspace yet: one is derived from the archive path and created.
    const bool first_save = !has_text(project_path);
    try {
        if (first_save) {
            const QString workspace = project_bundle::workspace_dir_for_archive(path);
            project_path = workspace;
            make_dirs(workspace);
        }
        _ensure_workspace_asset_dirs(*project_path);
        _pack_workspace_to_zip(path);
    } catch (...) {
        // The session never learnt of that folder: the project keeps having none.
        if (first_save) project_path = std::nullopt;
        // The error is passed on to _save_vqor_reporting, which shows it.
        throw;
    }

    // The legacy bundle path is cleared, so later saves go to this archive; the session mirrors
    // the controller's paths.
    saved_vqor_path = path;
    saved_project_bundle_path = std::nullopt;
    OpenProjectSession& session = _active_session();
    session.project_path = project_path;
    session.saved_vqor_path = saved_vqor_path;
    session.saved_project_bundle_path = saved_project_bundle_path;

    // The session is marked clean and its saved snapshot recorded, for later checks of unsaved
    // changes.
    _mark_session_clean();
    _remember_saved_snapshot(session.id);
    recent_projects::add_recent(path);
    // Only the welcome screen is checked for null; window is used directly.
    if (window->welcome_screen) window->welcome_screen->refresh_recent();
}

void MainController::on_save_quick() {
    _commit_pending_edits();
    // The target must be an existing .vqor file, either the saved one or one inferred from the
    // workspace; otherwise Save As runs.
    const std::optional<QString> target = has_text(saved_vqor_path) ? saved_vqor_path : _infer_vqor_path_from_workspace();
    if (!(is_file(target) && target->endsWith(QStringLiteral(".vqor"), Qt::CaseInsensitive))) {
        on_save();
        return;
    }
    _save_vqor_reporting(*target);
}

void MainController::on_save() {
    _commit_pending_edits();
    // The active session is noted before the dialog; when _reactivate_after_prompt returns false,
    // the save is abandoned.
    const QString session_id = _active_session_id;
    const QString chosen = prompts::save_file_name(window, SAVE_TITLE, SAVE_FILTER);
    if (chosen.isEmpty() || !_reactivate_after_prompt(session_id)) return;
    _save_vqor_reporting(chosen);
}

void MainController::_save_vqor_reporting(const QString& path) {
    // Failures are shown as an error and skip the label refresh; missing assets replace the
    // success message with a warning.
    _last_pack_missing_assets.clear();
    try {
        _save_vqor_to_path(path);
    } catch (const std::exception& e) {
        prompts::critical(window, i18n::tr(QStringLiteral("msg.save_error")),
                          i18n::tr(QStringLiteral("msg.save_failed"), {{QStringLiteral("error"), error_text(e)}}));
        return;
    }
    if (!_report_missing_assets())
        prompts::information(window, i18n::tr(QStringLiteral("msg.save")), i18n::tr(QStringLiteral("msg.save_ok")));
    refresh_project_manager_root_label();
}

// ---------------------------------------------------------------------------
// New and open

void MainController::on_new_project() {
    // Pending edits are committed first so the unsaved-changes check sees them; only a Yes answer
    // goes on.
    _commit_pending_edits();
    if (has_unsaved_changes() &&
        prompts::question(window, i18n::tr(QStringLiteral("msg.confirm_new_title")),
                          i18n::tr(QStringLiteral("msg.confirm_new_body"))) != prompts::Answer::Yes)
        return;
    // A new default session gets the sample project on an emptied canvas.
    _add_default_session();
    _clear_canvas_scene();
    current_page = nullptr;
    on_item_selected(CanvasSelection{});
    init_sample_project();
    window->hide_welcome();
}

void MainController::on_load(const std::optional<QString>& override_path, bool quiet_success) {
    // With no path given, the user chooses one; an empty choice or cancel does nothing.
    QString path = override_path.value_or(QString());
    if (path.isEmpty()) path = prompts::open_file_name(window, LOAD_TITLE, LOAD_FILTER);
    if (path.isEmpty()) return;
    // This cleaned absolute path is the one used for the duplicate check, the session's paths and
    // the recent list.
    const QString absolute = abs_clean(path);
    // A second project on the same workspace would unpack over files the first
    // one is editing: show the open one instead.
    if (_activate_if_already_open(absolute)) return;

    // Shows the error text in the load-failure box.
    auto show_failure = [this](const QString& error) {
        prompts::critical(window, i18n::tr(QStringLiteral("msg.load_error")),
                          i18n::tr(QStringLiteral("msg.load_failed"), {{QStringLiteral("error"), error}}));
    };

    // Reading and writing back come first: until they succeed nothing of the
    // editor has changed.
    project_loader::OpenedProject opened;
    // The undo recorder is primed here and handed to the session only once opening succeeds.
    std::shared_ptr<undo_snapshot::Recorder> primed;
    try {
        opened = project_loader::open_project_bundle(absolute, {}, false);
        // project.json (or the legacy file itself) in the current form; the write
        // replaces the file only once the new text is complete.
        // Meanwhile this thread, whose heap is warm, writes the first undo
        // snapshot's pages: both only read the model. They share the CPUs the
        // process may use; with few, one follows the other.
        primed = std::make_shared<undo_snapshot::Recorder>();
        const size_t cpus = parallel::cores();
        // Half the cores write, between 1 and MAX_SAVE_THREADS: with 8 cores and a cap of at least
        // 4, 4 write and 4 prime; with 1 core no thread is started and the steps run one after the
        // other.
        const size_t writing = std::clamp<size_t>(cpus / 2, 1, Project::MAX_SAVE_THREADS);
        std::exception_ptr write_failed;
        const auto write_back = [&](size_t threads) {
            try {
                project_loader::write_back(opened, threads);
            } catch (...) {
                write_failed = std::current_exception();
            }
        };
        std::thread writer;
        if (cpus > writing) {
            try {
                // If the thread cannot be started, writer stays unjoinable and the steps run in
                // sequence below.
                writer = std::thread(write_back, writing);
            } catch (const std::system_error&) {
                // no thread to spare: written below
            }
        }
        if (writer.joinable()) {
            primed->prime(*opened.project, cpus - writing);
            writer.join();  // write_failed is the writer's until then
        } else {
            write_back(cpus);
            // No priming after a failed write, since the failure is rethrown below.
            if (!write_failed) primed->prime(*opened.project, cpus);
        }
        if (write_failed) std::rethrow_exception(write_failed);
    } catch (const std::exception& e) {
        // Any failure up to here discards what was opened and leaves the editor as it was.
        project_loader::discard_opened(opened);
        show_failure(error_text(e));
        return;
    }

    // A single untouched default session is replaced, but only once the new project has loaded.
    const QString replaced_id = _sessions.size() == 1 && _is_pristine_default_session(_sessions.front()->id)
                                    ? _sessions.front()->id
                                    : QString();
    // The previous session and page are remembered so a failure below can restore them.
    const QString previous_id = _active_session_id;
    const std::optional<QString> previous_page_id =
        current_page ? std::optional<QString>(current_page->id) : std::nullopt;

    auto session = OpenProjectSession::create(std::move(opened.project));
    session->project_path = opened.workspace;
    session->undo_recorder = std::move(primed);
    // An archive path becomes the saved .vqor; any other path becomes the legacy bundle path.
    if (project_bundle::is_archive_path(absolute)) session->saved_vqor_path = absolute;
    else session->saved_project_bundle_path = absolute;
    const QString new_id = session->id;

    try {
        _sessions.push_back(std::move(session));
        _bind_session_to_controller(*_sessions.back());
        _clear_canvas_scene();
        current_page = nullptr;
        on_item_selected(CanvasSelection{});

        _append_project_tree_for_session(new_id);
        sync_resources_tree();
        sync_fonts_tree();
        _load_registered_fonts();
        _select_session_in_tree(new_id);

        // Records the first undo snapshot; an empty stack afterwards sends the load down the
        // rollback path.
        save_state();
        if (!undo_stack || undo_stack->empty()) throw std::runtime_error("The project's first undo snapshot could not be recorded");
        // The project's first page, when it has one, is shown.
        if (project && !project->pages.empty()) load_page(project->pages.front());

        // The untouched default project goes only now, so a failure above can
        // leave it where it was.
        if (!replaced_id.isEmpty() && _find_session(replaced_id)) {
            // The replaced session loses its tree row, its session entry and its saved snapshot.
            _remove_project_tree_row(replaced_id);
            for (auto it = _sessions.begin(); it != _sessions.end(); ++it)
                if ((*it)->id == replaced_id) {
                    _sessions.erase(it);
                    break;
                }
            _saved_snapshots.remove(replaced_id);
        }
    } catch (const std::exception& e) {
        // Rolls back: the new row and session go, the previous session (or else the first one) is
        // bound again, and its old page is reloaded by id without centering the view.
        const QString error = error_text(e);
        {
            // Take the half-built project out without the tree's selection
            // handling switching projects on the way.
            QSignalBlocker block(window->site_manager ? window->site_manager->selectionModel() : nullptr);
            _remove_project_tree_row(new_id);
            for (auto it = _sessions.begin(); it != _sessions.end(); ++it)
                if ((*it)->id == new_id) {
                    _sessions.erase(it);
                    break;
                }
            _saved_snapshots.remove(new_id);
            OpenProjectSession* back = _find_session(previous_id);
            if (!back && !_sessions.empty()) back = _sessions.front().get();
            if (back) {
                _bind_session_to_controller(*back);
                PagePtr page = previous_page_id && project ? project->find_page(*previous_page_id) : nullptr;
                // The page is reloaded only when one with that exact id was found; otherwise the
                // canvas is left empty.
                if (page && page->id == *previous_page_id) {
                    load_page(page, false, false);
                } else {
                    _clear_canvas_scene();
                    current_page = nullptr;
                }
                on_item_selected(CanvasSelection{});
                _select_session_in_tree(back->id);
            }
            refresh_project_manager_root_label();
        }
        if (window->site_manager) window->site_manager->viewport()->update();
        project_loader::discard_opened(opened);  // only its project was moved out
        show_failure(error);
        return;
    }

    // The recent list and the welcome screen change only after a successful load; quiet_success
    // suppresses only the success box.
    recent_projects::add_recent(absolute);
    if (window->welcome_screen) window->welcome_screen->refresh_recent();
    window->hide_welcome();
    if (!quiet_success)
        prompts::information(window, i18n::tr(QStringLiteral("msg.load")), i18n::tr(QStringLiteral("msg.load_ok")));
}

std::optional<QString> MainController::_session_id_for_workspace(const QString& workspace) const {
    // Sessions are matched by their normalized workspace folder.
    const QString wanted = _norm_open_bundle_path(workspace);
    for (const auto& s : _sessions)
        if (has_text(s->project_path) && _norm_open_bundle_path(*s->project_path) == wanted) return s->id;
    return std::nullopt;
}

bool MainController::_activate_if_already_open(const QString& path) {
    // Checks the open bundle paths first, then, for an archive, the workspace it would unpack
    // into.
    std::optional<QString> open_id = _session_id_for_bundle_path(_norm_open_bundle_path(path));
    // "Demo.eqor" unpacks into the workspace of an open "Demo.vqor": the same
    // project as far as its files go.
    if (!open_id && project_bundle::is_archive_path(path))
        open_id = _session_id_for_workspace(project_bundle::workspace_dir_for_archive(path));
    if (!open_id) return false;
    // The open session is activated, selected in the tree and shown, and the user is told it was
    // already open.
    activate_session(*open_id, true);
    _select_session_in_tree(*open_id);
    window->hide_welcome();
    window->raise();
    window->activateWindow();
    prompts::information(window, i18n::tr(QStringLiteral("msg.info")),
                         i18n::tr(QStringLiteral("msg.project_already_open")));
    return true;
}

bool MainController::handover_must_wait() const {
    // True while a modal dialog or a popup is active.
    return QApplication::activeModalWidget() != nullptr || QApplication::activePopupWidget() != nullptr;
}

void MainController::open_external_project(const QString& path) {
    const std::optional<QString> normalised = instance_ipc::normalize_vqor_path(path);
    // A path that instance_ipc cannot normalize is ignored.
    if (!normalised) return;
    if (_activate_if_already_open(*normalised)) return;
    on_load(*normalised, true);
    // The window is raised and activated even when the load failed.
    window->hide_welcome();
    window->raise();
    window->activateWindow();
}

// ---------------------------------------------------------------------------
// Export, upload bundle, autosave

void MainController::on_export_eqor_for_player() {
    // Needs an existing workspace; the archive is written beside the saved file or the workspace,
    // named by _player_bundle_base_name plus ".eqor".
    const QString warning_title = i18n::tr(QStringLiteral("msg.warning"));
    const QString need_workspace = i18n::tr(QStringLiteral("msg.export_eqor_need_workspace"));
    auto failed = [this](const QString& error) {
        prompts::critical(window, i18n::tr(QStringLiteral("msg.export_eqor_error")),
                          i18n::tr(QStringLiteral("msg.export_eqor_failed"), {{QStringLiteral("error"), error}}));
    };
    if (!is_dir(project_path)) {
        prompts::warning(window, warning_title, need_workspace);
        return;
    }
    try {
        _ensure_workspace_asset_dirs(*project_path);
    } catch (const std::exception& e) {
        failed(error_text(e));
        return;
    }
    const std::optional<QString> dir = _player_bundle_export_dir();
    if (!dir) {
        prompts::warning(window, warning_title, need_workspace);
        return;
    }
    // The export overwrites any earlier .eqor of the same name in that folder.
    const QString out = abs_clean(QDir(*dir).filePath(_player_bundle_base_name() + QStringLiteral(".eqor")));
    try {
        _pack_workspace_to_zip(out);
    } catch (const std::exception& e) {
        failed(error_text(e));
        return;
    }
    prompts::information(window, i18n::tr(QStringLiteral("msg.export")),
                         i18n::tr(QStringLiteral("msg.export_eqor_ok"), {{QStringLiteral("path"), out}}));
}

std::pair<std::optional<QString>, std::optional<QString>> MainController::try_pack_eqor_to_temp_file() {
    // Returns the path and no error on success, or no path and an error text.
    if (!is_dir(project_path)) return {std::nullopt, i18n::tr(QStringLiteral("msg.export_eqor_need_workspace"))};
    QString temp_path;
    try {
        _ensure_workspace_asset_dirs(*project_path);
        QTemporaryFile temp(QDir(QDir::tempPath()).filePath(QStringLiteral("qorsv_upload_XXXXXX.eqor")));
        // With auto-remove off, the file outlives the QTemporaryFile object; nothing here deletes
        // it after a successful pack.
        temp.setAutoRemove(false);
        if (!temp.open())
            throw std::runtime_error("Cannot create a temporary file: " + temp.errorString().toStdString());
        temp_path = QFileInfo(temp.fileName()).absoluteFilePath();
        temp.close();
        _pack_workspace_to_zip(temp_path);
    } catch (const std::exception& e) {
        // After a failure the partly written temporary file is removed.
        if (!temp_path.isEmpty() && QFileInfo::exists(temp_path)) QFile::remove(temp_path);
        return {std::nullopt, error_text(e)};
    }
    return {temp_path, std::nullopt};
}

void MainController::_autosave() {
    // A box or dialog runs its own event loop: autosaving from inside it would
    // write a project in the middle of the command that asked. Wait for it.
    if (handover_must_wait()) {
        // The flag allows only one pending retry, however often the autosave fires while a box is
        // open.
        if (!_autosave_waiting) {
            _autosave_waiting = true;
            QTimer::singleShot(AUTOSAVE_BUSY_RETRY_MS, this, [this] {
                _autosave_waiting = false;
                _autosave();
            });
        }
        return;
    }
    // Only a project saved as .vqor and still holding its workspace folder is autosaved.
    if (!has_text(saved_vqor_path) || !is_dir(project_path)) return;
    const std::optional<QString> target = _autosave_path();
    if (!target) return;
    // A project opened from "X_autosave.vqor" autosaves back into it; only a file
    // that another open project was opened from is left alone.
    const QString normalised = _norm_open_bundle_path(*target);
    // Skipped when another open session was opened from this same autosave file.
    for (const auto& s : _sessions)
        if (s->id != _active_session_id && has_text(s->saved_vqor_path) &&
            _norm_open_bundle_path(*s->saved_vqor_path) == normalised)
            return;
    try {
        _pack_workspace_to_zip(*target);
    } catch (const std::exception&) {
        // An autosave that fails says nothing; the next one tries again.
    }
}
