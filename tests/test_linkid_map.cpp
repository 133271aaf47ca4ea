// The LinkID board (cells, geometry, hits, painting), the map and usage
// windows, and the controller's LinkID operations with navigation.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QtTest/QtTest>
#include <memory>

#include "controllers/main_controller.h"
#include "tests/support/controller_fixture.h"
#include "tests/support/editor_fixture.h"
#include "tests/support/test_env.h"
#include "utils/i18n.h"
#include "utils/linkid_index.h"
#include "views/canvas.h"
#include "views/canvas_item.h"
#include "views/linkid_map_dialog.h"
#include "views/main_window.h"
#include "views/prompts.h"

using namespace linkid_map_dialog;

namespace {

// Each id becomes an element usage whose element_id is "el_" plus the id, added through add so ids
// are normalised and equal ids share an entry.
std::shared_ptr<LinkIdIndex> index_of(const QStringList& ids) {
    auto index = std::make_shared<LinkIdIndex>();
    for (const QString& id : ids) {
        LinkIdUsage u;
        u.kind = "element";
        u.link_id = id;
        u.element_id = "el_" + id;
        index->add(u);
    }
    return index;
}

// A shown grid view of the given ids with the asked column count; being shown gives its viewport
// and scroll bars real sizes for the hit and scroll checks.
struct Grid {
    _LinkIdGridView view;
    explicit Grid(const QStringList& ids, int cols, QSize size = {600, 400}) {
        view.resize(size);
        view.show();
        view.set_model(index_of(ids), cols);
    }
    // cell_position is in content coordinates; adding 20 reaches the middle of a 40-pixel cell and
    // subtracting the scroll values turns it into a viewport point for mouse events. E.g. cell 2
    // with five columns, unscrolled: (89, 3) + 20 gives (109, 23).
    QPoint centre(int cell) const {
        const QPoint p = view.cell_position(cell);
        return {p.x() + 20 - view.horizontalScrollBar()->value(), p.y() + 20 - view.verticalScrollBar()->value()};
    }
};

// An element with its LinkID attribute and left/top styles in px, placed at (100, 100) unless the
// test gives other values.
ElementPtr element(const QString& id, const QString& link_id, double left = 100, double top = 100) {
    auto e = std::make_shared<BaseElement>("button", "Button", id);
    e->attributes.set("LinkID", link_id);
    e->set_style("left", QString::number(left) + "px");
    e->set_style("top", QString::number(top) + "px");
    return e;
}

// Editor fixture with controller c and window w; the destructor closes the LinkID windows so they
// don't outlive the fixture, and map() and usage() cast the controller's window pointers, giving
// null once a window is gone.
struct Editor : editor_fixture::ShownEditor {
    ~Editor() { c.close_linkid_windows(); }
    LinkIdMapWindow* map() const { return qobject_cast<LinkIdMapWindow*>(c._linkid_map_window.data()); }
    LinkIdUsageWindow* usage() const { return qobject_cast<LinkIdUsageWindow*>(c._linkid_usage_window.data()); }
    // Scans the canvas scene for the item whose model has the given element id; null when the
    // shown page has no such item.
    CanvasItem* item_of(const QString& id) const {
        for (QGraphicsItem* it : c.canvas_scene()->items())
            if (it->type() == CanvasItem::Type && static_cast<CanvasItem*>(it)->model->id == id)
                return static_cast<CanvasItem*>(it);
        return nullptr;
    }
};

}  // namespace

class TestLinkIdMap : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { controller_fixture::use_english_catalogue(); }

    void cells_and_columns() {
        // Numbered cells run from 1 to the largest plain number, here 5; "A" gets one extra cell
        // after them, so 6 cells in all, of which the ones for 3, 5 and A are used.
        Grid g({"5", "A", "3"}, 5);
        QCOMPARE(g.view.numbered_count(), 5);
        QCOMPARE(g.view.extra_ids(), QStringList{"A"});
        QCOMPARE(g.view.total_cells(), 6);
        QStringList shown, used;
        for (int i = 0; i < g.view.total_cells(); ++i) {
            shown << g.view.cell_linkid(i);
            if (g.view.cell_used(i)) used << g.view.cell_linkid(i);
        }
        QCOMPARE(shown, (QStringList{"1", "2", "3", "4", "5", "A"}));
        QCOMPARE(used, (QStringList{"3", "5", "A"}));
        // column_count keeps an asked count that fits, counts the 43-pixel columns that fit after
        // the 3-pixel margin when asked for 0, and never goes below 1. E.g. 2000 px fits (2000 -
        // 3) / 43 = 46; 3 + 7 * 43 = 304 px fits exactly 7 and one pixel less only 6, so an ask of
        // 100 is cut to those.
        QCOMPARE(column_count(2000, 5), 5);
        QCOMPARE(column_count(2000, 0), (2000 - 3) / 43);
        QCOMPARE(column_count(10, 0), 1);
        QCOMPARE(column_count(3 + 7 * 43, 100), 7);
        QCOMPARE(column_count(3 + 7 * 43 - 1, 100), 6);
    }

    // Numbers that are no plain cell number, and numbers past the cap, get a
    // cell after the numbered ones, so every used LinkID has a blue cell.
    void odd_numbers_get_their_own_cells() {
        Grid g({"007", "2", "+5", "99999999999", QString::number(MAX_NUMBERED_CELLS + 1), "room"}, 10);
        QCOMPARE(g.view.numbered_count(), 7);  // 007 and +5 count by their numbers
        // The extra cells follow sort order: the numbers +5, 007, the cap plus one and
        // 99999999999, then text. Only "2" is both a plain number and within the cap, so it alone
        // takes a numbered cell.
        QCOMPARE(g.view.extra_ids(), (QStringList{"+5", "007", QString::number(MAX_NUMBERED_CELLS + 1),
                                                  "99999999999", "room"}));
        // A plain number n sits at cell n - 1 whether used or not: "7" maps to cell 6, which stays
        // unused because only "007" was given.
        QCOMPARE(g.view.cell_for("7"), std::optional<int>(6));
        QVERIFY(!g.view.cell_used(6));
        QCOMPARE(g.view.cell_for("2"), std::optional<int>(1));
        // 007 is the second extra id, so its cell is 7 numbered cells + 1 = cell 8.
        QCOMPARE(g.view.cell_for("007"), std::optional<int>(8));
        for (int i = 7; i < g.view.total_cells(); ++i) QVERIFY(g.view.cell_used(i));
        QVERIFY(g.view.content_size().height() > 0);

        // One column of MAX_NUMBERED_CELLS rows: the content is 3 plus 43 per row tall, and the
        // scroll range ends where the last row meets the viewport's bottom.
        Grid big({QString::number(MAX_NUMBERED_CELLS)}, 1);
        QCOMPARE(big.view.numbered_count(), int(MAX_NUMBERED_CELLS));
        QCOMPARE(big.view.content_size().height(), 3 + int(MAX_NUMBERED_CELLS) * 43);
        QCOMPARE(big.view.verticalScrollBar()->maximum(), 3 + int(MAX_NUMBERED_CELLS) * 43 - big.view.viewport()->height());
    }

    void geometry_and_empty_board() {
        Grid g({"12"}, 5);
        // Cell i sits at 3 plus 43 per column and per row: with five columns cell 7 is column 2,
        // row 1, so (3 + 86, 3 + 43).
        QCOMPARE(g.view.cell_position(0), QPoint(3, 3));
        QCOMPARE(g.view.cell_position(7), QPoint(3 + 2 * 43, 3 + 43));
        // 12 numbered cells in five columns need 3 rows, giving 218 x 132, which fits the
        // 400-pixel-high viewport, so the vertical range is 0 and one scroll step is one row.
        QCOMPARE(g.view.content_size(), QSize(3 + 5 * 43, 3 + 3 * 43));
        QCOMPARE(g.view.verticalScrollBar()->singleStep(), 43);
        QCOMPARE(g.view.verticalScrollBar()->maximum(), 0);

        // With no ids there are no cells and the content takes a fixed 200 x 80.
        Grid empty({}, 20);
        QCOMPARE(empty.view.total_cells(), 0);
        QCOMPARE(empty.view.content_size(), QSize(200, 80));
        // A null model with 0 columns still gives one column, and cell_size then reads 24.
        empty.view.set_model(nullptr, 0, 10);
        QCOMPARE(empty.view.columns(), 1);
        QCOMPARE(empty.view.cell_size(), 24);
    }

    void clicks() {
        // Cells 0 to 4 are numbers 1 to 5 and cell 5 is "A"; only left clicks on used cells emit
        // cell_clicked, carrying that cell's LinkID.
        Grid g({"3", "5", "A"}, 5);
        QSignalSpy spy(&g.view, &_LinkIdGridView::cell_clicked);
        QWidget* vp = g.view.viewport();
        QTest::mouseClick(vp, Qt::LeftButton, {}, g.centre(2));
        QTest::mouseClick(vp, Qt::LeftButton, {}, g.centre(5));
        QCOMPARE(spy.size(), 2);
        QCOMPARE(spy[0][0].toString(), QStringLiteral("3"));
        QCOMPARE(spy[1][0].toString(), QStringLiteral("A"));
        QTest::mouseClick(vp, Qt::LeftButton, {}, g.centre(0));       // unused
        QTest::mouseClick(vp, Qt::RightButton, {}, g.centre(2));      // right button
        QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(3 + 2 * 43 + 40, 20));  // 1 px right of cell 2, in the gap
        QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(1, 20));     // first gap
        QTest::mouseClick(vp, Qt::LeftButton, {}, g.centre(5) + QPoint(43, 0));  // after the last cell
        QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(3 + 5 * 43 + 10, 20));  // beyond the columns
        QCOMPARE(spy.size(), 2);
        // A cell covers 40 pixels from its corner: (42, 42) is the last pixel of cell 0, while x =
        // 43 is the first pixel of the gap.
        QCOMPARE(g.view.hit_cell(QPoint(3 + 39, 3 + 39)), std::optional<int>(0));
        QVERIFY(!g.view.hit_cell(QPoint(3 + 40, 3)));
    }

    void scrolling_and_highlight() {
        QStringList ids;
        // Every third number from 1, so 1000 = 1 + 3 * 333 is used and the board has 1000 numbered
        // cells in 143 rows of seven.
        for (int i = 1; i <= 1000; i += 3) ids << QString::number(i);
        Grid g(ids, 7, {320, 200});
        QScrollBar* v = g.view.verticalScrollBar();
        QCOMPARE(v->value(), 0);
        // An id that has no cell can be highlighted, but asking to show it leaves the scroll
        // position alone.
        g.view.set_highlight("zzz");
        g.view.ensure_linkid_visible("zzz");
        QCOMPARE(v->value(), 0);
        // Scrolling to a cell below the view puts its bottom edge, top + 40, at the viewport's
        // bottom.
        g.view.ensure_linkid_visible("1000");
        const QPoint p = g.view.cell_position(999);
        QCOMPARE(v->value(), p.y() + 40 - g.view.viewport()->height());
        // The last row holds 1000 % 7 = 6 cells; its seventh place is empty.
        QSignalSpy spy(&g.view, &_LinkIdGridView::cell_clicked);
        QTest::mouseClick(g.view.viewport(), Qt::LeftButton, {}, g.centre(999) + QPoint(43, 0));
        QCOMPARE(spy.size(), 0);
        QTest::mouseClick(g.view.viewport(), Qt::LeftButton, {}, g.centre(999));
        QCOMPARE(spy.size(), 1);
        g.view.ensure_linkid_visible("1");
        QCOMPARE(v->value(), 3);  // the cell's top, below the first gap
    }

    // Ids 2, B and 4: cells 0 to 3 are numbers 1 to 4 and B is cell 4. The highlighted "3" is cell
    // 2, an unused cell, so the checks see the highlight colour at its edge while its inside keeps
    // the unused fill.
    void painting() {
        Grid g({"2", "B", "4"}, 5);
        g.view.set_highlight("3");
        const QImage img = g.view.viewport()->grab().toImage();
        auto at = [&](int cell, int dx, int dy) {
            const QPoint p = g.view.cell_position(cell);
            return img.pixelColor(p.x() + dx, p.y() + dy);
        };
        QCOMPARE(at(1, 5, 5), _COLOR_USED);
        QCOMPARE(at(2, 2, 2), _COLOR_HIGHLIGHT);
        // A cell's corner pixel has the border colour.
        QCOMPARE(at(0, 0, 0), _COLOR_BORDER);
        QCOMPARE(at(2, 6, 6), at(0, 6, 6));  // both unused: same fill
        QVERIFY(at(0, 6, 6) != _COLOR_USED);
        QCOMPARE(at(2, 1, 1), _COLOR_HIGHLIGHT);
    }

    void map_search_and_summary() {
        // Three LinkIDs are in use; -4 and room don't raise the highest above 12.
        LinkIdMapWindow w;
        w.show();
        w.set_index(index_of({"12", "room", "-4"}));
        QCOMPARE(w.summary_label()->text(), QStringLiteral("LinkIDs in use: 3, highest: 12"));
        QVERIFY(w.column_count() >= 1 && w.column_count() <= 12);
        QSignalSpy spy(&w, &LinkIdMapWindow::linkid_activated);
        // The typed text is trimmed and read as a number, so " 0012 " highlights 12; as 12 is
        // used, linkid_activated is emitted with it.
        w.search(" 0012 ");
        QCOMPARE(w.grid()->highlight_id(), QStringLiteral("12"));
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy[0][0].toString(), QStringLiteral("12"));
        w.search("7");  // not used: only highlighted
        QCOMPARE(w.grid()->highlight_id(), QStringLiteral("7"));
        QCOMPARE(spy.size(), 1);
        // Return in the field runs the same search; room is used, so a second activation follows.
        w.search_field()->setText("room");
        QTest::keyClick(w.search_field(), Qt::Key_Return);
        QCOMPARE(spy.size(), 2);
        // Changing the text alone updates the highlight, and blank text clears it.
        w.search_field()->setText("  ");
        QCOMPARE(w.grid()->highlight_id(), QString());
        QCOMPARE(w.minimumWidth(), 911);
        QCOMPARE(w.width(), 980);
    }

    void usage_window_rows() {
        LinkIdUsageWindow w;
        QSignalSpy spy(&w, &LinkIdUsageWindow::navigate_requested);
        // An empty list gives one placeholder row with no item flags; double-clicking it asks for
        // no navigation.
        w.set_usages("9", {});
        QCOMPARE(w.header_label()->text(), QStringLiteral("Where LinkID 9 is used"));
        QCOMPARE(w.list()->count(), 1);
        QCOMPARE(w.list()->item(0)->text(), QStringLiteral("This LinkID is not used."));
        QCOMPARE(w.list()->item(0)->flags(), Qt::NoItemFlags);
        emit w.list()->itemDoubleClicked(w.list()->item(0));
        QCOMPARE(spy.size(), 0);
        // Two usages of 4 give two rows labelled by display_label, and a double click on a real
        // row emits navigate_requested.
        const auto usages = index_of({"4", "4"})->usages_for("4");
        w.set_usages("4", usages);
        QCOMPARE(w.list()->count(), 2);
        QCOMPARE(w.list()->item(0)->text(), usages[0].display_label());
        emit w.list()->itemDoubleClicked(w.list()->item(1));
        QCOMPARE(spy.size(), 1);
    }

    // --- through the controller --------------------------------------------------

    void open_twice_and_refresh() {
        Editor e;
        auto page = controller_fixture::add_page(e.c, "Main");
        page->elements.push_back(element("el_1", "5"));
        // The map opens as a separate top-level window parented to the main window and summarises
        // the project as it is at that moment.
        e.w.linkid_map_action->trigger();
        LinkIdMapWindow* first = e.map();
        QVERIFY(first);
        QCOMPARE(first->parentWidget(), &e.w);
        QVERIFY(first->isWindow());
        QCOMPARE(first->summary_label()->text(), QStringLiteral("LinkIDs in use: 1, highest: 5"));
        page->elements.push_back(element("el_2", "8"));
        QCOMPARE(first->summary_label()->text(), QStringLiteral("LinkIDs in use: 1, highest: 5"));  // a snapshot
        // The refresh button rescans the project; 8 is now used, and number 8 lives in cell 7.
        first->refresh_button()->click();
        QCOMPARE(first->summary_label()->text(), QStringLiteral("LinkIDs in use: 2, highest: 8"));
        QVERIFY(first->grid()->cell_used(7));
        page->elements.push_back(element("el_3", "9"));
        // Triggering the action again reuses the open window and rescans it, so el_3's 9 shows
        // without the button.
        e.w.linkid_map_action->trigger();
        QCOMPARE(e.map(), first);
        QCOMPARE(first->summary_label()->text(), QStringLiteral("LinkIDs in use: 3, highest: 9"));

        // A click on a used cell lists its uses.
        QTest::qWait(20);
        // The board is small and unscrolled, so cell position plus 20 is the cell's centre in
        // viewport coordinates; the click opens the usage window for 8, listing the element's
        // title and type.
        const QPoint p = first->grid()->cell_position(7) + QPoint(20, 20);
        QTest::mouseClick(first->grid()->viewport(), Qt::LeftButton, {}, p);
        QVERIFY(e.usage());
        QCOMPARE(e.usage()->link_id(), QStringLiteral("8"));
        QCOMPARE(e.usage()->list()->item(0)->text(), QStringLiteral("Main / Button (Button)"));

        // Closed windows are forgotten; the index stays for the usage window.
        first->close();
        // The closed window is deleted once posted deletes run, after which the controller's
        // guarded pointer reads null; the index the controller built is kept, so listing 5's uses
        // still works without a map.
        QTest::qWait(0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!e.map());
        QVERIFY(e.c._linkid_index);
        e.c.open_linkid_usage("5");
        QCOMPARE(e.usage()->list()->count(), 1);
    }

    void navigation() {
        Editor e;
        auto a = controller_fixture::add_page(e.c, "A");
        auto b = controller_fixture::add_page(e.c, "B");
        a->elements.push_back(element("el_1", "1"));
        // el_2 sits at (900, 700) on page B, far enough from the origin that centring the view on
        // it can be measured; el_3 below is its child.
        b->elements.push_back(element("el_2", "2", 900, 700));
        auto child = element("el_3", "3");
        b->elements[0]->children.push_back(child);
        e.c.load_page(a);
        // Builds the controller's index, which usages_for reads below.
        e.c.refresh_linkid_map();

        const auto usage = e.c._linkid_index->usages_for("2").at(0);
        // Going to an element usage loads the page holding it, selects only that element's item,
        // makes it the current element, centres the view on it within 2 pixels and makes page B
        // the project tree's current row.
        e.c.goto_linkid_usage(usage);
        QCOMPARE(e.c.current_page, b);
        CanvasItem* item = e.item_of("el_2");
        QVERIFY(item && item->isSelected());
        QCOMPARE(e.c.canvas_scene()->selectedItems().size(), 1);
        QCOMPARE(e.c.current_element, b->elements[0]);
        const QPointF centre = e.c.canvas_view()->mapToScene(e.c.canvas_view()->viewport()->rect().center());
        QVERIFY(QLineF(centre, item->sceneBoundingRect().center()).length() < 2);
        const QModelIndex current = e.w.site_manager->currentIndex();
        QCOMPARE(current.data().toString(), QStringLiteral("B"));

        // A child element selects the element that holds it.
        e.c.goto_linkid_usage(e.c._linkid_index->usages_for("3").at(0));
        QVERIFY(item->isSelected());

        // A page usage selects its row and clears the canvas selection.
        LinkIdUsage page_use;
        page_use.kind = "page";
        page_use.link_id = "7";
        page_use.page_id = "A";
        // A page usage with page_id "A" loads page a and leaves nothing selected on the canvas.
        e.c.goto_linkid_usage(page_use);
        QCOMPARE(e.c.current_page, a);
        QVERIFY(e.c.canvas_scene()->selectedItems().isEmpty());

        // Gone pages and elements are simply not found.
        LinkIdUsage gone = usage;
        gone.page_id = "nope";
        gone.element_id = "el_404";
        // The usage keeps its kind but names a page and element that don't exist; the current page
        // stays a and nothing is selected.
        e.c.goto_linkid_usage(gone);
        QCOMPARE(e.c.current_page, a);
        QVERIFY(e.c.canvas_scene()->selectedItems().isEmpty());

        // The screensaver shows the header for four seconds.
        LinkIdUsage ss;
        ss.kind = "screensaver";
        ss.link_id = "40";
        // The screensaver has no page to open: the status bar shows the same header text as the
        // usage window, and page a stays current.
        e.c.goto_linkid_usage(ss);
        QCOMPARE(e.w.statusBar()->currentMessage(), QStringLiteral("Where LinkID 40 is used"));
        QCOMPARE(e.c.current_page, a);
    }

    void navigation_stays_in_the_active_project() {
        Editor e;
        controller_fixture::add_page(e.c, "P")->elements.push_back(element("el_1", "1"));
        e.c.refresh_linkid_map();
        // The usage comes from the first session's index; after a second session becomes active
        // with its own page "P", going to it stays in that session and lands on that page, which
        // has no el_1, so nothing is selected.
        const auto usage = e.c._linkid_index->usages_for("1").at(0);
        e.c._add_default_session();
        e.c.init_sample_project();
        auto other = controller_fixture::add_page(e.c, "P");
        const QString active = e.c._active_session_id;
        e.c.goto_linkid_usage(usage);
        QCOMPARE(e.c._active_session_id, active);
        QCOMPARE(e.c.current_page, other);
        QVERIFY(e.c.canvas_scene()->selectedItems().isEmpty());
    }

    void language_switch_and_closing() {
        Editor e;
        controller_fixture::add_page(e.c, "Main")->elements.push_back(element("el_1", "5"));
        e.c.open_linkid_map();
        e.c.open_linkid_usage("5");
        // Both windows are open when the language changes; title, button, placeholder, summary and
        // header take the Russian catalogue's texts at once.
        e.w.switch_language("ru");
        QCOMPARE(e.map()->windowTitle(), i18n::tr("dlg.linkid_map.title"));
        QCOMPARE(e.map()->windowTitle(), QStringLiteral("Карта LinkID"));
        QCOMPARE(e.map()->find_button()->text(), QStringLiteral("Найти"));
        QCOMPARE(e.map()->search_field()->placeholderText(), QStringLiteral("Номер LinkID"));
        QVERIFY(e.map()->summary_label()->text().startsWith(QStringLiteral("Используется LinkID: 1")));
        QCOMPARE(e.usage()->header_label()->text(), QStringLiteral("Где используется LinkID 5"));
        // Back to English so the following tests see English texts.
        e.w.switch_language("en");

        QPointer<QWidget> map = e.map(), usage = e.usage();
        // Closing drops the controller's index and both window pointers; the windows themselves go
        // only once deferred deletes are sent, which the QPointers then show.
        e.c.close_linkid_windows();
        QVERIFY(!e.c._linkid_index);
        QVERIFY(!e.c._linkid_map_window && !e.c._linkid_usage_window);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!map && !usage);
    }
};

QORSV_TEST_MAIN(TestLinkIdMap)
#include "test_linkid_map.moc"
