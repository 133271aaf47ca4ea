// Emulator slider widget: knob placement and insets, drag and tap in both
// touch modes, limits and steps, what the press list sends, the knob layer on
// the canvas and that placing it never loops into repaints.
#include <QtTest/QtTest>

#include "emulator/emulator_elements.h"
#include "emulator/emulator_window.h"
#include "tests/support/emulator_fixture.h"
#include "tests/support/test_env.h"

using namespace emulator_fixture;

namespace {

// A slider at (100, 100) with a track of w x h, states "0" (track) and "1"
// (band); its press list sends its value under LinkID 7.
json slider(const std::string& id, int w, int h, json track_extra, const std::string& value = "0",
            json attrs = json::object()) {
    json track = styles(100, 100, w, h, {{"background-color", "#202020"}});
    for (auto& [k, v] : track_extra.items())
        track[k] = v;
    json band = track;
    band["background-color"] = "#ff0000";
    json a = {{"LinkID", "7"}, {"Value", value}, {"Type Feedback", "LinkID"}};
    for (auto& [k, v] : attrs.items())
        a[k] = v;
    return element(id, "slider", json::object({{"0", track}, {"1", band}}), a, json::array({step("Value", "")}),
                   json::array({step("Value", "released")}));
}

CustomSliderWidget* slider_of(Emulator& emu, const char* id) { return qobject_cast<CustomSliderWidget*>(emu.widget(id)); }

class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

}  // namespace

class TestEmulatorSlider : public QObject {
    Q_OBJECT

private slots:
    void knob_and_band_placement() {
        json h = slider("h", 200, 10, {{"slider-touch-size", "20"}}, "25");
        json v = slider("v", 10, 200, {{"slider-type", "Vertical"}, {"slider-touch-size", "20"}}, "25");
        v["states"]["0"]["left"] = "400px";
        v["states"]["1"]["left"] = "400px";
        Emulator emu(project(json::array({page("P", json::array({h, v}))})));
        CustomSliderWidget* hs = slider_of(emu, "h");
        QVERIFY(hs);
        // the widget grows by the knob's room; the track stays where the element is
        QCOMPARE(hs->geometry(), QRect(90, 95, 220, 20));
        QCOMPARE(hs->track_width(), 200);
        QCOMPARE(hs->_knob_rect_in_widget().center(), QPointF(10 + 50, 10));
        CustomSliderWidget* vs = slider_of(emu, "v");
        QCOMPARE(vs->_knob_rect_in_widget().center(), QPointF(10, 10 + 150));
        // the knob layer lives on the canvas, above the slider, whole
        QTRY_VERIFY(hs->_knob_overlay && hs->_knob_overlay->isVisible());
        QCOMPARE(hs->_knob_overlay->parentWidget(), emu->canvas);
        QCOMPARE(hs->_knob_overlay->geometry(), QRect(90 + 50 - 2, 95 - 2, 24, 24));
        const QObjectList kids = emu->canvas->children();
        QVERIFY(kids.indexOf(hs->_knob_overlay) > kids.indexOf(hs));
        // painted: the band state's red left of the knob, the track's grey right of it
        QImage img(hs->size(), QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        hs->render(&img);
        QCOMPARE(img.pixelColor(10 + 20, 10), QColor("#ff0000"));
        QCOMPARE(img.pixelColor(10 + 150, 10), QColor("#202020"));
        QImage knob(hs->_knob_overlay->size(), QImage::Format_ARGB32);
        knob.fill(Qt::transparent);
        hs->_knob_overlay->render(&knob);
        QCOMPARE(knob.pixelColor(12, 12), QColor("#ffffff"));
    }

    void tap_and_drag_send_snapped_values() {
        json tap = slider("t", 200, 10, {{"slider-type-touch", "Touch-slider"}, {"slider-step", "10"}});
        Emulator emu(project(json::array({page("P", json::array({tap}))})));
        CustomSliderWidget* s = slider_of(emu, "t");
        // a tap anywhere jumps there; the press list sends the snapped value
        QTest::mousePress(s, Qt::LeftButton, {}, QPoint(10 + 150, 10));
        QCOMPARE(emu.attr("t", "Value"), QStringLiteral("75"));
        QTRY_COMPARE(emu.link->update_values(), QStringList({"80"}));
        // dragging across steps sends each new multiple once; "Value" follows unsnapped
        for (int x : {10 + 151, 10 + 155, 10 + 162, 10 + 163, 10 + 175, 10 + 400, 10 + 401})
            QTest::mouseMove(s, QPoint(x, 10));
        QTRY_COMPARE(emu.link->update_values(), QStringList({"80", "90", "100"}));
        QCOMPARE(emu.attr("t", "Value"), QStringLiteral("100"));
        QTest::mouseMove(s, QPoint(10 + 163, 10));
        QCOMPARE(emu.attr("t", "Value"), QStringLiteral("81.5"));
        QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(10 + 163, 10));
        QTRY_COMPARE(emu.link->update_values(), QStringList({"80", "90", "100", "80", "released"}));
        QVERIFY(!emulator_data::flag(emu.record("t"), "_is_pressed"));
        QVERIFY(!emulator_data::has(emu.record("t"), "_slider_linkid_value_override"));
        QVERIFY(!emu.attr("t", "Time").isEmpty());
        // moves without a press do nothing
        QTest::mouseMove(s, QPoint(10, 10));
        QCOMPARE(emu.attr("t", "Value"), QStringLiteral("81.5"));
    }

    void drag_and_drop_grabs_only_near_the_knob() {
        struct Case {
            const char* name;
            json track;
            json attrs;
            int x;
            bool grabs;
        };
        const std::vector<Case> cases = {
            {"14 px beside the knob", {{"slider-touch-size", "20"}}, {}, 10 + 50 + 10 + 14, true},
            {"16 px beside the knob", {{"slider-touch-size", "20"}}, {}, 10 + 50 + 10 + 16, false},
            {"no knob, near its spot", {{"slider-touch-size", "0"}}, {}, 10 + 50 + 14, true},
            {"no knob, away from it", {{"slider-touch-size", "0"}}, {}, 10 + 50 + 16, false},
            {"disabled", {{"slider-type-touch", "Touch-slider"}}, {{"Enable", "0"}}, 10 + 50, false},
        };
        for (const Case& c : cases) {
            json s = slider("s", 200, 10, c.track, "25", c.attrs);
            Emulator emu(project(json::array({page("P", json::array({s}))})));
            CustomSliderWidget* w = slider_of(emu, "s");
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(w->knob_inset_left - 10 + c.x, 10),
                              w->mapToGlobal(QPointF(c.x, 10)), Qt::LeftButton, Qt::LeftButton, {});
            QCoreApplication::sendEvent(w, &press);
            QVERIFY2(press.isAccepted() == c.grabs, c.name);
            QVERIFY2(emulator_data::flag(emu.record("s"), "_is_pressed") == c.grabs, c.name);
            QVERIFY2((emu.attr("s", "Value") != QLatin1String("25")) == c.grabs, c.name);
            if (!c.grabs) {
                QTest::qWait(20);
                QVERIFY2(emu.link->update_values().isEmpty(), c.name);
            }
        }
    }

    void equal_limits_and_odd_numbers() {
        json s = slider("s", 200, 10,
                        {{"slider-up-limit", "50"}, {"slider-down-limit", "50px"}, {"slider-type-touch", "Touch-slider"}},
                        "50");
        Emulator emu(project(json::array({page("P", json::array({s}))})));
        CustomSliderWidget* w = slider_of(emu, "s");
        QCOMPARE(w->_get_ratio(), 0.0);
        QCOMPARE(w->_knob_rect_in_widget().center().x(), double(w->knob_inset_left));
        for (int x : {0, 10, 110, 210, 500}) {
            QTest::mousePress(w, Qt::LeftButton, {}, QPoint(x, 10));
            QCOMPARE(emu.attr("s", "Value"), QStringLiteral("50"));
            QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(x, 10));
        }
        // inverted limits: the value still grows toward the up limit
        json inv = slider("i", 200, 10,
                          {{"slider-up-limit", "0"}, {"slider-down-limit", "100"}, {"slider-type-touch", "Touch-slider"}});
        Emulator emu2(project(json::array({page("P", json::array({inv}))})));
        QTest::mousePress(slider_of(emu2, "i"), Qt::LeftButton, {}, QPoint(10 + 50, 10));
        QCOMPARE(emu2.attr("i", "Value"), QStringLiteral("75"));
    }

    void textures_laid_out_once_per_restyle() {
        QTemporaryDir dir;
        QImage red(8, 8, QImage::Format_ARGB32);
        red.fill(Qt::red);
        QVERIFY(red.save(dir.filePath("tex.png")));
        json s = slider("s", 200, 10,
                        {{"slider-type-touch", "Touch-slider"}, {"image", "tex.png"}, {"image-size", "custom px"},
                         {"image-custom-w", "20"}, {"image-custom-h", "10"}, {"image-position", "right center"}},
                        "0");
        json data = project(json::array({page("P", json::array({s}))}));
        data["_project_path"] = dir.path().toStdString();
        Emulator emu(data);
        CustomSliderWidget* w = slider_of(emu, "s");
        QImage img(w->size(), QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        w->render(&img);
        // the track's texture at its right end, beyond the band
        QCOMPARE(img.pixelColor(10 + 190, 10), QColor(Qt::red));
        QCOMPARE(w->_texture_pixmap_cache.size(), 2);  // image and icon; track and band share their texts
        const QString path = dir.filePath("tex.png");
        QVERIFY(QFile::remove(path));
        // repaints at new values draw from the cache, never from the file
        for (int x : {20, 60, 120}) {
            w->_update_value_from_pos(QPointF(x, 10));
            w->repaint();
        }
        img.fill(Qt::transparent);
        w->render(&img);
        QCOMPARE(img.pixelColor(10 + 190, 10), QColor(Qt::red));
        QCOMPARE(w->_texture_pixmap_cache.size(), 2);
        // a restyle empties it, and the file is looked for again
        emu->update_element_textures(w, emulator_data::state_styles(emu.record("s"), "0"));
        QVERIFY(w->_texture_pixmap_cache.isEmpty());
        img.fill(Qt::transparent);
        w->render(&img);
        QCOMPARE(img.pixelColor(10 + 190, 10), QColor("#202020"));
    }

    void knob_layer_does_not_loop() {
        json s = slider("s", 200, 10, {{"slider-type-touch", "Touch-slider"}}, "25");
        Emulator emu(project(json::array({page("P", json::array({s}))})));
        CustomSliderWidget* w = slider_of(emu, "s");
        QTRY_VERIFY(w->_knob_overlay && w->_knob_overlay->isVisible());
        QTest::qWait(50);
        PaintCounter slider_paints, knob_paints;
        w->installEventFilter(&slider_paints);
        w->_knob_overlay->installEventFilter(&knob_paints);
        QTest::qWait(50);
        // idle: nothing repaints itself
        QCOMPARE(slider_paints.paints, 0);
        QCOMPARE(knob_paints.paints, 0);
        const QRect before = w->_knob_overlay->geometry();
        for (int i = 0; i < 5; ++i)
            w->repaint();
        QTest::qWait(50);
        // the knob above is drawn again with the slider, but never more
        QVERIFY(knob_paints.paints <= 5);
        const int settled = knob_paints.paints;
        QTest::qWait(50);
        QCOMPARE(knob_paints.paints, settled);
        QCOMPARE(w->_knob_overlay->geometry(), before);
        // a drag moves the knob and repaints each once per step, then settles
        QTest::mousePress(w, Qt::LeftButton, {}, QPoint(10 + 100, 10));
        QTest::qWait(50);
        QCOMPARE(w->_knob_overlay->geometry(), before.translated(50, 0));
        const int knob_after = knob_paints.paints, slider_after = slider_paints.paints;
        QVERIFY(knob_after >= 1);
        QTest::qWait(100);
        QCOMPARE(knob_paints.paints, knob_after);
        QCOMPARE(slider_paints.paints, slider_after);
        QTest::mouseRelease(w, Qt::LeftButton, {}, QPoint(10 + 100, 10));
    }
};

QORSV_TEST_MAIN(TestEmulatorSlider)
#include "test_emulator_slider.moc"
