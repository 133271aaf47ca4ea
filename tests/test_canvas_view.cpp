// The canvas view's input: rubber bands, insert by drawing, zoom, scroll,
// pan, fit, drops and Escape; the scene's pixels with and without a page.
#include <QApplication>
#include <QMimeData>
#include <QPainter>
#include <QSignalSpy>
#include <QtTest/QtTest>

#include "controllers/main_controller.h"
#include "tests/support/canvas_fixture.h"
#include "tests/support/test_env.h"
#include "views/main_window.h"

using canvas_fixture::Canvas;
using canvas_fixture::element;

namespace {

void send_wheel(CanvasView* view, QPoint angle, Qt::KeyboardModifiers mods) {
    const QPointF pos(400, 300);
    QWheelEvent ev(pos, view->viewport()->mapToGlobal(pos), QPoint(), angle, Qt::NoButton, mods, Qt::NoScrollPhase,
                   false);
    // The event goes to the viewport, not the view, because a QGraphicsView receives its mouse and
    // wheel input through its viewport. The pixel delta stays empty, so only the angle delta
    // counts, where 120 is one wheel notch.
    QApplication::sendEvent(view->viewport(), &ev);
}

// Sends enter, move and drop of the data at the view point; returns whether
// the drop was accepted.
bool send_drop(CanvasView* view, QMimeData* mime, QPoint at) {
    // The same mime data rides on enter, move and drop at one viewport point with a copy action,
    // as a real drag from another widget would deliver them.
    QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &enter);
    QDragMoveEvent move(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
    QDropEvent drop(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &drop);
    // The three results are ANDed, so a refusal at enter, at move or at drop each counts as a
    // refused drop.
    return enter.isAccepted() && move.isAccepted() && drop.isAccepted();
}

// A double-click as the toolkit delivers it: press, release, double-click, release.
void dclick(CanvasView* view, Qt::MouseButton b) {
    const QPoint p(400, 300);
    QTest::mousePress(view->viewport(), b, {}, p);
    QTest::mouseRelease(view->viewport(), b, {}, p);
    // mouseDClick sends only the double-click event, so the press and release around it are sent
    // by hand to give the full sequence the view sees from a real double-click.
    QTest::mouseDClick(view->viewport(), b, {}, p);
    QTest::mouseRelease(view->viewport(), b, {}, p);
}

// Compares red, green and blue within tol each and ignores alpha, for fills that may differ by a
// unit after blending; with tol 2, (254, 1, 0) is near pure red.
bool near(const QColor& a, const QColor& b, int tol = 2) {
    return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol &&
           std::abs(a.blue() - b.blue()) <= tol;
}

// Renders the scene rectangle one to one into an image of its size, so image pixel (x, y) is scene
// point source.topLeft() + (x, y). With source (-100, -100, 400, 300), pixel (200, 200) is scene
// (100, 100).
QImage render_scene(ExtendedScene* scene, const QRectF& source) {
    QImage img(source.size().toSize(), QImage::Format_ARGB32_Premultiplied);
    // Magenta is a colour the tests never expect, so any pixel the scene leaves unpainted shows up
    // in a comparison.
    img.fill(Qt::magenta);
    QPainter p(&img);
    scene->render(&p, QRectF(QPointF(0, 0), source.size()), source);
    p.end();
    return img;
}

}  // namespace

class TestCanvasView : public QObject {
    Q_OBJECT

private slots:
    // Both items span y 100 to 150, the first x 100 to 150 and the second x 300 to 350. A
    // left-to-right band selects what it touches, so x 90 to 320 takes both. A right-to-left band
    // over the same area takes only the first item, which lies wholly inside it. Widened to x 360,
    // it encloses both.
    void band_direction_data() {
        QTest::addColumn<QPointF>("from");
        QTest::addColumn<QPointF>("to");
        QTest::addColumn<int>("selected");
        QTest::newRow("left to right: crossing") << QPointF(90, 90) << QPointF(320, 160) << 2;
        QTest::newRow("right to left: window") << QPointF(320, 160) << QPointF(90, 90) << 1;
        QTest::newRow("right to left around both") << QPointF(360, 160) << QPointF(90, 90) << 2;
    }
    void band_direction() {
        QFETCH(QPointF, from);
        QFETCH(QPointF, to);
        QFETCH(int, selected);
        Canvas c;
        c.add(element("button", 100, 100, 50, 50));
        c.add(element("button", 300, 100, 50, 50));
        c.press(from);
        // A press on empty canvas creates the band item at once, before any move.
        QVERIFY(c.view->_selection_rect_item);
        c.move(to);
        const bool rtl = to.x() < from.x();
        // The pen colour tells the direction: (0, 215, 120) for right to left and (0, 120, 215)
        // for left to right. The fill has alpha 50 either way.
        QCOMPARE(c.view->_selection_rect_item->pen().color(), rtl ? QColor(0, 215, 120) : QColor(0, 120, 215));
        QCOMPARE(c.view->_selection_rect_item->brush().color().alpha(), 50);
        c.release(to);
        // Release removes the band item; the selection it made stays.
        QVERIFY(!c.view->_selection_rect_item);
        QCOMPARE(c.scene()->selectedItems().size(), selected);
        // The scene's plain list and its ordered list must agree, so the band updates both.
        QCOMPARE(c.scene()->selected_items_ordered().size(), selected);
    }

    void short_band_is_a_click() {
        Canvas c;
        CanvasItem* a = c.add(element("button", 100, 100, 50, 50));
        a->setSelected(true);
        c.press(QPointF(500, 500));
        QVERIFY(!a->isSelected());  // a press on empty canvas clears first
        // Reselecting after the press shows that the release of a tiny band clears the selection
        // by itself, not only through the press.
        a->setSelected(true);
        c.move(QPointF(501, 502));
        c.release(QPointF(501, 502));  // 3 units: a click on nothing
        QVERIFY(!a->isSelected());
    }

    void ctrl_bands() {
        Canvas c;
        CanvasItem* a = c.add(element("button", 100, 100, 50, 50));
        CanvasItem* b = c.add(element("button", 300, 100, 50, 50));
        // Ctrl+press on an item keeps the selection and adds.
        a->setSelected(true);
        // (310, 110) lies on b, so Ctrl+press there starts an additive band and keeps a selected.
        c.press(QPointF(310, 110), Qt::ControlModifier);
        QVERIFY(c.view->_rubber_additive);
        QVERIFY(a->isSelected());
        c.move(QPointF(340, 140));
        // The band from (310, 110) to (340, 140) stays within b and adds it. The ordered list puts
        // a first because it was selected first.
        c.release(QPointF(340, 140), Qt::ControlModifier);
        QVERIFY(a->isSelected() && b->isSelected());
        QCOMPARE(c.scene()->selected_items_ordered(), (QList<QGraphicsItem*>{a, b}));
        // Ctrl+press on empty canvas clears and replaces.
        c.press(QPointF(90, 90), Qt::ControlModifier);
        // (90, 90) is on no item, so Ctrl gives no additive mode there and the old selection is
        // dropped.
        QVERIFY(!c.view->_rubber_additive);
        QVERIFY(c.scene()->selectedItems().isEmpty());
        c.move(QPointF(160, 160));
        c.release(QPointF(160, 160), Qt::ControlModifier);
        // The band from (90, 90) to (160, 160) encloses only a.
        QCOMPARE(c.scene()->selectedItems(), QList<QGraphicsItem*>{a});
        // A Ctrl click on an item adds it, never deselects.
        c.press(QPointF(320, 120), Qt::ControlModifier);
        c.release(QPointF(320, 120), Qt::ControlModifier);
        QVERIFY(a->isSelected() && b->isSelected());
        // A second Ctrl click on b, which is already selected, leaves it selected.
        c.press(QPointF(320, 120), Qt::ControlModifier);
        c.release(QPointF(320, 120), Qt::ControlModifier);
        QVERIFY(b->isSelected());
    }

    void insert_by_drawing() {
        Canvas c;
        CanvasItem* a = c.add(element("button", 100, 100, 50, 50));
        QSignalSpy spy(c.view, &CanvasView::elementInserted);
        // Arming an element type switches the viewport cursor to a cross until the insert ends.
        c.view->set_inserting_type(QStringLiteral("slider"));
        QCOMPARE(c.view->viewport()->cursor().shape(), Qt::CrossCursor);
        c.press(QPointF(120, 120));  // on an item: neither selects nor bands
        QVERIFY(!a->isSelected());
        QVERIFY(!c.view->_selection_rect_item);
        QVERIFY(c.view->_insert_rect_item);
        // The drag runs up and to the left, from (120, 120) to (60, 90). The rectangle is
        // normalised to top-left (60, 90) with size 60 by 30.
        c.move(QPointF(60, 90));
        QCOMPARE(c.view->_insert_rect_item->rect(), QRectF(60, 90, 60, 30));
        c.release(QPointF(60, 90));
        // Release emits elementInserted once with the type and the scene rectangle. It then
        // disarms the view, removes the rectangle item and restores the arrow cursor.
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("slider"));
        QCOMPARE(spy.at(0).at(1).toRectF(), QRectF(60, 90, 60, 30));
        QVERIFY(!c.view->_inserting_type);
        QVERIFY(!c.view->_insert_rect_item);
        QCOMPARE(c.view->viewport()->cursor().shape(), Qt::ArrowCursor);
        // A click while armed creates nothing and ends the insert mode.
        c.view->set_inserting_type(QStringLiteral("button"));
        // A press and release at one spot while armed draws no rectangle worth inserting, so no
        // signal is sent.
        c.press(QPointF(500, 500));
        c.release(QPointF(500, 500));
        QCOMPARE(spy.size(), 1);
        QVERIFY(!c.view->_inserting_type);
    }

    void tool_rectangles_stay_on_top() {
        Canvas c;
        auto e = element("button", 100, 100, 300, 300);
        // A z-index style of 90000000 becomes the item's z value, high enough to sit above
        // ordinary items.
        e->set_style("z-index", QStringLiteral("90000000"), QStringLiteral("All States"));
        CanvasItem* high = c.add(e);
        QCOMPARE(high->zValue(), 90000000.0);
        c.press(QPointF(90, 90), Qt::ControlModifier);
        c.move(QPointF(200, 200));
        // The band's z is at or above EDITOR_TOOL_OVERLAY_Z, which keeps it above even this
        // element.
        QVERIFY(c.view->_selection_rect_item->zValue() >= canvas_item::EDITOR_TOOL_OVERLAY_Z);
        // items() lists the topmost item first, so value(0) at the view point of scene (150, 150)
        // must be the band and not the element under it.
        QCOMPARE(c.view->items(c.at(QPointF(150, 150))).value(0),
                 static_cast<QGraphicsItem*>(c.view->_selection_rect_item));
        c.release(QPointF(200, 200));
        c.view->set_inserting_type(QStringLiteral("button"));
        // Pressing on the high element while armed starts the insert rectangle, which must also
        // come out topmost.
        c.press(QPointF(150, 150));
        c.move(QPointF(250, 250));
        QCOMPARE(c.view->items(c.at(QPointF(200, 200))).value(0),
                 static_cast<QGraphicsItem*>(c.view->_insert_rect_item));
        c.release(QPointF(250, 250));
    }

    void ctrl_wheel_zoom_is_clamped() {
        Canvas c;
        send_wheel(c.view, QPoint(0, 120), Qt::ControlModifier);
        // One notch up multiplies the zoom by 1.15. One notch down returns to 1.0 only within
        // qFuzzyCompare, since the step is in floating point.
        QCOMPARE(c.view->zoom(), 1.15);
        send_wheel(c.view, QPoint(0, -120), Qt::ControlModifier);
        QVERIFY(qFuzzyCompare(c.view->zoom(), 1.0));
        // A hundred notches up would reach about 1.15^100 ≈ 1.2 million without a limit, so the
        // zoom must stop at MAX_ZOOM. Two hundred notches down likewise end at MIN_ZOOM.
        for (int i = 0; i < 100; ++i)
            send_wheel(c.view, QPoint(0, 120), Qt::ControlModifier);
        QCOMPARE(c.view->zoom(), canvas::MAX_ZOOM);
        for (int i = 0; i < 200; ++i)
            send_wheel(c.view, QPoint(0, -120), Qt::ControlModifier);
        QCOMPARE(c.view->zoom(), canvas::MIN_ZOOM);
    }

    // The change in the scroll bars for each wheel input: a notch up of +120 moves the vertical
    // bar by -120, and a horizontal -60 moves the horizontal bar by +60. Shift turns a vertical
    // notch into horizontal scrolling. Ctrl together with Shift scrolls instead of zooming.
    void wheel_scrolls_data() {
        QTest::addColumn<int>("mods");
        QTest::addColumn<QPoint>("angle");
        QTest::addColumn<QPoint>("scrolled");  // change of the scroll bars
        QTest::newRow("plain") << int(Qt::NoModifier) << QPoint(0, 120) << QPoint(0, -120);
        QTest::newRow("horizontal wheel") << int(Qt::NoModifier) << QPoint(-60, 0) << QPoint(60, 0);
        QTest::newRow("shift swaps") << int(Qt::ShiftModifier) << QPoint(0, 120) << QPoint(-120, 0);
        QTest::newRow("ctrl+shift scrolls") << int(Qt::ControlModifier | Qt::ShiftModifier) << QPoint(0, -120)
                                            << QPoint(0, 120);
    }
    void wheel_scrolls() {
        QFETCH(int, mods);
        QFETCH(QPoint, angle);
        QFETCH(QPoint, scrolled);
        Canvas c;
        const QPoint before(c.view->horizontalScrollBar()->value(), c.view->verticalScrollBar()->value());
        send_wheel(c.view, angle, Qt::KeyboardModifiers(mods));
        const QPoint after(c.view->horizontalScrollBar()->value(), c.view->verticalScrollBar()->value());
        QCOMPARE(after - before, scrolled);
        // No row may change the zoom, the Ctrl+Shift row included.
        QCOMPARE(c.view->zoom(), 1.0);
    }

    // Middle-button drag pans: the content follows the cursor, so a drag of (30, 20) lowers both
    // bar values by that much.
    void middle_button_pans() {
        Canvas c;
        const QPoint before(c.view->horizontalScrollBar()->value(), c.view->verticalScrollBar()->value());
        const QPoint p(300, 300);
        QTest::mousePress(c.view->viewport(), Qt::MiddleButton, {}, p);
        // The hand cursor closes while panning and gives way to the arrow on release.
        QCOMPARE(c.view->viewport()->cursor().shape(), Qt::ClosedHandCursor);
        QTest::mouseMove(c.view->viewport(), p + QPoint(30, 20));
        QTest::mouseRelease(c.view->viewport(), Qt::MiddleButton, {}, p + QPoint(30, 20));
        const QPoint after(c.view->horizontalScrollBar()->value(), c.view->verticalScrollBar()->value());
        QCOMPARE(after - before, QPoint(-30, -20));
        QCOMPARE(c.view->viewport()->cursor().shape(), Qt::ArrowCursor);
    }

    void double_click_fits_the_page() {
        Canvas c;
        // A left double-click on empty canvas fits the page into the viewport.
        dclick(c.view, Qt::LeftButton);
        // 1920 x 1200 into about 800 x 600, aspect kept.
        QVERIFY(c.view->zoom() > 0.38 && c.view->zoom() < 0.45);
        // Resetting to the identity transform between checks starts each fit from zoom 1.
        c.view->setTransform(QTransform());
        // A middle-button double-click fits as well, even over an item.
        dclick(c.view, Qt::MiddleButton);
        QVERIFY(c.view->zoom() < 0.45);
        // A left double-click on an item is not a fit.
        c.view->setTransform(QTransform());
        // A 3000 by 3000 item at the origin covers the viewport centre, where dclick clicks, so
        // the left double-click lands on the item and no fit happens.
        c.add(element("button", 0, 0, 3000, 3000));
        dclick(c.view, Qt::LeftButton);
        QCOMPARE(c.view->zoom(), 1.0);
    }

    // A drop is taken only as a single-line element type name of at most 64 characters. Blanks
    // around it are allowed and the signal carries the text unchanged. A file URL, a quoted
    // archive path, text made only of blanks and text of several lines are refused.
    void drops_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("kind") << "button" << true;
        QTest::newRow("blanks kept as carried") << "  slider \t" << true;
        QTest::newRow("file url text") << " file:///tmp/a.png" << false;
        QTest::newRow("archive in quotes") << "\"C:/x/My.VQOR\"" << false;
        QTest::newRow("empty") << "   " << false;
        QTest::newRow("multi-line") << "button\nslider" << false;
        QTest::newRow("64 characters") << QString(64, QLatin1Char('a')) << true;
        QTest::newRow("65 characters") << QString(65, QLatin1Char('a')) << false;
    }
    void drops() {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        Canvas c;
        QSignalSpy spy(c.view, &CanvasView::elementDropped);
        // The test owns the mime data: it is built on the heap, used by all three events and
        // deleted at the end.
        auto* mime = new QMimeData;
        mime->setText(text);
        // c.at gives the view point for scene (210, 120); an accepted drop reports that same scene
        // point back.
        QCOMPARE(send_drop(c.view, mime, c.at(QPointF(210, 120))), accepted);
        QCOMPARE(spy.size(), accepted ? 1 : 0);
        if (accepted) {
            QCOMPARE(spy.at(0).at(0).toString(), text);
            QCOMPARE(spy.at(0).at(1).toPointF(), QPointF(210, 120));
        }
        delete mime;
    }

    // URLs in the mime data make the drop refused even when its text is a valid type name.
    void drop_with_urls_is_refused() {
        Canvas c;
        QSignalSpy spy(c.view, &CanvasView::elementDropped);
        QMimeData mime;
        mime.setText(QStringLiteral("button"));
        mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/p.vqor"))});
        QVERIFY(!send_drop(c.view, &mime, QPoint(100, 100)));
        QCOMPARE(spy.size(), 0);
    }

    void escape_clears_selection_and_band() {
        Canvas c;
        CanvasItem* a = c.add(element("button", 100, 100, 50, 50));
        a->setSelected(true);
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(c.view, &esc);
        // Escape with a selection is consumed. It clears the items and the scene's record of the
        // order in which they were selected.
        QVERIFY(esc.isAccepted());
        QVERIFY(!a->isSelected());
        QVERIFY(c.scene()->selection_order().isEmpty());
        c.press(QPointF(500, 500));
        c.move(QPointF(600, 600));
        QKeyEvent esc2(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(c.view, &esc2);
        // Escape during a drag removes the band item at once, before the mouse is released.
        QVERIFY(!c.view->_selection_rect_item);
        c.release(QPointF(600, 600));
        // Nothing to clear: Escape travels on.
        QKeyEvent esc3(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(c.view, &esc3);
        QVERIFY(!esc3.isAccepted());
    }

    // With no page, the rendered area shows the dark surround #2b2b2b. Light rulers #e8e8e8 run
    // along the image's top and left edges, so pixels 8 px in from either edge are ruler.
    void rulers_and_dark_surround_without_a_page() {
        Canvas c;
        const QImage img = render_scene(c.scene(), QRectF(-100, -100, 400, 300));
        QCOMPARE(img.pixelColor(200, 200), QColor(QStringLiteral("#2b2b2b")));
        QCOMPARE(img.pixelColor(200, 8), QColor(QStringLiteral("#e8e8e8")));   // top ruler
        QCOMPARE(img.pixelColor(8, 200), QColor(QStringLiteral("#e8e8e8")));   // left ruler
        // With show_rulers off, the top-edge pixel shows the surround colour instead.
        c.scene()->show_rulers = false;
        QCOMPARE(render_scene(c.scene(), QRectF(-100, -100, 400, 300)).pixelColor(200, 8),
                 QColor(QStringLiteral("#2b2b2b")));
    }

    // The expected tick gap is the ruler step in scene units times the zoom: 10 × 1.0 = 10, 100 ×
    // 0.2 = 20 and 50 × 0.5 = 25 screen pixels.
    void ruler_steps_by_zoom_data() {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("minor");  // distance between ticks, screen pixels
        QTest::newRow("100 %: every 10") << 1.0 << 10;
        QTest::newRow("20 %: every 100") << 0.2 << 20;
        QTest::newRow("50 %: every 50") << 0.5 << 25;
    }
    void ruler_steps_by_zoom() {
        QFETCH(double, zoom);
        QFETCH(int, minor);
        Canvas c;
        c.view->setTransform(QTransform::fromScale(zoom, zoom));
        // Render at the view's scale: one scene unit is zoom pixels.
        const QRectF source(0, 0, 1000 / zoom, 300 / zoom);
        QImage img(1000, 300, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::white);
        QPainter p(&img);
        // Antialiasing is off so each tick is drawn as hard dark pixels that a lightness threshold
        // can find.
        p.setRenderHint(QPainter::Antialiasing, false);
        c.scene()->render(&p, QRectF(0, 0, 1000, 300), source);
        p.end();
        // Minor ticks stand 4 px into the ruler from its inner edge (y = 20).
        QList<int> ticks;
        // Scans row 18, within the tick band, from x 100 to 399 and keeps every pixel darker than
        // lightness 120.
        for (int x = 100; x < 400; ++x)
            if (img.pixelColor(x, 18).lightness() < 120)
                ticks << x;
        QVERIFY(ticks.size() >= 3);
        // A gap of 1 means two neighbouring pixels of one mark and is skipped. Every other gap
        // must be within 1 pixel of the expected step; at zoom 0.5 that allows 24 to 26.
        for (int i = 1; i < ticks.size(); ++i)
            if (ticks[i] - ticks[i - 1] > 1)
                QVERIFY2(std::abs(ticks[i] - ticks[i - 1] - minor) <= 1, qPrintable(QString::number(ticks[i] - ticks[i - 1])));
    }

    // For each page kind and background colour string, the pixel expected inside the page. The
    // rgba string and the text that is no colour give the listed fallbacks.
    void page_fill_with_controller_data() {
        QTest::addColumn<bool>("subpage");
        QTest::addColumn<QString>("color");
        QTest::addColumn<QColor>("page_pixel");
        QTest::newRow("main page colour") << false << "#ff0000" << QColor(Qt::red);
        QTest::newRow("main page default rgba reads #e0e0e0") << false << "rgba(0,0,0,0.5)"
                                                               << QColor(QStringLiteral("#e0e0e0"));
        // Fully transparent: the dark fill shows, under the page's shadow.
        QTest::newRow("main page transparent text") << false << "Transparent-ish" << QColor(33, 33, 33);
        QTest::newRow("sub-page colour") << true << "#00ff00" << QColor(Qt::green);
    }
    void page_fill_with_controller() {
        QFETCH(bool, subpage);
        QFETCH(QString, color);
        QFETCH(QColor, page_pixel);
        // The controller is built on the window, and Canvas c(&w) takes that same controller, as
        // the next check confirms.
        MainWindow w;
        MainController controller(&w);
        Canvas c(&w);
        QVERIFY(c.view->controller() == &controller);
        // The third argument makes the page a sub-page. It sits at (300, 200) with size 400 by
        // 300; as a main page those bounds do not move the page, as the last check shows.
        auto page = std::make_shared<Page>(QStringLiteral("p"), QStringLiteral("p1"), subpage);
        page->background_color = color;
        page->x = 300;
        page->y = 200;
        page->width = 400;
        page->height = 300;
        controller.current_page = page;
        // A sub-page element is given at (210, 210) plus the (300, 200) offset passed to c.add, so
        // in both rows it sits at scene (510, 410).
        auto e = element("button", subpage ? 210 : 510, subpage ? 210 : 410, 50, 50);
        e->set_style("background-color", QStringLiteral("#0000ff"), QStringLiteral("All States"));
        e->set_style("border-color", QStringLiteral("#ffff00"), QStringLiteral("All States"));
        e->set_style("border-width", QStringLiteral("4"), QStringLiteral("All States"));
        c.add(e, subpage ? 300 : 0, subpage ? 200 : 0);
        // With source origin (-100, -100), pixel (600, 500) is scene (500, 400), inside the
        // sub-page and the 1920 by 1200 main page. Pixel (635, 535) is the element's centre, and
        // pixel (611, 535) lies one pixel inside its 4 px border.
        const QImage img = render_scene(c.scene(), QRectF(-100, -100, 2200, 1500));
        QVERIFY(near(img.pixelColor(600, 500), page_pixel));                  // inside page and sub-page
        QCOMPARE(img.pixelColor(635, 535), QColor(Qt::blue));                 // element fill
        QCOMPARE(img.pixelColor(611, 535), QColor(Qt::yellow));               // element border
        // Pixel (2150, 1400) is scene (2050, 1300), outside the 1920 by 1200 page, so only the
        // dark surround shows there.
        QCOMPARE(img.pixelColor(2150, 1400), QColor(QStringLiteral("#2b2b2b")));  // surround
        if (subpage) {
            // Outside the sub-page the global page is a faint grey over the dark fill.
            const QColor outside = img.pixelColor(200, 900);
            // Pixel (200, 900) is scene (100, 800): inside the main page but outside the sub-page.
            // Its lightness must lie above 0x2b + 20 = 63 and below 200.
            QVERIFY(outside.lightness() > 0x2b + 20 && outside.lightness() < 200);
        }
        // The view's page rectangle follows the page on the canvas.
        QCOMPARE(c.view->_current_page_view_rect(), subpage ? QRectF(300, 200, 400, 300) : QRectF(0, 0, 1920, 1200));
    }
};

QORSV_TEST_MAIN(TestCanvasView)
#include "test_canvas_view.moc"
