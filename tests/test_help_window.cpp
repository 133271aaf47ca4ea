// The help window (contents, filter, topics, links, saved layout) and F1's
// topic for the current selection through the controller.
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSettings>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QtTest/QtTest>
#include <memory>

#include "controllers/main_controller.h"
#include "tests/support/controller_fixture.h"
#include "tests/support/editor_fixture.h"
#include "tests/support/test_env.h"
#include "utils/help_content.h"
#include "utils/i18n.h"
#include "views/canvas.h"
#include "views/canvas_item.h"
#include "views/help_window.h"
#include "views/main_window.h"
#include "views/prompts.h"

namespace {

void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("cannot write %s", qPrintable(path));
    f.write(bytes);
}

// Removes only the help window's geometry and splitter keys from the application's settings store,
// so each slot starts with the default layout.
void clear_layout_settings() {
    QSettings s(QStringLiteral("QORV"), QStringLiteral("Plenorix"));
    s.remove(help_window::GEOMETRY_KEY);
    s.remove(help_window::SPLITTER_KEY);
    s.sync();
}

// Main-window fixture with helpers to find project-tree rows and to select them or canvas items.
struct Editor : editor_fixture::ShownEditor {
    ~Editor() {
        // A help window that is still open is deleted explicitly when the fixture ends.
        if (c._help_window) delete c._help_window.data();
    }
    // Null when no help window exists or the guarded pointer was cleared after a delete.
    HelpWindow* help() const { return qobject_cast<HelpWindow*>(c._help_window.data()); }
    // Breadth-first search from the project root; returns the first row whose item type matches,
    // or nullptr if there is none.
    QStandardItem* row_of_type(const QString& type) const {
        QList<QStandardItem*> todo{controller_fixture::root_of(const_cast<MainController&>(c))};
        while (!todo.isEmpty()) {
            QStandardItem* r = todo.takeFirst();
            if (project_tree::item_type(r) == type) return r;
            for (int i = 0; i < r->rowCount(); ++i) todo << r->child(i);
        }
        return nullptr;
    }
    void select_row(QStandardItem* row) {
        // ClearAndSelect drops the earlier selection, so only this row decides the help topic.
        w.site_manager->selectionModel()->setCurrentIndex(row->index(), QItemSelectionModel::ClearAndSelect);
    }
    // Adds the canvas item of e to the selection without clearing others; tests call
    // _clear_canvas_selection first.
    void select_on_canvas(const ElementPtr& e) {
        for (QGraphicsItem* it : c.canvas_scene()->items())
            if (it->type() == CanvasItem::Type && static_cast<CanvasItem*>(it)->model == e) it->setSelected(true);
    }
};

}  // namespace

// Covers the help window on a test contents tree, then F1 through a full editor fixture using the
// shipped help.
class TestHelpWindow : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;

private slots:
    void initTestCase() {
        controller_fixture::use_english_catalogue();
        QVERIFY(_dir.isValid());
        // Pages is a group nested inside the Project group, so the filter test can check two
        // levels of ancestors. Only intro and deep have topic files.
        write(_dir.filePath("en/toc.json"), R"([
            {"id": "intro", "title": "Introduction"},
            {"title": "Project", "children": [
                {"title": "Pages", "children": [{"id": "deep", "title": "Straße of pages"}]},
                {"id": "other", "title": "Other"}]},
            {"id": "last", "title": "Last"}])");
        write(_dir.filePath("en/intro.md"), "# Intro\n\n[Deep](help:deep)\n");
        write(_dir.filePath("en/deep.md"), "# Deep\n");
    }
    // init and cleanup run around every slot: layout keys are cleared, and the help folder goes
    // back to the shipped one.
    void init() { clear_layout_settings(); }
    void cleanup() { help_content::set_help_base_dir(std::nullopt); }

    // A new window shows the topic of the first row and starts with group rows expanded.
    void contents_links_and_filter() {
        help_content::set_help_base_dir(_dir.path());
        HelpWindow w;
        QCOMPARE(w.objectName(), QStringLiteral("HelpRoot"));
        QVERIFY(!w.isModal());
        QCOMPARE(w.current_topic_id(), std::optional<QString>("intro"));  // the first row's topic
        QCOMPARE(w.windowTitle(), QStringLiteral("Help — Introduction"));
        QVERIFY(w.topic_view()->toHtml().contains("Intro"));
        QCOMPARE(w.contents()->topLevelItemCount(), 3);
        QVERIFY(w.contents()->topLevelItem(1)->isExpanded());

        // A help: link is followed in place: the topic changes, the matching row becomes current,
        // and the title uses that row's contents title.
        emit w.topic_view()->anchorClicked(QUrl("help:deep"));
        QCOMPARE(w.current_topic_id(), std::optional<QString>("deep"));
        QCOMPARE(w.contents()->currentItem(), w.row_for("deep"));
        QCOMPARE(w.windowTitle(), QStringLiteral("Help — Straße of pages"));

        // A topic without a row still opens, titled by its id, with the stub.
        w.select_topic("ghost", true);
        QCOMPARE(w.windowTitle(), QStringLiteral("Help — ghost"));
        QVERIFY(w.topic_view()->toPlainText().contains("_(Topic not found.)_"));

        // Choosing a row shows its topic; a heading row changes nothing.
        w.contents()->setCurrentItem(w.row_for("intro"));
        QCOMPARE(w.current_topic_id(), std::optional<QString>("intro"));
        w.contents()->setCurrentItem(w.contents()->topLevelItem(1));
        QCOMPARE(w.current_topic_id(), std::optional<QString>("intro"));

        QTreeWidgetItem* project = w.contents()->topLevelItem(1);
        QTreeWidgetItem* pages = project->child(0);
        // Pages is collapsed first to show that the filter re-expands the ancestors of a match.
        pages->setExpanded(false);
        // The padded upper-case filter still matches "Straße of pages". Its ancestors stay visible
        // and every non-matching topic row is hidden.
        w.filter_field()->setText("  STRASSE ");
        QVERIFY(!w.row_for("deep")->isHidden());
        QVERIFY(!pages->isHidden() && pages->isExpanded());
        QVERIFY(!project->isHidden());
        QVERIFY(w.row_for("intro")->isHidden());
        QVERIFY(w.row_for("last")->isHidden());
        QVERIFY(w.row_for("other")->isHidden());
        // A filter that is empty after trimming shows every row again.
        w.filter_field()->setText("\x1f");
        for (const char* id : {"intro", "deep", "other", "last"}) QVERIFY(!w.row_for(id)->isHidden());
    }

    // Geometry and splitter sizes are saved on close and checked on the next window.
    void saved_layout() {
        {
            HelpWindow w;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            // 700x500 is larger than the minimum, so it is kept on restore.
            w.resize(700, 500);
            w.splitter()->setSizes({150, 500});
            QTest::keyClick(&w, Qt::Key_Escape);  // closes without a close event
        }
        QSettings s(QStringLiteral("QORV"), QStringLiteral("Plenorix"));
        QVERIFY(s.contains(help_window::GEOMETRY_KEY));
        const QVariantList sizes = s.value(help_window::SPLITTER_KEY).toList();
        QCOMPARE(sizes.size(), 2);
        {
            HelpWindow w;
            w.restore_saved_layout();
            QCOMPARE(w.size(), QSize(700, 500));
        }
        // Too small: the default size; sizes that are no numbers are ignored.
        QWidget small;
        // 300x200 is below the window's minimum, so restoring falls back to the default 920x640.
        // The splitter list holds a non-number and is ignored as a whole.
        small.resize(300, 200);
        s.setValue(help_window::GEOMETRY_KEY, small.saveGeometry());
        s.setValue(help_window::SPLITTER_KEY, QVariantList{"x", 10});
        s.sync();
        HelpWindow w;
        const QList<int> before = w.splitter()->sizes();
        w.restore_saved_layout();
        QCOMPARE(w.size(), QSize(920, 640));
        QCOMPARE(w.splitter()->sizes(), before);
        using help_window::splitter_sizes_from;
        // Accepts exactly two entries that read as integers, including digit strings, and raises
        // them to at least 120 and 200: {10, 20} becomes {120, 200}. Three entries, "2.5" or no
        // value give nullopt.
        QCOMPARE(splitter_sizes_from(QVariantList{10, 20}), std::optional<QList<int>>(QList<int>{120, 200}));
        QCOMPARE(splitter_sizes_from(QStringList{"300", "700"}), std::optional<QList<int>>(QList<int>{300, 700}));
        QVERIFY(!splitter_sizes_from(QVariantList{1, 2, 3}));
        QVERIFY(!splitter_sizes_from(QVariantList{"2.5", 300}));
        QVERIFY(!splitter_sizes_from(QVariant()));
        s.remove(help_window::GEOMETRY_KEY);
        s.sync();
        // Without any saved layout the window opens at its default size.
        HelpWindow fresh;
        fresh.restore_saved_layout();
        QCOMPARE(fresh.size(), QSize(920, 640));
    }

    void placed_on_screen() {
        using help_window::fit_on_screen;
        // fit_on_screen keeps an 8-pixel margin inside the area. A window hanging below the bottom
        // moves up to y = 1199 - 640 - 8 = 551. A negative origin moves to (8, 8). A width of 3000
        // shrinks to 1920 - 16, and a height of 300 grows to the minimum of 400.
        const QRect area(0, 0, 1920, 1200);
        QCOMPARE(fit_on_screen(QRect(100, 1000, 920, 640), area, QSize(560, 400)), QRect(100, 1199 - 640 - 8, 920, 640));
        QCOMPARE(fit_on_screen(QRect(-50, -50, 920, 640), area, QSize(560, 400)), QRect(8, 8, 920, 640));
        QCOMPARE(fit_on_screen(QRect(0, 0, 3000, 300), area, QSize(560, 400)).size(), QSize(1920 - 16, 400));
    }

    // --- F1 through the controller ----------------------------------------------

    void topic_of_the_selection() {
        // The selected canvas element decides the topic first. Through the Type attribute a
        // multistate button maps to elements.button. The second F1 reuses the first window, which
        // is a child of the main window.
        Editor e;
        auto page = controller_fixture::add_page(e.c, "Main");
        auto slider = std::make_shared<BaseElement>("slider", "Slider", "el_1");
        auto multi = std::make_shared<BaseElement>("button", "Button", "el_2");
        multi->attributes.set("Type", QStringLiteral("Multistate button"));
        multi->set_style("left", QStringLiteral("300px"));
        page->elements = {slider, multi};
        e.c.load_page(page);

        e.select_on_canvas(slider);
        QCOMPARE(e.c._resolve_help_topic(), QStringLiteral("elements.slider"));
        e.w.help_action->trigger();
        HelpWindow* first = e.help();
        QVERIFY(first);
        QCOMPARE(first->parentWidget(), &e.w);
        QCOMPARE(first->current_topic_id(), std::optional<QString>("elements.slider"));
        QVERIFY(first->topic_view()->toPlainText().contains("Sliders"));

        e.c._clear_canvas_selection();
        e.select_on_canvas(multi);
        e.w.help_action->trigger();
        QCOMPARE(e.help(), first);
        QCOMPARE(first->current_topic_id(), std::optional<QString>("elements.button"));

        e.c._clear_canvas_selection();
        // With no current element, the selected project-tree row decides the topic.
        QVERIFY(!e.c.current_element);
        e.select_row(e.row_of_type("fonts"));
        QCOMPARE(e.c._resolve_help_topic(), QStringLiteral("fonts"));
        e.select_row(e.row_of_type("page"));
        QCOMPARE(e.c._resolve_help_topic(), QStringLiteral("project.pages"));
        e.c._clear_canvas_selection();
        // A new folder row has no mapped topic, so app.shortcuts is used; an explicit argument
        // overrides the selection.
        e.select_row(e.c.on_tree_add_folder(controller_fixture::pages_row(e.c)));
        QCOMPARE(e.c._resolve_help_topic(), QStringLiteral("app.shortcuts"));
        QCOMPARE(e.c._resolve_help_topic(QStringLiteral("devices")), QStringLiteral("devices"));
        // Nothing selected anywhere also gives app.shortcuts.
        e.w.site_manager->selectionModel()->clearSelection();
        QCOMPARE(e.c._resolve_help_topic(), QStringLiteral("app.shortcuts"));
    }

    // After each language switch the same window rebuilds its contents. Every row with a topic id
    // is opened and must load a real page, at least 16 per language.
    void every_topic_in_both_languages() {
        Editor e;
        e.c.open_help(QStringLiteral("fonts"));
        HelpWindow* w = e.help();
        QVERIFY(w);
        for (const QString lang : {QStringLiteral("en"), QStringLiteral("ru")}) {
            e.w.switch_language(lang);
            QCOMPARE(e.help(), w);
            int topics = 0;
            QList<QTreeWidgetItem*> todo;
            // Breadth-first walk over all contents rows; rows without an id in Qt::UserRole are
            // headings.
            for (int i = 0; i < w->contents()->topLevelItemCount(); ++i) todo << w->contents()->topLevelItem(i);
            while (!todo.isEmpty()) {
                QTreeWidgetItem* row = todo.takeFirst();
                for (int i = 0; i < row->childCount(); ++i) todo << row->child(i);
                const QString id = row->data(0, Qt::UserRole).toString();
                if (id.isEmpty()) continue;
                w->contents()->setCurrentItem(row);
                QCOMPARE(w->current_topic_id(), std::optional<QString>(id));
                QVERIFY2(!w->topic_view()->toPlainText().contains("Topic not found"), qPrintable(lang + "/" + id));
                ++topics;
            }
            QVERIFY(topics >= 16);
        }
        // The language switch kept the topic and read it from the Russian folder.
        e.c.open_help(QStringLiteral("fonts"));
        e.w.switch_language("en");
        QCOMPARE(w->current_topic_id(), std::optional<QString>("fonts"));
        QVERIFY(w->topic_view()->toPlainText().contains("Fonts"));
        e.w.switch_language("ru");
        QCOMPARE(w->current_topic_id(), std::optional<QString>("fonts"));
        QVERIFY(w->topic_view()->toPlainText().contains("Шрифты"));
        // The window title is translated along with the topic.
        QCOMPARE(w->windowTitle(), QStringLiteral("Справка — Шрифты"));
        e.w.switch_language("en");

        // Closing forgets the window; the next F1 makes a new one.
        w->close();
        // The window is deleted later, so deferred deletes are processed before checking that the
        // controller's pointer was cleared.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!e.c._help_window);
        e.c.close_linkid_windows();
        // With the old window gone, F1 creates a new one.
        e.c.open_help();
        QVERIFY(e.help());
    }

    void unreadable_contents_open_no_window() {
        QTemporaryDir broken;
        write(broken.filePath("en/toc.json"), "[{");
        // A toc.json that cannot be parsed makes open_help create no window at all.
        help_content::set_help_base_dir(broken.path());
        Editor e;
        e.c.open_help(QStringLiteral("x"));
        QVERIFY(!e.help());
    }
};

QORSV_TEST_MAIN(TestHelpWindow)
#include "test_help_window.moc"
