// The shared painting rules: number readers, state keys, texture layout,
// alignment, font sizes, and pixels of each element kind rendered offscreen.
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include "models/element.h"
#include "models/project.h"
#include "tests/support/test_env.h"
#include "views/image_cache.h"
#include "views/paint_rules.h"

using namespace paint_rules;

namespace {

// Builds a bare element of the given tag with its width and height written as plain numbers
// through set_style without a state argument. The render helper takes its default area from
// element_size, so the default gives a 100×60 box.
ElementPtr make(const QString& tag, double w = 100, double h = 60) {
    auto e = std::make_shared<BaseElement>(tag, QStringLiteral("T"), QStringLiteral("el_1"));
    e->set_style("width", QString::number(w));
    e->set_style("height", QString::number(h));
    return e;
}

// Writes one style into the named state, which defaults to "0". Most tests therefore style state
// "0", and the slider tests write states "0" and "1" explicitly.
void style(const ElementPtr& e, const char* key, const QString& value, const QString& state = QStringLiteral("0")) {
    e->set_style(std::string_view(key), value, state);
}

// Renders the element at (50, 50) on white, without antialiasing.
QImage render(const BaseElement& e, const Context& ctx, const Chrome& chrome = {}, QSize size = QSize(260, 260),
              QSizeF rect = QSizeF()) {
    // The 50-pixel shift leaves a white margin around the element's origin. Tests can then probe
    // negative element coordinates, such as -4 or -2, to see whether anything was painted outside
    // the rect.
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    p.translate(50, 50);
    // An invalid rect, which is the default, means the element's own size is used; a caller passes
    // an explicit size to override it.
    const QSizeF r = rect.isValid() ? rect : element_size(e);
    paint_element(&p, e, QRectF(QPointF(0, 0), r), ctx, chrome);
    p.end();
    return img;
}

// Reads a pixel in element coordinates by undoing the same (50, 50) translation that render
// applies.
QColor px(const QImage& img, int x, int y) { return img.pixelColor(x + 50, y + 50); }

// Compares only red, green and blue, each within the tolerance, and ignores alpha. Blended or
// antialiased edges can then match a target colour.
bool near(const QColor& a, const QColor& b, int tol = 3) {
    return std::abs(a.red() - b.red()) <= tol && std::abs(a.green() - b.green()) <= tol &&
           std::abs(a.blue() - b.blue()) <= tol;
}

// Writes a solid-colour PNG of the given size into the directory and returns its full path, so
// tests can refer to it by file name relative to a workspace.
QString write_png(const QDir& dir, const QString& name, QSize size, const QColor& color) {
    QImage img(size, QImage::Format_ARGB32);
    img.fill(color);
    const QString path = dir.filePath(name);
    img.save(path, "PNG");
    return path;
}

}  // namespace

class TestPaintRules : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the raw text, the value parse_style_num returns with a fallback of -1, and
    // whether parse_whole_px yields a whole number and which one. "1px2px" reads as 12 because
    // every "px" is removed before reading. "1_000" reads as 1000. A fraction such as 3.5 or 4.5
    // is a number but not a whole one.
    void style_numbers_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<double>("num");
        QTest::addColumn<bool>("whole_ok");
        QTest::addColumn<qint64>("whole");
        QTest::newRow("px") << "12px" << 12.0 << true << qint64(12);
        QTest::newRow("blanks") << " 3.5 px " << 3.5 << false << qint64(0);
        QTest::newRow("every px removed") << "1px2px" << 12.0 << true << qint64(12);
        QTest::newRow("underscore") << "1_000" << 1000.0 << true << qint64(1000);
        QTest::newRow("fraction is no whole number") << "4.5" << 4.5 << false << qint64(0);
        // Unreadable or empty text gives the fallback -1 and no whole number.
        QTest::newRow("text") << "abc" << -1.0 << false << qint64(0);
        QTest::newRow("empty") << "" << -1.0 << false << qint64(0);
    }
    void style_numbers() {
        QFETCH(QString, raw);
        QFETCH(double, num);
        QFETCH(bool, whole_ok);
        QFETCH(qint64, whole);
        QCOMPARE(parse_style_num(raw, -1.0), num);
        const auto w = parse_whole_px(raw);
        QCOMPARE(w.has_value(), whole_ok);
        // The whole value is compared only when one was produced, because a missing optional has
        // nothing to compare.
        if (w)
            QCOMPARE(qint64(*w), whole);
    }

    // Unlike parse_whole_px, parse_whole does not strip a px suffix, so "7px" is rejected while
    // "7" gives 7.
    void z_index_keeps_px() {
        QCOMPARE(parse_whole(QStringLiteral("7")).value_or(-1), 7);
        QVERIFY(!parse_whole(QStringLiteral("7px")));
    }

    // Each row lists the state keys and the expected track key and split key.
    void slider_state_keys_data() {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("track");
        QTest::addColumn<QString>("split");
        QTest::newRow("0 and 1") << QStringList{"1", "0", "2"} << "0" << "1";
        QTest::newRow("1 and 2") << QStringList{"2", "1"} << "1" << "2";
        QTest::newRow("only 3") << QStringList{"3"} << "3" << "3";
        // Only numeric keys count and they are ordered by value. "x" is ignored, "07" reads as 7
        // and comes back as "7", and 10 is larger than both, so track is "4" and split is "7".
        QTest::newRow("smallest by number") << QStringList{"10", "x", "4", "07"} << "4" << "7";
        // With no numeric key at all, the pair falls back to "0" and "1". With one numeric key
        // only, as in "only 3", that key serves as both.
        QTest::newRow("none") << QStringList{"a", "b"} << "0" << "1";
        QTest::newRow("empty") << QStringList{} << "0" << "1";
    }
    void slider_state_keys() {
        QFETCH(QStringList, keys);
        QFETCH(QString, track);
        QFETCH(QString, split);
        const auto [t, s] = slider_track_split_state_keys(keys);
        QCOMPARE(t, track);
        QCOMPARE(s, split);
    }

    void emulator_reference_state() {
        // No keys gives "0", and the smallest numeric key wins. With no numeric key, the first key
        // in list order is kept, so "b" is returned before "a" and "All States" is returned
        // unchanged.
        QCOMPARE(emulator_reference_state_key({}), QStringLiteral("0"));
        QCOMPARE(emulator_reference_state_key({"2", "1"}), QStringLiteral("1"));
        QCOMPARE(emulator_reference_state_key({"All States"}), QStringLiteral("All States"));
        QCOMPARE(emulator_reference_state_key({"b", "a"}), QStringLiteral("b"));
    }

    void text_alignment_data() {
        QTest::addColumn<QString>("position");
        QTest::addColumn<bool>("emulator");
        QTest::addColumn<int>("expected");
        // lt and cc are the two results that several rows share: left-top and centre.
        const int lt = int(Qt::AlignLeft | Qt::AlignTop), cc = int(Qt::AlignCenter);
        QTest::newRow("canvas left top") << "left top" << false << lt;
        QTest::newRow("canvas absolute") << "absolute" << false << cc;
        // The canvas matches position words only in lower case. "Left Top" is therefore unknown
        // and falls back to centre, while the emulator row below lower-cases it first and gets
        // left-top.
        QTest::newRow("canvas case counts") << "Left Top" << false << cc;
        QTest::newRow("canvas right bottom") << "right bottom" << false << int(Qt::AlignRight | Qt::AlignBottom);
        QTest::newRow("emulator lower-cases") << "Left Top" << true << lt;
        QTest::newRow("emulator absolute") << "absolute" << true << cc;
        // In the emulator a single word sets one axis and leaves the other centred, so "left"
        // gives AlignLeft with AlignVCenter.
        QTest::newRow("emulator one word serves both") << "left" << true << int(Qt::AlignLeft | Qt::AlignVCenter);
    }
    void text_alignment() {
        QFETCH(QString, position);
        QFETCH(bool, emulator);
        QFETCH(int, expected);
        // The emulator's numeric argument scales font sizes; text_alignment does not depend on it.
        const Differences d = emulator ? Differences::emulator(1.0) : Differences::canvas();
        QCOMPARE(int(paint_rules::text_alignment(position, d)), expected);
    }

    void font_pixel_size_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<int>("canvas");
        QTest::addColumn<int>("emulator");
        // The canvas accepts only whole sizes and otherwise uses 14, so "20.6" gives 14 while the
        // emulator rounds it to 21. Zero is raised to 1 in both, "big" gives 14 in both, and a
        // huge value is capped at 10000.
        QTest::newRow("fraction") << "20.6" << 14 << 21;
        QTest::newRow("zero") << "0" << 1 << 1;
        QTest::newRow("px") << "18px" << 18 << 18;
        QTest::newRow("unreadable") << "big" << 14 << 14;
        QTest::newRow("absurd") << "1000000000000" << 10000 << 10000;
    }
    void font_pixel_size() {
        QFETCH(QString, raw);
        QFETCH(int, canvas);
        QFETCH(int, emulator);
        StateStyles st;
        // The font size is the only style set, so every case tests the reading of that single
        // value.
        st.set("font-size", raw);
        // RecordStyles holds the address of st, which must live at least as long as s; here both
        // last to the end of the function.
        const RecordStyles s(&st);
        QCOMPARE(text_pixel_size(s, Differences::canvas()), canvas);
        QCOMPARE(text_pixel_size(s, Differences::emulator(1.0)), emulator);
        // The emulator factor is applied to the emulator size, rounded and then raised to at least
        // 1. For example 21 × 0.5 = 10.5 rounds to 10 under the default mode of nearbyint, 14 ×
        // 0.5 gives 7, and 1 × 0.5 = 0.5 rounds to 0 and is raised to 1.
        QCOMPARE(text_pixel_size(s, Differences::emulator(0.5)), std::max(1, int(std::nearbyint(emulator * 0.5))));
    }

    void texture_layout_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("position");
        QTest::addColumn<QString>("ox");
        QTest::addColumn<QString>("oy");
        QTest::addColumn<bool>("emulator");
        QTest::addColumn<QRect>("expected");  // invalid rect: nothing drawn
        // Every row lays out a 10×10 image inside a 100×60 area. Stretch fills the whole area.
        QTest::newRow("stretch") << "stretch" << "center center" << "0" << "0" << false << QRect(0, 0, 100, 60);
        // Proportional scales the image to the shorter side, 60, and centres it: x = (100 - 60) /
        // 2 = 20.
        QTest::newRow("proportional centred") << "proportional" << "center center" << "0" << "0" << false
                                              << QRect(20, 0, 60, 60);
        // With no scaling the natural 10×10 image is pushed to the corner: x = 100 - 10 = 90 and y
        // = 60 - 10 = 50.
        QTest::newRow("natural right bottom") << "none" << "right bottom" << "0" << "0" << false
                                              << QRect(90, 50, 10, 10);
        QTest::newRow("absolute is top-left plus offsets") << "none" << "absolute" << "5px" << "7" << false
                                                           << QRect(5, 7, 10, 10);
        // The canvas reads the x offset and then the y offset, and stops at the first one it
        // cannot read. An unreadable y keeps x = 5, but an unreadable x drops both.
        QTest::newRow("canvas adds x when y unreadable") << "none" << "absolute" << "5" << "q" << false
                                                         << QRect(5, 0, 10, 10);
        QTest::newRow("canvas stops at unreadable x") << "none" << "absolute" << "q" << "7" << false
                                                      << QRect(0, 0, 10, 10);
        // The emulator applies offsets only when both are whole numbers. One unreadable or
        // fractional offset leaves the image at the top-left corner.
        QTest::newRow("emulator needs both offsets") << "none" << "absolute" << "5" << "q" << true
                                                     << QRect(0, 0, 10, 10);
        QTest::newRow("emulator fractional offsets ignored") << "none" << "absolute" << "5.5" << "2" << true
                                                             << QRect(0, 0, 10, 10);
        // "custom px" takes its size from image-custom-w and image-custom-h, which are "30px" and
        // "20", giving 30×20.
        QTest::newRow("custom px") << "custom px" << "left top" << "0" << "0" << false << QRect(0, 0, 30, 20);
        // A mode written as "N px" is a size only in the emulator. A single number gives a square
        // of that size, and two numbers give width and height, so "20 40px" gives 20×40.
        QTest::newRow("canvas ignores the px size form") << "30 px" << "left top" << "0" << "0" << false
                                                         << QRect(0, 0, 10, 10);
        QTest::newRow("emulator square px form") << "30 px" << "left top" << "0" << "0" << true << QRect(0, 0, 30, 30);
        QTest::newRow("emulator two-sided px form") << "20 40px" << "left top" << "0" << "0" << true
                                                    << QRect(0, 0, 20, 40);
    }
    // Writes a red 10×10 PNG into a fresh temporary directory that also serves as the workspace,
    // so the relative name "a.png" resolves to it. Every row also sets the custom width and
    // height, but only the "custom px" mode reads them.
    void texture_layout() {
        QFETCH(QString, mode);
        QFETCH(QString, position);
        QFETCH(QString, ox);
        QFETCH(QString, oy);
        QFETCH(bool, emulator);
        QFETCH(QRect, expected);
        QTemporaryDir dir;
        write_png(QDir(dir.path()), "a.png", QSize(10, 10), Qt::red);
        StateStyles st;
        st.set("image", QStringLiteral("a.png"));
        st.set("image-size", mode);
        st.set("image-position", position);
        st.set("image-x", ox);
        st.set("image-y", oy);
        st.set("image-custom-w", QStringLiteral("30px"));
        st.set("image-custom-h", QStringLiteral("20"));
        image_cache::ImageCache cache;
        Context ctx;
        ctx.workspace = dir.path();
        ctx.images = &cache;
        ctx.diffs = emulator ? Differences::emulator(1.0) : Differences::canvas();
        const TextureLayout t = layout_texture(RecordStyles(&st), "image", QSizeF(100, 60), ctx);
        // A row with an invalid expected rect must produce no layout. The target is compared only
        // when a layout exists.
        QCOMPARE(t.valid, expected.isValid());
        if (t.valid)
            QCOMPARE(t.target, expected);
    }

    // Walks the edge cases of texture layout in order on one StateStyles, switching ctx.diffs
    // between steps. Each step depends on the styles and target left by the step before it.
    void texture_empty_sizes() {
        QTemporaryDir dir;
        write_png(QDir(dir.path()), "a.png", QSize(10, 10), Qt::red);
        StateStyles st;
        st.set("image", QStringLiteral("a.png"));
        st.set("image-size", QStringLiteral("custom px"));
        st.set("image-custom-w", QStringLiteral("0"));
        image_cache::ImageCache cache;
        Context ctx;
        ctx.workspace = dir.path();
        ctx.images = &cache;
        // custom width 0: nothing in either target.
        QVERIFY(!layout_texture(RecordStyles(&st), "image", QSizeF(100, 60), ctx).valid);
        // The same zero custom width, this time laid out for the emulator, which also produces
        // nothing.
        ctx.diffs = Differences::emulator(1.0);
        QVERIFY(!layout_texture(RecordStyles(&st), "image", QSizeF(100, 60), ctx).valid);
        // custom width not whole: natural size.
        st.set("image-custom-w", QStringLiteral("3.5"));
        // Still in the emulator: a custom width of 3.5 is not whole, so the custom size is dropped
        // and the image keeps its natural 10×10.
        QCOMPARE(layout_texture(RecordStyles(&st), "image", QSizeF(100, 60), ctx).target.size(), QSize(10, 10));
        // stretch onto an empty area: nothing on the canvas, natural size in the emulator.
        st.set("image-size", QStringLiteral("stretch"));
        // Stretching onto a 0×0 area falls back to the natural size in the emulator. The canvas,
        // set on the next line, produces nothing for the same input.
        QCOMPARE(layout_texture(RecordStyles(&st), "image", QSizeF(0, 0), ctx).target.size(), QSize(10, 10));
        ctx.diffs = Differences::canvas();
        QVERIFY(!layout_texture(RecordStyles(&st), "image", QSizeF(0, 0), ctx).valid);
        // Missing file and unloadable file: nothing.
        st.set("image", QStringLiteral("missing.png"));
        QVERIFY(!layout_texture(RecordStyles(&st), "image", QSizeF(100, 60), ctx).valid);
        // A file that exists but holds non-image bytes must fail to decode, just as a missing file
        // does.
        QFile bad(QDir(dir.path()).filePath("bad.png"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("not an image");
        bad.close();
        st.set("image", QStringLiteral("bad.png"));
        QVERIFY(!layout_texture(RecordStyles(&st), "image", QSizeF(100, 60), ctx).valid);
    }

    // --- pixels ----------------------------------------------------------

    void box_fill_and_border() {
        // The 100×60 button gets a 4-pixel blue border drawn inside its rect, so columns 0 to 3
        // and 96 to 99 are blue, the centre stays red and x = -4 in the margin stays white.
        auto e = make("button");
        style(e, "background-color", "#ff0000");
        style(e, "border-width", "4px");
        style(e, "border-color", "#0000ff");
        const QImage img = render(*e, Context{});
        QCOMPARE(px(img, 50, 30), QColor(Qt::red));
        QCOMPARE(px(img, 1, 30), QColor(Qt::blue));
        QCOMPARE(px(img, 98, 30), QColor(Qt::blue));
        QCOMPARE(px(img, -4, 30), QColor(Qt::white));
    }

    void box_colours_data() {
        QTest::addColumn<QString>("fill");
        QTest::addColumn<QColor>("center");
        // "transparent" and empty text both leave the white background showing through the centre.
        QTest::newRow("transparent: no fill") << "transparent" << QColor(Qt::white);
        QTest::newRow("empty: no fill") << "" << QColor(Qt::white);
        // rgba() text is not understood as a colour here and the box fills opaque black.
        // "#ff00ff00" is read as #AARRGGBB, so full alpha with green. The keyword navy gives (0,
        // 0, 128).
        QTest::newRow("rgba text: opaque black") << "rgba(255,0,0,0.5)" << QColor(Qt::black);
        QTest::newRow("#AARRGGBB") << "#ff00ff00" << QColor(Qt::green);
        QTest::newRow("keyword") << "navy" << QColor(0, 0, 128);
    }
    void box_colours() {
        QFETCH(QString, fill);
        QFETCH(QColor, center);
        auto e = make("button");
        style(e, "background-color", fill);
        // With a zero border the centre pixel shows only the fill.
        style(e, "border-width", "0");
        QCOMPARE(px(render(*e, Context{}), 50, 30), center);
    }

    void border_transparent_or_zero_draws_none() {
        auto e = make("button");
        style(e, "background-color", "transparent");
        // A 3-pixel border would cover x = 0, so white there shows that a transparent border
        // colour paints nothing.
        style(e, "border-width", "3");
        style(e, "border-color", "transparent");
        QCOMPARE(px(render(*e, Context{}), 0, 30), QColor(Qt::white));
        style(e, "border-color", "#0000ff");
        style(e, "border-width", "2.5");  // not a whole number: no border
        QCOMPARE(px(render(*e, Context{}), 0, 30), QColor(Qt::white));
    }

    void radius_whole_numbers_only() {
        auto e = make("button");
        style(e, "background-color", "#ff0000");
        style(e, "border-width", "0");
        // 4.5 is not whole, so the radius is ignored and the corner pixel keeps the red fill. A
        // whole "20px" rounds the corner enough that pixel (0, 0) falls outside the fill and stays
        // white.
        style(e, "border-radius", "4.5");
        QCOMPARE(px(render(*e, Context{}), 0, 0), QColor(Qt::red));
        style(e, "border-radius", "20px");
        QCOMPARE(px(render(*e, Context{}), 0, 0), QColor(Qt::white));
    }

    void current_state_is_painted() {
        auto e = make("button");
        style(e, "background-color", "#ff0000", "0");
        style(e, "background-color", "#00ff00", "1");
        // Only state "1" gets a zero border; state "0" keeps its red fill for the emulator check
        // below.
        style(e, "border-width", "0", "1");
        e->current_state = QStringLiteral("1");
        QCOMPARE(px(render(*e, Context{}), 50, 30), QColor(Qt::green));
        // The emulator shows the reference state whatever the current one is.
        Context emu;
        emu.diffs = Differences::emulator(1.0);
        // shown_state_key reports "0" although current_state is "1", so this asserts the key
        // choice without rendering.
        QCOMPARE(shown_state_key(*e, emu.diffs), QStringLiteral("0"));
    }

    void invisible_element_faint_outline() {
        auto e = make("button");
        style(e, "background-color", "#ff0000");
        // With opacity 0 the fill is not painted, so the centre is white. The element is still
        // marked by an outline, found by scanning row 0 and the row above it for any pixel that is
        // not white.
        style(e, "opacity", "0");
        const QImage img = render(*e, Context{});
        QCOMPARE(px(img, 50, 30), QColor(Qt::white));
        bool outline = false;
        for (int x = 0; x < 100 && !outline; ++x)
            outline = px(img, x, 0) != QColor(Qt::white) || px(img, x, -1) != QColor(Qt::white);
        QVERIFY(outline);
        // Selected, the faint outline gives way to the selection outline.
        const QImage sel = render(*e, Context{}, Chrome{true, false});
        bool blue = false;
        for (int y = 0; y < 60 && !blue; ++y)
            blue = near(px(sel, -2, y), QColor(0x00, 0x7a, 0xcc), 40);
        QVERIFY(blue);
    }

    void selection_chrome_colours() {
        auto e = make("button");
        style(e, "background-color", "transparent");
        style(e, "border-width", "0");
        // Searches the three columns left of the element, from three rows above it to three rows
        // below its 60-pixel height, for any pixel near the given colour.
        auto found = [](const QImage& img, const QColor& c) {
            for (int y = -3; y < 63; ++y)
                for (int x : {-3, -2, -1})
                    if (near(px(img, x, y), c, 40))
                        return true;
            return false;
        };
        QVERIFY(found(render(*e, Context{}, Chrome{true, false}), QColor(0x00, 0x7a, 0xcc)));
        // With both Chrome flags set the outline is red instead. With neither set no selection
        // colour appears.
        QVERIFY(found(render(*e, Context{}, Chrome{true, true}), QColor(Qt::red)));
        QVERIFY(!found(render(*e, Context{}, Chrome{false, false}), QColor(0x00, 0x7a, 0xcc)));
    }

    void slider_split_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<QPoint>("split_at");
        QTest::addColumn<QPoint>("track_at");
        // State "0" is the track colour, green, and state "1" is the split colour, red. The split
        // covers the side before the knob (left when horizontal, above when vertical) and the
        // track covers the rest.
        QTest::newRow("horizontal: split left of the knob") << "Horizontal" << QSizeF(200, 40) << QPoint(50, 20)
                                                            << QPoint(150, 20);
        QTest::newRow("vertical: split above the knob") << "Vertical" << QSizeF(40, 200) << QPoint(20, 50)
                                                        << QPoint(20, 150);
    }
    void slider_split() {
        QFETCH(QString, type);
        QFETCH(QSizeF, size);
        QFETCH(QPoint, split_at);
        QFETCH(QPoint, track_at);
        auto e = make("slider", size.width(), size.height());
        style(e, "background-color", "#00ff00", "0");
        style(e, "background-color", "#ff0000", "1");
        style(e, "border-width", "0", "0");
        style(e, "border-width", "0", "1");
        // The slider type and touch colour are read from state "0" only. This matches the track
        // key that slider_track_split_state_keys picks from {"0", "1"}.
        style(e, "slider-type", type, "0");
        style(e, "slider-touch-color", "#0000ff", "0");
        style(e, "text", "never shown", "0");
        const QImage img = render(*e, Context{});
        QCOMPARE(px(img, split_at.x(), split_at.y()), QColor(Qt::red));
        QCOMPARE(px(img, track_at.x(), track_at.y()), QColor(Qt::green));
        // The knob (touch size 20) sits at the split.
        const QPoint knob = type == "Horizontal" ? QPoint(100, 20) : QPoint(20, 100);
        QCOMPARE(px(img, knob.x(), knob.y()), QColor(Qt::blue));
    }

    void slider_with_one_state_uses_it_for_both() {
        auto e = make("slider", 200, 40);
        // Only state "3" remains. The track and split keys both resolve to "3", as in the "only 3"
        // key row, so both halves must be green.
        e->states.clear();
        // The new state starts from a copy of styles_off, and its size is set again because the
        // states were cleared.
        StateStyles st = e->styles_off;
        st.set("background-color", QStringLiteral("#00ff00"));
        st.set("border-width", QStringLiteral("0"));
        st.set("slider-touch-size", QStringLiteral("0"));
        st.set("width", QStringLiteral("200"));
        st.set("height", QStringLiteral("40"));
        e->states.insert_or_assign(QStringLiteral("3"), st);
        e->current_state = QStringLiteral("3");
        const QImage img = render(*e, Context{});
        QCOMPARE(px(img, 50, 20), QColor(Qt::green));
        QCOMPARE(px(img, 150, 20), QColor(Qt::green));
    }

    void stream_veil_over_box_and_text() {
        auto e = make("stream");
        style(e, "background-color", "#ffffff");
        style(e, "border-width", "0");
        const QImage img = render(*e, Context{});
        const QColor corner = px(img, 5, 5);
        // Black at alpha 150 over white gives about 255 - 150 = 105 in each channel, which lies
        // inside the 80 to 140 window.
        QVERIFY(corner.red() < 140 && corner.red() > 80);  // black at alpha 150 over white
        QCOMPARE(px(img, 50, 30), QColor(Qt::white));     // the play triangle
    }

    void scrolling_placeholder_and_preview() {
        Project project;
        // The page has the name "content" and the id "page_2". The scrolling element below finds
        // it by either one.
        auto target = std::make_shared<Page>(QStringLiteral("content"), QStringLiteral("page_2"), true);
        auto red = make("button", 20, 20);
        style(red, "background-color", "#ff0000");
        style(red, "border-width", "0");
        // The red square covers x and y from 10 to 29 of the previewed page, so the probe at (15,
        // 15) lands on it. The px suffix on left is accepted.
        red->set_style("left", QStringLiteral("10px"));
        red->set_style("top", QStringLiteral("10"));
        target->elements.push_back(red);
        // A scrolling element inside the previewed page that shows the page itself.
        auto inner = make("scrolling", 30, 30);
        inner->attributes.set("SubPage Show", QStringLiteral("content"));
        inner->set_style("left", QStringLiteral("50"));
        inner->set_style("top", QStringLiteral("10"));
        target->elements.push_back(inner);
        project.pages.push_back(target);

        Context ctx;
        ctx.project = &project;
        auto e = make("scrolling", 100, 60);
        style(e, "background-color", "transparent");
        style(e, "border-width", "0");
        QImage img = render(*e, ctx);
        // With no "SubPage Show" attribute, the lower-right area of the box shows a bluish
        // placeholder tint.
        const QColor empty = px(img, 95, 55);
        QVERIFY(empty.blue() > empty.red());  // placeholder tint, no target
        e->attributes.set("SubPage Show", QStringLiteral("page_2"));  // by id
        img = render(*e, ctx);
        QCOMPARE(px(img, 15, 15), QColor(Qt::red));
        // One level deep: the inner scrolling element shows its placeholder.
        const QColor nested = px(img, 60, 20);
        QVERIFY(nested.blue() > nested.red());
        e->attributes.set("SubPage Show", QStringLiteral("content"));  // by name
        QCOMPARE(px(render(*e, ctx), 15, 15), QColor(Qt::red));
    }

    // Checks that the image cache decodes and scales a file only once across repeated renders, and
    // decodes it again after the file changes on disk.
    void image_drawn_from_cache_without_decoding_again() {
        QTemporaryDir dir;
        const QString path = write_png(QDir(dir.path()), "a.png", QSize(10, 10), Qt::red);
        image_cache::ImageCache cache;
        Context ctx;
        ctx.workspace = dir.path();
        ctx.images = &cache;
        auto e = make("button");
        style(e, "background-color", "transparent");
        style(e, "border-width", "0");
        style(e, "image", "a.png");
        QCOMPARE(px(render(*e, ctx), 50, 30), QColor(Qt::red));
        QCOMPARE(px(render(*e, ctx), 50, 30), QColor(Qt::red));
        // Two renders of the same element and size cost one decode and one scale, so the second
        // render reuses both.
        QCOMPARE(cache.decode_count(), 1);
        QCOMPARE(cache.scale_count(), 1);
        // A file replaced on disk is decoded afresh.
        write_png(QDir(dir.path()), "a.png", QSize(10, 10), Qt::green);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // The file time is moved 5 seconds ahead so the stamp surely differs from the first one,
        // even if the rewrite landed within the same timestamp tick.
        QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
        f.close();
        QCOMPARE(px(render(*e, ctx), 50, 30), QColor(Qt::green));
        QCOMPARE(cache.decode_count(), 2);
        // A NUL cuts a name short for the system: such a path names no file.
        QVERIFY(image_cache::file_stamp(path).exists);
        // file_stamp treats a path with an embedded NUL as naming no file, while the path before
        // the NUL does exist.
        QVERIFY(!image_cache::file_stamp(path + QChar(0) + QStringLiteral("/x.png")).exists);
    }

    // Draws a 4×4 image stretched over a 200000×200000 element into only a 200×200 image.
    // scale_count must stay 0, so no scaled copy of the full size is made, yet the visible pixels
    // are still red.
    void huge_stretch_draws_without_a_giant_copy() {
        QTemporaryDir dir;
        write_png(QDir(dir.path()), "a.png", QSize(4, 4), Qt::red);
        image_cache::ImageCache cache;
        Context ctx;
        ctx.workspace = dir.path();
        ctx.images = &cache;
        auto e = make("button", 200000, 200000);
        style(e, "background-color", "transparent");
        style(e, "border-width", "0");
        style(e, "image", "a.png");
        const QImage img = render(*e, ctx, {}, QSize(200, 200));
        QCOMPARE(cache.scale_count(), 0);
        QCOMPARE(px(img, 10, 10), QColor(Qt::red));
        // The same for a huge custom size.
        style(e, "image-size", "custom px");
        style(e, "image-custom-w", "1000000");
        style(e, "image-custom-h", "1000000");
        style(e, "image-position", "left top");
        QCOMPARE(px(render(*e, ctx, {}, QSize(200, 200)), 10, 10), QColor(Qt::red));
        QCOMPARE(cache.scale_count(), 0);
    }

    void text_is_drawn() {
        auto e = make("text", 120, 40);
        style(e, "text", "WWWW");
        style(e, "text-color", "#ff0000");
        style(e, "font-size", "30");
        const QImage img = render(*e, Context{});
        // Counts strongly red, low-green pixels over the whole 120×40 box. More than 50 of them
        // show that the 30-pixel "WWWW" glyphs were painted in the text colour rather than nothing
        // or another colour.
        int reddish = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 120; ++x) {
                const QColor c = px(img, x, y);
                if (c.red() > 200 && c.green() < 100)
                    ++reddish;
            }
        QVERIFY(reddish > 50);
    }
};

QORSV_TEST_MAIN(TestPaintRules)
#include "test_paint_rules.moc"
