// The action, page and condition dialogs driven without exec(): presets, what
// an edited record selects, the names they keep, and what they hand back.
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest/QtTest>

#include "models/action_record.h"
#include "models/project.h"
#include "support/controller_fixture.h"
#include "support/test_env.h"
#include "views/action_dialog.h"
#include "views/dialog_runner.h"
#include "views/resource_dialog.h"
#include "views/symbol_picker_dialog.h"
#include "views/text_editor_dialog.h"

#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTemporaryDir>

using json = nlohmann::ordered_json;

namespace {

// Finds the button with the accept role, so tests can check whether OK is enabled. Returns nullptr
// if the box has no such button.
QPushButton* ok_of(QDialogButtonBox* box) {
    for (QAbstractButton* b : box->buttons())
        if (box->buttonRole(b) == QDialogButtonBox::AcceptRole) return qobject_cast<QPushButton*>(b);
    return nullptr;
}

// Returns the child of top-level row `group` whose column-0 text equals `text`, or nullptr if none
// matches. The group row must exist, because its pointer is dereferenced without a check.
QTreeWidgetItem* leaf(QTreeWidget* tree, int group, const QString& text) {
    QTreeWidgetItem* top = tree->topLevelItem(group);
    for (int i = 0; i < top->childCount(); ++i)
        if (top->child(i)->text(0) == text) return top->child(i);
    return nullptr;
}

// Names the first selected row as "<group caption>/<leaf>", which is empty when nothing is
// selected. The selected row must have a parent, because parent() is dereferenced.
QString selected_leaf(QTreeWidget* tree) {
    const auto s = tree->selectedItems();
    return s.isEmpty() ? QString() : s.first()->parent()->text(0) + "/" + s.first()->text(0);
}

}  // namespace

class TestActionDialogs : public QObject {
    Q_OBJECT

private slots:
    // Window titles and captions are compared against i18n::tr keys, so one known catalogue is
    // fixed for the whole run.
    void initTestCase() { controller_fixture::use_english_catalogue(); }

    // A new step uses the add title, presets the value to "0" and the target to the owner id el_3,
    // and shows three groups with 5, 7 and 3 leaves.
    void action_dialog_new_step() {
        ActionDialog d(nullptr, {"Enable", "Value", "text"}, QStringLiteral("el_3"));
        QCOMPARE(d.windowTitle(), i18n::tr("dlg.add_action"));
        QCOMPARE(d.value_edit->text(), QStringLiteral("0"));
        QCOMPARE(d.target_edit->text(), QStringLiteral("el_3"));
        QCOMPARE(d.property_tree->topLevelItemCount(), 3);
        QCOMPARE(d.property_tree->topLevelItem(0)->childCount(), 5);
        QCOMPARE(d.property_tree->topLevelItem(1)->childCount(), 7);
        QCOMPARE(d.property_tree->topLevelItem(2)->childCount(), 3);
        // The header row of the third group cannot be selected, and no leaf starts selected, so
        // the property in get_data is empty.
        QVERIFY(!(d.property_tree->topLevelItem(2)->flags() & Qt::ItemIsSelectable));
        QVERIFY(d.property_tree->selectedItems().isEmpty());
        // get_data writes value, target, state, property in that order; dump keeps the order
        // because json here is ordered_json.
        QCOMPARE(QString::fromStdString(d.get_data().dump()),
                 QStringLiteral(R"({"value":"0","target":"el_3","state":"","property":""})"));
        // Selecting a leaf is all it takes for get_data to report that name.
        leaf(d.property_tree, 2, "Value")->setSelected(true);
        QCOMPARE(d.get_data()["property"], json("Value"));

        // With no owner id the target starts empty and shows the placeholder text instead.
        ActionDialog screensaver(nullptr, {"SHOW", "SHOW_SUBPAGE", "HIDE_SUBPAGE", "HIDE", "DELAY"}, std::nullopt);
        QVERIFY(screensaver.target_edit->text().isEmpty());
        QCOMPARE(screensaver.target_edit->placeholderText(), i18n::tr("action.placeholder_self"));
    }

    // Editing uses the edit title and the record's value, and selects the record's property leaf
    // under its group.
    void action_dialog_edits_a_record() {
        const json bg = json{{"value", "red"}, {"target", ""}, {"property", "background-color"}, {"link_id", "9"}};
        ActionDialog d(nullptr, {"Value", "background-color"}, QStringLiteral("el_1"), &bg);
        QCOMPARE(d.windowTitle(), i18n::tr("dlg.edit_action"));
        QCOMPARE(d.value_edit->text(), QStringLiteral("red"));
        QCOMPARE(d.target_edit->text(), QStringLiteral("el_1"));  // empty target: the owner's id stays
        QCOMPARE(selected_leaf(d.property_tree), i18n::tr("tree.page") + "/background-color");

        // A name the owner does not offer is kept as an extra choice.
        const json state = json{{"value", "2"}, {"target", "el_4"}, {"property", "State"}};
        // State is not among the offered names, yet it is selected under the elements group.
        ActionDialog s(nullptr, {"Value"}, QStringLiteral("el_1"), &state);
        QCOMPARE(selected_leaf(s.property_tree), i18n::tr("tree.elements") + "/State");
        // The record's own target el_4 is kept, not replaced by the owner's el_1.
        QCOMPARE(QString::fromStdString(s.get_data().dump()),
                 QStringLiteral(R"({"value":"2","target":"el_4","state":"","property":"State"})"));
    }

    // The value field opens with its preset selected and focused, so what the
    // user types replaces it ("5", not "05").
    void action_dialog_typing_replaces_the_preset_data() {
        // Two rows: a new step, whose preset is the default "0", and an edited record whose value
        // is "red".
        QTest::addColumn<bool>("editing");
        QTest::addColumn<QString>("preset");
        QTest::newRow("new step") << false << QStringLiteral("0");
        QTest::newRow("edited step") << true << QStringLiteral("red");
    }
    void action_dialog_typing_replaces_the_preset() {
        QFETCH(bool, editing);
        QFETCH(QString, preset);
        const json record = json{{"value", preset.toStdString()}, {"target", "el_2"}, {"property", "Value"}};
        // Only the edited row passes the record; the new-step row passes nullptr, so the dialog
        // uses its own preset.
        ActionDialog d(nullptr, {"Value"}, QStringLiteral("el_3"), editing ? &record : nullptr);
        QCOMPARE(d.value_edit->text(), preset);
        // Focus and selection only become real once the window is shown and active; the wait fails
        // the test if it never becomes active.
        d.show();
        QVERIFY(QTest::qWaitForWindowActive(&d));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(d.value_edit));
        QCOMPARE(d.value_edit->selectedText(), preset);
        // Typing into the focused edit overwrites the selected preset instead of appending to it.
        QTest::keyClicks(QApplication::focusWidget(), "5");
        QCOMPARE(d.value_edit->text(), QStringLiteral("5"));
        QCOMPARE(d.get_data()["value"], json("5"));
    }

    // The dialog lists pages, offers a previous-page entry, and enables OK only while a row is
    // selected.
    void page_dialog_lists() {
        Project p;
        p.pages = {std::make_shared<Page>("Main", "p1"), std::make_shared<Page>("Popup", "s1", true),
                   std::make_shared<Page>("Second", "p2")};
        // A title that is passed in is used unchanged.
        PageSelectionDialog show(nullptr, &p, QStringLiteral("Show Page Setup"));
        QCOMPARE(show.windowTitle(), QStringLiteral("Show Page Setup"));
        // Three pages plus the previous-page row still give three rows, with Second at row 2, so
        // one page is left out. The sub-page dialog below lists only s1, the page built with a
        // third argument of true.
        QCOMPARE(show.page_list->topLevelItemCount(), 3);
        QCOMPARE(show.page_list->topLevelItem(0)->text(0), i18n::tr("tree.prev_page"));
        QCOMPARE(show.page_list->topLevelItem(2)->text(0), QStringLiteral("Second"));
        // OK is disabled with no selection, enabled after one, and disabled again once the
        // selection is cleared.
        QVERIFY(!ok_of(show.buttons)->isEnabled());
        QVERIFY(show.get_selected_page_id().isEmpty());
        show.page_list->topLevelItem(0)->setSelected(true);
        QVERIFY(ok_of(show.buttons)->isEnabled());
        // The previous-page row returns the id PREVIOUS_PAGE rather than any page's own id.
        QCOMPARE(show.get_selected_page_id(), QStringLiteral("PREVIOUS_PAGE"));
        show.page_list->clearSelection();
        QVERIFY(!ok_of(show.buttons)->isEnabled());

        // With the fourth argument set to true, only s1 is listed; with no title given, the dialog
        // uses its select-target-page title.
        PageSelectionDialog sub(nullptr, &p, std::nullopt, true);
        QCOMPARE(sub.windowTitle(), i18n::tr("dlg.select_target_page"));
        QCOMPARE(sub.page_list->topLevelItemCount(), 1);
        sub.page_list->topLevelItem(0)->setSelected(true);
        QCOMPARE(sub.get_selected_page_id(), QStringLiteral("s1"));

        // A null project gives an empty list instead of an error.
        PageSelectionDialog none(nullptr, nullptr);
        QCOMPARE(none.page_list->topLevelItemCount(), 0);
    }

    // Checks the condition dialog's defaults, how its fields turn on and off with the type, and
    // the record it hands back.
    void condition_dialog() {
        ConditionDialog d(nullptr, {"Enable", "Value"}, QStringLiteral("el_3"));
        QCOMPARE(d.windowTitle(), i18n::tr("dlg.add_condition"));
        // The defaults are if, the owner el_3, the first offered name Enable, == and an empty
        // value, so the caption ends with a blank after ==.
        QCOMPARE(d.get_data()["property"], json("IF el_3[Enable] == "));
        // Choosing else disables all four test fields.
        d.type_combo->setCurrentText("else");
        QVERIFY(!d.target_edit->isEnabled() && !d.property_combo->isEnabled() && !d.operator_combo->isEnabled() &&
                !d.value_edit->isEnabled());
        // An else record drops its test: target, property, operator and value are empty, the
        // caption is ELSE, and children is an empty list.
        QCOMPARE(QString::fromStdString(d.get_data().dump()),
                 QStringLiteral(R"({"type":"CONDITION","cond_type":"else","target":"","cond_property":"",)"
                                R"("operator":"","cond_value":"","value":"","state":"","property":"ELSE","children":[]})"));
        // Choosing else if turns the test fields back on.
        d.type_combo->setCurrentText("else if");
        QVERIFY(d.value_edit->isEnabled());

        json existing = action_record::make_condition("else if", "el_9", "State", "!=", "0",
                                                      json::array({action_record::make_delay()}));
        ConditionDialog e(nullptr, {"Enable", "Value"}, QStringLiteral("el_3"), &existing);
        QCOMPARE(e.windowTitle(), i18n::tr("dlg.edit_condition"));
        QCOMPARE(e.type_combo->currentText(), QStringLiteral("else if"));
        QCOMPARE(e.target_edit->text(), QStringLiteral("el_9"));
        QCOMPARE(e.property_combo->currentText(), QStringLiteral("State"));  // kept though not offered
        QCOMPARE(e.operator_combo->currentText(), QStringLiteral("!="));
        // get_data rebuilds the caption from the fields and keeps the record's single child delay.
        const json back = e.get_data();
        QCOMPARE(back["property"], json("ELSE IF el_9[State] != 0"));
        QCOMPARE(back["children"].size(), size_t(1));

        // An existing else record opens with the value field disabled, and a nullopt owner shows
        // the placeholder.
        json else_record = action_record::make_condition("else", "", "", "", "");
        ConditionDialog f(nullptr, {"Value"}, std::nullopt, &else_record);
        QVERIFY(!f.value_edit->isEnabled());
        QCOMPARE(f.target_edit->placeholderText(), i18n::tr("action.placeholder_self"));
    }
    void text_editor_keeps_the_text_and_the_family() {
        // The text contains special separators as well as a plain newline; get_data must return it
        // unchanged.
        const QString text = QStringLiteral("a\u00a0b\u2028c\nd");
        // A family that is not among the offered ones stays as the combo text instead of falling
        // back to the first entry.
        TextEditorDialog d(nullptr, text, QStringLiteral("My Typed Family"), {"Arial", "DejaVu Sans"});
        QCOMPARE(d.windowTitle(), QStringLiteral("Edit Text & Font"));
        QCOMPARE(d.font_combo->currentText(), QStringLiteral("My Typed Family"));  // kept, not Arial
        QCOMPARE(d.get_data(), (std::pair<QString, QString>{text, "My Typed Family"}));
        // The edit starts at 14 points, and changing the combo applies the chosen family to it.
        QCOMPARE(d.text_edit->font().pointSize(), 14);
        d.font_combo->setCurrentText("DejaVu Sans");
        QCOMPARE(d.text_edit->font().family(), QStringLiteral("DejaVu Sans"));

        // The symbol picker inserts its character at the cursor.
        QTextCursor cursor = d.text_edit->textCursor();
        // The cursor sits after the first character, so the symbol lands between "a" and the next
        // character.
        cursor.setPosition(1);
        d.text_edit->setTextCursor(cursor);
        QString picker_title;
        {
            // Answers the picker that insert_symbol opens: it selects block 4 and picks cell
            // (0,1); pick's result becomes the dialog's result.
            dialog_runner::Scoped run([&](QDialog& dlg) {
                auto& p = dynamic_cast<SymbolPickerDialog&>(dlg);
                picker_title = p.windowTitle();
                p.block_combo->setCurrentIndex(4);  // Arrows
                return p.pick(p.grid_model->index(0, 1));
            });
            d.insert_symbol();
        }
        // The picker title names the family that is current in the combo.
        QVERIFY(picker_title.contains("DejaVu Sans"));
        // Only one character is added, at position 1; the rest of the text is unchanged.
        QCOMPARE(d.get_data().first, QStringLiteral("a\u2191\u00a0b\u2028c\nd"));
    }

    void symbol_picker_blocks() {
        // initial_block_for gives a few exact family names their own blocks and everything else
        // block 8. The match is case-sensitive, so "segoe" gets 8.
        QCOMPARE(SymbolPickerDialog::initial_block_for("Segoe Fluent Icons"), 9);
        QCOMPARE(SymbolPickerDialog::initial_block_for("Font Awesome 6 Free"), 10);
        QCOMPARE(SymbolPickerDialog::initial_block_for("Arial"), 8);
        QCOMPARE(SymbolPickerDialog::initial_block_for("segoe"), 8);  // case matters
        SymbolPickerDialog d(nullptr, "Arial");
        // There are eleven blocks. Block 8 has 6400 cells at 16 per row, so 6400 / 16 = 400 rows,
        // each 40 px high.
        QCOMPARE(d.block_combo->count(), 11);
        QCOMPARE(d.block_combo->currentIndex(), 8);
        QCOMPARE(d.grid_model->cell_count(), 6400);
        QCOMPARE(d.grid_model->rowCount(), 400);
        QCOMPARE(d.grid->verticalHeader()->defaultSectionSize(), 40);
        // Block 3 has 48 cells, so 48 / 16 = 3 rows.
        d.block_combo->setCurrentIndex(3);
        QCOMPARE(d.grid_model->cell_count(), 48);
        QCOMPARE(d.grid_model->rowCount(), 3);
        // Control characters keep their cells, drawn empty: Basic Latin starts at U+0000.
        d.block_combo->setCurrentIndex(0);
        // Basic Latin has 128 cells in 8 rows. Cell (2,0) is 2*16 = 0x20, a space, and cell (7,15)
        // is 0x7F.
        QCOMPARE(d.grid_model->cell_count(), 128);
        QCOMPARE(d.grid_model->rowCount(), 8);
        QCOMPARE(d.grid_model->data(d.grid_model->index(0, 0), Qt::DisplayRole).toString(), QString());
        QCOMPARE(d.grid_model->data(d.grid_model->index(2, 0), Qt::DisplayRole).toString(), QStringLiteral(" "));
        QCOMPARE(*d.grid_model->code_at(d.grid_model->index(7, 15)), char32_t(0x7F));
        // Row 8 is past the last cell, so code_at returns nothing and pick refuses the cell.
        QVERIFY(!d.grid_model->code_at(d.grid_model->index(8, 0)));
        QVERIFY(!d.pick(d.grid_model->index(8, 0)));
        d.block_combo->setCurrentIndex(1);
        QCOMPARE(d.grid_model->cell_count(), 128);  // U+0080..U+009F included

        // Before any pick, Insert is disabled and the preview says that nothing is selected.
        QVERIFY(!d.insert_button->isEnabled());
        QCOMPARE(d.preview->text(), QStringLiteral("No symbol selected"));
        d.block_combo->setCurrentIndex(9);
        // Picking block 9's first cell shows the character and its U+ code in the preview and
        // enables Insert.
        QVERIFY(d.pick(d.grid_model->index(0, 0)));
        QCOMPARE(d.preview->text(), QStringLiteral("Selected: \ue700 (U+E700)"));
        QVERIFY(d.insert_button->isEnabled());
        d.block_combo->setCurrentIndex(0);
        QCOMPARE(*d.selected_symbol, QStringLiteral("\ue700"));  // stays picked across blocks
        // Cell (4,1) in Basic Latin is 4*16 + 1 = 0x41, which replaces the earlier pick.
        QVERIFY(d.pick(d.grid_model->index(4, 1)));
        QCOMPARE(d.preview->text(), QStringLiteral("Selected: A (U+0041)"));
    }

    void resource_dialog_lists_images_only() {
        // Of six resources, only wide.png and tall.jpg are real images. The missing file, a text
        // file named .png, a folder named .png and /dev/zero are all dropped, leaving two rows in
        // list order.
        QTemporaryDir dir;
        QImage(40, 20, QImage::Format_RGB32).save(dir.filePath("wide.png"));
        QImage(300, 600, QImage::Format_RGB32).save(dir.filePath("tall.jpg"));
        QFile text(dir.filePath("notes.png"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("not an image");
        text.close();
        QDir().mkpath(dir.filePath("folder.png"));
        Project p;
        p.resources = {dir.filePath("wide.png"), dir.filePath("missing.png"), dir.filePath("notes.png"),
                       dir.filePath("folder.png"), "/dev/zero", dir.filePath("tall.jpg")};
        ResourceSelectionDialog d(nullptr, &p);
        QCOMPARE(d.list->count(), 2);
        QCOMPARE(d.list->item(0)->text(), QStringLiteral("wide.png"));
        // OK follows the selection, but selected_path keeps the last chosen path after the
        // selection is cleared.
        QVERIFY(!d.ok_button->isEnabled());
        d.list->item(1)->setSelected(true);
        QVERIFY(d.ok_button->isEnabled());
        QCOMPARE(d.selected_path, dir.filePath("tall.jpg"));
        d.list->clearSelection();
        QVERIFY(!d.ok_button->isEnabled());
        QCOMPARE(d.selected_path, dir.filePath("tall.jpg"));
        // 300x600 comes back as 48x96: both sides are scaled by 0.16, which keeps the 1:2 shape.
        const QImage thumb = *ResourceSelectionDialog::load_thumbnail(dir.filePath("tall.jpg"));
        QCOMPARE(thumb.size(), QSize(48, 96));

        // Too big to decode whole: listed, without a thumbnail.
        QImage big(5000, 4000, QImage::Format_Mono);
        big.fill(0);
        QVERIFY(big.save(dir.filePath("big.png")));
        const auto none = ResourceSelectionDialog::load_thumbnail(dir.filePath("big.png"));
        // The result is present but holds a null image, which is not the same as no result.
        QVERIFY(none && none->isNull());

        // A project with no resources gives an empty list and a disabled OK.
        const Project bare;
        ResourceSelectionDialog empty(nullptr, &bare);
        QCOMPARE(empty.list->count(), 0);
        QVERIFY(!empty.ok_button->isEnabled());
    }
};

// Builds a QApplication at 96 DPI with an isolated home, so pixel checks do not depend on the
// screen.
QORSV_TEST_MAIN(TestActionDialogs)
#include "test_action_dialogs.moc"
