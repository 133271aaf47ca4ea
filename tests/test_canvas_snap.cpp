// Magnetic snap of moved and resized rectangles against the page bounds.
#include <QtTest/QtTest>

#include "tests/support/test_env.h"
#include "views/canvas_snap.h"

using namespace canvas_snap;

class TestCanvasSnap : public QObject {
    Q_OBJECT

private slots:
    // Every row snaps against a 1920 × 1200 page. A distance of 4 snaps and 5 does not. The right
    // row snaps 1817 + 100 = 1917 onto 1920, and the bottom row snaps 1148.5 + 50 = 1198.5 onto
    // 1200.
    void move_data() {
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        QTest::addColumn<double>("w");
        QTest::addColumn<double>("h");
        QTest::addColumn<QPointF>("expected");
        QTest::newRow("3 from left snaps") << 3.0 << 500.0 << 100.0 << 50.0 << QPointF(0, 500);
        QTest::newRow("4 from left snaps") << -4.0 << 500.0 << 100.0 << 50.0 << QPointF(0, 500);
        QTest::newRow("5 from left stays") << 5.0 << 500.0 << 100.0 << 50.0 << QPointF(5, 500);
        QTest::newRow("right edge snaps") << 1817.0 << 500.0 << 100.0 << 50.0 << QPointF(1820, 500);
        QTest::newRow("bottom edge snaps") << 500.0 << 1148.5 << 100.0 << 50.0 << QPointF(500, 1150);
        QTest::newRow("top and left at once") << 2.0 << -1.0 << 100.0 << 50.0 << QPointF(0, 0);
        // Both edges are 2 off (left 2, right 1922), and the tie goes to the left edge: x 0.
        QTest::newRow("page-wide: left wins the tie") << 2.0 << 500.0 << 1920.0 << 50.0 << QPointF(0, 500);
        // The left edge is 3 off and the right edge (1921) is 1 off, so the right wins: x = 1920 −
        // 1918 = 2.
        QTest::newRow("high edge strictly closer wins") << 3.0 << 500.0 << 1918.0 << 50.0 << QPointF(2, 500);
        // Rows with a zero or negative size come back unchanged.
        QTest::newRow("zero width unchanged") << 2.0 << 2.0 << 0.0 << 50.0 << QPointF(2, 2);
        QTest::newRow("negative height unchanged") << 2.0 << 2.0 << 10.0 << -5.0 << QPointF(2, 2);
    }
    void move() {
        QFETCH(double, x);
        QFETCH(double, y);
        QFETCH(double, w);
        QFETCH(double, h);
        QFETCH(QPointF, expected);
        const auto [nx, ny] = snap_rect_move(x, y, w, h, QRectF(0, 0, 1920, 1200));
        QCOMPARE(QPointF(nx, ny), expected);
    }

    // Bounds need not start at the origin: 103 is 3 from a left bound of 100.
    void move_against_offset_bounds() {
        // A sub-page at (100, 50) is the bound of top-level items on it.
        const auto [nx, ny] = snap_rect_move(103, 300, 40, 40, QRectF(100, 50, 800, 600));
        QCOMPARE(nx, 100.0);
        QCOMPARE(ny, 300.0);
    }

    // Only the edges named by the zone snap; the others stay put, so the width and height absorb
    // the change. For "tl", left −3 → 0 gives width 97 and top 2 → 0 gives height 52.
    void resize_data() {
        QTest::addColumn<QRectF>("proposed");
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QRectF>("expected");
        QTest::newRow("right edge snaps, left stays") << QRectF(500, 100, 1417, 50) << "r" << QRectF(500, 100, 1420, 50);
        QTest::newRow("left edge not dragged") << QRectF(2, 100, 100, 50) << "r" << QRectF(2, 100, 100, 50);
        QTest::newRow("left edge dragged") << QRectF(2, 100, 100, 50) << "l" << QRectF(0, 100, 102, 50);
        QTest::newRow("corner snaps both") << QRectF(-3, 2, 100, 50) << "tl" << QRectF(0, 0, 97, 52);
        QTest::newRow("bottom") << QRectF(10, 1100, 10, 97) << "b" << QRectF(10, 1100, 10, 100);
        // A negative width and a 0.2 height are both raised to 1.
        QTest::newRow("width below 1 gives 1") << QRectF(10, 10, -20, 0.2) << "br" << QRectF(10, 10, 1, 1);
        // 10 + 1905 = 1915 is 5 from 1920, so nothing snaps.
        QTest::newRow("5 from the edge stays") << QRectF(10, 10, 1905, 10) << "r" << QRectF(10, 10, 1905, 10);
    }
    void resize() {
        QFETCH(QRectF, proposed);
        QFETCH(QString, zone);
        QFETCH(QRectF, expected);
        const QRectF r = snap_rect_resize(proposed.x(), proposed.y(), proposed.width(), proposed.height(),
                                          QRectF(0, 0, 1920, 1200), zone);
        QCOMPARE(r, expected);
    }
};

// Runs the snap tests without creating any widgets.
QORSV_TEST_GUILESS_MAIN(TestCanvasSnap)
#include "test_canvas_snap.moc"
