// Main window construction: docks, central stack, status bar, saved layout,
// the welcome page switch, closing and the language switch.
#include "views/main_window.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QDockWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "controllers/main_controller.h"
#include "utils/app_icon.h"
#include "utils/app_version.h"
#include "utils/i18n.h"
#include "views/about_dialog.h"
#include "views/canvas.h"
#include "views/project_site_delegate.h"
#include "views/project_tree_menu.h"
#include "views/properties_tree_guards.h"
#include "views/text_fit.h"
#include "views/welcome_screen.h"

namespace {

// Every read and write of the window layout goes through this one organisation and application
// pair, so restore_settings and save_settings use the same store.
QSettings editor_settings() { return QSettings(QStringLiteral("QORV"), QStringLiteral("Plenorix")); }

// Every dock gets this set: it can be closed, moved and floated.
const QDockWidget::DockWidgetFeatures UNLOCKED_DOCK_FEATURES =
    QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable;

// Pixel sizes applied at the first start and by Reset layout.
constexpr int FIRST_START_LEFT_DOCK_WIDTH = 400;
constexpr int FIRST_START_PROJECT_DOCK_HEIGHT = 200;
constexpr int FIRST_START_PROPERTIES_DOCK_HEIGHT = 600;

// Rounds toward negative infinity, unlike C++ '/': floor_div(-5, 2) = -3, where -5 / 2 = -2.
int floor_div(int a, int b) { return (a >= 0) ? a / b : -((-a + b - 1) / b); }

}  // namespace

// Build order matters: _build_actions_dock ends in _retranslate_docks, which uses the project and
// properties docks, so those must exist first.
MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    app_version::read_display_ahead();
    setWindowTitle(i18n::tr(QStringLiteral("app.title")));
    resize(1200, 800);
    app_icon::set_application_icon(this);

    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks | QMainWindow::AllowTabbedDocks);
    // The left docks run the full height; the bottom dock lies under the central area only.
    setCorner(Qt::TopLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::TopRightCorner, Qt::RightDockWidgetArea);
    setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);
    setFocusPolicy(Qt::StrongFocus);

    _build_menus();
    main_toolbar = create_toolbar();
    layout_toolbar = create_layout_toolbar();
    _build_central_stack();
    _build_project_dock();
    _build_properties_dock();
    _build_actions_dock();
    _build_view_menu_toggles();
    _build_status_bar();
    // Also what Reset layout returns to.
    _apply_first_start_dock_sizes();

    // Captured after the first-start sizes and before restore_settings, so Reset layout returns to
    // the built layout rather than the saved one.
    default_state = saveState();
    // Archive drags that no inner widget takes reach the window's drop filter.
    setAcceptDrops(true);
    // Runs last so the saved geometry overrides the 1200x800 default, and every dock already
    // exists for restoreState to match by object name.
    restore_settings();
}

MainWindow::~MainWindow() = default;

// Room for the property names beside their values, and most of the left
// height for the properties.
void MainWindow::_apply_first_start_dock_sizes() {
    // Width first, then the vertical split of the two left docks stacked in that area.
    resizeDocks({project_dock}, {FIRST_START_LEFT_DOCK_WIDTH}, Qt::Horizontal);
    resizeDocks({project_dock, properties_dock}, {FIRST_START_PROJECT_DOCK_HEIGHT, FIRST_START_PROPERTIES_DOCK_HEIGHT},
                Qt::Vertical);
}

// Does nothing while default_state is empty, which is only the case before the constructor has
// saved it.
void MainWindow::restore_default_layout() {
    if (default_state.isEmpty()) return;
    restoreState(default_state);
    // The stored state alone gives the extra height of a larger window to one
    // dock; sizing again splits it as at a first start.
    _apply_first_start_dock_sizes();
}

// Page 0 is the welcome screen and page 1 the canvas; show_welcome and hide_welcome switch by
// these indices. It starts on the canvas with no visibility snapshot.
void MainWindow::_build_central_stack() {
    auto* canvas_view = new CanvasView(this);
    canvas_view->setObjectName(QStringLiteral("CanvasView"));
    view = canvas_view;
    scene = canvas_view->scene();
    welcome_screen = new WelcomeScreen(this);

    _central_stack = new QStackedWidget(this);
    _central_stack->addWidget(welcome_screen);  // page 0
    _central_stack->addWidget(view);            // page 1
    _central_stack->setCurrentIndex(1);
    setCentralWidget(_central_stack);
    _welcome_active = false;
    _dock_vis_before_welcome.reset();
}

void MainWindow::_build_project_dock() {
    project_dock = new QDockWidget(i18n::tr(QStringLiteral("dock.project_manager")), this);
    // saveState and restoreState match docks by object name, and show_welcome keys its visibility
    // snapshot by it too.
    project_dock->setObjectName(QStringLiteral("ProjectDock"));
    project_dock->setAllowedAreas(Qt::AllDockWidgetAreas);
    project_dock->setFeatures(UNLOCKED_DOCK_FEATURES);

    site_manager = new ProjectTreeView(project_dock);
    site_manager->setObjectName(QStringLiteral("ProjectTree"));
    site_manager->setHeaderHidden(true);
    site_manager->setDragEnabled(true);
    site_manager->setAcceptDrops(true);
    site_manager->setDropIndicatorShown(true);
    // Drags only reorder items within this tree.
    site_manager->setDragDropMode(QAbstractItemView::InternalMove);
    project_model = new QStandardItemModel(0, 1, this);
    site_manager->setModel(project_model);
    site_manager->setItemDelegate(new ProjectSiteTreeDelegate(site_manager));
    site_manager->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(site_manager, &QWidget::customContextMenuRequested, this, &MainWindow::show_tree_context_menu);

    project_dock->setWidget(site_manager);
    addDockWidget(Qt::LeftDockWidgetArea, project_dock);
}

void MainWindow::_build_properties_dock() {
    properties_dock = new QDockWidget(i18n::tr(QStringLiteral("dock.properties")), this);
    properties_dock->setObjectName(QStringLiteral("PropertiesDock"));
    properties_dock->setAllowedAreas(Qt::AllDockWidgetAreas);
    properties_dock->setFeatures(UNLOCKED_DOCK_FEATURES);

    properties_tree = new QTreeWidget(properties_dock);
    properties_tree->setColumnCount(2);
    properties_tree->setAlternatingRowColors(true);
    properties_tree->setRootIsDecorated(true);
    properties_tree->setItemsExpandable(true);
    properties_tree->setIndentation(18);
    properties_tree->setTabKeyNavigation(false);
    properties_tree->setFocusPolicy(Qt::StrongFocus);
    properties_tree->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    properties_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    properties_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    properties_tree_guards::install(properties_tree);

    properties_dock->setWidget(properties_tree);
    addDockWidget(Qt::LeftDockWidgetArea, properties_dock);
}

void MainWindow::_build_actions_dock() {
    bottom_properties_dock = new QDockWidget(i18n::tr(QStringLiteral("dock.actions_element")), this);
    bottom_properties_dock->setObjectName(QStringLiteral("ActionsElementDock"));
    bottom_properties_dock->setAllowedAreas(Qt::AllDockWidgetAreas);
    bottom_properties_dock->setFeatures(UNLOCKED_DOCK_FEATURES);

    bottom_splitter = new QSplitter(Qt::Horizontal, bottom_properties_dock);
    // Builds one splitter half, a bold label above a three-column tree, writes both pointers back
    // through the reference parameters, and routes the tree's context menu to the given slot. Call
    // order sets the sides: action1 on the left, action0 on the right.
    auto make_half = [this](QLabel*& label, QTreeWidget*& tree, void (MainWindow::*menu_slot)(const QPoint&)) {
        auto* half = new QWidget(bottom_splitter);
        auto* layout = new QVBoxLayout(half);
        layout->setContentsMargins(0, 0, 0, 0);
        label = new QLabel(half);
        label->setStyleSheet(QStringLiteral("font-weight: bold; margin-bottom: 2px;"));
        layout->addWidget(label);
        tree = new QTreeWidget(half);
        tree->setColumnCount(3);
        tree->setAlternatingRowColors(true);
        tree->setRootIsDecorated(true);
        tree->setIndentation(18);
        tree->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        tree->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        tree->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(tree, &QWidget::customContextMenuRequested, this, menu_slot);
        tree->setDragEnabled(true);
        tree->setAcceptDrops(true);
        tree->setDropIndicatorShown(true);
        tree->setDragDropMode(QAbstractItemView::InternalMove);
        tree->setDefaultDropAction(Qt::MoveAction);
        tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
        tree->setDragDropOverwriteMode(false);
        layout->addWidget(tree);
        bottom_splitter->addWidget(half);
    };
    make_half(_action1_label, action1_tree, &MainWindow::show_action1_context_menu);
    make_half(_action0_label, action0_tree, &MainWindow::show_action0_context_menu);
    // Equal halves at the start; restore_settings may replace them with the saved splitter state.
    bottom_splitter->setSizes({500, 500});

    bottom_properties_dock->setWidget(bottom_splitter);
    addDockWidget(Qt::BottomDockWidgetArea, bottom_properties_dock);
    // Called here because this is the last dock built, so every tree and label it retitles now
    // exists.
    _retranslate_docks();
}

void MainWindow::_build_status_bar() {
    statusBar()->showMessage(i18n::tr(QStringLiteral("status.ready")));
    // Menu hovers and timed messages end by clearing the bar: show the page's
    // own text again instead of nothing.
    connect(statusBar(), &QStatusBar::messageChanged, this, [this](const QString& message) {
        if (message.isEmpty())
            statusBar()->showMessage(
                i18n::tr(_welcome_active ? QStringLiteral("welcome.status") : QStringLiteral("status.ready")));
    });
    // A permanent widget stays at the right end and is not replaced by showMessage.
    version_label = new QLabel(_version_text(), this);
    version_label->setStyleSheet(QStringLiteral("color: #888888; padding-right: 10px;"));
    statusBar()->addPermanentWidget(version_label);
}

QString MainWindow::_version_text() const {
    return i18n::tr(QStringLiteral("status.version"),
                    {{QStringLiteral("version"), app_version::format_app_version_display()}});
}

void MainWindow::_retranslate_docks() {
    project_dock->setWindowTitle(i18n::tr(QStringLiteral("dock.project_manager")));
    properties_dock->setWindowTitle(i18n::tr(QStringLiteral("dock.properties")));
    bottom_properties_dock->setWindowTitle(i18n::tr(QStringLiteral("dock.actions_element")));
    properties_tree->setHeaderLabels({i18n::tr(QStringLiteral("header.property")), i18n::tr(QStringLiteral("header.value"))});
    const QStringList action_headers = {i18n::tr(QStringLiteral("header.target")),
                                        i18n::tr(QStringLiteral("header.prop_action")),
                                        i18n::tr(QStringLiteral("header.value"))};
    action1_tree->setHeaderLabels(action_headers);
    action0_tree->setHeaderLabels(action_headers);
    // Header captions stay whole ("Property / Action" was cut short).
    for (QTreeWidget* tree : {action1_tree, action0_tree}) text_fit::widen_columns_to_contents(tree);
    _action1_label->setText(i18n::tr(QStringLiteral("label.action1")));
    _action0_label->setText(i18n::tr(QStringLiteral("label.action0")));
}

// --- saved layout ---

void MainWindow::restore_settings() {
    // Each saved piece is applied only when present, so the first start keeps the built layout.
    QSettings settings = editor_settings();
    const QByteArray geometry = settings.value(QStringLiteral("geometry")).toByteArray();
    if (!geometry.isEmpty()) restoreGeometry(geometry);
    const QByteArray state = settings.value(QStringLiteral("windowState")).toByteArray();
    if (!state.isEmpty()) restoreState(state);
    const QByteArray splitter = settings.value(QStringLiteral("bottomSplitter")).toByteArray();
    if (!splitter.isEmpty()) bottom_splitter->restoreState(splitter);

    // Explicitly hidden, not merely off screen: the window may not be shown yet.
    if (project_dock->isHidden() && properties_dock->isHidden() && bottom_properties_dock->isHidden()) {
        project_dock->show();
        properties_dock->show();
        bottom_properties_dock->show();
    }

    // Without a primary screen the restored geometry is kept as it is.
    if (QScreen* screen = QGuiApplication::primaryScreen()) ensure_on_screen(screen->availableGeometry());
}

// A frame of at least 80x80 whose centre lies in the available area is kept. Otherwise the size
// becomes at least 800x600 and at most the area minus 80, and the window is centred. With a
// 1920x1080 area at (0, 0) and a 300x50 frame: 800x600, moved to (560, 240).
void MainWindow::ensure_on_screen(const QRect& available) {
    const QRect frame = frameGeometry();
    if (frame.width() >= 80 && frame.height() >= 80 && available.contains(frame.center())) return;
    const int width = std::min(std::max(800, frame.width()), available.width() - 80);
    const int height = std::min(std::max(600, frame.height()), available.height() - 80);
    resize(width, height);
    // The size is read back after resize, which may have adjusted it, before centring.
    const int w = this->width();
    const int h = this->height();
    move(available.x() + std::max(0, floor_div(available.width() - w, 2)),
         available.y() + std::max(0, floor_div(available.height() - h, 2)));
}

void MainWindow::save_settings() {
    QSettings settings = editor_settings();
    settings.setValue(QStringLiteral("geometry"), saveGeometry());
    settings.setValue(QStringLiteral("windowState"), saveState());
    settings.setValue(QStringLiteral("bottomSplitter"), bottom_splitter->saveState());
    // Written out now, since this runs while the window closes.
    settings.sync();
}

// --- closing ---

void MainWindow::closeEvent(QCloseEvent* event) {
    // A refusal leaves the window open and nothing saved.
    if (controller && !controller->confirm_close_application()) {
        event->ignore();
        return;
    }
    // The emulator window is closed and the pointer cleared even if close throws.
    if (controller && controller->emulator_window) {
        try {
            controller->emulator_window->close();
        } catch (...) {
            // A failing emulator window must not stop the editor from closing.
        }
        controller->emulator_window = nullptr;
    }
    if (_welcome_active) {
        // Leave the welcome page so the saved state holds the docks as the user had them.
        hide_welcome();
    }
    save_settings();
    event->accept();
}

// --- welcome page ---

void MainWindow::show_welcome() {
    // A second call only refreshes the recent list, so the first snapshot is not overwritten by
    // the hidden-dock state.
    if (_welcome_active) {
        welcome_screen->refresh_recent();
        return;
    }
    // The full state and each dock's own visibility, keyed by object name, are stored before the
    // docks are hidden.
    _state_before_welcome = saveState();
    QHash<QString, bool> snapshot;
    for (QDockWidget* dock : {project_dock, properties_dock, bottom_properties_dock})
        snapshot.insert(dock->objectName(), !dock->isHidden());
    _dock_vis_before_welcome = snapshot;
    for (QDockWidget* dock : {project_dock, properties_dock, bottom_properties_dock}) dock->hide();
    welcome_screen->refresh_recent();
    _central_stack->setCurrentIndex(0);
    _welcome_active = true;
    statusBar()->showMessage(i18n::tr(QStringLiteral("welcome.status")));
}

void MainWindow::hide_welcome() {
    if (!_welcome_active) return;
    _central_stack->setCurrentIndex(1);
    // Restores the stored state and empties it in the same step.
    restoreState(std::exchange(_state_before_welcome, {}));
    for (QDockWidget* dock : {project_dock, properties_dock, bottom_properties_dock}) {
        // A dock missing from the snapshot, or having no snapshot at all, is shown.
        bool shown = true;
        if (_dock_vis_before_welcome && _dock_vis_before_welcome->contains(dock->objectName()))
            shown = _dock_vis_before_welcome->value(dock->objectName());
        dock->setVisible(shown);
    }
    _dock_vis_before_welcome.reset();
    _welcome_active = false;
    statusBar()->showMessage(i18n::tr(QStringLiteral("status.ready")));
}

void MainWindow::show_about_dialog() {
    // Modal: it returns when the dialog closes.
    AboutDialog dialog(this);
    dialog.exec();
}

// --- language ---

void MainWindow::switch_language(const QString& code) {
    i18n::set_language(code);
    _update_language_ticks();
    apply_language();
}

void MainWindow::_update_language_ticks() {
    // Only "en" ticks English; any other code ticks the Russian entry.
    const bool english = i18n::get_language() == QLatin1String("en");
    _lang_en_action->setChecked(english);
    _lang_ru_action->setChecked(!english);
}

void MainWindow::apply_language() {
    // The catalog is reloaded before any text is read again.
    i18n::load_catalog();
    setWindowTitle(i18n::tr(QStringLiteral("app.title")));
    _retranslate_menus();
    if (controller) {
        controller->retranslate_linkid_windows();
        controller->retranslate_help_window();
    }
    welcome_screen->apply_language();
    if (_welcome_active) welcome_screen->refresh_recent();
    _retranslate_docks();
    statusBar()->showMessage(i18n::tr(_welcome_active ? QStringLiteral("welcome.status") : QStringLiteral("status.ready")));
    version_label->setText(_version_text());
    _retranslate_toolbars();
    // Runs the controller's selection handling for the current element again, so what it shows for
    // that element is produced after the catalog change.
    if (controller && controller->current_element) controller->on_item_selected(controller->current_element);
}

// --- context menus handed to the controller ---

void MainWindow::show_action1_context_menu(const QPoint& position) {
    // Right-clicks do nothing until a controller is set.
    if (controller) controller->on_action1_context_menu(position);
}

void MainWindow::show_action0_context_menu(const QPoint& position) {
    if (controller) controller->on_action0_context_menu(position);
}

// The project tree's menu goes to project_tree_menu, not to the controller.
void MainWindow::show_tree_context_menu(const QPoint& position) { project_tree_menu::show(this, position); }
