// The editor's one top-level window: menus, toolbars, the central stack
// (welcome screen or canvas), the project, properties and actions docks.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "views/project_tree_view.h"

class MainController;
class QAction;
class QActionGroup;
class QDockWidget;
class QGraphicsScene;
class QGraphicsView;
class QLabel;
class QMenu;
class QSplitter;
class QStackedWidget;
class QStandardItemModel;
class QToolBar;
class QToolButton;
class QTreeView;
class QTreeWidget;
class WelcomeScreen;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Set by the controller's constructor; views call it only after testing it.
    QPointer<MainController> controller;

    // Canvas: the design canvas view (a CanvasView) and its ExtendedScene.
    QGraphicsView* view = nullptr;
    QGraphicsScene* scene = nullptr;
    WelcomeScreen* welcome_screen = nullptr;
    // The project tree.
    ProjectTreeView* site_manager = nullptr;
    QStandardItemModel* project_model = nullptr;
    QTreeWidget* properties_tree = nullptr;
    QTreeWidget* action1_tree = nullptr;
    QTreeWidget* action0_tree = nullptr;
    QSplitter* bottom_splitter = nullptr;
    QDockWidget* project_dock = nullptr;
    QDockWidget* properties_dock = nullptr;
    QDockWidget* bottom_properties_dock = nullptr;
    QToolBar* main_toolbar = nullptr;
    QToolBar* layout_toolbar = nullptr;
    QLabel* version_label = nullptr;
    QByteArray default_state;

    QAction* new_project_action = nullptr;
    QAction* load_action = nullptr;
    QAction* save_action = nullptr;
    QAction* save_as_action = nullptr;
    QAction* linkid_map_action = nullptr;
    QAction* lock_panels_action = nullptr;
    QAction* unlock_panels_action = nullptr;
    QAction* reset_layout_action = nullptr;
    QAction* show_rulers_action = nullptr;
    QAction* help_action = nullptr;
    QAction* about_action = nullptr;
    QAction* undo_action = nullptr;
    QAction* redo_action = nullptr;
    QAction* run_action = nullptr;

    void show_welcome();
    void hide_welcome();
    // Reset layout: docks and toolbars back to where construction put them,
    // with the first-start dock sizes.
    void restore_default_layout();
    bool is_welcome_active() const { return _welcome_active; }
    void show_about_dialog();
    void apply_language();
    // The language menu's entries: store the language, tick it, re-text everything.
    void switch_language(const QString& code);

    QToolBar* create_toolbar();
    QToolBar* create_layout_toolbar();
    void _on_menu_export_eqor_file();
    void _on_menu_open_device_panel();

    void show_action1_context_menu(const QPoint& position);
    void show_action0_context_menu(const QPoint& position);
    void show_tree_context_menu(const QPoint& position);

    // Restores "geometry", "windowState" and "bottomSplitter", then the on-screen check.
    void restore_settings();
    void save_settings();
    // Keeps the window visible on the given available area (the primary screen's).
    void ensure_on_screen(const QRect& available);

    // The central stack's pages.
    QStackedWidget* central_stack() const { return _central_stack; }
    QToolButton* export_button() const { return _export_button; }
    QToolButton* insert_button() const { return _insert_button; }
    QMenu* export_menu() const { return _export_menu; }
    QMenu* insert_menu() const { return _insert_menu; }
    QAction* english_action() const { return _lang_en_action; }
    QAction* russian_action() const { return _lang_ru_action; }
    const std::optional<QHash<QString, bool>>& dock_visibility_before_welcome() const {
        return _dock_vis_before_welcome;
    }

signals:
    void insertElementRequested(const QString& element_kind);
    void layoutActionRequested(const QString& action_name);

protected:
    void closeEvent(QCloseEvent* event) override;
    // Keys the focused widget left unhandled go by focus to the project tree,
    // the action trees or the canvas.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void _build_menus();
    void _build_view_menu_toggles();
    void _build_central_stack();
    void _build_project_dock();
    void _build_properties_dock();
    void _build_actions_dock();
    void _build_status_bar();
    void _apply_first_start_dock_sizes();
    void _retranslate_menus();
    void _retranslate_toolbars();
    void _retranslate_docks();
    void _update_language_ticks();
    QString _version_text() const;

    bool _welcome_active = false;
    std::optional<QHash<QString, bool>> _dock_vis_before_welcome;
    // The whole window state from before the welcome page hid the docks:
    // hiding every dock of an area loses its splits, so leaving the page
    // puts this state back.
    QByteArray _state_before_welcome;
    QStackedWidget* _central_stack = nullptr;

    QMenu* _file_menu = nullptr;
    QMenu* _project_menu = nullptr;
    QMenu* _view_menu = nullptr;
    QMenu* _language_menu = nullptr;
    QMenu* _help_menu = nullptr;
    QActionGroup* _lock_group = nullptr;
    QActionGroup* _language_group = nullptr;
    QAction* _lang_en_action = nullptr;
    QAction* _lang_ru_action = nullptr;
    QLabel* _action1_label = nullptr;
    QLabel* _action0_label = nullptr;

    // Main toolbar entries and the pop-ups, kept for re-translation.
    QAction* _tb_new_action = nullptr;
    QAction* _tb_save_action = nullptr;
    QAction* _tb_save_as_action = nullptr;
    QAction* _tb_open_action = nullptr;
    QToolButton* _export_button = nullptr;
    QMenu* _export_menu = nullptr;
    QAction* _export_eqor_action = nullptr;
    QAction* _export_devices_action = nullptr;
    QToolButton* _insert_button = nullptr;
    QMenu* _insert_menu = nullptr;
    std::vector<std::pair<QAction*, QString>> _insert_entries;  // entry, catalogue key
    std::vector<std::pair<QAction*, QString>> _layout_entries;  // entry, catalogue key
};
