// Element pictures of canvas items: the same pixels as direct painting, and a
// fresh picture whenever anything it was drawn from changes.
#include <QDir>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest/QtTest>
#include <functional>

#include "controllers/main_controller.h"
#include "models/project.h"
#include "tests/support/canvas_fixture.h"
#include "tests/support/test_env.h"
#include "views/canvas.h"
#include "views/canvas_item.h"
#include "views/main_window.h"

using canvas_fixture::element;

namespace {

// The scene's fill around and under everything without a page.
const QColor SURROUND(0x2b, 0x2b, 0x2b);

// Rendered without the rulers, which would cover the top-left corner.
QImage render(ExtendedScene& scene, const QRectF& source, double scale = 1.0) {
    // Rulers are switched off on the scene object itself, so they stay off for every later render
    // of the same scene.
    scene.show_rulers = false;
    // The image is the source size times the scale; a 60 by 60 source at scale 2.0 gives 120 by
    // 120 pixels, so the scene is drawn zoomed in. White shows only where the scene paints
    // nothing.
    QImage img((source.size() * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The target rectangle covers the whole image, so the source rectangle is stretched by exactly
    // the scale factor.
    scene.render(&p, QRectF(QPointF(0, 0), source.size() * scale), source);
    return img;
}

// Builds the reference picture by calling paint_rules directly, with no canvas item and no cache,
// on the same surround colour the scene uses.
QImage direct(const BaseElement& e, const QRectF& source, const QPointF& at) {
    QImage img(source.size().toSize(), QImage::Format_ARGB32_Premultiplied);
    img.fill(SURROUND);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    // Shifts the painter so the element's origin lands at the given position inside the source
    // rectangle. With at (30.5, 40.25) and a source at the origin, the shift is (30.5, 40.25),
    // which matches the item's fractional position.
    p.translate(at - source.topLeft());
    // A default Context and Chrome are passed, so no selection outline is drawn into the
    // reference.
    paint_rules::paint_element(&p, e, QRectF(QPointF(0, 0), paint_rules::element_size(e)), paint_rules::Context{},
                               paint_rules::Chrome{});
    return img;
}

// Returns the largest red, green or blue difference over all pixels, ignoring alpha. It loops over
// the size of a, so b must be at least that large.
int max_channel_difference(const QImage& a, const QImage& b) {
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor ca = a.pixelColor(x, y), cb = b.pixelColor(x, y);
            worst = std::max({worst, std::abs(ca.red() - cb.red()), std::abs(ca.green() - cb.green()),
                              std::abs(ca.blue() - cb.blue())});
        }
    return worst;
}

// Writes a solid 10 by 10 image. A failing QVERIFY returns only from this helper, so the calling
// test goes on.
void save_png(const QString& path, const QColor& c) {
    QImage img(10, 10, QImage::Format_ARGB32);
    img.fill(c);
    QVERIFY(img.save(path));
}

}  // namespace

class TestCanvasItemCache : public QObject {
    Q_OBJECT

private slots:
    // Each row gives a tag, a size and a flat key, value list applied to all states. Every row
    // draws something outside the element's rectangle: offset text, a caption above, or a knob
    // taller than the track.
    void same_pixels_as_direct_painting_data() {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<QStringList>("styles");  // key, value, ...
        QTest::newRow("box, border, radius, text")
            << "button" << QSizeF(80, 40)
            << QStringList{"background-color", "#3366cc", "border-width", "3", "border-color", "#ff8800",
                           "border-radius", "6", "text", "Hello"};
        QTest::newRow("text moved out of the box")
            << "text" << QSizeF(60, 30) << QStringList{"text", "Far", "text-x", "70", "text-y", "-15"};
        QTest::newRow("flat stream: caption above the box")
            << "stream" << QSizeF(120, 10) << QStringList{"stream-url", "rtsp://x", "background-color", "#224466"};
        QTest::newRow("slider knob taller than the track")
            << "slider" << QSizeF(100, 8) << QStringList{"slider-touch-size", "30", "background-color", "#404040"};
    }
    void same_pixels_as_direct_painting() {
        QFETCH(QString, tag);
        QFETCH(QSizeF, size);
        QFETCH(QStringList, styles);
        ExtendedScene scene;
        auto e = element(tag, 0, 0, size.width(), size.height());
        // Pairs are read two at a time; a trailing key with no value is skipped because i + 1 must
        // be below the size.
        for (int i = 0; i + 1 < styles.size(); i += 2)
            e->set_style(styles[i], styles[i + 1], BaseElement::ALL_STATES);
        auto* item = new CanvasItem(e);
        scene.addItem(item);
        // A fractional position checks that the cached picture lines up with direct painting at
        // sub-pixel offsets.
        item->setPos(30.5, 40.25);  // a fractional position
        const QRectF source(0, 0, 200, 120);
        const QImage first = render(scene, source);
        // renders() counts how often the cache drew a fresh picture, so the first render leaves
        // exactly one.
        QCOMPARE(item->_paint_cache.renders(), 1);
        const QImage second = render(scene, source);
        // A second render with the same source and scale must reuse the picture, so the count
        // stays at 1 and the pixels match exactly.
        QCOMPARE(item->_paint_cache.renders(), 1);  // from the picture
        QCOMPARE(second, first);
        // A tolerance of 2 per channel allows small antialiasing differences between the picture
        // and direct painting.
        QVERIFY(max_channel_difference(first, direct(*e, source, QPointF(30.5, 40.25))) <= 2);
    }

    // The change column picks a branch of the switch in the test; expected is the colour at pixel
    // (20, 20) once that change is made.
    void fresh_picture_when_a_source_changes_data() {
        QTest::addColumn<int>("change");
        QTest::addColumn<QColor>("expected");  // at the element's centre afterwards
        QTest::newRow("style of the shown state") << 0 << QColor(Qt::red);
        QTest::newRow("current state") << 1 << QColor(Qt::green);
        QTest::newRow("a style of another state changes nothing") << 2 << QColor(Qt::blue);
        QTest::newRow("size") << 3 << QColor(Qt::blue);
    }
    void fresh_picture_when_a_source_changes() {
        QFETCH(int, change);
        QFETCH(QColor, expected);
        ExtendedScene scene;
        // State "0" is blue and state "1" is green. The first render shows blue, so state "0" is
        // the one shown at the start.
        auto e = element("button", 0, 0, 40, 40);
        e->set_style("background-color", QStringLiteral("#0000ff"), QStringLiteral("0"));
        e->set_style("background-color", QStringLiteral("#00ff00"), QStringLiteral("1"));
        auto* item = new CanvasItem(e);
        scene.addItem(item);
        // This first render creates the cached picture that each change must then invalidate.
        QCOMPARE(render(scene, QRectF(0, 0, 60, 60)).pixelColor(20, 20), QColor(Qt::blue));
        switch (change) {
        case 0: e->set_style("background-color", QStringLiteral("#ff0000"), QStringLiteral("0")); break;
        case 1: e->current_state = QStringLiteral("1"); break;
        // This changes only the hidden state "1", so the centre must stay blue.
        case 2: e->set_style("background-color", QStringLiteral("#ff00ff"), QStringLiteral("1")); break;
        // Growing the rectangle to 50 puts pixel (45, 45) inside the item, so it turns blue only
        // if the picture is drawn again at the new size.
        case 3: item->setRect(0, 0, 50, 50); break;
        }
        const QImage after = render(scene, QRectF(0, 0, 60, 60));
        QCOMPARE(after.pixelColor(20, 20), expected);
        if (change == 3)
            QCOMPARE(after.pixelColor(45, 45), QColor(Qt::blue));
    }

    void selection_and_zoom_draw_afresh() {
        ExtendedScene scene;
        auto e = element("button", 0, 0, 40, 40);
        e->set_style("background-color", QStringLiteral("#0000ff"), BaseElement::ALL_STATES);
        auto* item = new CanvasItem(e);
        scene.addItem(item);
        item->setPos(10, 10);
        const QRectF source(0, 0, 60, 60);
        // Pixel x 8 lies 2 units left of the item's left edge at x 10, so before selection it
        // shows only the surround colour.
        QCOMPARE(render(scene, source).pixelColor(8, 30), SURROUND);
        item->setSelected(true);
        const QImage selected = render(scene, source);
        bool chrome = false;  // the dashed outline 2 units outside the box
        // The outline is dashed, so the scan walks the whole column along the item's height and
        // needs only one pixel of the outline colour.
        for (int y = 10; y < 50; ++y)
            chrome = chrome || selected.pixelColor(8, y).rgb() == QColor(QStringLiteral("#007acc")).rgb();
        QVERIFY(chrome);
        // A render at scale 2 must draw one new picture rather than scale the old one.
        const int before = item->_paint_cache.renders();
        const QImage zoomed = render(scene, source, 2.0);
        QCOMPARE(item->_paint_cache.renders(), before + 1);
        // At scale 2, image pixel (60, 60) maps to scene point (30, 30), which lies inside the
        // item spanning 10 to 50.
        QCOMPARE(zoomed.pixelColor(60, 60), QColor(Qt::blue));
    }

    void replaced_texture_file_is_drawn_anew() {
        QTemporaryDir dir;
        const QString path = QDir(dir.path()).filePath(QStringLiteral("t.png"));
        save_png(path, Qt::red);
        ExtendedScene scene;
        auto e = element("button", 0, 0, 40, 40);
        e->set_style("image", path, BaseElement::ALL_STATES);
        scene.addItem(new CanvasItem(e));
        QCOMPARE(render(scene, QRectF(0, 0, 40, 40)).pixelColor(20, 20), QColor(Qt::red));
        // A new file with another size and time stamp.
        QImage bigger(12, 12, QImage::Format_ARGB32);
        // The replacement is 12 by 12 and green, so it differs from the first file in both size
        // and content.
        bigger.fill(Qt::green);
        QVERIFY(bigger.save(path));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // The modification time is pushed 5 seconds ahead, so it differs from the first file's
        // time even when both saves happen within the same second.
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
        f.close();
        // The cache must notice the changed file and draw green in place of the old red texture.
        QCOMPARE(render(scene, QRectF(0, 0, 40, 40)).pixelColor(20, 20), QColor(Qt::green));
    }

    void text_and_textures_outside_the_box_are_kept() {
        QTemporaryDir dir;
        const QString path = QDir(dir.path()).filePath(QStringLiteral("t.png"));
        save_png(path, Qt::red);
        ExtendedScene scene;
        auto e = element("button", 0, 0, 40, 40);
        e->set_style("image", path, BaseElement::ALL_STATES);
        e->set_style("image-size", QStringLiteral("custom px"), BaseElement::ALL_STATES);
        e->set_style("image-custom-w", QStringLiteral("10"), BaseElement::ALL_STATES);
        e->set_style("image-custom-h", QStringLiteral("10"), BaseElement::ALL_STATES);
        // With absolute positioning and image-x 60, the 10 by 10 texture sits wholly to the right
        // of the 40-wide box.
        e->set_style("image-position", QStringLiteral("absolute"), BaseElement::ALL_STATES);
        e->set_style("image-x", QStringLiteral("60"), BaseElement::ALL_STATES);
        auto* item = new CanvasItem(e);
        scene.addItem(item);
        item->setPos(10, 10);
        // The item is at (10, 10), so the texture covers scene x 70 to 80 and y 10 to 20. Pixel
        // (75, 15) falls inside it.
        const QImage img = render(scene, QRectF(0, 0, 120, 60));
        QCOMPARE(img.pixelColor(75, 15), QColor(Qt::red));
        // A single render shows that the one cached picture already includes the texture outside
        // the box.
        QCOMPARE(item->_paint_cache.renders(), 1);
    }

    void scrolling_preview_follows_its_page() {
        MainWindow w;
        MainController c(&w);
        auto content = std::make_shared<Page>(QStringLiteral("Content"), QStringLiteral("Content"), true);
        auto inner = element("button", 5, 5, 20, 20);
        inner->set_style("background-color", QStringLiteral("#00ff00"), BaseElement::ALL_STATES);
        content->add_element(inner);
        c.project->pages.push_back(content);
        auto* view = c.canvas_view();
        auto e = element("scrolling", 0, 0, 60, 60);
        // This attribute names the page "Content" for the scrolling element to preview.
        e->attributes.set("SubPage Show", QStringLiteral("Content"));
        view->scene()->addItem(new CanvasItem(e));
        // The inner element covers 5 to 25, so pixel (15, 15) shows its green fill through the
        // preview.
        QCOMPARE(render(*view->scene(), QRectF(0, 0, 60, 60)).pixelColor(15, 15).green(), 255);
        // A style change on an element of another page must still invalidate the scrolling item's
        // picture.
        inner->set_style("background-color", QStringLiteral("#ff0000"), BaseElement::ALL_STATES);
        QCOMPARE(render(*view->scene(), QRectF(0, 0, 60, 60)).pixelColor(15, 15).red(), 255);
    }

    void registered_fonts_draw_texts_again() {
        MainWindow w;
        MainController c(&w);
        auto e = element("text", 0, 0, 60, 30);
        e->set_style("text", QStringLiteral("Aa"), BaseElement::ALL_STATES);
        auto* item = new CanvasItem(e);
        c.canvas_scene()->addItem(item);
        render(*c.canvas_scene(), QRectF(0, 0, 60, 30));
        render(*c.canvas_scene(), QRectF(0, 0, 60, 30));
        // Two renders with no change give only one drawing.
        QCOMPARE(item->_paint_cache.renders(), 1);
        // Only the controller's set of loaded font paths changes; no font file is read. That alone
        // must cause the next render to draw again.
        c._loaded_font_paths.insert(QStringLiteral("/fonts/new.ttf"));
        render(*c.canvas_scene(), QRectF(0, 0, 60, 30));
        QCOMPARE(item->_paint_cache.renders(), 2);
    }

    void huge_item_at_high_zoom_is_drawn_directly() {
        ExtendedScene scene;
        auto e = element("button", 0, 0, 4000, 4000);
        e->set_style("background-color", QStringLiteral("#0000ff"), BaseElement::ALL_STATES);
        auto* item = new CanvasItem(e);
        scene.addItem(item);
        // A 4000 by 4000 item at scale 10 would need a 40000 by 40000 picture. The 20 by 20 source
        // at scale 10 gives a 200 by 200 image, and pixel (100, 100) maps to scene point (1010,
        // 1010).
        const QImage img = render(scene, QRectF(1000, 1000, 20, 20), 10.0);
        QCOMPARE(img.pixelColor(100, 100), QColor(Qt::blue));
        // A count of zero shows the item was painted without any cached picture.
        QCOMPARE(item->_paint_cache.renders(), 0);
    }
};

QORSV_TEST_MAIN(TestCanvasItemCache)
#include "test_canvas_item_cache.moc"
