// Main window: docks and object names, menus, language switch, saved layout
// with the on-screen check, the welcome page, closing with the prompt,
// toolbars and their painted icons.
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QGraphicsView>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest/QtTest>
#include <memory>
#include <stdexcept>

#include "controllers/main_controller.h"
#include "tests/support/canvas_fixture.h"
#include "tests/support/controller_fixture.h"
#include "tests/support/shown_whole.h"
#include "tests/support/test_env.h"
#include "utils/i18n.h"
#include "utils/recent_projects.h"
#include "views/main_window.h"
#include "views/prompts.h"
#include "views/toolbar_icons.h"
#include "views/welcome_screen.h"

namespace {

using namespace controller_fixture;

// Looks the key up in the catalogue loaded at call time, so after a language switch it gives the
// new language's text.
QString t(const char* key) { return i18n::tr(QString::fromLatin1(key)); }

// The settings store the window writes its layout and language to; the tests read it back to see
// what a close saved.
QSettings settings() { return QSettings(QStringLiteral("QORV"), QStringLiteral("Plenorix")); }

// Removes the three layout keys and syncs, so the next window built starts as on a first start;
// the language key stays, and init() resets the language itself.
void clear_layout_settings() {
    QSettings s = settings();
    s.remove(QStringLiteral("geometry"));
    s.remove(QStringLiteral("windowState"));
    s.remove(QStringLiteral("bottomSplitter"));
    s.sync();
}

QStringList menu_titles(QMainWindow& w) {
    QStringList out;
    for (QAction* a : w.menuBar()->actions()) out << a->text();
    return out;
}

QMenu* menu_at(QMainWindow& w, int i) { return w.menuBar()->actions().at(i)->menu(); }

// Entry texts of a menu in order, with "-" for each separator so order checks see them.
QStringList entry_texts(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

// Non-transparent pixels of a pixmap, and how many of them are of a colour.
struct PixelCount {
    int opaque = 0;
    int blue = 0;
    int white = 0;
};
// Converts to ARGB32 so pixelColor reads one format for every pixmap; fully transparent pixels are
// skipped, and only exact (0,50,255) counts as blue and exact (255,255,255) as white, so a blended
// edge pixel would fall in neither.
PixelCount count_pixels(const QPixmap& pm) {
    PixelCount c;
    const QImage img = pm.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor px = img.pixelColor(x, y);
            if (px.alpha() == 0) continue;
            ++c.opaque;
            if (px.red() == 0 && px.green() == 50 && px.blue() == 255) ++c.blue;
            if (px.red() == 255 && px.green() == 255 && px.blue() == 255) ++c.white;
        }
    return c;
}

// A controller whose save succeeds or fails as the test says.
class SavingController : public MainController {
public:
    using MainController::MainController;
    // When set, a save throws; the close path then reports it with one critical prompt and the
    // window stays open.
    bool fail = false;
    QStringList saved;
    // A successful save records the path on the controller and on the active session and marks the
    // session clean, so has_unsaved_changes turns false and the close can go on.
    void _save_vqor_to_path(const QString& path) override {
        if (fail) throw std::runtime_error("disk full");
        saved << path;
        saved_vqor_path = path;
        _active_session().saved_vqor_path = path;
        _mark_session_clean();
    }
};

// Any snapshot pushed onto the undo stack is enough for has_unsaved_changes to report changes.
void make_dirty(MainController& c) { c.undo_stack->push_back(QByteArray("edited")); }

}  // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        controller_fixture::use_english_catalogue();
    }
    // Runs before each test, so a layout saved by one test's close, or a language switched by
    // another, doesn't carry over into the next window.
    void init() {
        clear_layout_settings();
        i18n::set_language(QStringLiteral("en"));
        i18n::load_catalog();
    }

    // The names are fixed because QMainWindow::saveState and restoreState find docks and toolbars
    // by objectName, and the welcome snapshot below is keyed by them too.
    void docks_and_object_names() {
        MainWindow w;
        QCOMPARE(w.project_dock->objectName(), QStringLiteral("ProjectDock"));
        QCOMPARE(w.properties_dock->objectName(), QStringLiteral("PropertiesDock"));
        QCOMPARE(w.bottom_properties_dock->objectName(), QStringLiteral("ActionsElementDock"));
        QCOMPARE(w.main_toolbar->objectName(), QStringLiteral("MainToolbar"));
        QCOMPARE(w.layout_toolbar->objectName(), QStringLiteral("LayoutToolbar"));
        QCOMPARE(w.dockWidgetArea(w.project_dock), Qt::LeftDockWidgetArea);
        QCOMPARE(w.dockWidgetArea(w.properties_dock), Qt::LeftDockWidgetArea);
        QCOMPARE(w.dockWidgetArea(w.bottom_properties_dock), Qt::BottomDockWidgetArea);
        QCOMPARE(w.toolBarArea(w.main_toolbar), Qt::TopToolBarArea);
        QCOMPARE(w.toolBarArea(w.layout_toolbar), Qt::TopToolBarArea);
        // Both bottom corners belong to the side docks, so the bottom dock runs only between the
        // left and right areas.
        QCOMPARE(w.corner(Qt::BottomLeftCorner), Qt::LeftDockWidgetArea);
        QCOMPARE(w.corner(Qt::BottomRightCorner), Qt::RightDockWidgetArea);
        for (QDockWidget* d : {w.project_dock, w.properties_dock, w.bottom_properties_dock}) {
            QCOMPARE(d->features(), QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                                        QDockWidget::DockWidgetFloatable);
            QCOMPARE(d->allowedAreas(), Qt::AllDockWidgetAreas);
        }

        // The project dock holds the project tree: no header, rows moved only within the tree, one
        // column and a custom context menu.
        QCOMPARE(w.project_dock->widget(), static_cast<QWidget*>(w.site_manager));
        QVERIFY(w.site_manager->isHeaderHidden());
        QCOMPARE(w.site_manager->dragDropMode(), QAbstractItemView::InternalMove);
        QCOMPARE(w.site_manager->model(), static_cast<QAbstractItemModel*>(w.project_model));
        QCOMPARE(w.project_model->columnCount(), 1);
        QCOMPARE(w.site_manager->contextMenuPolicy(), Qt::CustomContextMenu);

        // The properties tree has property and value columns and no Tab navigation between cells.
        QCOMPARE(w.properties_tree->columnCount(), 2);
        QCOMPARE(w.properties_tree->indentation(), 18);
        QVERIFY(!w.properties_tree->tabKeyNavigation());
        QCOMPARE(w.properties_tree->headerItem()->text(0), t("header.property"));
        QCOMPARE(w.properties_tree->headerItem()->text(1), t("header.value"));

        // The bottom dock holds a horizontal splitter with the action1 tree on the left and the
        // action0 tree on the right, each with three columns, extended selection and moves as the
        // drop action.
        QCOMPARE(w.bottom_properties_dock->widget(), static_cast<QWidget*>(w.bottom_splitter));
        QCOMPARE(w.bottom_splitter->orientation(), Qt::Horizontal);
        QCOMPARE(w.bottom_splitter->count(), 2);
        QVERIFY(w.bottom_splitter->widget(0)->isAncestorOf(w.action1_tree));
        QVERIFY(w.bottom_splitter->widget(1)->isAncestorOf(w.action0_tree));
        for (QTreeWidget* tree : {w.action1_tree, w.action0_tree}) {
            QCOMPARE(tree->columnCount(), 3);
            QCOMPARE(tree->headerItem()->text(1), t("header.prop_action"));
            QCOMPARE(tree->selectionMode(), QAbstractItemView::ExtendedSelection);
            QCOMPARE(tree->defaultDropAction(), Qt::MoveAction);
            QCOMPARE(tree->contextMenuPolicy(), Qt::CustomContextMenu);
        }

        // Index 0 of the central stack is the welcome page and 1 the canvas view, which is the one
        // shown at start.
        QCOMPARE(w.central_stack()->count(), 2);
        QCOMPARE(w.central_stack()->widget(0), static_cast<QWidget*>(w.welcome_screen));
        QCOMPARE(w.central_stack()->widget(1), static_cast<QWidget*>(w.view));
        QCOMPARE(w.central_stack()->currentIndex(), 1);
        QCOMPARE(w.view->scene(), w.scene);
        QVERIFY(!w.is_welcome_active());
        QCOMPARE(w.welcome_screen->objectName(), QStringLiteral("WelcomeScreen"));

        QCOMPARE(w.windowTitle(), t("app.title"));
        // A new window is 1200 x 800, has an icon, a captured default state, accepts drops and
        // shows the ready message.
        QCOMPARE(w.size(), QSize(1200, 800));
        QVERIFY(!w.windowIcon().availableSizes().isEmpty());
        QVERIFY(!w.default_state.isEmpty());
        QVERIFY(w.acceptDrops());
        QCOMPARE(w.statusBar()->currentMessage(), t("status.ready"));
        // Only the text before the first "{" placeholder of the version string is compared, as the
        // part after it depends on the version filled in.
        QVERIFY(w.version_label->text().startsWith(i18n::tr(QStringLiteral("status.version")).section(QLatin1Char('{'), 0, 0)));
        // No controller is attached until one is built with this window.
        QVERIFY(w.controller.isNull());
    }

    void menus() {
        MainWindow w;
        QCOMPARE(menu_titles(w), QStringList({t("menu.file"), t("menu.project"), t("menu.view"), t("menu.language"),
                                              t("menu.help")}));
        QCOMPARE(entry_texts(menu_at(w, 0)), QStringList({t("action.new_project"), t("action.load_project"),
                                                          t("action.save_project"), t("action.save_project_as")}));
        QCOMPARE(w.save_action->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
        QCOMPARE(entry_texts(menu_at(w, 1)), QStringList({t("action.project_linkids")}));

        const QList<QAction*> view = menu_at(w, 2)->actions();
        // The View menu: lock and unlock, reset layout, show rulers, then the toggles of the three
        // docks and two toolbars, with separators between the groups, 12 entries in all.
        QCOMPARE(view.size(), 12);
        QCOMPARE(view.at(0), w.lock_panels_action);
        QCOMPARE(view.at(1), w.unlock_panels_action);
        QVERIFY(view.at(2)->isSeparator());
        QCOMPARE(view.at(3), w.reset_layout_action);
        QVERIFY(view.at(4)->isSeparator());
        QCOMPARE(view.at(5), w.show_rulers_action);
        QVERIFY(view.at(6)->isSeparator());
        QCOMPARE(view.at(7), w.project_dock->toggleViewAction());
        QCOMPARE(view.at(8), w.properties_dock->toggleViewAction());
        QCOMPARE(view.at(9), w.bottom_properties_dock->toggleViewAction());
        QCOMPARE(view.at(10), w.main_toolbar->toggleViewAction());
        QCOMPARE(view.at(11), w.layout_toolbar->toggleViewAction());
        QVERIFY(w.unlock_panels_action->isChecked());
        QVERIFY(!w.lock_panels_action->isChecked());
        w.lock_panels_action->trigger();
        QVERIFY(!w.unlock_panels_action->isChecked());  // exclusive pair
        QVERIFY(w.show_rulers_action->isCheckable() && w.show_rulers_action->isChecked());

        // The language menu has English and Russian, with English ticked after init().
        QCOMPARE(entry_texts(menu_at(w, 3)), QStringList({t("menu.lang.english"), t("menu.lang.russian")}));
        QVERIFY(w.english_action()->isChecked());
        QVERIFY(!w.russian_action()->isChecked());

        QCOMPARE(entry_texts(menu_at(w, 4)), QStringList({t("action.help"), t("action.about")}));
        // F1 is an application-wide shortcut, so it works from other top-level windows too, as a
        // later test checks.
        QCOMPARE(w.help_action->shortcut(), QKeySequence(Qt::Key_F1));
        QCOMPARE(w.help_action->shortcutContext(), Qt::ApplicationShortcut);

        // The show/hide entries show or hide their dock directly. Their ticks
        // follow the docks' show and hide events, so the window must be up.
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QAction* toggle = w.properties_dock->toggleViewAction();
        QVERIFY(toggle->isChecked());
        // Triggering the toggle hides the dock and clears its tick; triggering it again shows the
        // dock.
        toggle->trigger();
        QVERIFY(w.properties_dock->isHidden());
        QVERIFY(!toggle->isChecked());
        toggle->trigger();
        QVERIFY(!w.properties_dock->isHidden());
        w.main_toolbar->toggleViewAction()->trigger();
        QVERIFY(w.main_toolbar->isHidden());
    }

    void russian_start_ticks_russian() {
        // The language is set before the window is built, so construction ticks Russian and uses
        // Russian menu titles.
        i18n::set_language(QStringLiteral("ru"));
        i18n::load_catalog();
        MainWindow w;
        QVERIFY(w.russian_action()->isChecked());
        QVERIFY(!w.english_action()->isChecked());
        QCOMPARE(menu_titles(w).first(), i18n::tr(QStringLiteral("menu.file")));
    }

    void language_switch_retexts() {
        MainWindow w;
        const QString en_file = t("menu.file");
        // Choosing Russian sets the language, stores "ru" under "language" in the settings and
        // ticks only the Russian entry.
        w.russian_action()->trigger();
        QCOMPARE(i18n::get_language(), QStringLiteral("ru"));
        QCOMPARE(settings().value(QStringLiteral("language")).toString(), QStringLiteral("ru"));
        QVERIFY(w.russian_action()->isChecked());
        QVERIFY(!w.english_action()->isChecked());
        QVERIFY(t("menu.file") != en_file);  // the catalogue really has Russian texts

        // Every visible text is set again from the new catalogue: title, menus, actions, dock
        // titles and their toggle texts, tree headers, status text, toolbar titles and tooltips,
        // the export and insert menus, layout actions and the welcome button.
        QCOMPARE(w.windowTitle(), t("app.title"));
        QCOMPARE(menu_titles(w), QStringList({t("menu.file"), t("menu.project"), t("menu.view"), t("menu.language"),
                                              t("menu.help")}));
        QCOMPARE(w.save_as_action->text(), t("action.save_project_as"));
        QCOMPARE(w.show_rulers_action->text(), t("action.show_rulers"));
        QCOMPARE(w.about_action->text(), t("action.about"));
        QCOMPARE(w.project_dock->windowTitle(), t("dock.project_manager"));
        QCOMPARE(w.properties_dock->windowTitle(), t("dock.properties"));
        QCOMPARE(w.bottom_properties_dock->windowTitle(), t("dock.actions_element"));
        QCOMPARE(w.project_dock->toggleViewAction()->text(), t("dock.project_manager"));
        QCOMPARE(w.properties_tree->headerItem()->text(0), t("header.property"));
        QCOMPARE(w.action0_tree->headerItem()->text(0), t("header.target"));
        QCOMPARE(w.statusBar()->currentMessage(), t("status.ready"));
        QCOMPARE(w.main_toolbar->windowTitle(), t("toolbar.main"));
        QCOMPARE(w.layout_toolbar->windowTitle(), t("toolbar.layout"));
        QCOMPARE(w.undo_action->text(), t("toolbar.undo"));
        QCOMPARE(w.run_action->toolTip(), t("toolbar.run"));
        QCOMPARE(w.export_button()->toolTip(), t("toolbar.export_panel_tip"));
        QCOMPARE(entry_texts(w.export_menu()), QStringList({t("toolbar.export_menu_eqor"), t("toolbar.export_menu_devices")}));
        QCOMPARE(entry_texts(w.insert_menu()), QStringList({t("insert.button"), t("insert.slider"), t("insert.stream"),
                                                            t("insert.scrolling"), t("insert.text")}));
        QAction* first_layout = w.layout_toolbar->actions().first();
        QCOMPARE(first_layout->text(), t("layout.align_left"));
        QCOMPARE(first_layout->toolTip(), t("layout.align_left"));
        QCOMPARE(w.welcome_screen->create_button()->text(), t("welcome.create"));

        // The icons stay as they were.
        QVERIFY(!first_layout->icon().isNull());

        // Choosing the active language again still re-sets every text.
        w.project_dock->setWindowTitle(QStringLiteral("stale"));
        w.russian_action()->trigger();
        QCOMPARE(w.project_dock->windowTitle(), t("dock.project_manager"));

        // Back in English, the first menu title equals the text read before the switch.
        w.english_action()->trigger();
        QCOMPARE(i18n::get_language(), QStringLiteral("en"));
        QCOMPARE(menu_titles(w).first(), en_file);
        QVERIFY(w.english_action()->isChecked());
    }

    void language_switch_on_welcome_page_keeps_welcome_status() {
        // On the welcome page the switch shows the welcome status rather than the ready message,
        // and retexts the empty-list placeholder of the recent list.
        MainWindow w;
        w.show_welcome();
        w.russian_action()->trigger();
        QCOMPARE(w.statusBar()->currentMessage(), t("welcome.status"));
        QCOMPARE(w.welcome_screen->recent_list()->item(0)->text(), t("welcome.recent_empty"));
        w.english_action()->trigger();
    }

    void saved_layout_round_trip() {
        {
            // The close in the inner block writes geometry, windowState and bottomSplitter; the
            // window built after it reads them, so the hidden properties dock stays hidden and the
            // project dock stays shown.
            MainWindow w;
            w.resize(1000, 700);
            w.properties_dock->hide();
            w.bottom_splitter->setSizes({300, 700});
            w.close();
        }
        QSettings s = settings();
        QVERIFY(!s.value(QStringLiteral("geometry")).toByteArray().isEmpty());
        QVERIFY(!s.value(QStringLiteral("windowState")).toByteArray().isEmpty());
        QVERIFY(!s.value(QStringLiteral("bottomSplitter")).toByteArray().isEmpty());
        MainWindow again;
        QVERIFY(again.properties_dock->isHidden());
        QVERIFY(!again.project_dock->isHidden());
    }

    void saved_state_with_all_docks_hidden_shows_all() {
        {
            MainWindow w;
            for (QDockWidget* d : {w.project_dock, w.properties_dock, w.bottom_properties_dock}) d->hide();
            w.close();
        }
        MainWindow again;
        QVERIFY(!again.project_dock->isHidden());
        QVERIFY(!again.properties_dock->isHidden());
        QVERIFY(!again.bottom_properties_dock->isHidden());
    }

    // With no saved layout the properties dock gets most of the left height and
    // a value column that shows an element's values whole.
    void first_start_properties_dock_shows_labels_and_values() {
        // The application style sheet is set for the test's scope and prompts are scripted, so
        // sizes are measured with the real styling and no dialog blocks.
        const shown_whole::AppStyleSheet sheet;
        prompts::ScopedScriptedPrompts scripted;
        MainWindow w;
        MainController c(&w);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        PagePtr page = add_page(c, QStringLiteral("Main"));
        c.load_page(page);
        // A slider has the longest labels.
        ElementPtr e = canvas_fixture::element(QStringLiteral("slider"), 100, 100, 300, 80, QStringLiteral("el_1"));
        // The background colour is set for every state, so its row in the tree holds a value.
        e->set_style("background-color", QStringLiteral("rgba(0,0,0,0.5)"), BaseElement::ALL_STATES);
        page->elements.push_back(e);
        c.load_page(page);
        c.on_item_selected(CanvasSelection{e});
        QTreeWidget* tree = w.properties_tree;
        tree->expandAll();
        // The background-color row measures the height of one row once it is scrolled into view
        // and laid out.
        QTreeWidgetItem* color_row = c._find_properties_tree_item_by_key(QStringLiteral("background-color"));
        QVERIFY(color_row);
        tree->scrollToItem(color_row);
        QTRY_VERIFY(tree->visualItemRect(color_row).height() > 0);
        const int row_height = tree->visualItemRect(color_row).height();
        // The viewport must hold at least 15 rows of that height, the message giving the count it
        // did hold.
        QVERIFY2(tree->viewport()->height() >= 15 * row_height,
                 qPrintable(QStringLiteral("%1 rows").arg(tree->viewport()->height() / row_height)));

        // Each child row is scrolled into view and checked: plain text in column 1 through
        // value_text, or the combo box and line edits of an embedded editor through shown_whole,
        // with the row's label and value in any failure message; top-level rows are skipped.
        for (QTreeWidgetItemIterator it(tree); *it; ++it) {
            QTreeWidgetItem* row = *it;
            if (!row->parent()) continue;
            tree->scrollToItem(row);
            QWidget* cell = tree->itemWidget(row, 1);
            const QString what = row->text(0);
            if (!cell) {
                QVERIFY2(shown_whole::value_text(tree, row), qPrintable(what + ": " + row->text(1)));
                continue;
            }
            QTRY_VERIFY2(cell->isVisible(), qPrintable(what));
            auto* box = qobject_cast<QComboBox*>(cell);
            if (!box) box = cell->findChild<QComboBox*>();
            if (box) QVERIFY2(shown_whole::combo(box), qPrintable(what + ": " + box->currentText()));
            for (QLineEdit* edit : cell->findChildren<QLineEdit*>())
                QVERIFY2(shown_whole::line_edit(edit), qPrintable(what + ": " + edit->text()));
            if (auto* edit = qobject_cast<QLineEdit*>(cell))
                QVERIFY2(shown_whole::line_edit(edit), qPrintable(what + ": " + edit->text()));
        }
    }

    // At a start without a project the welcome page hides the docks before the
    // window is shown; leaving it still gives the properties most of the height.
    void first_start_sizes_survive_the_welcome_page() {
        // The welcome page hides the docks before the window is shown; once it is left, the docks
        // come back with first-start sizes: properties at least twice as tall as the project dock
        // and at least 400 wide.
        MainWindow w;
        w.show_welcome();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.hide_welcome();
        QTRY_VERIFY(w.properties_dock->isVisible());
        QTRY_VERIFY2(w.properties_dock->height() >= 2 * w.project_dock->height(),
                     qPrintable(QStringLiteral("%1 over %2").arg(w.properties_dock->height()).arg(w.project_dock->height())));
        QVERIFY(w.properties_dock->width() >= 400);
    }

    // A saved layout wins over the first-start sizes.
    void saved_dock_sizes_win_over_first_start() {
        int width = 0;
        int height = 0;
        {
            MainWindow w;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            // Sets the properties dock to 260 wide and the left docks to a 400/300 split, then
            // records the sizes the dock really took, which may differ from what was asked.
            w.resizeDocks({w.properties_dock}, {260}, Qt::Horizontal);
            w.resizeDocks({w.project_dock, w.properties_dock}, {400, 300}, Qt::Vertical);
            QTRY_VERIFY(w.properties_dock->width() < 300);
            width = w.properties_dock->width();
            height = w.properties_dock->height();
            w.close();
        }
        // The new window restores the saved state, so the first-start sizes don't replace the
        // recorded width and height; QTRY waits because the restored width can settle only after
        // the window is shown.
        MainWindow again;
        again.show();
        QVERIFY(QTest::qWaitForWindowExposed(&again));
        QTRY_COMPARE(again.properties_dock->width(), width);
        QCOMPARE(again.properties_dock->height(), height);
    }

    void broken_settings_values_are_skipped() {
        // A geometry that can't be restored and an empty state are skipped: all docks start shown
        // and the splitter keeps its two panes.
        QSettings s = settings();
        s.setValue(QStringLiteral("geometry"), QByteArray("garbage"));
        s.setValue(QStringLiteral("windowState"), QByteArray());
        s.sync();
        MainWindow w;
        QVERIFY(!w.project_dock->isHidden());
        QCOMPARE(w.bottom_splitter->count(), 2);
    }

    // ensure_on_screen against an available area: a rect whose centre lies on it and whose size is
    // large enough stays; otherwise the size is raised to at least 800 x 600, kept within the area
    // less 40 pixels a side, and the rect is centred in the area.
    void on_screen_check_data() {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QRect>("expected");
        const QRect screen(0, 0, 1920, 1080);
        QTest::newRow("inside stays") << screen << QRect(100, 100, 1200, 800) << QRect(100, 100, 1200, 800);
        // Centred in 1920 x 1080: x = (1920 - 1200) / 2 = 360 and y = (1080 - 800) / 2 = 140.
        QTest::newRow("centre off screen") << screen << QRect(5000, 100, 1200, 800) << QRect(360, 140, 1200, 800);
        // Width 50 grows to 800 and the rect is centred although its centre was on screen: (1920 -
        // 800) / 2 = 560, (1080 - 700) / 2 = 190.
        QTest::newRow("too narrow grows to 800") << screen << QRect(100, 100, 50, 700) << QRect(560, 190, 800, 700);
        // Height 40 grows to 600: (1920 - 900) / 2 = 510, (1080 - 600) / 2 = 240.
        QTest::newRow("too low grows to 600") << screen << QRect(100, 100, 900, 40) << QRect(510, 240, 900, 600);
        // 1200 x 800 can't fit a 700 x 500 area: it shrinks to 700 - 80 = 620 by 500 - 80 = 420,
        // below the 800 x 600 minimum, and centring puts it at (40, 40).
        QTest::newRow("small screen bound wins") << QRect(0, 0, 700, 500) << QRect(3000, 3000, 1200, 800)
                                                 << QRect(40, 40, 620, 420);
        // The area starts at (1920, 30), so the rect's centre (600, 400) lies outside it; centring
        // gives 1920 + (1280 - 1200) / 2 = 1960 and 30 + (1000 - 800) / 2 = 130.
        QTest::newRow("screen offset") << QRect(1920, 30, 1280, 1000) << QRect(0, 0, 1200, 800)
                                       << QRect(1960, 130, 1200, 800);
    }
    void on_screen_check() {
        QFETCH(QRect, available);
        QFETCH(QRect, geometry);
        QFETCH(QRect, expected);
        MainWindow w;
        w.setGeometry(geometry);
        w.ensure_on_screen(available);
        QCOMPARE(w.geometry(), expected);
    }

    void welcome_page_switch() {
        MainWindow w;
        w.bottom_properties_dock->hide();  // hidden by the user before the welcome page
        // show_welcome switches to index 0, shows the welcome status, hides all three docks and
        // records which were visible, keyed by object name.
        w.show_welcome();
        QVERIFY(w.is_welcome_active());
        QCOMPARE(w.central_stack()->currentIndex(), 0);
        QCOMPARE(w.statusBar()->currentMessage(), t("welcome.status"));
        for (QDockWidget* d : {w.project_dock, w.properties_dock, w.bottom_properties_dock}) QVERIFY(d->isHidden());
        const auto snapshot = w.dock_visibility_before_welcome();
        QVERIFY(snapshot.has_value());
        QCOMPARE(snapshot->value(QStringLiteral("ProjectDock")), true);
        QCOMPARE(snapshot->value(QStringLiteral("ActionsElementDock")), false);

        w.show_welcome();  // the second call keeps the first snapshot
        QCOMPARE(w.dock_visibility_before_welcome()->value(QStringLiteral("ProjectDock")), true);

        // Leaving restores each dock from the snapshot: project and properties come back, the
        // bottom dock hidden beforehand stays hidden, and the snapshot is dropped.
        w.hide_welcome();
        QVERIFY(!w.is_welcome_active());
        QCOMPARE(w.central_stack()->currentIndex(), 1);
        QCOMPARE(w.statusBar()->currentMessage(), t("status.ready"));
        QVERIFY(!w.project_dock->isHidden());
        QVERIFY(!w.properties_dock->isHidden());
        QVERIFY(w.bottom_properties_dock->isHidden());
        QVERIFY(!w.dock_visibility_before_welcome().has_value());

        w.statusBar()->showMessage(QStringLiteral("busy"));
        w.hide_welcome();  // not up: nothing changes, the status text included
        QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("busy"));
    }

    // A recent path is shown whole when the window has room for it, though the
    // list's own smallest width is narrower.
    void welcome_recent_paths_use_the_room() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A deep folder under a temporary dir makes the full path wider than the list's 320-pixel
        // smallest width; an empty file is created at that path.
        const QString folder = dir.filePath(QStringLiteral("customers/harbour-tower/building-a/lobby-panels/v2"));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/Lobby.vqor");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // The recent list is set to that one path, and the scope guard empties it when the test
        // ends so later welcome pages show the empty placeholder again.
        recent_projects::save_recent({path});
        auto forget = qScopeGuard([] { recent_projects::save_recent({}); });

        MainWindow w;
        w.resize(1400, 900);
        w.show_welcome();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QListWidget* list = w.welcome_screen->recent_list();
        QCOMPARE(list->count(), 1);
        // A recent row is the file name, a line break and the full path.
        QCOMPARE(list->item(0)->text(), QStringLiteral("Lobby.vqor\n") + path);
        // The row's padding (8 px a side) and the style's text margins.
        const int margins = 2 * 8 + 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
        const int needed = list->fontMetrics().horizontalAdvance(path) + margins;
        QVERIFY2(needed > 320, "the path must be longer than the list's smallest width");
        // The list's viewport must be at least as wide as the path plus margins, without growing
        // past the welcome page, and it never scrolls sideways.
        QTRY_VERIFY2(list->viewport()->width() >= needed,
                     qPrintable(QStringLiteral("%1 px for %2 px").arg(list->viewport()->width()).arg(needed)));
        QVERIFY(list->viewport()->width() <= w.welcome_screen->width());
        QCOMPARE(list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    }

    // A menu hover (an empty status tip) and a timed message that runs out
    // bring the page's own text back.
    void status_text_comes_back_after_temporary_messages() {
        MainWindow w;
        // An empty status tip, as sent when a menu hover ends, puts back the ready text instead of
        // leaving the bar blank.
        QStatusTipEvent hover{QString()};
        QCoreApplication::sendEvent(&w, &hover);
        QCOMPARE(w.statusBar()->currentMessage(), t("status.ready"));
        // A message timed to 20 ms shows at once, and QTRY waits until it runs out and the ready
        // text returns; on the welcome page, clearing the message brings back the welcome status.
        w.statusBar()->showMessage(QStringLiteral("The name is taken"), 20);
        QCOMPARE(w.statusBar()->currentMessage(), QStringLiteral("The name is taken"));
        QTRY_COMPARE(w.statusBar()->currentMessage(), t("status.ready"));
        w.show_welcome();
        w.statusBar()->clearMessage();
        QCOMPARE(w.statusBar()->currentMessage(), t("welcome.status"));
    }

    void closing_from_welcome_saves_docks_as_before() {
        {
            // Closing while the welcome page is up leaves it first, so the layout saved is the one
            // from before the welcome page, with all docks shown.
            MainWindow w;
            w.show_welcome();
            w.close();
            QVERIFY(!w.is_welcome_active());
        }
        MainWindow again;
        QVERIFY(!again.project_dock->isHidden());
        QVERIFY(!again.properties_dock->isHidden());
        QVERIFY(!again.bottom_properties_dock->isHidden());
    }

    void close_with_prompt_data() {
        QTest::addColumn<QList<int>>("answers");  // prompts::Answer values in order
        QTest::addColumn<bool>("save_fails");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<int>("criticals");
        // Cancel refuses the close, Discard and a working Save allow it, and a failing Save
        // reports one critical and refuses.
        QTest::newRow("cancel keeps open") << QList<int>{int(prompts::Answer::Cancel)} << false << false << 0;
        QTest::newRow("discard closes") << QList<int>{int(prompts::Answer::Discard)} << false << true << 0;
        QTest::newRow("save closes") << QList<int>{int(prompts::Answer::Save)} << false << true << 0;
        QTest::newRow("failing save keeps open") << QList<int>{int(prompts::Answer::Save)} << true << false << 1;
    }
    void close_with_prompt() {
        QFETCH(QList<int>, answers);
        QFETCH(bool, save_fails);
        QFETCH(bool, closes);
        QFETCH(int, criticals);

        // An empty archive file is set as the saved path on both the controller and its session,
        // so the Save answer writes there and no further prompt is asked, which unexpected staying
        // 0 confirms.
        QTemporaryDir dir;
        const QString archive = dir.filePath(QStringLiteral("Demo.vqor"));
        QFile f(archive);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();

        prompts::ScopedScriptedPrompts scripted;
        for (int a : answers) scripted->answers.push_back(prompts::Answer(a));
        MainWindow w;
        SavingController c(&w);
        c.fail = save_fails;
        c.saved_vqor_path = archive;
        c._active_session().saved_vqor_path = archive;
        make_dirty(c);
        w.show();

        const bool closed = w.close();
        QCOMPARE(closed, closes);
        QCOMPARE(w.isVisible(), !closes);
        // Whatever the answer, the save/discard/cancel prompt is asked exactly once, with the
        // close title and body and its buttons in the order save, close without saving, cancel.
        QCOMPARE(int(scripted->calls_of(QStringLiteral("save_discard_cancel")).size()), 1);
        const auto box = scripted->calls_of(QStringLiteral("save_discard_cancel")).front();
        QCOMPARE(box.title, t("msg.confirm_close_title"));
        QCOMPARE(box.text, t("msg.confirm_close_body"));
        QCOMPARE(box.buttons, QStringList({t("action.save_project"), t("msg.close_without_save"), t("msg.cancel")}));
        QCOMPARE(int(scripted->calls_of(QStringLiteral("critical")).size()), criticals);
        QCOMPARE(scripted->unexpected, 0);
        // A refused close saves nothing; an accepted one writes the layout.
        QCOMPARE(!settings().value(QStringLiteral("windowState")).toByteArray().isEmpty(), closes);
        // After a refused close the changes are still unsaved, a failed save included.
        if (!closes) QVERIFY(c.has_unsaved_changes());
    }

    void close_without_changes_asks_nothing() {
        prompts::ScopedScriptedPrompts scripted;
        MainWindow w;
        MainController c(&w);
        // A controller built with the window attaches itself; with an empty undo stack the close
        // goes through with no prompt call.
        QCOMPARE(w.controller.data(), &c);
        w.show();
        QVERIFY(w.close());
        QVERIFY(scripted->calls.empty());
    }

    void close_commits_an_open_cell_editor_first() {
        prompts::ScopedScriptedPrompts scripted;
        scripted->answers.push_back(prompts::Answer::Cancel);
        MainWindow w;
        MainController c(&w);
        // An editable row whose value cell is opened in a line edit and typed into without
        // committing.
        auto* row = new QTreeWidgetItem(w.properties_tree, {QStringLiteral("width"), QStringLiteral("100")});
        row->setFlags(row->flags() | Qt::ItemIsEditable);
        // Stands in for the commit path: an edited value records a snapshot.
        connect(w.properties_tree, &QTreeWidget::itemChanged, &c, [&c](QTreeWidgetItem*, int) { make_dirty(c); });
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.properties_tree->setCurrentItem(row, 1);
        w.properties_tree->editItem(row, 1);
        auto* editor = w.properties_tree->viewport()->findChild<QLineEdit*>();
        QVERIFY(editor);
        editor->setFocus();
        editor->setText(QStringLiteral("250"));
        QVERIFY(!c.has_unsaved_changes());  // still only typed, not committed

        QVERIFY(!w.close());  // the typed value counts: the prompt appears, Cancel keeps it open
        // The cancelled close leaves the committed value in the row.
        QCOMPARE(row->text(1), QStringLiteral("250"));
        QCOMPARE(int(scripted->calls_of(QStringLiteral("save_discard_cancel")).size()), 1);
        // With Discard queued, the second close goes through.
        scripted->answers.push_back(prompts::Answer::Discard);
        QVERIFY(w.close());
    }

    void close_closes_emulator_window() {
        prompts::ScopedScriptedPrompts scripted;
        MainWindow w;
        MainController c(&w);
        // A top-level child window held in the controller's emulator_window; the main window's
        // close hides it and the controller's pointer reads null afterwards.
        auto* emulator = new QWidget(&w, Qt::Window);
        emulator->show();
        c.emulator_window = emulator;
        QVERIFY(w.close());
        QVERIFY(!emulator->isVisible());
        QVERIFY(c.emulator_window.isNull());
    }

    void toolbar_insert_and_layout_signals() {
        MainWindow w;
        QSignalSpy inserts(&w, &MainWindow::insertElementRequested);
        // Each of the five insert entries emits insertElementRequested with its element kind, in
        // menu order.
        for (QAction* a : w.insert_menu()->actions()) a->trigger();
        QCOMPARE(inserts.size(), 5);
        QStringList kinds;
        for (const auto& args : inserts) kinds << args.at(0).toString();
        QCOMPARE(kinds, QStringList({"button", "slider", "stream", "scrolling", "text"}));

        QSignalSpy layouts(&w, &MainWindow::layoutActionRequested);
        int separators = 0;
        // Separators are counted and skipped; the other 17 layout actions emit
        // layoutActionRequested with their names, in the order of layout_action_names.
        for (QAction* a : w.layout_toolbar->actions()) {
            if (a->isSeparator()) {
                ++separators;
                continue;
            }
            a->trigger();
        }
        QCOMPARE(separators, 3);
        QStringList names;
        for (const auto& args : layouts) names << args.at(0).toString();
        QCOMPARE(names, toolbar_icons::layout_action_names());
        QCOMPARE(names.size(), 17);
        QCOMPARE(names.first(), QStringLiteral("align_page_left"));
        QCOMPARE(names.at(10), QStringLiteral("match_size"));
        QCOMPARE(names.last(), QStringLiteral("align_right"));
    }

    void toolbar_entries() {
        MainWindow w;
        const QList<QAction*> acts = w.main_toolbar->actions();
        // new, save, save as, open, |, undo, redo, run, export, |, insert
        QCOMPARE(acts.size(), 11);
        QVERIFY(acts.at(4)->isSeparator());
        QVERIFY(acts.at(9)->isSeparator());
        QCOMPARE(acts.at(5), w.undo_action);
        QCOMPARE(acts.at(6), w.redo_action);
        QCOMPARE(acts.at(7), w.run_action);
        QCOMPARE(w.undo_action->shortcut(), QKeySequence(QStringLiteral("Ctrl+Z")));
        QCOMPARE(w.redo_action->shortcut(), QKeySequence(QStringLiteral("Ctrl+Y")));
        // The two save buttons share their text and differ in their tooltips.
        QCOMPARE(acts.at(1)->text(), t("toolbar.save_project"));
        QCOMPARE(acts.at(2)->text(), t("toolbar.save_project"));
        QCOMPARE(acts.at(1)->toolTip(), t("action.save_project"));
        QCOMPARE(acts.at(2)->toolTip(), t("action.save_project_as"));
        QCOMPARE(acts.at(0)->toolTip(), t("toolbar.new_project"));
        // The file buttons trigger the File menu's entries.
        QSignalSpy new_spy(w.new_project_action, &QAction::triggered);
        QSignalSpy save_spy(w.save_action, &QAction::triggered);
        QSignalSpy save_as_spy(w.save_as_action, &QAction::triggered);
        QSignalSpy open_spy(w.load_action, &QAction::triggered);
        // Each file button is tied to its File menu action, so one trigger of each fires that
        // action's triggered signal once.
        for (int i : {0, 1, 2, 3}) acts.at(i)->trigger();
        QCOMPARE(new_spy.size(), 1);
        QCOMPARE(save_spy.size(), 1);
        QCOMPARE(save_as_spy.size(), 1);
        QCOMPARE(open_spy.size(), 1);
        // Ctrl+S belongs to the menu entry, not the toolbar button.
        QVERIFY(acts.at(1)->shortcut().isEmpty());

        // The export button has no action of its own: a press opens its menu.
        QCOMPARE(w.export_button()->popupMode(), QToolButton::InstantPopup);
        QVERIFY(w.export_button()->defaultAction() == nullptr);
        QCOMPARE(w.export_button()->menu(), w.export_menu());
        QCOMPARE(w.export_menu()->actions().size(), 2);
        QVERIFY(w.export_button()->text().isEmpty());
        // The insert button opens its menu on press and shows only its icon; its text is set and
        // its tooltip left empty.
        QCOMPARE(w.insert_button()->popupMode(), QToolButton::InstantPopup);
        QCOMPARE(w.insert_button()->toolButtonStyle(), Qt::ToolButtonIconOnly);
        QCOMPARE(w.insert_button()->text(), t("toolbar.insert"));
        QVERIFY(w.insert_button()->toolTip().isEmpty());
        // Without a controller the export entry does nothing.
        w.export_menu()->actions().at(0)->trigger();
        // Both toolbars can be moved and show icons only.
        for (QToolBar* tb : {w.main_toolbar, w.layout_toolbar}) {
            QVERIFY(tb->isMovable());
            QCOMPARE(tb->toolButtonStyle(), Qt::ToolButtonIconOnly);
        }
    }

    // Ctrl+Z and Ctrl+Y reach undo and redo while the main toolbar is shown; once it is hidden the
    // same keys trigger neither action.
    void undo_redo_shortcuts_follow_the_main_toolbar() {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QSignalSpy undo(w.undo_action, &QAction::triggered);
        QSignalSpy redo(w.redo_action, &QAction::triggered);
        QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
        QTest::keyClick(&w, Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(undo.size(), 1);
        QCOMPARE(redo.size(), 1);
        w.main_toolbar->hide();
        QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
        QTest::keyClick(&w, Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(undo.size(), 1);
        QCOMPARE(redo.size(), 1);
    }

    void f1_reaches_help_from_another_editor_window() {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // F1 pressed in another top-level window of the application still triggers help, since its
        // shortcut context is application-wide.
        auto* emulator = new QWidget(&w, Qt::Window);
        emulator->show();
        emulator->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(emulator));
        QSignalSpy help(w.help_action, &QAction::triggered);
        QTest::keyClick(emulator, Qt::Key_F1);
        QCOMPARE(help.size(), 1);
    }

    // One row per painted icon: main toolbar names with layout false, layout action names with
    // layout true.
    void painted_icons_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("layout");
        for (const QString& n : toolbar_icons::main_icon_names()) QTest::newRow(qPrintable(n)) << n << false;
        for (const QString& n : toolbar_icons::layout_action_names()) QTest::newRow(qPrintable(n)) << n << true;
    }
    void painted_icons() {
        QFETCH(QString, name);
        QFETCH(bool, layout);
        const QPixmap pm = layout ? toolbar_icons::layout_pixmap(name) : toolbar_icons::main_pixmap(name);
        // Each icon is 24 x 24, with more than 10 painted pixels and at least one transparent one.
        QCOMPARE(pm.size(), QSize(24, 24));
        const PixelCount c = count_pixels(pm);
        QVERIFY2(c.opaque > 10, qPrintable(name));
        QVERIFY(c.opaque < 24 * 24);  // the ground stays transparent
        if (layout) {
            // Layout icons paint in blue, and white appears only in those with arrows: names not
            // starting with "align_", plus align_page and align_center ones. E.g. align_left has
            // no white, while align_page_left and match_size have some.
            QVERIFY(c.blue > 0);
            // Antialiasing is off: every painted pixel is pure blue or pure white.
            QCOMPARE(c.blue + c.white, c.opaque);
            const bool has_arrows = !name.startsWith(QLatin1String("align_")) || name.startsWith(QLatin1String("align_page")) ||
                                    name.startsWith(QLatin1String("align_center"));
            QCOMPARE(c.white > 0, has_arrows);
        }
    }

    void painted_icon_shapes() {
        // The play triangle is filled: its middle is white.
        QCOMPARE(toolbar_icons::main_pixmap(QStringLiteral("run")).toImage().pixelColor(10, 12), QColor(255, 255, 255));
        // The layout reference line stands where the table puts it.
        const QImage left = toolbar_icons::layout_pixmap(QStringLiteral("align_page_left")).toImage();
        QCOMPARE(left.pixelColor(4, 12), QColor(0, 50, 255));
        QCOMPARE(left.pixelColor(15, 12), QColor(255, 255, 255));
        QCOMPARE(left.pixelColor(15, 3).alpha(), 0);
        // An unknown name gives an icon whose centre stays transparent.
        QCOMPARE(toolbar_icons::main_pixmap(QStringLiteral("unknown")).toImage().pixelColor(12, 12).alpha(), 0);
    }
};

QORSV_TEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
