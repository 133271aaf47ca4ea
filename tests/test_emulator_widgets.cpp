// Emulator element widgets: kinds, start state, geometry, opacity, touch and
// visibility, style sheets, texture and text labels, scrolling content.
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include "emulator/emulator_elements.h"
#include "emulator/emulator_window.h"
#include "tests/support/emulator_fixture.h"
#include "tests/support/test_env.h"

using namespace emulator_fixture;

namespace {

// Only direct QLabel children with that object name count, so labels nested deeper are ignored.
QList<QLabel*> texture_labels(QWidget* w, const QString& name) {
    QList<QLabel*> out;
    for (QObject* c : w->children())
        if (auto* l = qobject_cast<QLabel*>(c); l && l->objectName() == name && l->parent() == w)
            out << l;
    return out;
}

}  // namespace

class TestEmulatorWidgets : public QObject {
    Q_OBJECT

private slots:
    void kinds_and_start_state() {
        // Neither map has a state "0". The first has states "1" and "2", and the second has only
        // "All States"; the asserts below show which key each element starts in.
        json one = json::object({{"1", styles(0, 0, 10, 10)}, {"2", styles(0, 0, 10, 10)}});
        json all = json::object({{"All States", styles(0, 0, 10, 10)}});
        json elements = json::array({element("b", "button", two_states()), element("s", "slider", two_states()),
                                     element("v", "stream", two_states()), element("r", "scrolling", two_states()),
                                     element("t", "text", one), element("d", "div", all),
                                     element("x", "gizmo", two_states())});
        // The slider is set to start in "1", yet its state is still reported as "0" below.
        elements[1]["current_state"] = "1";
        Emulator emu(project(json::array({page("P", elements)})));
        QVERIFY(qobject_cast<QPushButton*>(emu.widget("b")));
        QVERIFY(qobject_cast<CustomSliderWidget*>(emu.widget("s")));
        QVERIFY(qobject_cast<StreamWidget*>(emu.widget("v")));
        QVERIFY(qobject_cast<QScrollArea*>(emu.widget("r")));
        // The class name must be exactly QFrame, so a subclass would fail. Text, div and the
        // unknown kind "gizmo" all become a plain frame.
        for (const char* id : {"t", "d", "x"}) {
            QWidget* w = emu.widget(id);
            QVERIFY(w && QByteArray(w->metaObject()->className()) == "QFrame");
        }
        QCOMPARE(emu.state("s"), QStringLiteral("0"));
        QCOMPARE(emu.state("t"), QStringLiteral("1"));
        QCOMPARE(emu.state("d"), QStringLiteral("All States"));
        // Each record stores the id of the page that built it.
        QCOMPARE(emulator_data::text(emu.record("b"), "_owner_page_id"), QStringLiteral("P"));
        // The page's own entry in widgets_by_id points at the canvas.
        QCOMPARE(emu->widgets_by_id.find("P")->widget.data(), emu->canvas);
    }

    void geometry_opacity_touch_visibility() {
        // "12.9px" becomes 12, cut off rather than rounded, and the "px" units are optional.
        json states = json::object({{"0", {{"left", "12.9px"}, {"top", "8"}, {"width", "40"}, {"height", "20px"}}}});
        // One unreadable coordinate drops the whole geometry to (0, 0, 100, 100), even though the
        // other keys are valid; "1e300" and "inf" below do the same.
        json bad = json::object({{"0", {{"left", "abc"}, {"top", "8"}, {"width", "40"}, {"height", "20"}}}});
        json huge = json::object({{"0", {{"left", "1e300"}, {"top", "inf"}, {"width", "40"}, {"height", "20"}}}});
        auto with = [](json s, const std::string& k, const std::string& v) {
            s["0"][k] = v;
            return s;
        };
        json elements = json::array({
            element("g", "div", states),
            element("bad", "div", bad),
            element("huge", "div", huge),
            element("dis", "div", with(states, "opacity", "1"), {{"Enable", "0"}}),
            element("zero", "div", with(states, "opacity", "0")),
            element("over", "div", with(states, "opacity", "1.5")),
            element("half", "div", with(states, "opacity", "0.5"), {{"Enable", "0"}}),
            element("touch", "div", states, {{"Touch", "0"}}),
            element("hidden", "div", states, {{"Visible", "0"}}),
        });
        Emulator emu(project(json::array({page("P", elements)})));
        QCOMPARE(emu.widget("g")->geometry(), QRect(12, 8, 40, 20));
        QCOMPARE(emu.widget("bad")->geometry(), QRect(0, 0, 100, 100));
        QCOMPARE(emu.widget("huge")->geometry(), QRect(0, 0, 100, 100));
        // A value of -1 means no opacity effect is installed.
        auto opacity = [&](const char* id) {
            auto* e = qobject_cast<QGraphicsOpacityEffect*>(emu.widget(id)->graphicsEffect());
            return e ? e->opacity() : -1.0;
        };
        // A disabled element shows at 0.2 whatever its own opacity, as "half" shows with 0.5.
        // Opacity 0 is raised to 0.01. Both 1.5 and the default 1 install no effect.
        QCOMPARE(opacity("dis"), 0.2);
        QCOMPARE(opacity("zero"), 0.01);
        QCOMPARE(opacity("over"), -1.0);
        QCOMPARE(opacity("half"), 0.2);
        QCOMPARE(opacity("g"), -1.0);
        // "Touch" 0 lets mouse events pass through the widget.
        QVERIFY(emu.widget("touch")->testAttribute(Qt::WA_TransparentForMouseEvents));
        QVERIFY(!emu.widget("g")->testAttribute(Qt::WA_TransparentForMouseEvents));
        QVERIFY(!emu.widget("hidden")->isVisible());
        QVERIFY(emu.widget("g")->isVisible());

        // at scale 0.5 positions and sizes are halved
        emu->_layout_scale = 0.5;
        emu->load_page("P", false);
        QCOMPARE(emu.widget("g")->geometry(), QRect(6, 4, 20, 10));
    }

    void style_sheet_table() {
        Emulator emu(project(json::array()), false);
        struct Case {
            json styles;
            const char* css;
        };
        // From the rows: the text colour defaults to #000000, and blank values count as absent. A
        // border needs both a width and a colour. A whole width gets "px" and "solid", while 2.5
        // is written bare. The font size is rounded (20.6 gives 21), and an unreadable size
        // becomes 14. A percent radius is kept as written. Padding and margin are always zeroed at
        // the end.
        const Case cases[] = {
            {json::object(), "color: #000000; padding: 0px; margin: 0px;"},
            {{{"background-color", "rgba(0,0,0,0.5)"}, {"text-color", "#fff"}},
             "background-color: rgba(0,0,0,0.5); color: #fff; padding: 0px; margin: 0px;"},
            {{{"background-color", "  "}, {"text-color", " "}}, "color: #000000; padding: 0px; margin: 0px;"},
            {{{"border-width", "2"}, {"border-color", "#ff0000"}},
             "color: #000000; border: 2px solid #ff0000; padding: 0px; margin: 0px;"},
            {{{"border-width", "2.5"}, {"border-color", "#ff0000"}, {"border-style", "dashed"}},
             "color: #000000; border: 2.5 dashed #ff0000; padding: 0px; margin: 0px;"},
            {{{"border-width", "2"}, {"border-color", ""}}, "color: #000000; padding: 0px; margin: 0px;"},
            {{{"border-radius", "4"}, {"font-family", "Liberation Sans"}, {"font-size", "20.6"}},
             "color: #000000; font-family: 'Liberation Sans'; font-size: 21px; border-radius: 4px; padding: 0px; "
             "margin: 0px;"},
            {{{"border-radius", "50%"}, {"font-size", "abc"}},
             "color: #000000; font-size: 14px; border-radius: 50%; padding: 0px; margin: 0px;"},
        };
        for (const Case& c : cases) {
            json s = c.styles;
            QCOMPARE(emu->generate_stylesheet(emulator_data::object_of(&s)), QString::fromUtf8(c.css));
        }
        // At scale 0.5 the font size 20 is halved to 10, but the border width stays 4.
        json s = {{"font-size", "20"}, {"border-width", "4"}, {"border-color", "red"}};
        emu->_layout_scale = 0.5;
        QCOMPARE(emu->generate_stylesheet(emulator_data::object_of(&s)),
                 QStringLiteral("color: #000000; font-size: 10px; border: 4px solid red; padding: 0px; margin: 0px;"));
    }

    void textures_and_text() {
        QTemporaryDir dir;
        QImage img(20, 10, QImage::Format_ARGB32);
        img.fill(Qt::red);
        QVERIFY(img.save(dir.filePath("images_red.png")));
        json icon = styles(0, 0, 200, 100,
                           {{"image", "images_red.png"},
                            {"icon", "images_red.png"},
                            {"icon-size", "custom px"},
                            {"icon-custom-w", "40"},
                            {"icon-custom-h", "40px"},
                            {"icon-position", "left top"},
                            {"icon-x", "3"},
                            {"icon-y", "4px"},
                            {"text", "Hello"},
                            {"text-position", "left top"},
                            {"text-x", "10"},
                            {"font-family", "brand"}});
        json abs = styles(0, 0, 200, 100, {{"text", "Mid"}, {"text-position", "absolute"}});
        json data = project(json::array({page("P", json::array({element("b", "button", json{{"0", icon}}),
                                                                 element("a", "div", json{{"0", abs}}),
                                                                 element("v", "stream", json{{"0", abs}}),
                                                                 element("s", "slider", json{{"0", abs}})}))}));
        data["_project_path"] = dir.path().toStdString();
        // The element's font family "brand" is resolved through this alias table when the text
        // label is made.
        data["_font_aliases"] = {{"brand", "Liberation Sans"}};
        Emulator emu(data, false);
        emu->_layout_scale = 0.5;
        emu->show();
        // The page is built again at scale 0.5 after the window is shown and laid out, so the
        // labels below come from that build.
        emu->finalize_layout();
        emu->_layout_scale = 0.5;
        emu->load_page("P", false);
        QWidget* b = emu.widget("b");
        // The 200x100 element halves to 100x50.
        QCOMPARE(b->size(), QSize(100, 50));
        const auto images = texture_labels(b, "qors_v_texture_image");
        const auto icons = texture_labels(b, "qors_v_texture_icon");
        const auto texts = texture_labels(b, "qors_v_texture_text");
        QCOMPARE(images.size(), 1);
        QCOMPARE(icons.size(), 1);
        QCOMPARE(texts.size(), 1);
        QCOMPARE(images[0]->geometry(), QRect(0, 0, 100, 50));  // stretch follows the scaled widget
        QCOMPARE(icons[0]->geometry(), QRect(3, 4, 40, 40));    // custom sizes and offsets are not scaled
        QCOMPARE(texts[0]->alignment(), Qt::AlignLeft | Qt::AlignTop);
        // The text x offset of 10 is halved to 5, but the label keeps the full widget width of 100
        // from that offset.
        QCOMPARE(texts[0]->geometry(), QRect(5, 0, 100, 50));
        QCOMPARE(texts[0]->font().family(), QStringLiteral("Liberation Sans"));
        // No font size was set, so the default 14 is halved to 7.
        QCOMPARE(texts[0]->font().pixelSize(), 7);
        QVERIFY(texts[0]->testAttribute(Qt::WA_TransparentForMouseEvents));
        // text above icon above image
        const QObjectList kids = b->children();
        // Creation order gives the stacking: image first at the bottom, then icon, then text on
        // top.
        QVERIFY(kids.indexOf(texts[0]) > kids.indexOf(icons[0]) && kids.indexOf(icons[0]) > kids.indexOf(images[0]));

        // restyled twice: one label of each kind
        json style_steps = json::array({step("text-color", "#123456"), step("text-color", "#654321")});
        // Two style changes in a row must leave one label of each kind, not two or three.
        emu->execute_actions(&style_steps, b, emu.record("b"));
        QTRY_COMPARE(emulator_data::text(emulator_data::state_styles(emu.record("b"), "0"), "text-color"),
                     QStringLiteral("#654321"));
        // Labels replaced by the restyle are removed by deferred deletion, so it is flushed before
        // counting children.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(texture_labels(b, "qors_v_texture_image").size(), 1);
        QCOMPARE(texture_labels(b, "qors_v_texture_icon").size(), 1);
        QCOMPARE(texture_labels(b, "qors_v_texture_text").size(), 1);

        // The "absolute" position centres the text.
        QCOMPARE(texture_labels(emu.widget("a"), "qors_v_texture_text")[0]->alignment(), Qt::AlignCenter);
        // Stream and slider elements get no text label, even with the same styles as the div.
        QVERIFY(texture_labels(emu.widget("v"), "qors_v_texture_text").isEmpty());
        QVERIFY(texture_labels(emu.widget("s"), "qors_v_texture_text").isEmpty());
    }

    void restyle_looks_like_a_fresh_build() {
        QTemporaryDir dir;
        QImage img(16, 8, QImage::Format_ARGB32);
        img.fill(QColor(0, 200, 0, 160));
        QVERIFY(img.save(dir.filePath("green.png")));
        const json a = styles(10, 10, 120, 60,
                              {{"background-color", "#336699"}, {"text", "A"}, {"text-color", "#ffffff"},
                               {"border-width", "2"}, {"border-color", "#000000"}, {"border-radius", "6"},
                               {"font-size", "14"}});
        const json b = styles(10, 10, 120, 60,
                              {{"background-color", "rgba(200,0,0,0.5)"}, {"text", "Longer text that wraps here"},
                               {"text-position", "left top"}, {"text-x", "4"}, {"font-size", "11"},
                               {"image", "green.png"}, {"icon", "green.png"}, {"icon-size", "custom px"},
                               {"icon-custom-w", "20"}, {"icon-custom-h", "20"}, {"icon-position", "right bottom"}});
        const json c = styles(10, 10, 120, 60, {{"background-color", "#e0e0e0"}, {"border-width", "1"},
                                                {"border-color", "#ff00ff"}});
        // The button is placed at x 10 and the div at x 200, each 120 wide, so the 340x80 grab
        // covers both. The picture is compared after any state changes have been made.
        auto shot = [&](const json& first, const json& second, const json& third, const std::string& show) {
            json elements = json::array();
            for (const char* kind : {"button", "div"}) {
                json e = element(std::string(kind) + "_el", kind, json{{"0", first}, {"1", second}, {"2", third}});
                for (auto& [k, st] : e["states"].items())
                    st["left"] = std::string(kind) == "button" ? "10px" : "200px";
                elements.push_back(e);
            }
            json data = project(json::array({page("P", elements)}));
            data["_project_path"] = dir.path().toStdString();
            auto emu = std::make_unique<Emulator>(data);
            // "2" passes through "1" first
            const std::vector<std::string> path = show == "0" ? std::vector<std::string>{}
                                                  : show == "1" ? std::vector<std::string>{"1"}
                                                                : std::vector<std::string>{"1", "2"};
            for (const std::string& state : path)
                for (const char* id : {"button_el", "div_el"}) {
                    json list = json::array({step("State", state)});
                    (*emu)->execute_actions(&list, emu->widget(id), emu->record(id));
                }
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
            return (*emu)->canvas->grab(QRect(0, 0, 340, 80)).toImage();
        };
        {
            json data = project(json::array({page("P", json::array({element("x", "div", json{{"0", b}})}))}));
            data["_project_path"] = dir.path().toStdString();
            Emulator emu(data);
            // the same styles again change no label
            QVERIFY(!emu->update_element_textures(emu.widget("x"), emulator_data::state_styles(emu.record("x"), "0")));
        }
        // built showing b (and c) versus restyled to them, also back and forth
        QCOMPARE(shot(a, b, c, "1"), shot(b, a, c, "0"));
        QCOMPARE(shot(a, b, c, "2"), shot(c, b, a, "0"));
        QCOMPARE(shot(c, b, a, "2"), shot(a, b, c, "0"));
    }

    void scrolling_content_and_self_reference() {
        json inner = element("in", "button", two_states(5, 6, 30, 20));
        json loop = element("loop", "scrolling", two_states(0, 40, 50, 50), {{"SubPage Show", "Sub"}});
        json sub = page("Sub", json::array({loop, inner}), true);
        // The content widget takes the page's width and height, 300x900, and its background
        // colour, as checked below.
        sub["width"] = 300;
        sub["height"] = 900;
        sub["background_color"] = "#abcdef";
        json area = element("area", "scrolling", two_states(10, 10, 200, 100),
                            {{"SubPage Show", "Sub"}, {"Type Scrolling", "Horizontal"}});
        json none = element("none", "scrolling", two_states(), {{"SubPage Show", "Nope"}, {"Scrollbar Visible", "0"}});
        Emulator emu(project(json::array({page("P", json::array({area, none})), sub})));
        auto* sa = qobject_cast<QScrollArea*>(emu.widget("area"));
        QVERIFY(sa && sa->widget());
        QCOMPARE(sa->widget()->size(), QSize(300, 900));
        QVERIFY(sa->widget()->styleSheet().contains(QLatin1String("#abcdef")));
        // "Horizontal" scrolling shows the horizontal bar only when needed and never the vertical
        // one.
        QCOMPARE(sa->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        QCOMPARE(sa->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        // the copy's elements are registered, owned by the scrolled page
        QVERIFY(emu.widget("in") && sa->widget()->isAncestorOf(emu.widget("in")));
        // The copied elements are recorded under the scrolled page "Sub", not the page "P" that
        // shows them.
        QCOMPARE(emulator_data::text(emu.record("in"), "_owner_page_id"), QStringLiteral("Sub"));
        // the scrolling element inside the copy shows the page being built: empty
        auto* nested = qobject_cast<QScrollArea*>(emu.widget("loop"));
        // "loop" points at "Sub" while "Sub" is being built, so it gets no content and the build
        // does not nest into itself.
        QVERIFY(nested && !nested->widget());
        auto* empty = qobject_cast<QScrollArea*>(emu.widget("none"));
        // An unknown page "Nope" leaves the area empty, and "Scrollbar Visible" 0 turns both bars
        // off.
        QVERIFY(empty && !empty->widget());
        QCOMPARE(empty->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(empty->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    }
};

QORSV_TEST_MAIN(TestEmulatorWidgets)
#include "test_emulator_widgets.moc"
