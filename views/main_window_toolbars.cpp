// The main and layout toolbars with their painted icons and instant pop-ups.
#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

#include "controllers/main_controller.h"
#include "utils/i18n.h"
#include "views/device_panel_dialog.h"
#include "views/main_window.h"
#include "views/toolbar_icons.h"

namespace {

// Pairs the catalogue key for an entry's text with the element kind that insertElementRequested
// emits.
struct InsertEntry {
    const char* key;
    const char* kind;
};
const InsertEntry INSERT_ENTRIES[] = {
    {"insert.button", "button"}, {"insert.slider", "slider"}, {"insert.stream", "stream"},
    {"insert.scrolling", "scrolling"}, {"insert.text", "text"},
};

// Pairs the catalogue key with the name that layoutActionRequested emits; the name is also the
// action's object name and picks its icon.
struct LayoutEntry {
    const char* key;   // nullptr: a separator
    const char* name;
};
// The null pairs become separators, which split the entries into groups of six, two, three and
// six.
const LayoutEntry LAYOUT_ENTRIES[] = {
    {"layout.align_left", "align_page_left"},
    {"layout.align_right", "align_page_right"},
    {"layout.align_bottom", "align_page_bottom"},
    {"layout.align_top", "align_page_top"},
    {"layout.center_h", "align_page_center_h"},
    {"layout.center_v", "align_page_center_v"},
    {nullptr, nullptr},
    {"layout.distribute_h", "distribute_h"},
    {"layout.distribute_v", "distribute_v"},
    {nullptr, nullptr},
    {"layout.match_width", "match_width"},
    {"layout.match_height", "match_height"},
    {"layout.match_both", "match_size"},
    {nullptr, nullptr},
    {"layout.align_ch", "align_center_x"},
    {"layout.align_cv", "align_center_y"},
    {"layout.align_b", "align_bottom"},
    {"layout.align_t", "align_top"},
    {"layout.align_l", "align_left"},
    {"layout.align_r", "align_right"},
};

// This file's shorthand for a catalogue lookup, used for titles, texts and tooltips.
QString t(const char* key) { return i18n::tr(QString::fromLatin1(key)); }

}  // namespace

QToolBar* MainWindow::create_toolbar() {
    auto* tb = new QToolBar(t("toolbar.main"), this);
    // saveState and restoreState identify toolbars by object name, so this name ties the saved
    // window state to this toolbar.
    tb->setObjectName(QStringLiteral("MainToolbar"));
    tb->setMovable(true);
    addToolBar(Qt::TopToolBarArea, tb);

    // The file entries trigger the File menu's actions, so one set of connections serves both.
    _tb_new_action = tb->addAction(toolbar_icons::main_icon(QStringLiteral("new")), QString());
    connect(_tb_new_action, &QAction::triggered, this, [this] { new_project_action->trigger(); });
    _tb_save_action = tb->addAction(toolbar_icons::main_icon(QStringLiteral("save")), QString());
    connect(_tb_save_action, &QAction::triggered, this, [this] { save_action->trigger(); });
    _tb_save_as_action = tb->addAction(toolbar_icons::main_icon(QStringLiteral("save_as")), QString());
    connect(_tb_save_as_action, &QAction::triggered, this, [this] { save_as_action->trigger(); });
    _tb_open_action = tb->addAction(toolbar_icons::main_icon(QStringLiteral("open")), QString());
    connect(_tb_open_action, &QAction::triggered, this, [this] { load_action->trigger(); });
    tb->addSeparator();

    // Undo, redo and run live on the toolbar only: hiding it disables their shortcuts.
    undo_action = tb->addAction(toolbar_icons::main_icon(QStringLiteral("undo")), QString());
    undo_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+Z")));
    redo_action = tb->addAction(toolbar_icons::main_icon(QStringLiteral("redo")), QString());
    redo_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+Y")));
    // Run has no shortcut, only the toolbar entry.
    run_action = tb->addAction(toolbar_icons::main_icon(QStringLiteral("run")), QString());

    _export_button = new QToolButton(tb);
    _export_button->setObjectName(QStringLiteral("ExportButton"));
    _export_button->setIcon(toolbar_icons::main_icon(QStringLiteral("export")));
    // With InstantPopup a click opens the menu at once; the button has no action of its own.
    _export_button->setPopupMode(QToolButton::InstantPopup);
    // The menu is parented to the button, so it is deleted with the button.
    _export_menu = new QMenu(_export_button);
    _export_eqor_action = _export_menu->addAction(QString());
    connect(_export_eqor_action, &QAction::triggered, this, [this] { _on_menu_export_eqor_file(); });
    _export_devices_action = _export_menu->addAction(QString());
    connect(_export_devices_action, &QAction::triggered, this, [this] { _on_menu_open_device_panel(); });
    _export_button->setMenu(_export_menu);
    tb->addWidget(_export_button);
    tb->addSeparator();

    _insert_button = new QToolButton(tb);
    _insert_button->setObjectName(QStringLiteral("InsertButton"));
    _insert_button->setIcon(toolbar_icons::main_icon(QStringLiteral("insert")));
    _insert_button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    _insert_button->setPopupMode(QToolButton::InstantPopup);
    _insert_menu = new QMenu(_insert_button);
    // Each action's lambda captures its own kind by value, and the catalogue key is stored so the
    // text can be refilled later.
    for (const InsertEntry& e : INSERT_ENTRIES) {
        QAction* a = _insert_menu->addAction(QString());
        const QString kind = QString::fromLatin1(e.kind);
        connect(a, &QAction::triggered, this, [this, kind] { emit insertElementRequested(kind); });
        _insert_entries.emplace_back(a, QString::fromLatin1(e.key));
    }
    _insert_button->setMenu(_insert_menu);
    tb->addWidget(_insert_button);

    // _retranslate_toolbars checks main_toolbar for null, so it can run before the caller stores
    // the returned toolbar; the title was already set in the constructor.
    _retranslate_toolbars();
    return tb;
}

QToolBar* MainWindow::create_layout_toolbar() {
    auto* tb = new QToolBar(t("toolbar.layout"), this);
    tb->setObjectName(QStringLiteral("LayoutToolbar"));
    tb->setMovable(true);
    addToolBar(Qt::TopToolBarArea, tb);
    // Unlike the main toolbar, layout entries get their text when they are created, and
    // _retranslate_toolbars refreshes it later from the stored keys.
    for (const LayoutEntry& e : LAYOUT_ENTRIES) {
        if (!e.key) {
            tb->addSeparator();
            continue;
        }
        const QString name = QString::fromLatin1(e.name);
        QAction* a = tb->addAction(toolbar_icons::layout_icon(name), t(e.key));
        // The object name is the same string the signal emits, for example "align_page_left".
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, [this, name] { emit layoutActionRequested(name); });
        _layout_entries.emplace_back(a, QString::fromLatin1(e.key));
    }
    return tb;
}

// Each part is guarded, so this can run before either toolbar exists; the main-toolbar block
// checks only _tb_new_action, because create_toolbar sets all of those pointers together.
void MainWindow::_retranslate_toolbars() {
    if (main_toolbar) main_toolbar->setWindowTitle(t("toolbar.main"));
    if (layout_toolbar) layout_toolbar->setWindowTitle(t("toolbar.layout"));
    if (_tb_new_action) {
        _tb_new_action->setText(t("toolbar.new_project"));
        _tb_new_action->setToolTip(t("toolbar.new_project"));
        _tb_save_action->setText(t("toolbar.save_project"));
        _tb_save_action->setToolTip(t("action.save_project"));
        // Save and Save As share the same short text and are told apart only by their tooltips.
        _tb_save_as_action->setText(t("toolbar.save_project"));
        _tb_save_as_action->setToolTip(t("action.save_project_as"));
        _tb_open_action->setText(t("toolbar.load_project"));
        _tb_open_action->setToolTip(t("toolbar.load_project"));
        undo_action->setText(t("toolbar.undo"));
        undo_action->setToolTip(t("toolbar.undo"));
        redo_action->setText(t("toolbar.redo"));
        redo_action->setToolTip(t("toolbar.redo"));
        run_action->setText(t("toolbar.run"));
        run_action->setToolTip(t("toolbar.run"));
        _export_button->setToolTip(t("toolbar.export_panel_tip"));
        _export_eqor_action->setText(t("toolbar.export_menu_eqor"));
        _export_devices_action->setText(t("toolbar.export_menu_devices"));
        _insert_button->setText(t("toolbar.insert"));
    }
    // Insert entries get text only, while layout entries get the same translated string as text
    // and tooltip.
    for (const auto& [action, key] : _insert_entries) action->setText(i18n::tr(key));
    for (const auto& [action, key] : _layout_entries) {
        action->setText(i18n::tr(key));
        action->setToolTip(i18n::tr(key));
    }
}

void MainWindow::_on_menu_export_eqor_file() {
    // When the controller is gone the QPointer is null and the entry does nothing.
    if (controller) controller->on_export_eqor_for_player();
}

void MainWindow::_on_menu_open_device_panel() {
    // Modal without blocking: the dialog frees itself when closed, and its
    // workers outlive it until their threads end.
    auto* dialog = new DevicePanelDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // open() shows the dialog window-modal and returns at once, so this method does not wait for
    // it.
    dialog->open();
}
