// The properties tree through the controller: panels by category, the commit
// path and its targets, value cells, states, project rows and Apply Dimensions.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QStandardItemModel>
#include <QSpinBox>
#include <QStatusBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest/QtTest>

#include "controllers/main_controller.h"
#include "tests/support/canvas_fixture.h"
#include "tests/support/controller_fixture.h"
#include "tests/support/reentrant_prompts.h"
#include "tests/support/shown_whole.h"
#include "tests/support/test_env.h"
#include "utils/editor_sync.h"
#include "utils/value_text.h"
#include "views/canvas.h"
#include "views/canvas_item.h"
#include "views/color_value_dialog.h"
#include "views/font_size_property_widget.h"
#include "views/main_window.h"
#include "views/prompts.h"

using canvas_fixture::element;

namespace {

// An emulator stand-in that records what the editor pushes.
class FakeEmulator : public QWidget, public EditorElementSyncTarget {
public:
    // One recorded sync call: the element's id, whether only attributes were pushed, and the page
    // name the controller passed, if any.
    struct Push {
        QString id;
        bool attributes_only;
        std::optional<QString> page;
    };
    // Calls in the order received; tests clear it between steps so each check counts only the
    // pushes of one edit.
    std::vector<Push> pushes;
    void sync_element_from_editor_model(const BaseElement& e, bool attributes_only,
                                        const std::optional<QString>& page) override {
        // Records only what the assertions read; no element data is kept.
        pushes.push_back({e.id, attributes_only, page});
    }
};

// Test fixture for one editor session: a shown main window, its controller and one page "Main"
// that is already loaded. Members are built in declaration order, so the scripted prompts exist
// before the window and controller and outlive them, and the controller is built after the window
// it is given.
struct Editor {
    // Holds scripted prompt answers for the fixture's lifetime, so no dialog raised during a test
    // waits for a user.
    prompts::ScopedScriptedPrompts scripted;
    MainWindow w;
    MainController c{&w};
    PagePtr page;

    Editor() {
        // A 1400x900 window gives the properties tree room, so rows and cell widgets can become
        // visible in the tests that check visibility or scrolling.
        w.resize(1400, 900);
        w.show();
        // Only warns, so a slow or headless display does not end the test in the constructor;
        // later visibility checks still fail if the window never appears.
        if (!QTest::qWaitForWindowExposed(&w)) qWarning("main window not exposed");
        page = controller_fixture::add_page(c, QStringLiteral("Main"));
        // Loading the page here gives every test a current page on the canvas before any element
        // is added.
        c.load_page(page);
    }
    QTreeWidget* tree() const { return w.properties_tree; }
    ExtendedScene* scene() const { return c.canvas_scene(); }
    ElementPtr add(const QString& tag, const QString& id, double left = 100, double top = 100) {
        // Every element starts at 80x40, which is why refused width edits in the tests expect
        // "80px" to remain and the row to show "80".
        ElementPtr e = element(tag, left, top, 80, 40, id);
        // A z-index of 1 in all states makes the z-index row exist for every added element, which
        // the category and wheel tests look up.
        e->set_style("z-index", QStringLiteral("1"), BaseElement::ALL_STATES);
        // Only appends to the page model; the canvas item appears once the page is loaded again,
        // which select() does.
        page->elements.push_back(e);
        return e;
    }
    // Reloads the page and selects the given elements, the last as anchor.
    void select(const std::vector<ElementPtr>& elements) {
        // Reloading rebuilds the scene's items from the model, so elements added since the last
        // load get canvas items that can be selected.
        c.load_page(page);
        // Selects the canvas item of each element by matching its model pointer. Then the
        // controller is told about the last one, which becomes current_element and drives which
        // panel is built.
        for (const ElementPtr& e : elements)
            for (QGraphicsItem* it : scene()->items())
                if (it->type() == CanvasItem::Type && static_cast<CanvasItem*>(it)->model == e) it->setSelected(true);
        c.on_item_selected(CanvasSelection{elements.back()});
    }
    // Finds a row by its key through the controller, so lookups match the controller's own rules
    // and not the label text.
    QTreeWidgetItem* row(const QString& key) const { return c._find_properties_tree_item_by_key(key); }
    // Types a value into a row and lets the commit run.
    void type(const QString& key, const QString& text) {
        // Setting column 1 emits the tree's itemChanged, which starts the controller's commit. The
        // settle that follows lets a deferred commit and any panel rebuild run before the test
        // reads the model.
        QTreeWidgetItem* r = row(key);
        // QVERIFY2 returns from this void helper on a missing row, and the test records the
        // failure with the key as message.
        QVERIFY2(r, qPrintable(key));
        r->setText(1, text);
        settle();
    }
    static void settle() {
        // Four passes rather than one, because work run in one pass can queue more work, such as a
        // commit followed by a panel rebuild.
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    }
    // Top-level items are the categories; hidden ones are skipped and the rest are returned in
    // tree order, so comparisons also check the order.
    QStringList visible_categories() const {
        QStringList out;
        for (int i = 0; i < tree()->topLevelItemCount(); ++i)
            if (!tree()->topLevelItem(i)->isHidden()) out << tree()->topLevelItem(i)->text(0);
        return out;
    }
    size_t undo_size() const { return c.undo_stack->size(); }
};

// Widgets shown in the tree's value area that are the cell of no row.
QStringList stray_cells(QTreeWidget* tree) {
    // Collects every widget set as an item widget in any column. Any visible direct child of the
    // viewport outside that set is a leftover cell, reported by its class name; an empty list
    // means the viewport shows only current cells.
    QSet<QWidget*> cells;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        for (int c = 0; c < tree->columnCount(); ++c)
            if (QWidget* cell = tree->itemWidget(*it, c)) cells.insert(cell);
    QStringList out;
    for (QWidget* w : tree->viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (w->isVisible() && !cells.contains(w)) out << QString::fromLatin1(w->metaObject()->className());
    return out;
}

QStringList state_values(const BaseElement& e, const char* key) {
    QStringList out;
    // One text per state, in the states map's iteration order; the tests expect an empty string
    // for a state that lacks the key.
    for (const auto& [k, rec] : e.states.entries()) out << rec.text(key);
    return out;
}

}  // namespace

class TestProperties : public QObject {
    Q_OBJECT

private slots:
    // English labels are needed because several checks compare visible text such as category names
    // and "Apply Dimensions".
    void initTestCase() { controller_fixture::use_english_catalogue(); }

    void categories_by_kind_data() {
        // Each row gives an element tag and the exact, ordered list of visible categories that
        // element's panel should show.
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QStringList>("categories");
        // Shared by the stream and scrolling rows, which end in the same three categories as the
        // others but have no Image, Icon or Text.
        const QStringList common_tail = {"Geometry", "Appearance", "Border"};
        QTest::newRow("button") << "button"
                                << (QStringList{"Attributes", "Action", "State", "Type", "Geometry", "Appearance",
                                                "Border", "Image", "Icon", "Text"});
        QTest::newRow("slider") << "slider"
                                << (QStringList{"Attributes", "Action", "State", "Type", "Slider", "Geometry",
                                                "Appearance", "Border", "Image", "Icon", "Text"});
        QTest::newRow("stream") << "stream" << (QStringList{"Attributes", "Type", "Stream"} + common_tail);
        QTest::newRow("scrolling") << "scrolling" << (QStringList{"Attributes", "Action", "Type", "Content"} + common_tail);
    }
    void categories_by_kind() {
        QFETCH(QString, tag);
        QFETCH(QStringList, categories);
        Editor ed;
        // select() anchors on the only element, so the panel built is this element's.
        ElementPtr e = ed.add(tag, "el_1");
        ed.select({e});
        QCOMPARE(ed.visible_categories(), categories);
        QCOMPARE(ed.c.current_element, e);
        // Slider keys live in every state but show only on sliders.
        QCOMPARE(bool(ed.row("slider-type")), tag == QLatin1String("slider"));
        // z-index belongs to Appearance for every kind, as the test expects of all four tags.
        QCOMPARE(ed.row("z-index")->parent()->text(0), QStringLiteral("Appearance"));
    }

    void lookups_and_cells() {
        Editor ed;
        ElementPtr e = ed.add("slider", "el_1");
        // A value that is not one of the combo's choices, used to check that showing it does not
        // rewrite the model.
        e->attributes.set("Type Feedback", QStringLiteral("Weird"));
        // Two font paths that share one file name.
        ed.c.project->fonts = QStringList{"/fonts/Roboto-Regular.ttf", "/x/Roboto-Regular.ttf"};
        ed.select({e});
        QTreeWidgetItem* state = ed.row("State");
        QVERIFY(state && state->parent() && state->parent()->text(0) == QLatin1String("State"));
        QTreeWidgetItem* step = ed.row("slider-step");
        QVERIFY(step);
        QCOMPARE(step->text(0), QStringLiteral("Slider step"));
        QVERIFY(qobject_cast<ColorPropertyWidget*>(ed.tree()->itemWidget(ed.row("background-color"), 1)));
        QVERIFY(qobject_cast<FontSizePropertyWidget*>(ed.tree()->itemWidget(ed.row("font-size"), 1)));
        auto* feedback = qobject_cast<QComboBox*>(ed.tree()->itemWidget(ed.row("Type Feedback"), 1));
        QVERIFY(feedback);
        // The combo falls back to showing "LinkID" for the unknown value, while the next check
        // expects the model still to hold "Weird", so building the cell writes nothing back.
        QCOMPARE(feedback->currentText(), QStringLiteral("LinkID"));
        QCOMPARE(e->attributes.text("Type Feedback"), QStringLiteral("Weird"));
        auto* family = qobject_cast<QComboBox*>(ed.tree()->itemWidget(ed.row("font-family"), 1));
        // Two entries with the family at index 1 show that the two paths sharing a file name are
        // listed once.
        QCOMPARE(family->count(), 2);
        QCOMPARE(family->itemText(1), QStringLiteral("Roboto-Regular"));
        // Numeric rows show their digits; the label column holds the longest label.
        QCOMPARE(ed.row("width")->text(1), QStringLiteral("80"));
        // The label column must be at least as wide as "background-color" in the tree's font, so
        // the long key is not cut off.
        QVERIFY(ed.tree()->columnWidth(0) >= QFontMetrics(ed.tree()->font()).horizontalAdvance("background-color"));
        // A single real state has no delete button.
        ElementPtr single = ed.add("button", "el_2");
        while (single->states.size() > 1) single->states.remove(single->states.keys().back());
        // The loop before this removes the last key until one state remains, leaving a single real
        // state for the State cell.
        ed.select({single});
        QCOMPARE(single->states.size(), size_t(1));
        // The delete button is looked up by object name inside the State cell; its absence is the
        // rule under test.
        QVERIFY(!ed.tree()->itemWidget(ed.row("State"), 1)->findChild<QToolButton*>("delete_state_button"));
    }

    void all_states_shows_keys_of_other_states() {
        BaseElement e("button", "B", QStringLiteral("el_1"));
        // State "1" starts as a copy of "0"; then "0" loses its image and "1" gets one, so only a
        // state other than the first holds the key.
        e.states.copy_state("0", "1");
        e.states.find("0")->remove("image");
        e.states.find("1")->set("image", QStringLiteral("one.png"));
        // In the all-states view, the panel's properties are expected to include keys found in any
        // state, here the image of state "1".
        e.current_state = BaseElement::ALL_STATES;
        // The editor is needed only for its controller; the element itself is never added to a
        // page.
        Editor ed;
        QString image;
        for (const auto& [k, v] : ed.c._element_panel_props(e))
            if (k == "image") image = v;
        QCOMPARE(image, QStringLiteral("one.png"));
    }

    void element_row_values_data() {
        // typed is the cell text entered, stored the style text expected in the model, shown the
        // row text expected after the commit.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("px stripped") << "width" << "12px" << "12" << "12";
        // A stored "80px" or "0.3" marks a refused edit: the element's starting width or opacity
        // is kept, and element_row_values then expects no undo entry.
        QTest::newRow("letters keep") << "width" << "abc" << "80px" << "80";
        QTest::newRow("leading blank keeps") << "width" << " 12" << "80px" << "80";
        QTest::newRow("zero size kept") << "height" << "0" << "0" << "0";
        // A negative size is stored as typed, with "px" stripped like the positive case.
        QTest::newRow("negative size kept") << "width" << "-7px" << "-7" << "-7";
        // A comma decimal is read as a point for opacity, so "0,5" is stored as "0.5".
        QTest::newRow("opacity comma") << "opacity" << "0,5" << "0.5" << "0.5";
        QTest::newRow("opacity whole") << "opacity" << "1.0" << "1" << "1";
        // Opacity has no range check here; "50" is stored unchanged.
        QTest::newRow("opacity no range") << "opacity" << "50" << "50" << "50";
        QTest::newRow("opacity small decimal") << "opacity" << "0.0001" << "0.0001" << "0.0001";
        QTest::newRow("opacity nan keeps") << "opacity" << "nan" << "0.3" << "0.3";
        // Left keeps its unit when typed plainly: "3" is stored as "3px" and shown as "3", with no
        // snapping of the position.
        QTest::newRow("typed left not snapped") << "left" << "3" << "3px" << "3";
    }
    void element_row_values() {
        QFETCH(QString, key);
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        Editor ed;
        // Placed at 200,200 so that a typed left of 3 is a real change that a snap could have
        // altered.
        ElementPtr e = ed.add("button", "el_1", 200, 200);
        // A known opacity, so refused opacity edits can expect "0.3".
        e->set_style("opacity", QStringLiteral("0.3"));
        ed.select({e});
        const size_t before = ed.undo_size();
        ed.type(key, typed);
        QCOMPARE(e->get_style(key), stored);
        QCOMPARE(ed.row(key)->text(1), shown);
        // Derives whether the edit was taken: for example "abc" in width leaves "80px", so changed
        // is false and the undo stack must keep its size, while "12px" stores "12" and adds one
        // entry.
        const bool changed = stored != QLatin1String("80px") && stored != QLatin1String("0.3");
        QCOMPARE(ed.undo_size(), before + (changed ? 1 : 0));
    }

    void slider_step_values() {
        // The cases run in order on one slider, so each starts from the previous stored value: "0"
        // and "-3" become "1", "2.50" becomes "2.5", and the unreadable "x" keeps that "2.5".
        const QList<QPair<QString, QString>> cases = {{"0", "1"}, {"-3", "1"}, {"2.50", "2.5"}, {"x", "2.5"}};
        Editor ed;
        ElementPtr s = ed.add("slider", "el_1");
        ed.select({s});
        for (const auto& [typed, stored] : cases) {
            ed.type("slider-step", typed);
            QCOMPARE(s->get_style("slider-step"), stored);
        }
    }

    void edit_targets_and_refusals() {
        Editor ed;
        // Three buttons; b is put into the all-states view with two states before the selection,
        // so one edit must reach both of its states.
        ElementPtr a = ed.add("button", "el_1"), b = ed.add("button", "el_2"), c = ed.add("button", "el_3");
        b->current_state = BaseElement::ALL_STATES;
        b->states.copy_state("0", "1");
        // c is last and so is the anchor whose panel is shown.
        ed.select({a, b, c});
        QCOMPARE(ed.c.current_element, c);
        ed.type("border-width", "2");
        // A style edit reaches every selected element, not only the panel's element.
        for (const ElementPtr& e : {a, c}) QCOMPARE(e->get_style("border-width"), QStringLiteral("2"));
        // For an element in the all-states view, the edit is written into each state.
        QCOMPARE(state_values(*b, "border-width"), (QStringList{"2", "2"}));
        // Unparsable text writes nothing anywhere.
        const size_t before = ed.undo_size();
        const QString radius = a->get_style("border-radius");
        ed.type("border-radius", "abc");
        for (const ElementPtr& e : {a, b, c}) QCOMPARE(e->get_style("border-radius"), radius);
        QCOMPARE(ed.undo_size(), before);
        // LinkID goes to the panel element alone, normalised.
        ed.c._commit_linkid_property(ed.row("LinkID"), qobject_cast<QLineEdit*>(ed.tree()->itemWidget(ed.row("LinkID"), 1)),
                                     MainController::COMMIT_ELEMENT);
        // The explicit commit of the untouched LinkID cell stores its shown value, so c ends with
        // "0".
        ed.settle();
        QCOMPARE(c->attributes.text("LinkID"), QStringLiteral("0"));
        auto* link = qobject_cast<QLineEdit*>(ed.tree()->itemWidget(ed.row("LinkID"), 1));
        link->setText("  42 ");
        // editingFinished is emitted by hand because the edit never loses focus in the test; the
        // value is trimmed to "42".
        emit link->editingFinished();
        ed.settle();
        QCOMPARE(c->attributes.text("LinkID"), QStringLiteral("42"));
        // a keeps its LinkID, since LinkID is written to the panel element alone.
        QCOMPARE(a->attributes.text("LinkID"), QStringLiteral("0"));
        // An id goes to the panel element only, and must be free and not empty.
        ed.type("id", "fresh");
        // The new id is stored on c while a keeps its own.
        QCOMPARE(c->id, QStringLiteral("fresh"));
        QCOMPARE(a->id, QStringLiteral("el_1"));
        ed.type("id", "el_1");
        // An id already used by another element is refused, and c keeps "fresh".
        QCOMPARE(c->id, QStringLiteral("fresh"));
        ed.settle();
        // After a further event pass the row shows the kept id again, and the status bar names the
        // refused id.
        QCOMPARE(ed.row("id")->text(1), QStringLiteral("fresh"));
        QVERIFY(ed.w.statusBar()->currentMessage().contains("el_1"));
        ed.type("id", "  ");
        // A blank id is also refused.
        QCOMPARE(c->id, QStringLiteral("fresh"));
    }

    void streams_and_scrolling_are_left_out() {
        Editor ed;
        ElementPtr button = ed.add("button", "el_1"), stream = ed.add("stream", "el_2");
        // The stream is the anchor, so the panel shows its Border category, yet the edit below
        // should skip it.
        ed.select({button, stream});
        QCOMPARE(ed.c.current_element, stream);
        const QString before = stream->get_style("border-width");
        ed.type("border-width", "5");
        QCOMPARE(button->get_style("border-width"), QStringLiteral("5"));
        // The button takes the edit; the stream keeps its value although it is the panel's
        // element.
        QCOMPARE(stream->get_style("border-width"), before);
    }

    void debounce_keeps_only_the_newest() {
        Editor ed;
        ElementPtr e = ed.add("button", "el_1");
        ed.select({e});
        const size_t before = ed.undo_size();
        // Both rows are set before any event pass, so the two edits are pending together.
        ed.row("width")->setText(1, "50");
        ed.row("height")->setText(1, "60");
        ed.settle();
        // Only the newest pending edit commits: width keeps its "80px" while height stores "60",
        // and one undo entry results.
        QCOMPARE(e->get_style("width"), QStringLiteral("80px"));
        QCOMPARE(e->get_style("height"), QStringLiteral("60"));
        QCOMPARE(ed.undo_size(), before + 1);
    }

    void pending_edit_survives_selecting_another_element() {
        Editor ed;
        ElementPtr a = ed.add("button", "el_1"), b = ed.add("button", "el_2", 300, 300);
        ed.select({a});
        const QString before = b->get_style("border-width");
        // The edit is still pending when the selection moves to b.
        ed.row("border-width")->setText(1, "7");  // pending, not yet flushed
        // Selecting another element first flushes the pending edit to a, the element it was typed
        // for, and leaves b untouched.
        ed.c.on_item_selected(CanvasSelection{b});
        QCOMPARE(a->get_style("border-width"), QStringLiteral("7"));
        QCOMPARE(b->get_style("border-width"), before);
        QCOMPARE(ed.c.current_element, b);
        ed.settle();
        // The flushed commit must not bring the panel back to a once events run.
        QCOMPARE(ed.c.current_element, b);
    }

    void value_type_and_widget_commits() {
        Editor ed;
        ElementPtr e = ed.add("button", "el_1");
        // States "0", "1" and "2", so typing a Value of 2 names an existing state.
        e->states.copy_state("0", "1");
        e->states.copy_state("0", "2");
        ed.select({e});
        // The Value row selects the current state of the element.
        ed.type("Value", "2");
        QCOMPARE(e->current_state, QStringLiteral("2"));
        ed.settle();
        // The State combo is read after settling because the panel is rebuilt with the new state.
        auto* state_combo = ed.tree()->itemWidget(ed.row("State"), 1)->findChild<QComboBox*>();
        QCOMPARE(state_combo->currentText(), QStringLiteral("2"));

        auto* type = qobject_cast<QComboBox*>(ed.tree()->itemWidget(ed.row("Type"), 1));
        // A Type change commits at once, with no settle: the type is stored in lower case, and the
        // scrolling attributes get their defaults "Vertical" and "1".
        type->setCurrentText("Scrolling");
        QCOMPARE(e->type, QStringLiteral("scrolling"));
        QCOMPARE(e->attributes.text("Type Scrolling"), QStringLiteral("Vertical"));
        QCOMPARE(e->attributes.text("Scrollbar Visible"), QStringLiteral("1"));
        ed.settle();
        // The combo is fetched again because the type change rebuilt the panel, so the earlier
        // pointer may not name the current cell.
        type = qobject_cast<QComboBox*>(ed.tree()->itemWidget(ed.row("Type"), 1));
        type->setCurrentText("Text");
        QCOMPARE(e->type, QStringLiteral("text"));
        // Switching to text sets the background to transparent in all three states.
        QCOMPARE(state_values(*e, "background-color"), QStringList(3, "transparent"));
    }

    void emulator_gets_attribute_or_full_sync() {
        Editor ed;
        ElementPtr e = ed.add("button", "el_1");
        ed.select({e});
        auto* emu = new FakeEmulator;
        // The fake emulator is attached after selection so that only the edits below are recorded.
        ed.c.emulator_window = emu;
        auto* enable = qobject_cast<QComboBox*>(ed.tree()->itemWidget(ed.row("Enable"), 1));
        // Changing the combo commits straight from the widget, which pushes a full sync, not an
        // attributes-only one.
        enable->setCurrentText("0");
        QCOMPARE(int(emu->pushes.size()), 1);
        QVERIFY(!emu->pushes[0].attributes_only);  // widget commits sync in full
        // Puts Enable back before the next step; its own push is dropped by the clear that
        // follows.
        ed.c.on_property_changed_from_widget("Enable", "1");
        emu->pushes.clear();
        ed.type("width", "90");
        QCOMPARE(int(emu->pushes.size()), 1);
        QVERIFY(!emu->pushes[0].attributes_only);
        // A typed style commit pushes a full sync that names the current page "Main".
        QCOMPARE(emu->pushes[0].page.value_or(""), QStringLiteral("Main"));
        emu->pushes.clear();
        ed.type("Selected", "True");
        QCOMPARE(int(emu->pushes.size()), 1);
        // A typed attribute such as Selected pushes attributes only.
        QVERIFY(emu->pushes[0].attributes_only);
        delete emu;
        ed.type("width", "91");  // no emulator: nothing, no crash
        QCOMPARE(e->get_style("width"), QStringLiteral("91"));
    }

    void color_and_font_size_cells() {
        Editor ed;
        ElementPtr e = ed.add("button", "el_1");
        ed.select({e});
        auto* color = qobject_cast<ColorPropertyWidget*>(ed.tree()->itemWidget(ed.row("background-color"), 1));
        // The semicolon and closing brace are removed from the colour text, so "red; x: 1 }" is
        // stored as "red x: 1".
        color->line_edit->setText("red; x: 1 }");
        emit color->line_edit->editingFinished();
        ed.settle();
        QCOMPARE(e->get_style("background-color"), QStringLiteral("red x: 1"));
        // The swatch style of a readable colour contains its ARGB hex form, while an unreadable
        // name gets a gradient swatch instead.
        QVERIFY(color_value::swatch_style("red").contains("#ffff0000"));
        QVERIFY(color_value::swatch_style("nocolour").contains("qlineargradient"));

        // The picker opens once for two quick requests.
        int opened = 0;
        // The scripted picker counts its openings and always returns opaque red.
        ed.c.color_picker = [&](const QString&) -> std::optional<QString> {
            ++opened;
            return QStringLiteral("#ffff0000");
        };
        ed.c._open_color_picker_dialog(ed.row("background-color"));
        // A second request made before events run does not open another picker.
        ed.c._open_color_picker_dialog(ed.row("background-color"));
        ed.settle();
        QCOMPARE(opened, 1);
        QCOMPARE(e->get_style("background-color"), QStringLiteral("#ffff0000"));

        auto* font = qobject_cast<FontSizePropertyWidget*>(ed.tree()->itemWidget(ed.row("font-size"), 1));
        font->line_edit()->setText("999");
        // Commits the font size straight from the widget; 999 is stored as typed.
        font->_commit();
        ed.settle();
        QCOMPARE(e->get_style("font-size"), QStringLiteral("999"));
        const size_t before = ed.undo_size();
        // One step up from 999 records no undo entry, as the test expects.
        font->_step(1);
        ed.settle();
        QCOMPARE(ed.undo_size(), before);
        // The digits before any other character are kept, so "12.5px" gives "12", and text with no
        // leading digits gives "14".
        QCOMPARE(FontSizePropertyWidget::_parse_digits("12.5px"), QStringLiteral("12"));
        QCOMPARE(FontSizePropertyWidget::_parse_digits("big"), QStringLiteral("14"));
        // Fetched again because the earlier commits rebuilt the panel and its cells.
        font = qobject_cast<FontSizePropertyWidget*>(ed.tree()->itemWidget(ed.row("font-size"), 1));
        // The Down key steps the size by one, from 999 to 998.
        QTest::keyClick(font->line_edit(), Qt::Key_Down);
        ed.settle();
        QCOMPARE(e->get_style("font-size"), QStringLiteral("998"));
    }

    void image_cell_clear_and_pick() {
        Editor ed;
        ElementPtr e = ed.add("button", "el_1");
        e->set_style("image", QStringLiteral("resources/a.png"));
        ed.select({e});
        // The scripted resource picker returns a fixed path, so the dialog action needs no user.
        ed.c.resource_picker = [] { return std::optional<QString>(QStringLiteral("resources/b.png")); };
        ed.c._open_resource_dialog_action(ed.row("image"));
        ed.settle();
        QCOMPARE(e->get_style("image"), QStringLiteral("resources/b.png"));
        ed.c._clear_resource_action(ed.row("image"));
        ed.settle();
        // Clearing stores an empty image.
        QCOMPARE(e->get_style("image"), QString());
        auto* path = ed.tree()->itemWidget(ed.row("image"), 1)->findChild<QPushButton*>("path_button");
        // With no image, the path button falls back to the translated "select image" label.
        QCOMPARE(path->text(), i18n::tr("btn.select_image"));
    }

    void page_rows() {
        Editor ed;
        PagePtr sub = controller_fixture::add_page(ed.c, "Sub", true);
        // The sub-page starts with a LinkID, so a blank entry must clear it.
        sub->link_id = "5";
        ed.c.load_page(sub);
        // The page panel is built directly for the sub-page.
        ed.c._build_page_properties_panel(sub);
        // The test routes the tree's itemChanged to the sub-page handler itself, so typed page
        // rows reach the page.
        QObject::connect(ed.tree(), &QTreeWidget::itemChanged, &ed.c,
                         [&](QTreeWidgetItem* r, int col) { ed.c.on_subpage_property_changed(r, col); });
        auto* link = qobject_cast<QLineEdit*>(ed.tree()->itemWidget(ed.row("LinkID"), 1));
        link->setText("   ");
        emit link->editingFinished();
        ed.settle();
        // A blank LinkID is stored as an empty link id.
        QCOMPARE(sub->link_id, QString());
    }

    // Page and canvas sub-page rows store what was typed, without a range; what
    // cannot be read, or could not be written to project.json, keeps the value.
    void page_commit_rows_data() {
        // Each row runs twice: once on the page panel, once on the canvas panel of a shown
        // sub-page, 26 rows in all.
        QTest::addColumn<bool>("canvas");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("typed");
        // The "keeps" rows show the sub-page's starting values, width 800, height 600 and opacity
        // 1.0, which refused text leaves alone; opacity is written in its float text form, so "-1"
        // is stored as "-1.0".
        QTest::addColumn<QString>("stored");  // the field's text, also the row's
        const struct {
            const char *name, *key, *typed, *stored;
        } rows[] = {
            {"zero width", "width", "0", "0"},
            {"negative height", "height", "-5px", "-5"},
            {"px stripped", "width", "12px", "12"},
            {"letters keep", "height", "abc", "600"},
            {"leading blank keeps", "width", " 12", "800"},
            {"negative x", "x", "-40", "-40"},
            {"opacity above 1", "background-image-opacity", "1.5", "1.5"},
            {"opacity below 0", "background-image-opacity", "-1", "-1.0"},
            {"opacity whole", "background-image-opacity", "5", "5.0"},
            {"opacity blanks", "background-image-opacity", " 0.25 ", "0.25"},
            {"opacity comma keeps", "background-image-opacity", "0,5", "1.0"},
            {"opacity nan keeps", "background-image-opacity", "nan", "1.0"},
            {"opacity inf keeps", "background-image-opacity", "-inf", "1.0"},
        };
        // Row names take the form "page ..." or "canvas ...".
        for (const bool canvas : {false, true})
            for (const auto& r : rows)
                QTest::addRow("%s %s", canvas ? "canvas" : "page", r.name) << canvas << r.key << r.typed << r.stored;
    }
    void page_commit_rows() {
        QFETCH(bool, canvas);
        QFETCH(QString, key);
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        Editor ed;
        PagePtr sub = controller_fixture::add_page(ed.c, "Sub", true);
        // Maps the row key to the page field as text, using the float text form for opacity.
        const auto field = [&](const Page& p) {
            if (key == QLatin1String("x")) return QString::number(p.x);
            if (key == QLatin1String("width")) return QString::number(p.width);
            if (key == QLatin1String("height")) return QString::number(p.height);
            return QString::fromStdString(value_text::float_repr(p.background_image_opacity));
        };
        SubPageItem* overlay = nullptr;
        if (canvas) {
            // Listing the sub-page as shown on Main makes the canvas draw a SubPageItem overlay
            // for it.
            ed.page->editor_visible_subpages << sub->id;
            ed.c.load_page(ed.page);
            for (QGraphicsItem* it : ed.scene()->items())
                if (it->type() == SubPageItem::Type) overlay = static_cast<SubPageItem*>(it);
            QVERIFY(overlay);
            // The overlay is selected and the controller told of the sub-page, which makes it the
            // canvas's active sub-page with its own panel.
            overlay->setSelected(true);
            ed.c.on_item_selected(CanvasSelection{sub});
            QCOMPARE(ed.c._canvas_active_subpage, sub);
        } else {
            // The page branch shows the sub-page as the loaded page and connects the tree to its
            // handler, as page_rows does.
            ed.c.load_page(sub);
            ed.c._build_page_properties_panel(sub);
            QObject::connect(ed.tree(), &QTreeWidget::itemChanged, &ed.c,
                             [&](QTreeWidgetItem* r, int col) { ed.c.on_subpage_property_changed(r, col); });
        }
        ed.type(key, typed);
        QCOMPARE(field(*sub), stored);
        QCOMPARE(ed.row(key)->text(1), stored);
        // The overlay's rectangle follows a typed size; a zero width gives a rect width of 0 and
        // "-5px" a height of -5.
        if (overlay && (key == QLatin1String("width") || key == QLatin1String("height")))
            QCOMPARE(key == QLatin1String("width") ? overlay->rect().width() : overlay->rect().height(),
                     stored.toDouble());
        // The scene draws such a page, and project.json keeps it as stored.
        QImage shot(400, 300, QImage::Format_ARGB32_Premultiplied);
        // The scene is painted once, so a zero or negative size also goes through drawing.
        QPainter painter(&shot);
        ed.scene()->render(&painter);
        painter.end();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("project.json"));
        // The project is saved and read back, and the field must keep its stored text after the
        // round trip.
        ed.c.project->save_to_file(path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto back = Project::from_json_text(file.readAll().toStdString());
        const auto again = std::find_if(back->pages.begin(), back->pages.end(),
                                        [&](const PagePtr& p) { return p->id == sub->id; });
        QVERIFY(again != back->pages.end());
        QCOMPARE(field(**again), stored);
    }

    void project_rows_data() {
        // label is the row's column-0 text, since project rows are found by label here; typed is
        // entered and stored is expected.
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        // Leading digits are kept, so "12abc" stores 12.
        QTest::newRow("panel id digits") << "panel_id" << "12abc" << "12";
        // Zero and text without digits both store panel id 1.
        QTest::newRow("panel id zero") << "panel_id" << "0" << "1";
        QTest::newRow("panel id letters") << "panel_id" << "abc" << "1";
        // Ids are capped at 56535, so the derived port 9000 + 56535 stays at 65535.
        QTest::newRow("panel id above the ports") << "panel_id" << "99999" << "56535";
        QTest::newRow("screensaver digits") << "screensaver_time (sec)" << "30s" << "30";
        // Text that starts with a letter stores 0 seconds, while "30s" keeps its leading 30.
        QTest::newRow("screensaver letters first") << "screensaver_time (sec)" << "s30" << "0";
        QTest::newRow("screensaver huge") << "screensaver_time (sec)" << "99999999999" << "2147483";
        QTest::newRow("host trimmed") << "WebSocket IP" << " 127.0.0.2 " << "127.0.0.2";
        // The link id is trimmed in the model, but its row keeps the typed text.
        QTest::newRow("screensaver link") << "screensaver_link_id" << " 7 " << "7";
    }
    void project_rows() {
        QFETCH(QString, label);
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        Editor ed;
        // The project panel is built directly; no element or page panel is shown.
        ed.c._show_project_panel();
        QTreeWidgetItem* r = nullptr;
        for (QTreeWidgetItemIterator it(ed.tree()); *it; ++it)
            if ((*it)->text(0) == label) r = *it;
        QVERIFY(r);
        r->setText(1, typed);
        ed.settle();
        Project& p = *ed.c.project;
        if (label == "panel_id") {
            QCOMPARE(value_text::text_form(p.panel_id), stored);
            QTreeWidgetItem* port = ed.row("websocket_port");
            // The websocket port row follows the panel id as 9000 plus the id, so panel id 12
            // shows 9012.
            QCOMPARE(port->text(1), QString::number(9000 + stored.toInt()));
        } else if (label == "WebSocket IP") {
            QCOMPARE(p.websocket_ip, stored);
        } else if (label == "screensaver_link_id") {
            QCOMPARE(p.screensaver_link_id, stored);
        } else {
            QCOMPARE(p.screensaver_time, stored);
        }
        // The row text is rewritten to the stored value, except for the screensaver link row.
        QCOMPARE(r->text(1), label == "screensaver_link_id" ? typed : stored);
    }

    void apply_dimensions_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("width");
        QTest::addColumn<QString>("height");
        // geometry[5] is the font size expected in state "1", which has none; empty means the
        // state gained none, and the test reads that as nothing applied.
        QTest::addColumn<QStringList>("geometry");  // w, h, l, t, font, font of a state without one
        // Both ratios are 2/3 against the starting size, so 300x150 at 600,300 becomes 200x100 at
        // 400,200, and 24px becomes 16px.
        QTest::newRow("proportional") << "Proportional" << "1280" << "800"
                                      << QStringList{"200px", "100px", "400px", "200px", "16px", "9px"};
        QTest::newRow("proportional by the smaller ratio") << "Proportional" << "1920" << "600"
                                      << QStringList{"150px", "75px", "600px", "150px", "12px", "7px"};
        QTest::newRow("full size") << "Full Size" << "2020" << "1100"
                                   << QStringList{"400px", "50px", "600px", "300px", "22px", "12px"};
        // Without Elements changes the project size only; elements keep their geometry, yet an
        // undo entry is still expected.
        QTest::newRow("without elements") << "Without Elements" << "1280" << "800"
                                          << QStringList{"300px", "150px", "600px", "300px", "24px", ""};
        // The starting size itself, zero, and "1280px" all leave every value unchanged and add no
        // undo entry.
        QTest::newRow("same size") << "Proportional" << "1920" << "1200"
                                   << QStringList{"300px", "150px", "600px", "300px", "24px", ""};
        QTest::newRow("zero") << "Proportional" << "0" << "800"
                              << QStringList{"300px", "150px", "600px", "300px", "24px", ""};
        QTest::newRow("px text") << "Proportional" << "1280px" << "800"
                                 << QStringList{"300px", "150px", "600px", "300px", "24px", ""};
    }
    void apply_dimensions() {
        QFETCH(QString, mode);
        QFETCH(QString, width);
        QFETCH(QString, height);
        QFETCH(QStringList, geometry);
        Editor ed;
        // A 300x150 button at 600,300 with two states: state "0" has a font size of 24px and state
        // "1" has none.
        ElementPtr e = element("button", 600, 300, 300, 150, "el_1");
        e->states.copy_state("0", "1");
        e->states.find("0")->set("font-size", QStringLiteral("24px"));
        e->states.find("1")->remove("font-size");
        // A second element whose width text cannot be read must come through unchanged.
        ElementPtr bad = element("button", 10, 10, 10, 10, "el_2");
        bad->states.find("0")->set("width", QStringLiteral("infpx"));
        ed.page->elements = {e, bad};
        ed.c.project->scale_elements_mode = mode;
        ed.c._show_project_panel();
        // The first category holds the width row and then the height row.
        QTreeWidgetItem* settings = ed.tree()->topLevelItem(0);
        settings->child(0)->setText(1, width);
        settings->child(1)->setText(1, height);
        ed.settle();
        // The result is applied when a state without a font size gains one, or in Without Elements
        // mode.
        const bool applies = geometry[5] != QString() || mode == "Without Elements";
        const size_t before = ed.undo_size();
        // Geometry must change alike in both states of e, whatever their own entries.
        ed.c.on_project_dimensions_apply();
        QCOMPARE(state_values(*e, "width"), QStringList(2, geometry[0]));
        QCOMPARE(state_values(*e, "height"), QStringList(2, geometry[1]));
        QCOMPARE(state_values(*e, "left"), QStringList(2, geometry[2]));
        QCOMPARE(state_values(*e, "top"), QStringList(2, geometry[3]));
        QCOMPARE(e->states.find("0")->text("font-size"), geometry[4]);
        QCOMPARE(e->states.find("1")->text("font-size"), geometry[5]);
        QCOMPARE(bad->states.find("0")->text("width"), QStringLiteral("infpx"));
        QCOMPARE(ed.undo_size(), before + (applies ? 1 : 0));
        // When applied, the project width text equals the typed width.
        if (applies) QCOMPARE(value_text::text_form(ed.c.project->global_width), width);
    }

    void full_size_floor_of_one() {
        Editor ed;
        // A 40 px high element, thin enough for the Full Size scale to round its height below one.
        ElementPtr e = element("button", 0, 0, 300, 40, "el_1");
        ed.page->elements = {e};
        ed.c.project->scale_elements_mode = "Full Size";
        ed.c._show_project_panel();
        // A width above the limit the project accepts.
        ed.tree()->topLevelItem(0)->child(0)->setText(1, "40000");
        ed.tree()->topLevelItem(0)->child(1)->setText(1, "1100");
        ed.settle();
        ed.c.on_project_dimensions_apply();
        // The scaled height is held at a floor of 1px, and the project width is capped at 32767.
        QCOMPARE(e->get_style("height"), QStringLiteral("1px"));
        QCOMPARE(value_text::text_form(ed.c.project->global_width), QStringLiteral("32767"));
    }

    // No trigger opens an editor on a label; the value edit then writes the row's own key.
    void labels_open_no_editor() {
        // Checks that no trigger opens an editor on a label, and that a value edit adds no stray
        // key to any state.
        Editor ed;
        ElementPtr e = ed.add("button", "el_1");
        ed.select({e});
        QTreeWidget* tree = ed.tree();
        QTreeWidgetItem* width = ed.row("width");
        // The row's category is expanded and scrolled into view so that its label cell has a
        // rectangle to click.
        width->parent()->setExpanded(true);
        tree->scrollToItem(width);
        // Model index of the width label, in column 0 under its category.
        const QModelIndex label = tree->model()->index(tree->indexFromItem(width).row(), 0,
                                                       tree->indexFromItem(width->parent()));
        // Retried because layout after scrolling is not immediate.
        QTRY_VERIFY(tree->visualRect(label).isValid());
        auto no_label_editor = [&](const char* how) {
            QVERIFY2(!tree->indexWidget(label), how);
            QVERIFY2(!ed.c._is_properties_tree_editing(), how);
        };
        // As from a mouse: the first click of a double-click makes the row current.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(label).center());
        // A lone double-click event without a first click would not make the row current as a real
        // mouse does.
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(label).center());
        no_label_editor("double-click");
        tree->setCurrentItem(width, 0);
        // F2 is the tree's edit key.
        QTest::keyClick(tree, Qt::Key_F2);
        no_label_editor("edit key");
        tree->editItem(width, 0);
        no_label_editor("editItem");
        // The label text is unchanged after all three tries.
        QCOMPARE(width->text(0), QStringLiteral("width"));

        // No stray key joins any state: each keeps its number of entries.
        auto entry_counts = [&] {
            // Counts each state's entries, so a key added by a label edit would show up as a
            // higher count.
            QList<size_t> out;
            for (const auto& [k, rec] : e->states.entries()) out << rec.entries().size();
            return out;
        };
        const QList<size_t> counts_before = entry_counts();
        // The value column does open a line editor.
        tree->editItem(width, 1);
        auto* editor = qobject_cast<QLineEdit*>(tree->indexWidget(label.siblingAtColumn(1)));
        QVERIFY(editor);
        editor->setText(QStringLiteral("500"));
        QTest::keyClick(editor, Qt::Key_Return);
        // Retried because the commit runs after the editor closes; the stored text must begin with
        // "500".
        QTRY_VERIFY(e->get_style("width").startsWith(QStringLiteral("500")));
        // Every state takes the new width.
        for (const QString& v : state_values(*e, "width")) QVERIFY2(v.startsWith(QStringLiteral("500")), qPrintable(v));
        QCOMPARE(entry_counts(), counts_before);
    }

    // An unfocused combo or spin box under the wheel leaves its value and the
    // tree scrolls; once it has the keyboard focus, it takes the wheel.
    void wheel_goes_to_the_focused_cell_only_data() {
        // Runs once with a combo cell and once with a spin box cell.
        QTest::addColumn<bool>("spin");
        QTest::newRow("combo") << false;
        QTest::newRow("spin box") << true;
    }
    void wheel_goes_to_the_focused_cell_only() {
        QFETCH(bool, spin);
        Editor ed;
        ElementPtr e = ed.add("button", "el_1");
        ed.select({e});
        QTreeWidget* tree = ed.tree();
        // Expanding every category makes the tree taller than its view, so it has a scroll range
        // for the wheel.
        tree->expandAll();
        QWidget* cell = nullptr;
        std::function<QString()> value;
        if (spin) {
            // A spin box is placed into the z-index cell, replacing whatever cell the row had, to
            // test a spin box under the tree's wheel rule.
            auto* box = new QSpinBox;
            box->setValue(5);
            tree->setItemWidget(ed.row("z-index"), 1, box);
            cell = box;
            value = [box] { return QString::number(box->value()); };
        } else {
            auto* box = qobject_cast<QComboBox*>(tree->itemWidget(ed.row("Visible"), 1));
            QVERIFY(box);
            cell = box;
            // For the combo, the shown text and the stored attribute are joined, so a change in
            // either is caught.
            value = [box, e] { return box->currentText() + QLatin1Char('/') + e->attributes.text("Visible"); };
        }
        const QString before = value();
        QScrollBar* bar = tree->verticalScrollBar();
        // Scrolling starts at the top so any scroll caused by the wheel shows as a rise in value.
        bar->setValue(0);
        QTRY_VERIFY(cell->isVisible());
        QVERIFY(bar->maximum() > 0);
        auto turn = [&] {
            const QPointF at = QRectF(cell->rect()).center();
            // One notch of the wheel down, sent straight to the cell at its centre.
            QWheelEvent wheel(at, cell->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(cell, &wheel);
            Editor::settle();
        };
        turn();
        // The unfocused cell keeps its value and the tree scrolls instead.
        QCOMPARE(value(), before);
        QVERIFY(bar->value() > 0);
        // Scrolling past a wheel-focus widget gives it no focus either.
        QVERIFY(!cell->hasFocus());
        // Strong focus, not wheel focus, so turning the wheel over a cell never focuses it.
        QCOMPARE(cell->focusPolicy(), Qt::StrongFocus);

        tree->scrollToItem(spin ? ed.row("z-index") : ed.row("Visible"));
        // The window is made active first, because a widget reports focus only while its window is
        // active.
        ed.w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&ed.w));
        cell->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(cell->hasFocus());
        // The scroll position at this point; a wheel turn the focused cell takes must leave it
        // unchanged.
        const int scrolled = bar->value();
        turn();
        QVERIFY(value() != before);
        QCOMPARE(bar->value(), scrolled);
        // The combo's wheel change commits, storing Visible as "0".
        if (!spin) QCOMPARE(e->attributes.text("Visible"), QStringLiteral("0"));
    }

    // With the editor's style sheet the cell buttons show their text and arrows.
    void cell_buttons_show_their_text_and_arrows_data() {
        // key names the row; buttons is how many buttons its cell is expected to hold.
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("buttons");
        QTest::newRow("text ...") << "button" << "text" << 1;
        // The font-size cell has two arrow buttons for stepping.
        QTest::newRow("font-size steps") << "button" << "font-size" << 2;
        QTest::newRow("SubPage Show ...") << "scrolling" << "SubPage Show" << 1;
    }
    void cell_buttons_show_their_text_and_arrows() {
        QFETCH(QString, tag);
        QFETCH(QString, key);
        QFETCH(int, buttons);
        // The application style sheet is held for the whole test, so buttons are sized as under
        // the editor's styling.
        const shown_whole::AppStyleSheet sheet;
        Editor ed;
        ElementPtr e = ed.add(tag, "el_1");
        ed.select({e});
        QTreeWidgetItem* row = ed.row(key);
        QVERIFY(row);
        row->parent()->setExpanded(true);
        ed.tree()->scrollToItem(row);
        QWidget* cell = ed.tree()->itemWidget(row, 1);
        QVERIFY(cell);
        QTRY_VERIFY(cell->isVisible());
        const QList<QAbstractButton*> found = cell->findChildren<QAbstractButton*>();
        QCOMPARE(found.size(), buttons);
        for (QAbstractButton* b : found) {
            // shown_whole::button decides whether the button shows all of its content; on failure,
            // the message gives its text, its size and its size hint.
            QVERIFY2(shown_whole::button(b), qPrintable(QStringLiteral("%1: %2x%3, needs %4x%5")
                                                            .arg(b->text())
                                                            .arg(b->width())
                                                            .arg(b->height())
                                                            .arg(b->sizeHint().width())
                                                            .arg(b->sizeHint().height())));
            if (key == QLatin1String("font-size"))
                QVERIFY(qobject_cast<QToolButton*>(b)->arrowType() != Qt::NoArrow);
        }
    }

    void apply_dimensions_button_shows_its_text() {
        // The style sheet is constructed before the window, as in the cell button test.
        const shown_whole::AppStyleSheet sheet;
        prompts::ScopedScriptedPrompts scripted;
        MainWindow w;
        MainController c{&w};
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // A page is added but not loaded; the project panel is built straight away.
        controller_fixture::add_page(c, QStringLiteral("Main"));
        c._show_project_panel();
        QPushButton* apply = nullptr;
        // The Apply Dimensions button is found as the push button set as a column-1 cell.
        for (QTreeWidgetItemIterator it(w.properties_tree); *it; ++it)
            if (auto* b = qobject_cast<QPushButton*>(w.properties_tree->itemWidget(*it, 1))) apply = b;
        QVERIFY(apply);
        QCOMPARE(apply->text(), QStringLiteral("Apply Dimensions"));
        QTRY_VERIFY(apply->isVisible());
        QVERIFY2(shown_whole::button(apply), qPrintable(QStringLiteral("%1x%2, needs %3x%4")
                                                            .arg(apply->width())
                                                            .arg(apply->height())
                                                            .arg(apply->sizeHint().width())
                                                            .arg(apply->sizeHint().height())));
    }

    void state_order_and_stepping() {
        BaseElement e("button", "B", QStringLiteral("el_1"));
        // Adds states "10", "2", "1" and "x" to the element, whose state "0" appears in the sorted
        // list too.
        for (const char* k : {"10", "2", "1", "x"}) e.states[k] = StateStyles();
        // Numeric keys sort by value, not as text, so "10" follows "2"; non-numeric keys come
        // last.
        QCOMPARE(MainController::_sorted_real_state_keys(e), (QStringList{"0", "1", "2", "10", "x"}));
        e.current_state = "x";
        // Stepping wraps at both ends: forward from "x" gives "0", and backward from "0" gives
        // "x".
        QCOMPARE(MainController::_neighbor_state_key(e, 1).value_or(""), QStringLiteral("0"));
        e.current_state = "0";
        QCOMPARE(MainController::_neighbor_state_key(e, -1).value_or(""), QStringLiteral("x"));
        e.current_state = BaseElement::ALL_STATES;
        // From the all-states view, forward gives the first state and backward the last.
        QCOMPARE(MainController::_neighbor_state_key(e, 1).value_or(""), QStringLiteral("0"));
        QCOMPARE(MainController::_neighbor_state_key(e, -1).value_or(""), QStringLiteral("x"));
        e.current_state = "gone";
        // From a key that no longer exists, stepping back gives "0".
        QCOMPARE(MainController::_neighbor_state_key(e, -1).value_or(""), QStringLiteral("0"));
        e.states.clear();
        // With no states at all there is no neighbour.
        QVERIFY(!MainController::_neighbor_state_key(e, 1));
    }

    void add_choose_and_delete_states() {
        Editor ed;
        ElementPtr a = ed.add("button", "el_1"), b = ed.add("button", "el_2", 300, 300);
        a->states.copy_state("0", "1");
        // a has states "0", "1" and "5".
        a->states.copy_state("0", "5");
        b->states.copy_state("0", "1");
        a->states.find("5")->set("color", QStringLiteral("blue"));
        ed.select({a});
        const size_t before = ed.undo_size();
        // Adding takes the next number after the largest, here 6, and records one undo entry.
        ed.c._apply_state_combo_choice(a, "+ Add state");
        QCOMPARE(a->current_state, QStringLiteral("6"));
        QCOMPARE(ed.undo_size(), before + 1);
        ed.settle();
        // Choosing "5" with both selected gives b a copy of a's state "5" with b's own geometry.
        ed.select({b, a});
        // b is listed first, so a stays the anchor whose combo choice is applied.
        ed.c._apply_state_combo_choice(a, "5");
        QCOMPARE(b->current_state, QStringLiteral("5"));
        QCOMPARE(b->states.find("5")->text("color"), QStringLiteral("blue"));
        // b's copy of state "5" takes a's colour but keeps b's own left of 300px.
        QCOMPARE(b->states.find("5")->text("left"), QStringLiteral("300px"));
        ed.c._apply_state_combo_choice(a, BaseElement::ALL_STATES);
        QCOMPARE(a->current_state, BaseElement::ALL_STATES);
        QCOMPARE(b->current_state, BaseElement::ALL_STATES);
        // With both in the all-states view, the edit reaches all three of b's states.
        ed.type("border-width", "3");
        QCOMPARE(state_values(*b, "border-width"), QStringList(3, "3"));
        // Deleting the current state "1" of "0", "1", "2" leaves "0" current.
        ElementPtr d = ed.add("button", "el_3", 500, 500);
        // d has states "0", "1" and "2" with "1" current.
        d->states.copy_state("0", "1");
        d->states.copy_state("0", "2");
        d->current_state = "1";
        ed.select({d});
        QWidget* cell = ed.tree()->itemWidget(ed.row("State"), 1);
        auto* del = cell->findChild<QToolButton*>("delete_state_button");
        QVERIFY(del && del->isEnabled());
        // Deleting the current state removes only it and makes "0" current.
        del->click();
        QCOMPARE(d->states.keys(), (QStringList{"0", "2"}));
        QCOMPARE(d->current_state, QStringLiteral("0"));
    }

    void all_digit_keys_add_zero_when_none() {
        Editor ed;
        ElementPtr e = ed.add("button", "el_1");
        // The states map is replaced by one non-numeric state, so no number exists to count from.
        e->states = StatesMap();
        e->states["on"] = StateStyles();
        e->current_state = "on";
        ed.select({e});
        // Adding with no numeric keys gives "0".
        ed.c._apply_state_combo_choice(e, "+ Add state");
        QCOMPARE(e->current_state, QStringLiteral("0"));
    }

    void expansion_and_focus_carry_over() {
        Editor ed;
        ElementPtr a = ed.add("button", "el_1"), b = ed.add("slider", "el_2", 300, 300);
        ed.select({a});
        // The Border category is expanded and border-width made current on the button's panel.
        ed.c._find_properties_category_item("Border")->setExpanded(true);
        ed.tree()->setCurrentItem(ed.row("border-width"));
        // A click elsewhere clears the selection first, then selects the next element.
        ed.c.on_item_selected(CanvasSelection{});
        // Border stays expanded and border-width current on the slider's panel, while Slider, not
        // opened before, stays closed.
        ed.c.on_item_selected(CanvasSelection{b});
        QVERIFY(ed.c._find_properties_category_item("Border")->isExpanded());
        QVERIFY(!ed.c._find_properties_category_item("Slider")->isExpanded());
        QCOMPARE(ed.tree()->currentItem(), ed.row("border-width"));
    }

    void panel_follows_the_session() {
        Editor ed;
        ElementPtr e = ed.add("button", "el_1");
        ed.select({e});
        QVERIFY(ed.tree()->topLevelItemCount() > 0);
        // Clearing the selection empties the tree and unsets current_element.
        ed.c.on_item_selected(CanvasSelection{});
        QCOMPARE(ed.tree()->topLevelItemCount(), 0);
        QVERIFY(!ed.c.current_element);
    }

    // The close cross of the only project: its press shows the project panel,
    // its release asks. The element panel's cells are gone from view by then,
    // though the box's own event loop deletes nothing.
    void prompt_after_a_rebuild_shows_no_old_cells() {
        // Checks that while the close question is open, the tree shows the project panel and no
        // cell left from the element panel.
        Editor ed;
        // Prompts that run a hook while the box is open, so the tree can be inspected during the
        // question.
        reentrant_prompts::Scoped prompts;
        ElementPtr e = ed.add("button", "el_1");
        // An image in all states, so the element panel has its image cells.
        e->set_style("image", QStringLiteral("pics/a.png"), BaseElement::ALL_STATES);
        ed.select({e});
        ed.tree()->expandAll();
        Editor::settle();
        // The State and Type cells are shown before closing.
        QVERIFY(ed.tree()->itemWidget(ed.row("State"), 1)->isVisible());
        QVERIFY(ed.tree()->itemWidget(ed.row("Type"), 1)->isVisible());

        // Starts non-empty, so the test fails if the hook never runs.
        QStringList stray{QStringLiteral("not asked")};
        QStringList asked_over;
        prompts->while_open = [&] {
            stray = stray_cells(ed.tree());
            for (int i = 0; i < ed.tree()->topLevelItemCount(); ++i) asked_over << ed.tree()->topLevelItem(i)->text(0);
        };
        // The unsaved pages are discarded; the project stays open.
        prompts->answers = {prompts::Answer::Discard, prompts::Answer::No};
        QTreeView* projects = ed.w.site_manager;
        const QRect root = projects->visualRect(controller_fixture::root_of(ed.c)->index());
        // The click lands 4 px from the right edge of the project's root row.
        QTest::mouseClick(projects->viewport(), Qt::LeftButton, {}, QPoint(root.right() - 4, root.center().y()));
        // Exactly one question is asked.
        QCOMPARE(prompts->calls_of(QStringLiteral("question")).size(), size_t(1));
        QVERIFY2(asked_over.contains(QStringLiteral("Project Settings")), qPrintable(asked_over.join(", ")));
        QVERIFY2(stray.isEmpty(), qPrintable(stray.join(", ")));
    }

    void canvas_subpage_panel() {
        Editor ed;
        // The sub-page is selected without being shown on the canvas; its x starts at 40.
        PagePtr sub = controller_fixture::add_page(ed.c, "Sub", true);
        sub->x = 40;
        ed.c.on_item_selected(CanvasSelection{sub});
        QCOMPARE(ed.c._canvas_active_subpage, sub);
        // A sub-page's panel shows only Geometry and Appearance.
        QCOMPARE(ed.visible_categories(), (QStringList{"Geometry", "Appearance"}));
        ed.type("x", "7");
        QCOMPARE(sub->x, int64_t(7));
        ed.type("background-image-opacity", "inf");
        // An infinite opacity is refused and the value stays 1.0.
        QCOMPARE(sub->background_image_opacity, 1.0);
    }
};

// Builds the test's main function with the project's own macro.
QORSV_TEST_MAIN(TestProperties)
#include "test_properties.moc"
