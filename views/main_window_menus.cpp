// The main window's menu bar: File, Project, View, Language and Help, and
// their re-translation.
#include <QAction>
#include <QActionGroup>
#include <QDockWidget>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

#include "utils/i18n.h"
#include "views/main_window.h"

// Every menu and action is created with empty text, and _retranslate_menus at the end fills in all
// titles and texts, so all the wording lives in that one method.
void MainWindow::_build_menus() {
    QMenuBar* bar = menuBar();

    _file_menu = bar->addMenu(QString());
    new_project_action = _file_menu->addAction(QString());
    load_action = _file_menu->addAction(QString());
    save_action = _file_menu->addAction(QString());
    // Save is the only File entry with a shortcut here; undo and redo get theirs on the main
    // toolbar.
    save_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
    save_as_action = _file_menu->addAction(QString());

    _project_menu = bar->addMenu(QString());
    linkid_map_action = _project_menu->addAction(QString());

    _view_menu = bar->addMenu(QString());
    // The exclusive group makes lock and unlock act as a radio pair, so checking one unchecks the
    // other.
    _lock_group = new QActionGroup(this);
    _lock_group->setExclusive(true);
    lock_panels_action = _view_menu->addAction(QString());
    lock_panels_action->setCheckable(true);
    _lock_group->addAction(lock_panels_action);
    unlock_panels_action = _view_menu->addAction(QString());
    unlock_panels_action->setCheckable(true);
    // Panels start out unlocked.
    unlock_panels_action->setChecked(true);
    _lock_group->addAction(unlock_panels_action);
    _view_menu->addSeparator();
    reset_layout_action = _view_menu->addAction(QString());
    _view_menu->addSeparator();
    show_rulers_action = _view_menu->addAction(QString());
    show_rulers_action->setCheckable(true);
    // Rulers are shown by default.
    show_rulers_action->setChecked(true);

    _language_menu = bar->addMenu(QString());
    _language_group = new QActionGroup(this);
    _language_group->setExclusive(true);
    _lang_en_action = _language_menu->addAction(QString());
    _lang_en_action->setCheckable(true);
    _language_group->addAction(_lang_en_action);
    _lang_ru_action = _language_menu->addAction(QString());
    _lang_ru_action->setCheckable(true);
    _language_group->addAction(_lang_ru_action);
    // This ticks the entry for the current language at build time; because the group is exclusive,
    // only one of the two entries can be ticked.
    _update_language_ticks();
    // Each entry passes its fixed code, "en" or "ru", to switch_language.
    connect(_lang_en_action, &QAction::triggered, this, [this] { switch_language(QStringLiteral("en")); });
    connect(_lang_ru_action, &QAction::triggered, this, [this] { switch_language(QStringLiteral("ru")); });

    _help_menu = bar->addMenu(QString());
    help_action = _help_menu->addAction(QString());
    help_action->setShortcut(QKeySequence(Qt::Key_F1));
    // F1 also while another editor window (the emulator, say) is active.
    help_action->setShortcutContext(Qt::ApplicationShortcut);
    about_action = _help_menu->addAction(QString());
    // About is the only entry connected in this method.
    connect(about_action, &QAction::triggered, this, [this] { show_about_dialog(); });

    _retranslate_menus();
}

// This must run after the docks and both toolbars exist, because it dereferences them; their
// toggle actions take their text from the dock or toolbar titles, so _retranslate_menus leaves
// them alone.
void MainWindow::_build_view_menu_toggles() {
    _view_menu->addSeparator();
    // Each entry belongs to its dock or toolbar; its text follows the title.
    _view_menu->addAction(project_dock->toggleViewAction());
    _view_menu->addAction(properties_dock->toggleViewAction());
    _view_menu->addAction(bottom_properties_dock->toggleViewAction());
    _view_menu->addAction(main_toolbar->toggleViewAction());
    _view_menu->addAction(layout_toolbar->toggleViewAction());
}

void MainWindow::_retranslate_menus() {
    // Converts the Latin-1 catalogue key to a QString and looks it up, for example "menu.file"
    // gives the File menu's title.
    auto t = [](const char* key) { return i18n::tr(QString::fromLatin1(key)); };
    _file_menu->setTitle(t("menu.file"));
    new_project_action->setText(t("action.new_project"));
    load_action->setText(t("action.load_project"));
    save_action->setText(t("action.save_project"));
    save_as_action->setText(t("action.save_project_as"));
    _project_menu->setTitle(t("menu.project"));
    linkid_map_action->setText(t("action.project_linkids"));
    _view_menu->setTitle(t("menu.view"));
    lock_panels_action->setText(t("action.lock_panels"));
    unlock_panels_action->setText(t("action.unlock_panels"));
    reset_layout_action->setText(t("action.reset_layout"));
    show_rulers_action->setText(t("action.show_rulers"));
    _language_menu->setTitle(t("menu.language"));
    _lang_en_action->setText(t("menu.lang.english"));
    _lang_ru_action->setText(t("menu.lang.russian"));
    _help_menu->setTitle(t("menu.help"));
    help_action->setText(t("action.help"));
    about_action->setText(t("action.about"));
}
