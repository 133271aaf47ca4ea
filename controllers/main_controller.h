// The editor's one controller: the open projects and every editing operation.
// Operations are defined in one file per concern: main_controller.cpp (core,
// open projects) and main_controller_<concern>.cpp for the others.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QModelIndex>
#include <QObject>
#include <QPersistentModelIndex>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "controllers/open_project_session.h"
#include "controllers/undo_snapshot.h"
#include "models/element.h"
#include "models/project.h"

class MainWindow;
class CanvasItem;
class CanvasView;
class ExtendedScene;
class QGraphicsItem;
class QKeyEvent;
class QLineEdit;
class QStandardItem;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class LinkIdIndex;
struct LinkIdUsage;
class QLineEdit;
class ColorPropertyWidget;
class FontSizePropertyWidget;

// Attribute keys whose edits reach an open emulator without a full restyle.
extern const QSet<QString> _ATTRIBUTE_ONLY_EMULATOR_SYNC_KEYS;
// Action properties whose value is a page id.
extern const QSet<QString> _PAGE_NAV_PROPS;
// "[PROP-TRACE] " + message on standard error, flushed at once.
void _prop_trace(const QString& message);

// The record every project-tree row carries in Qt::UserRole: "type" and, by
// type, "name", "session_id", "id", "is_subpage" (a bool), "path". Values are
// texts or booleans only, so undo snapshots can write them unchanged.
using ProjectTreeItemData = QVariantMap;

namespace project_tree {
ProjectTreeItemData item_data(const QStandardItem* item);
void set_item_data(QStandardItem* item, const ProjectTreeItemData& data);
QString item_type(const QStandardItem* item);  // "" when the row has no record or no "type"
bool is_root_type(const QString& type);         // "open_project" or the older "project"
}  // namespace project_tree

// Font alias look-up: family, file base name and their lower-case forms to a family.
using FontAliasMap = QHash<QString, QString>;

// What the canvas announces as selected: an element, a sub-page, or nothing.
using CanvasSelection = std::variant<std::monostate, ElementPtr, PagePtr>;

// One copied element: its dictionary form at the copy plus the clipboard's
// "_clipboard_scene_z" and "_clipboard_z_order".
using ElementClipboardEntry = nlohmann::ordered_json;

class MainController : public QObject {
    Q_OBJECT

public:
    explicit MainController(MainWindow* window);
    ~MainController() override;

    // --- constants ---
    static const QHash<QString, QString> _PROPERTY_I18N_KEYS;  // "slider-step" -> "prop.slider_step"
    static const QSet<QString> _COLOR_PROPERTY_KEYS;
    static inline const QString DEFAULT_PROJECT_NAME = QStringLiteral("New Project");
    static constexpr int AUTOSAVE_INTERVAL_MS = 60000;

    // --- fields (every one exists from construction) ---
    MainWindow* window = nullptr;
    // Open projects in opening order; exactly one is active.
    std::vector<std::unique_ptr<OpenProjectSession>> _sessions;
    QString _active_session_id;
    // Mirrors of the active project; the two lists are the session's own lists.
    Project* project = nullptr;
    std::optional<QString> project_path;
    std::optional<QString> saved_vqor_path;
    std::optional<QString> saved_project_bundle_path;
    std::vector<undo_snapshot::Entry>* undo_stack = nullptr;
    std::vector<undo_snapshot::Entry>* redo_stack = nullptr;

    PagePtr current_page;
    ElementPtr current_element;
    PagePtr current_action_page;
    bool current_action_screensaver = false;

    std::optional<nlohmann::ordered_json> clipboard_tree_page_dict;
    std::vector<ElementClipboardEntry> clipboard_elements_list;
    QString clipboard_source_page_id;
    nlohmann::ordered_json clipboard_action_list = nlohmann::ordered_json::array();

    FontAliasMap _font_aliases;
    QSet<QString> _loaded_font_paths;

    // Tool windows, parented to the main window; forgotten when destroyed.
    QPointer<QWidget> emulator_window;
    QPointer<QWidget> _linkid_map_window;
    QPointer<QWidget> _linkid_usage_window;
    std::shared_ptr<LinkIdIndex> _linkid_index;
    QPointer<QWidget> _help_window;

    // Deferred properties-tree commit and selection.
    struct PendingPropertyTreeCommit {
        QString kind;  // "element", "subpage", "canvas_subpage"
        QTreeWidgetItem* row = nullptr;
        int column = 0;
        // What the edit was typed for, taken when it was scheduled, so a commit
        // run after the selection moved on still reaches it.
        ElementPtr panel_element;
        std::vector<ElementPtr> targets;
        PagePtr page;
        uint64_t generation = 0;
    };
    QPointer<QTimer> _property_tree_commit_timer;
    std::optional<PendingPropertyTreeCommit> _pending_property_tree_commit;
    std::optional<CanvasSelection> _pending_item_selected_model;
    QPointer<QTimer> _pending_item_selected_timer;
    bool _properties_tree_clearing = false;
    bool _rebuilding_properties_panel = false;
    std::set<QString> _expanded_property_categories;
    std::optional<QString> _last_focused_property_key;
    std::optional<QString> _last_focused_property_category;
    QPointer<QObject> _properties_tree_key_filter;
    bool _properties_tree_key_filter_installed = false;

    // Archive drops on the main window (installed once the drop filter exists).
    QPointer<QObject> _vqor_drop_filter;
    QTimer* _autosave_timer = nullptr;

    // --- core: open projects (main_controller.cpp) ---
    OpenProjectSession& _active_session();  // throws "No active project session"
    OpenProjectSession* _find_session(const QString& session_id) const;
    void _bind_session_to_controller(OpenProjectSession& session);
    void activate_session(const QString& session_id, bool load_first_page = true);
    void ensure_session_for_tree_item(QStandardItem* row);
    QString _session_id_for_item(QStandardItem* row) const;
    QStandardItem* _project_root_item_for_session(const QString& session_id) const;
    void on_close_project_session(const QString& session_id);

    QString _project_manager_display_name_for_session(const OpenProjectSession& session) const;
    QString _project_manager_root_display_name() const;
    void refresh_project_manager_root_label();

    void init_sample_project();
    QStandardItem* _build_project_tree_root(const QString& session_id);
    void _append_project_tree_for_session(const QString& session_id);
    void _remove_project_tree_row(const QString& session_id);
    void _select_session_in_tree(const QString& session_id);

    bool _is_pristine_default_session(const QString& session_id) const;
    bool has_unsaved_changes() const;
    bool _session_has_unsaved(const QString& session_id) const;
    void _mark_session_clean(const std::optional<QString>& session_id = std::nullopt);

    bool _ask_save_discard_cancel(const QString& title, const QString& body);
    bool _try_save_active_session();
    bool _try_save_all_dirty_sessions();
    bool confirm_close_application();

    void show_startup_welcome();
    void on_welcome_create();
    void on_welcome_open();
    void on_welcome_recent(const QString& path);

    // Makes a fresh default project ("New Project", no pages) with new lists,
    // adds it to the open projects and binds it.
    OpenProjectSession& _add_default_session();
    // Commits what the user is still typing (an open cell editor, a pending
    // property commit) so that a prompt sees every edit.
    void _commit_pending_edits();
    // A modal prompt runs the event loop, so a project handed over meanwhile may
    // have become the active one: the command that asked makes its own project
    // active again before acting. False when that project is no longer open.
    bool _reactivate_after_prompt(const QString& session_id);
    // Counts the editor's own writes to tree rows, which are no renames.
    int _tree_write_depth = 0;
    bool _is_own_tree_write() const { return _tree_write_depth > 0; }

    // Dock commands of the View menu.
    void on_lock_panels();
    void on_unlock_panels();
    void on_reset_layout();

    // --- undo history (main_controller_undo.cpp) ---
    // Virtual so that tests can make a step of opening fail.
    virtual void save_state();
    void on_undo();
    void on_redo();
    bool _select_page_tree_item(const QString& page_id);
    void _restore_state(undo_snapshot::Parsed& snapshot);
    void _restore_state_v2(undo_snapshot::Parsed& snapshot);
    std::optional<ProjectTreeRowSnapshot> _snapshot_active_project_subtree() const;
    QStandardItem* _deserialize_tree_item(const ProjectTreeRowSnapshot& snapshot);
    // The live tree of the active project and its current row, kept across a restore.
    struct ProjectTreeUiState {
        std::optional<ProjectTreeRowSnapshot> tree;
        bool has_selection = false;
        QString type, id, name;
        bool is_subpage = false;
    };
    ProjectTreeUiState _capture_project_tree_ui_state() const;
    void _apply_project_tree_ui_state(const ProjectTreeUiState& state);
    void _apply_project_tree_expansion_from_snap(QStandardItem* root, const ProjectTreeRowSnapshot& captured);
    void restore_expansion_states(QStandardItem* row, const std::vector<ProjectTreeRowSnapshot>& captured);
    QStandardItem* _match_tree_child_for_expansion(QStandardItem* parent, const ProjectTreeRowSnapshot& captured) const;
    // The snapshot a project was opened or last saved with; the project also reads
    // as unsaved when its newest snapshot differs from it (the 50-entry cap may
    // have dropped the saved one from the list).
    void _remember_saved_snapshot(const QString& session_id);
    // Finishes, a few pages per event-loop turn, what a big snapshot left for later.
    // One chain per project: a snapshot recorded meanwhile leaves its work to it.
    void _settle_undo_history(const QString& session_id);
    void _settle_undo_turn(const QString& session_id);
    QSet<QString> _settling_sessions;
    int _settle_chains_started = 0;  // for tests
    bool _undo_history_differs_from_saved(const QString& session_id) const;
    // Set while a snapshot is restored: the tree's selection handling and the
    // canvas selection handler must not act then.
    bool _is_restoring_snapshot() const { return _restoring_snapshot > 0; }
    int _restoring_snapshot = 0;
    QHash<QString, undo_snapshot::Entry> _saved_snapshots;
    // Deleting a resource or font row moves its workspace file into the active
    // project's holding folder (outside the asset folders, gone when the project
    // closes) instead of deleting it, so that an undo can put it back. entry is
    // "resources/<name>" or "fonts/<name>" (or any path inside the workspace);
    // false when there was no file to move.
    bool _hold_deleted_asset_file(const QString& entry);
    // After a restore: held files the restored project lists go back into the
    // workspace, files it no longer lists (a redone deletion) go back to holding.
    void _sync_held_asset_files(OpenProjectSession& session);

    // --- project files (main_controller_files.cpp) ---
    void on_save_quick();
    void on_save();
    // Saves the active project as an archive; throws std::runtime_error on failure.
    virtual void _save_vqor_to_path(const QString& path);
    // Saves to the path and tells the user how it went.
    void _save_vqor_reporting(const QString& path);
    void _pack_workspace_to_zip(const QString& path);
    // Referenced files the last pack found neither in the workspace nor in an
    // earlier archive; they are not in the archive it wrote.
    QStringList _last_pack_missing_assets;
    // After a save: tells the user which files the archive lacks; false when none.
    bool _report_missing_assets();
    void on_new_project();
    void on_load(const std::optional<QString>& override_path = std::nullopt, bool quiet_success = false);
    void open_external_project(const QString& path);
    // True while a box, dialog or menu is open: handed-over files wait for it.
    bool handover_must_wait() const;
    bool _activate_if_already_open(const QString& path);
    std::optional<QString> _session_id_for_workspace(const QString& workspace) const;
    QString _norm_open_bundle_path(const QString& path) const;
    std::optional<QString> _session_id_for_bundle_path(const QString& normalised_path) const;
    // The archive beside a "<name>_workspace" folder, when it exists (core).
    std::optional<QString> _infer_vqor_path_from_workspace() const;
    void on_export_eqor_for_player();
    QString panel_eqor_remote_filename() const;
    // (absolute path, none) on success, (none, message) on failure.
    std::pair<std::optional<QString>, std::optional<QString>> try_pack_eqor_to_temp_file();
    void _autosave();
    // Set while an autosave waits for an open box or dialog to close.
    bool _autosave_waiting = false;
    static constexpr int AUTOSAVE_BUSY_RETRY_MS = 250;
    QString _player_bundle_base_name() const;
    std::optional<QString> _player_bundle_export_dir() const;
    // "<archive less one _autosave>_autosave.vqor"; none without an archive path.
    std::optional<QString> _autosave_path() const;
    // Creates the workspace's "fonts", "images" and "resources" folders; throws on failure.
    void _ensure_workspace_asset_dirs(const QString& workspace);

    // --- project-tree operations (main_controller_tree.cpp) ---
    void on_tree_selection_changed(const QModelIndex& current, const QModelIndex& previous);
    void on_tree_clicked(const QModelIndex& index);
    void on_tree_item_changed(QStandardItem* row);
    void on_show_hide_subpages();
    QString allocate_page_name(bool is_subpage = false);
    void on_tree_copy(QStandardItem* row);
    void on_tree_paste(QStandardItem* row);
    bool on_delete_tree_item(const QModelIndex& index = QModelIndex());
    void _update_page_refs_in_project(const QString& old_id, const QString& new_id);
    void _remove_page_refs_from_project(const QString& page_id);
    void _remove_page_from_project(const QString& page_id);
    // Context-menu commands that add rows; both end with save_state.
    QStandardItem* on_tree_add_folder(QStandardItem* row);
    QStandardItem* on_tree_add_page(QStandardItem* row, bool is_subpage);
    // Where a new folder, page or pasted page goes for the chosen row (null or
    // the invisible root: none): always inside the project's Pages section.
    QStandardItem* _tree_insertion_parent(QStandardItem* row);
    // The project's "Pages" row; made again when it was deleted and create is set.
    QStandardItem* _pages_row_for_session(const QString& session_id, bool create = true);
    // The tree view's drops and close cross, and the window's archive drop filter.
    void _connect_project_tree_view();
    void on_project_settings_focus(QTreeWidgetItem* current);
    void _show_page_row(QStandardItem* row);
    void _show_project_panel();
    void _build_page_properties_panel(const PagePtr& page);
    void _build_project_properties_panel();
    void _reset_properties_tree_for_panel();
    void _disconnect_canvas_selection(bool& was_connected);
    void _reconnect_canvas_selection(bool was_connected);

    // --- images and fonts (main_controller_assets.cpp) ---
    void on_files_dropped(const QStringList& paths, QStandardItem* target_row);
    void on_add_resource(QStandardItem* target_row);
    void on_add_font(QStandardItem* target_row);
    void sync_resources_tree();
    void sync_fonts_tree();
    void _load_registered_fonts();
    QString resolve_font_family(const QString& name) const;
    void _ensure_dir_exists(const QString& path);
    // Copy files into the workspace and list them; the entries taken in.
    QStringList _ingest_resource_files(const QStringList& paths, QStandardItem* target_row);
    QStringList _ingest_font_files(const QStringList& paths, QStandardItem* target_row);
    // Images listed by a path outside the workspace are copied into its
    // "resources" folder (under a free name) before packing, so the archive
    // and the bundle carry every listed image; their references follow.
    int _adopt_outside_resources();
    // The active project's "Resources" or "Fonts" row, or null.
    QStandardItem* _asset_section_row(const QString& text) const;
    void _sync_asset_section(const QString& section_text, const QString& folder_name, const QString& row_type,
                             QStringList& list);
    // Copies files into the workspace folder of section_type ("resources" or
    // "fonts"), calling taken for each copy; false without a workspace.
    bool _copy_assets_into_workspace(const QStringList& paths, QStandardItem*& section, const QString& section_type,
                                     const QString& not_saved_key,
                                     const std::function<void(const QString& name, const QString& dest)>& taken);
    // One box naming every file that could not be taken in.
    void _report_asset_copy_failures(const QStringList& failures);

    // --- canvas (main_controller_canvas.cpp) ---
    void load_page(const PagePtr& page, bool preserve_subpages = false, bool center_view = true);
    // Removes every item of the page on the canvas (elements, overlays, drag arm).
    void _clear_canvas_scene();
    // Clears the canvas selection and its click order.
    void _clear_canvas_selection();
    void on_insert_element_requested(const QString& element_type);
    void on_canvas_element_inserted(const QString& element_type, const QRectF& rect);
    void on_canvas_element_dropped(const QString& element_type, const QPointF& pos);
    void on_copy_element();
    void on_paste_element();
    void on_delete_element();
    void on_layout_action_requested(const QString& action_name);
    bool on_canvas_page_key(QKeyEvent* event);
    bool on_canvas_arrow_key(QKeyEvent* event);
    void on_toggle_rulers(bool checked);
    // Element ids and stacking values of new and pasted elements.
    void _walk_element_models(const std::vector<ElementPtr>& elements,
                              const std::function<void(const ElementPtr&)>& visit, bool include_children = true) const;
    void _iter_project_element_models(const std::function<void(const ElementPtr&)>& visit,
                                      bool include_children = true) const;
    QSet<QString> _collect_project_element_ids(const QSet<QString>& extra_ids = {}) const;
    QString _next_global_element_id() const;
    QString _allocate_unique_element_id(const QString& desired_id, const QSet<QString>& reserved = {}) const;
    // The same against ids collected once (a paste of many elements); the
    // result is added to taken.
    static QString _allocate_unique_element_id_in(const QString& desired_id, QSet<QString>& taken);
    static int64_t _model_z_index(const BaseElement& model);
    int64_t _page_max_z_index() const;
    int64_t _assign_top_z_index_to_model(BaseElement& model);
    // The window's canvas view and scene, or none.
    CanvasView* canvas_view() const;
    ExtendedScene* canvas_scene() const;
    // Connects the canvas view's inserts and drops and the scene's selection.
    void _connect_canvas();

    // --- element clipboard and deletion (main_controller_clipboard.cpp) ---
    // Re-aims "target" and "cond_target" of the records (and their children)
    // through the mapping; conditions aimed at a new id get a fresh caption.
    static void _remap_action_targets(nlohmann::ordered_json& actions_list, const QHash<QString, QString>& id_mapping);
    // Element ids of a page about to be pasted into the project become unique
    // in it; its elements' action targets follow, the page's own lists stay.
    void _reassign_pasted_page_element_ids(Page& page);
    // Pairs of (copied id, dictionary), in clipboard order: z-index from just
    // above the page upwards, in the order of the copies' stacking ranks.
    void _assign_paste_z_indices_on_top(std::vector<std::pair<QString, nlohmann::ordered_json>>& new_data_list);
    static void _apply_z_to_element_data(nlohmann::ordered_json& element_dict, int64_t z_value);

    // --- layout commands and keyboard editing (main_controller_layout.cpp) ---
    QList<CanvasItem*> _selected_layout_items() const;
    static bool _item_layout_locked(const CanvasItem* item);
    static void _apply_layout_style(CanvasItem* item, const char* key, const QString& value);
    QList<QGraphicsItem*> _movable_canvas_items() const;
    void _resize_canvas_item_by_arrow(QGraphicsItem* item, int key, int step);
    static int64_t _style_px_int(const BaseElement& model, const char* prop, int64_t default_value);
    void _sync_geometry_properties_in_tree();

    // --- properties tree and states (main_controller_properties*.cpp, _states.cpp) ---
    // A panel row's key and value, in panel order.
    using PanelProps = std::vector<std::pair<QString, QString>>;
    // Commit kinds of the properties tree.
    static inline const QString COMMIT_ELEMENT = QStringLiteral("element");
    static inline const QString COMMIT_SUBPAGE = QStringLiteral("subpage");
    static inline const QString COMMIT_CANVAS_SUBPAGE = QStringLiteral("canvas_subpage");
    // The resource picker of image cells: the chosen entry of the project's
    // resource list, or none. Set by the resource dialog module and by tests.
    std::function<std::optional<QString>()> resource_picker;
    // The colour picker: the colour chosen from a start text, or none. Tests replace it.
    std::function<std::optional<QString>(const QString&)> color_picker;
    // The sub-page chooser: the chosen name (may be empty), or none. Tests replace it.
    std::function<std::optional<QString>(const QString& current)> subpage_chooser;

    // The keys whose value shows without "px" (numbers of the style record).
    static const QSet<QString> _PX_NUMERIC_PROPERTY_KEYS;
    PagePtr _canvas_active_subpage;
    bool _is_color_dialog_open = false;
    // Counts panel clears: rows and deferred writes of an older panel are stale.
    uint64_t _properties_panel_generation = 0;

    void on_item_selected(const CanvasSelection& selection);
    void _flush_pending_item_selected();
    void _populate_properties_panel(const CanvasSelection& selection);
    void _build_element_panel(const ElementPtr& element);
    void _build_canvas_subpage_panel(const PagePtr& page);
    // The label column wide enough for every label, collapsed rows too.
    void _fit_properties_label_column();
    void on_property_item_clicked(QTreeWidgetItem* row, int column);
    void on_property_double_clicked(QTreeWidgetItem* row, int column);
    void on_property_changed(QTreeWidgetItem* row, int column);
    void on_subpage_property_changed(QTreeWidgetItem* row, int column);
    void _on_canvas_subpage_property_changed(QTreeWidgetItem* row, int column);

    QString _property_tree_label(const QString& key) const;
    static std::optional<QString> _property_tree_item_key(const QTreeWidgetItem* row);
    QTreeWidgetItem* _find_properties_category_item(const QString& name) const;
    QTreeWidgetItem* _find_properties_tree_item_by_key(const QString& key) const;
    void _ensure_properties_tree_key_filter();
    void _ensure_font_size_tree_key_filter();
    void _cancel_pending_property_panel_updates();
    void _detach_property_tree_item_widget(QWidget* widget);
    void _clear_properties_tree_safely();
    void _remember_property_focus(const QString& key);
    void _capture_properties_panel_ui_state();
    void _restore_properties_panel_ui_state();
    PanelProps _element_panel_props(const BaseElement& element) const;
    static std::optional<QString> _property_display_value(const QString& key, const QString& value);
    void _sync_property_item_display(QTreeWidgetItem* row, const QString& key, const QString& value);
    bool _is_properties_tree_editing() const;
    // True while row is a row of the panel shown now.
    bool _property_row_alive(const QTreeWidgetItem* row, uint64_t generation) const;
    void _set_properties_tree_text(QTreeWidgetItem* row, int column, const QString& text);
    void _schedule_property_tree_commit(const QString& kind, QTreeWidgetItem* row, int column);
    void _flush_property_tree_commit();
    void _run_property_tree_commit(const PendingPropertyTreeCommit& commit);

    // Value cells.
    void _setup_color_property_widget(QTreeWidgetItem* row);
    ColorPropertyWidget* _color_property_widget(QTreeWidgetItem* row) const;
    void _apply_color_property_value(QTreeWidgetItem* row, const QString& value);
    void _open_color_picker_dialog(QTreeWidgetItem* row, QLineEdit* line_edit = nullptr);
    void _setup_font_size_property_widget(QTreeWidgetItem* row, const QString& value);
    FontSizePropertyWidget* _font_size_property_widget(QTreeWidgetItem* row) const;
    void _setup_image_property_widget(QTreeWidgetItem* row);
    void _open_resource_dialog_action(QTreeWidgetItem* row);
    void _clear_resource_action(QTreeWidgetItem* row);
    void _setup_text_property_widget(QTreeWidgetItem* row, const QString& key, const QString& value);
    static QString _normalize_linkid_value(const std::optional<QString>& value);
    void _setup_linkid_property_widget(QTreeWidgetItem* row, const QString& value,
                                       const QString& kind = COMMIT_ELEMENT);
    void _commit_linkid_property(QTreeWidgetItem* row, QLineEdit* line_edit, const QString& kind);
    void _setup_state_cell(QTreeWidgetItem* row, const ElementPtr& element);
    void _setup_subpage_show_cell(QTreeWidgetItem* row, const QString& value);

    // Commits (main_controller_properties_apply.cpp).
    void _apply_property_changed(QTreeWidgetItem* row, int column);
    void _apply_element_row(QTreeWidgetItem* row, const ElementPtr& panel_element,
                            const std::vector<ElementPtr>& targets);
    void on_property_changed_from_widget(const QString& key, const QString& value);
    // The common end of an element commit: posted panel rebuild, canvas, snapshot.
    void _end_element_commit(const ElementPtr& panel, const std::vector<ElementPtr>& targets, const QString& key,
                             bool rebuild);
    void _apply_subpage_property_changed(QTreeWidgetItem* row, int column);
    void _apply_canvas_subpage_property_changed(QTreeWidgetItem* row, int column);
    void _apply_page_row(QTreeWidgetItem* row, const PagePtr& page, bool canvas_subpage);
    void _apply_project_row(QTreeWidgetItem* row);
    std::vector<ElementPtr> _models_for_state_edit(const ElementPtr& anchor) const;
    std::vector<ElementPtr> _models_for_property_edit(const ElementPtr& anchor = nullptr) const;
    bool _property_edit_all_states(const std::vector<ElementPtr>& targets) const;
    void _apply_style_property(BaseElement& element, const QString& key, const QString& value, bool all_states);
    std::optional<QString> _page_id_for_element_model(const BaseElement* element) const;
    void _sync_open_emulator_with_models(const std::vector<ElementPtr>& elements,
                                         const std::optional<QStringList>& changed_keys = std::nullopt);
    void _deferred_emulator_sync_after_property(const std::vector<ElementPtr>& elements, const QStringList& keys);
    // Canvas items of the elements repaint and follow a changed geometry key.
    void _canvas_follow_elements(const std::vector<ElementPtr>& elements, const QString& key);
    void on_project_dimensions_apply();
    void open_element_text_editor(const ElementPtr& element);

    // Element states (main_controller_states.cpp).
    static QStringList _sorted_real_state_keys(const BaseElement& element);
    static std::optional<QString> _neighbor_state_key(const BaseElement& element, int step);
    void _commit_state_selection(BaseElement& element, const QString& state);
    void _ensure_element_has_state(BaseElement& element, const QString& key, const BaseElement* template_element);
    std::vector<ElementPtr> _apply_shared_state_to_models(const std::vector<ElementPtr>& elements,
                                                          const QString& state, const ElementPtr& anchor);
    void _apply_state_combo_choice(const ElementPtr& element, const QString& choice);
    void _finish_state_selection_ui(const std::vector<ElementPtr>& elements);
    void _refresh_element_state_ui(const ElementPtr& element);
    void _refresh_canvas_items_after_state_change(const std::vector<ElementPtr>& elements);
    void _update_state_combo_delete_button(const ElementPtr& element);
    void _delete_state_from_combo(const ElementPtr& element);

    // --- action trees (main_controller_actions.cpp) ---
    // Whose two lists the trees show: the screensaver, else the current element,
    // else the current action page. Good for one command: look it up again after
    // anything that runs the event loop.
    struct ActionOwner {
        nlohmann::ordered_json* action1 = nullptr;
        nlohmann::ordered_json* action0 = nullptr;
        std::optional<QString> id;  // none for the screensaver
        const void* identity = nullptr;
        explicit operator bool() const { return action1 != nullptr; }
        nlohmann::ordered_json* list(int tree_id) const { return tree_id == 1 ? action1 : action0; }
    };
    ActionOwner _action_target();
    QStringList _action_property_names();
    QTreeWidget* _action_tree(int tree_id) const;
    void populate_actions_trees();
    void on_action1_context_menu(const QPoint& position);
    void on_action0_context_menu(const QPoint& position);
    void _show_action_context_menu(QTreeWidget* tree, int tree_id, const QPoint& position);
    // Runs one entry of the menu (its catalogue key, "ctx.add_delay") for the clicked row or none.
    void _run_action_menu_entry(QTreeWidget* tree, int tree_id, QTreeWidgetItem* clicked, const QString& entry);
    void on_action_double_clicked(int tree_id, QTreeWidgetItem* item, int column);
    void on_action_copy(QTreeWidget* tree);
    void on_action_paste(QTreeWidget* tree, int tree_id, QTreeWidgetItem* selected_item = nullptr);
    void on_action_delete(QTreeWidget* tree, int tree_id);
    void _trigger_edit_action(QTreeWidget* tree, int tree_id, QTreeWidgetItem* item);
    void schedule_action_reordered(int tree_id);
    void on_action_reordered(int tree_id);
    // The owner id the copied records came from (empty: the screensaver).
    QString clipboard_action_source_id;
    bool _is_populating_trees = false;
    // What the trees were last filled from; a command finding another owner or
    // other lists (canvas selection, undo) refills them instead of acting on old rows.
    const void* _action_trees_identity = nullptr;
    nlohmann::ordered_json _action_trees_shown[2];
    bool _action_trees_current();
    QPointer<QTimer> _action_reorder_timers[2];
    QPointer<QTreeWidget> _action_trees_wired[2];
    // The text editor for a properties row ("text") and the line edit of its value cell.
    void _open_text_editor_dialog(QTreeWidgetItem* item, QLineEdit* line_edit);

    // --- run (main_controller_run.cpp) ---
    void on_run_project();

    // --- tool windows (main_controller_tools.cpp) ---
    void open_linkid_map();
    void refresh_linkid_map();
    void open_linkid_usage(const QString& link_id);
    void goto_linkid_usage(const LinkIdUsage& usage);
    void retranslate_linkid_windows();
    void close_linkid_windows();
    void open_help(const std::optional<QString>& topic_id = std::nullopt);
    QString _resolve_help_topic(const std::optional<QString>& topic_id = std::nullopt) const;
    void retranslate_help_window();

private:
    void _connect_window();
    void _build_section_rows(QStandardItem* root);
};

// Marks the controller's own writes to tree rows for as long as it lives.
class OwnTreeWrite {
public:
    explicit OwnTreeWrite(MainController* c) : _c(c) { ++_c->_tree_write_depth; }
    ~OwnTreeWrite() { --_c->_tree_write_depth; }
    OwnTreeWrite(const OwnTreeWrite&) = delete;
    OwnTreeWrite& operator=(const OwnTreeWrite&) = delete;

private:
    MainController* _c;
};
