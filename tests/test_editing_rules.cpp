// Everyday edits whose rule is easy to bend: action paste re-targeting, a pasted
// page's ids and lists, copy order on equal z, the delay editor's range, the
// symbol grid's cells, and the whole-number rule of numeric keys.
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <QtTest/QtTest>

#include "controllers/main_controller.h"
#include "models/action_record.h"
#include "models/project.h"
#include "tests/support/canvas_fixture.h"
#include "tests/support/controller_fixture.h"
#include "tests/support/test_env.h"
#include "views/dialog_runner.h"
#include "views/symbol_picker_dialog.h"
#include "views/text_editor_dialog.h"

using canvas_fixture::element;
using json = nlohmann::ordered_json;
namespace ar = action_record;

// A case builds what it needs and tells what it saw as one line of text.
using Probe = QString (*)();
// Registers the function-pointer type with QMetaType so QTest::addColumn<Probe> and QFETCH can
// carry each case's lambda as a test data column.
Q_DECLARE_METATYPE(Probe)

namespace {

// Reads one member of an action record as text through ar::text, so the rows can compare pasted
// targets and conditions as plain strings.
QString text(const json& record, const char* member) { return ar::text(record, member); }

// A shown editor on one page with elements el_1 and el_2.
struct Editor : canvas_fixture::Editor {
    // Members are built in declaration order, so the page must come before one and two, whose
    // add() calls page->add_element.
    PagePtr page = add_page("Main");
    ElementPtr one = add("el_1", 0, 0), two = add("el_2", 100, 0);

    // Loading the page into the controller creates the canvas items that select() and
    // element_items() later work on.
    Editor() { c.load_page(page); }
    // Places a 50 by 40 button at the given left edge and sets its z-index for all states, which
    // is what the copy-order case sorts on.
    ElementPtr add(const QString& id, double left, int z) {
        ElementPtr e = element("button", left, 0, 50, 40, id);
        e->set_style("z-index", QString::number(z), BaseElement::ALL_STATES);
        page->add_element(e);
        return e;
    }
    QTreeWidget* tree1() const { return w.action1_tree; }
    // The trees are filled from current_element, so it must be set before populate_actions_trees
    // for tree1 to show that element's Action 1 rows.
    void show_actions_of(const ElementPtr& e) {
        c.current_element = e;
        c.populate_actions_trees();
    }
    // Copies all rows of el_1's Action 1 tree and pastes them at the end of el_2's.
    const json& copy_all_to_two() {
        // Selects every top-level row of el_1's tree, copies, then switches to el_2 and pastes;
        // the returned reference stays valid only while this Editor lives.
        show_actions_of(one);
        for (int i = 0; i < tree1()->topLevelItemCount(); ++i) tree1()->topLevelItem(i)->setSelected(true);
        c.on_action_copy(tree1());
        show_actions_of(two);
        c.on_action_paste(tree1(), 1);
        return two->action1;
    }
    void select(std::initializer_list<ElementPtr> elements) {
        // Reloads the page first so element_items matches it, then selects exactly the listed
        // elements and deselects every other item.
        c.load_page(page);
        for (CanvasItem* it : element_items())
            it->setSelected(std::find(elements.begin(), elements.end(), it->model) != elements.end());
    }
    // Types into the element's properties row and waits for the commit to store it.
    QString commit(const ElementPtr& e, const QString& key, const QString& typed) {
        // Both the canvas selection and on_item_selected are set so the properties tree is built
        // for this element before its row is looked up.
        select({e});
        c.on_item_selected(CanvasSelection{e});
        QTreeWidgetItem* row = c._find_properties_tree_item_by_key(key);
        // A missing row yields readable text, so the row comparison fails with the key named
        // instead of crashing.
        if (!row) return QStringLiteral("no row ") + key;
        const QString before = e->get_style(key);
        row->setText(1, typed);
        // Stored, and the row rewritten to what was stored.
        QTest::qWaitFor([&] { return e->get_style(key) != before && row->text(1) == e->get_style(key); }, 5000);
        w.grab();  // the canvas paints the new size
        return e->get_style(key) + QLatin1Char('/') + row->text(1);
    }
};

// Stores a delay with the given value and opens its editor by double-click; the dialog runner
// records the input's range and starting value and accepts it, so the stored value shows what
// accepting wrote, e.g. "90000" gives "0..60000 at 60000, stored 60000".
QString delay_editor(const QString& stored) {
    Editor ed;
    ed.one->action1 = json::array({ar::make_delay(stored)});
    ed.show_actions_of(ed.one);
    QString seen;
    dialog_runner::Scoped run([&](QDialog& d) {
        auto& in = dynamic_cast<QInputDialog&>(d);
        seen = QStringLiteral("%1..%2 at %3").arg(in.intMinimum()).arg(in.intMaximum()).arg(in.intValue());
        return true;
    });
    ed.c.on_action_double_clicked(1, ed.tree1()->topLevelItem(0), 2);
    return seen + QStringLiteral(", stored ") + text(ed.one->action1[0], "value");
}

// Formats the cell's code as U+ and four zero-padded upper-case hex digits, e.g. 65 gives
// "U+0041"; a cell with no code gives "none".
QString cell_code(const SymbolPickerDialog& d, int row, int column) {
    const auto code = d.grid_model->code_at(d.grid_model->index(row, column));
    return code ? QStringLiteral("U+%1").arg(uint(*code), 4, 16, QLatin1Char('0')).toUpper() : QStringLiteral("none");
}

// The last cell is read at column 15, so the grid is taken as 16 columns wide; cell (4,1) is 4 ×
// 16 + 1 = 65 from the block's start, U+0041 in Basic Latin and U+00C1 in Latin-1 Supplement.
QString symbol_block(int block) {
    SymbolPickerDialog d(nullptr, QStringLiteral("DejaVu Sans"));
    d.block_combo->setCurrentIndex(block);
    const int rows = d.grid_model->rowCount();
    return QStringLiteral("%1 cells, %2 rows, first %3, last %4, (4,1) %5")
        .arg(d.grid_model->cell_count())
        .arg(rows)
        .arg(cell_code(d, 0, 0), cell_code(d, rows - 1, 15), cell_code(d, 4, 1));
}

// Picks a cell of Basic Latin in the text editor's symbol picker, cursor after "a".
QString inserted_from_basic_latin(int row, int column) {
    TextEditorDialog d(nullptr, QStringLiteral("ab"), QStringLiteral("DejaVu Sans"), {QStringLiteral("DejaVu Sans")});
    QTextCursor cursor = d.text_edit->textCursor();
    // Position 1 puts the cursor between "a" and "b", so a picked symbol lands in the middle,
    // giving codes like 61,41,62.
    cursor.setPosition(1);
    d.text_edit->setTextCursor(cursor);
    QString preview;
    {
        // The runner's scope closes right after insert_symbol, so it only handles the picker
        // dialog opened by that call.
        dialog_runner::Scoped run([&](QDialog& dlg) {
            auto& p = dynamic_cast<SymbolPickerDialog&>(dlg);
            p.block_combo->setCurrentIndex(0);
            const bool picked = p.pick(p.grid_model->index(row, column));
            preview = p.preview->text();
            return picked;
        });
        d.insert_symbol();
    }
    QStringList codes;
    for (const uint c : d.get_data().first.toUcs4()) codes << QString::number(c, 16);
    // Keeps the preview from its last "(" on, e.g. "(U+0041)", then appends the text's UCS-4 code
    // points in hex.
    return preview.mid(preview.lastIndexOf(QLatin1Char('('))) + QLatin1Char(' ') + codes.join(QLatin1Char(','));
}

}  // namespace

class TestEditingRules : public QObject {
    Q_OBJECT

private slots:
    // The English catalogue makes displayed texts such as "IF el_2[Value] == 1" match the expected
    // strings.
    void initTestCase() { controller_fixture::use_english_catalogue(); }

    void rules_data() {
        QTest::addColumn<Probe>("probe");
        QTest::addColumn<QString>("expected");

        // el_9 references in the top-level step, the condition and its first child become el_2,
        // the paste owner, while the child aimed at el_7 keeps its target.
        QTest::newRow("pasted step of a third element aims at the paste owner") << Probe([] {
            Editor ed;
            ed.one->action1 = json::array(
                {ar::make_step("1", "el_9", "Value"),
                 ar::make_condition("if", "el_9", "Value", "==", "1",
                                    json::array({ar::make_step("0", "el_9", "Enable"), ar::make_step("0", "el_7", "Enable")}))});
            const json& l = ed.copy_all_to_two();
            return QStringList{text(l[0], "target"), text(l[1], "property"), text(l[1]["children"][0], "target"),
                               text(l[1]["children"][1], "target")}
                .join(" | ");
        }) << "el_2 | IF el_2[Value] == 1 | el_2 | el_7";

        // A record whose copied-from id names the source keeps a target of el_9 but is re-aimed
        // from el_1 to el_2; an empty target stays empty.
        QTest::newRow("a copied-from id wins over the record's target") << Probe([] {
            Editor ed;
            json kept = ar::make_step("1", "el_9", "Value"), aimed = ar::make_step("1", "el_1", "Value");
            kept["_copied_from_self_id"] = aimed["_copied_from_self_id"] = "el_1";
            ed.one->action1 = json::array({kept, aimed, ar::make_step("1", "", "Value")});
            const json& l = ed.copy_all_to_two();
            return QStringList{text(l[0], "target"), text(l[1], "target"), text(l[2], "target")}.join(" | ");
        }) << "el_9 | el_2 | ";

        // The pasted element gets the new id el_1_1 and its own action follows it, while the
        // page's own action lists keep el_1.
        QTest::newRow("pasted page keeps its own lists") << Probe([] {
            Editor ed;
            auto pasted = std::make_shared<Page>("Copy", "Copy");
            auto e = element("button", 0, 0, 10, 10, "el_1");
            e->action1.push_back(ar::make_step("1", "el_1", "Visible"));
            pasted->add_element(e);
            pasted->action1.push_back(ar::make_step("1", "el_1", "Visible"));
            pasted->action0.push_back(ar::make_condition("if", "el_1", "Value", "==", "3"));
            ed.c._reassign_pasted_page_element_ids(*pasted);
            return QStringList{e->id, text(e->action1[0], "target"), text(pasted->action1[0], "target"),
                               text(pasted->action0[0], "target"), text(pasted->action0[0], "property")}
                .join(" | ");
        }) << "el_1_1 | el_1_1 | el_1 | el_1 | IF el_1[Value] == 3";

        // z values are el_2 0, el_9 and el_10 1, el_1 2; equal z is ordered by id text, where
        // "el_10" sorts before "el_9" because '1' is less than '9'.
        QTest::newRow("copy orders equal z by id text") << Probe([] {
            Editor ed;
            const ElementPtr nine = ed.add("el_9", 200, 1), ten = ed.add("el_10", 300, 1);
            ed.one->set_style("z-index", "2", BaseElement::ALL_STATES);
            ed.select({ed.one, nine, ten, ed.two});
            ed.c.on_copy_element();
            QStringList order;
            for (const json& entry : ed.c.clipboard_elements_list)
                order << text(entry, "id") + QLatin1Char('#') + text(entry, "_clipboard_z_order");
            return order.join(QLatin1Char(' '));
        }) << "el_2#0 el_10#1 el_9#2 el_1#3";

        QTest::newRow("delay editor stops at 60000") << Probe([] { return delay_editor("90000"); })
                                                    << "0..60000 at 60000, stored 60000";
        QTest::newRow("delay editor starts at 0 below it") << Probe([] { return delay_editor("-250"); })
                                                          << "0..60000 at 0, stored 0";
        QTest::newRow("delay editor in range") << Probe([] { return delay_editor("2500"); })
                                              << "0..60000 at 2500, stored 2500";

        // 128 cells in 8 rows confirms the 16-column grid.
        QTest::newRow("Basic Latin has all 128 cells")
            << Probe([] { return symbol_block(0); }) << "128 cells, 8 rows, first U+0000, last U+007F, (4,1) U+0041";
        QTest::newRow("Latin-1 Supplement has all 128 cells")
            << Probe([] { return symbol_block(1); }) << "128 cells, 8 rows, first U+0080, last U+00FF, (4,1) U+00C1";
        // Cell (0,9) is U+0009 and (7,15) is U+007F; both show no text but still report
        // Qt::ItemIsSelectable, shown as 1.
        QTest::newRow("control character cells are empty but there") << Probe([] {
            SymbolPickerDialog d(nullptr, QStringLiteral("DejaVu Sans"));
            d.block_combo->setCurrentIndex(0);
            auto shown = [&](int r, int c) { return d.grid_model->data(d.grid_model->index(r, c), Qt::DisplayRole).toString(); };
            const bool selectable = d.grid_model->flags(d.grid_model->index(0, 9)) & Qt::ItemIsSelectable;
            return QStringLiteral("[%1][%2][%3] %4").arg(shown(0, 9), shown(7, 15), shown(4, 1)).arg(selectable);
        }) << "[][][A] 1";
        QTest::newRow("picking A inserts A") << Probe([] { return inserted_from_basic_latin(4, 1); })
                                             << "(U+0041) 61,41,62";
        QTest::newRow("picked U+0000 survives project.json") << Probe([] {
            const QString picked = inserted_from_basic_latin(0, 0);
            Project p;
            auto page = std::make_shared<Page>("Main", "Main");
            ElementPtr e = element("text", 0, 0, 10, 10, "el_1");
            e->set_style("text", QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
            page->add_element(e);
            p.pages.push_back(page);
            const std::string written = p.to_json_text();
            const auto back = Project::from_json_text(written);
            const bool escaped = written.find("\\u0000") != std::string::npos;
            return picked + QStringLiteral(" escaped %1 ").arg(escaped) +
                   QString::number(back->pages.front()->elements.front()->get_style("text").size());
        }) << "(U+0000) 61,0,62 escaped 1 3";
        QTest::newRow("picking a tab inserts a tab") << Probe([] { return inserted_from_basic_latin(0, 9); })
                                                     << "(U+0009) 61,9,62";

        // Zero and negative sizes are stored as typed; "0px" loses its unit and is stored as 0.
        QTest::newRow("zero height is kept") << Probe([] {
            Editor ed;
            return ed.commit(ed.one, "height", "0");
        }) << "0/0";
        QTest::newRow("leading zero of a px text") << Probe([] {
            Editor ed;
            return ed.commit(ed.one, "width", "0px");
        }) << "0/0";
        QTest::newRow("negative width is taken as typed") << Probe([] {
            Editor ed;
            return ed.commit(ed.one, "width", "-5");
        }) << "-5/-5";
    }

    // Each row's lambda builds its own fixture and returns one line, compared whole against the
    // expected text.
    void rules() {
        QFETCH(Probe, probe);
        QFETCH(QString, expected);
        QCOMPARE(probe(), expected);
    }
};

QORSV_TEST_MAIN(TestEditingRules)
#include "test_editing_rules.moc"
