// The LinkID board on a real X server: scrolling moves the painted pixels and
// repaints only the band that scrolled into view.
#include <QApplication>
#include <QPaintEvent>
#include <QRegion>
#include <QScreen>
#include <QScrollBar>
#include <QtTest/QtTest>
#include <memory>

#include "tests/support/test_env.h"
#include "utils/linkid_index.h"
#include "views/linkid_map_dialog.h"

namespace {

// Collects the regions the viewport is asked to paint.
class PaintRecorder : public QObject {
public:
    QRegion painted;
    int events = 0;
    void clear() {
        painted = QRegion();
        events = 0;
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            painted += static_cast<QPaintEvent*>(e)->region();
            ++events;
        }
        return false;
    }
};

std::shared_ptr<LinkIdIndex> index_up_to(int max) {
    auto index = std::make_shared<LinkIdIndex>();
    for (int id = 1; id <= max; id += 2) {
        LinkIdUsage u;
        u.kind = "element";
        u.link_id = QString::number(id);
        index->add(u);
    }
    return index;
}

}  // namespace

class TestX11LinkIdMap : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb")); }

    void scrolling_repaints_only_the_new_band_data() {
        QTest::addColumn<bool>("vertical");
        QTest::addColumn<int>("steps");  // signed, in single steps
        QTest::newRow("one row down") << true << 1;
        QTest::newRow("one row up") << true << -1;
        QTest::newRow("one column right") << false << 1;
    }

    void scrolling_repaints_only_the_new_band() {
        QFETCH(bool, vertical);
        QFETCH(int, steps);
        _LinkIdGridView view;
        view.resize(700, 500);
        // A board wider than the view, so both ways scroll.
        view.set_model(index_up_to(20000), 40);
        PaintRecorder rec;
        view.viewport()->installEventFilter(&rec);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(QTest::qWaitFor([&] { return rec.events > 0; }));
        QScrollBar* bar = vertical ? view.verticalScrollBar() : view.horizontalScrollBar();
        rec.clear();
        bar->setValue(bar->maximum() / 2);  // room both ways
        QVERIFY(QTest::qWaitFor([&] { return rec.events > 0; }));
        QCoreApplication::processEvents();
        const QRect whole = view.viewport()->rect();

        rec.clear();
        const int before = bar->value();
        bar->setValue(before + steps * bar->singleStep());
        const int moved = bar->value() - before;
        QCOMPARE(std::abs(moved), view.pitch());
        QVERIFY(QTest::qWaitFor([&] { return rec.events > 0; }));
        QCoreApplication::processEvents();

        QRect band = whole;
        if (vertical && moved > 0) band.setTop(whole.bottom() + 1 - moved);
        if (vertical && moved < 0) band.setBottom(whole.top() - moved - 1);
        if (!vertical) band.setLeft(whole.right() + 1 - moved);
        // Within a pixel or two of the band, and never the whole viewport.
        const QRect got = rec.painted.boundingRect();
        QVERIFY2(got.adjusted(2, 2, -2, -2).intersects(band) && band.adjusted(-2, -2, 2, 2).contains(got),
                 qPrintable(QStringLiteral("painted %1,%2 %3x%4, band %5,%6 %7x%8")
                                .arg(got.x()).arg(got.y()).arg(got.width()).arg(got.height())
                                .arg(band.x()).arg(band.y()).arg(band.width()).arg(band.height())));
        qint64 area = 0;
        for (const QRect& r : rec.painted) area += qint64(r.width()) * r.height();
        QVERIFY(area <= qint64(band.width() + 4) * (band.height() + 4));

        // On the screen, the moved pixels and the new band together are what a
        // full repaint shows.
        const auto on_screen = [&] {
            const QPoint at = view.viewport()->mapTo(&view, QPoint(0, 0));
            return view.screen()->grabWindow(view.winId(), at.x(), at.y(), whole.width(), whole.height()).toImage();
        };
        const QImage scrolled = on_screen();
        rec.clear();
        view.viewport()->update();
        QVERIFY(QTest::qWaitFor([&] { return rec.events > 0; }));
        QCoreApplication::processEvents();
        QCOMPARE(rec.painted.boundingRect(), whole);
        QCOMPARE(on_screen(), scrolled);
    }
};

QORSV_TEST_MAIN(TestX11LinkIdMap)
#include "test_x11_linkid_map.moc"
