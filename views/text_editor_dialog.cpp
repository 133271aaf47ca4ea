// The text editor for an element's "text" style: multi-line plain text with
// its font family, previewed in that family.
#include "views/text_editor_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>

#include "views/dialog_runner.h"
#include "views/symbol_picker_dialog.h"

TextEditorDialog::TextEditorDialog(QWidget* parent, const QString& initial_text, const QString& initial_font,
                                   const QStringList& font_families)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Edit Text & Font"));
    // Clears the fixed-size hint so the dialog can still be resized.
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint, false);
    resize(400, 300);
    auto* layout = new QVBoxLayout(this);

    auto* font_row = new QHBoxLayout;
    font_row->addWidget(new QLabel(QStringLiteral("Font Family:"), this));
    font_combo = new QComboBox(this);
    font_combo->addItems(font_families);
    // A family the list does not know (typed, or its file missing) stays chosen.
    if (!initial_font.isEmpty() && font_combo->findText(initial_font) < 0) font_combo->addItem(initial_font);
    // findText gives -1 when the initial family is empty, so the clamp selects the first family; a
    // non-empty family was added just above and is found.
    font_combo->setCurrentIndex(std::max(0, font_combo->findText(initial_font)));
    font_row->addWidget(font_combo);
    symbol_button = new QPushButton(QStringLiteral("Insert Icon/Symbol..."), this);
    font_row->addWidget(symbol_button);
    font_row->addStretch(1);
    layout->addLayout(font_row);

    layout->addWidget(new QLabel(QStringLiteral("Text:"), this));
    text_edit = new QPlainTextEdit(this);
    text_edit->setPlainText(initial_text);
    layout->addWidget(text_edit, 1);
    // Runs once text_edit exists; the connection below keeps the font in step with later changes.
    _apply_preview_font();

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    connect(font_combo, &QComboBox::currentTextChanged, this, [this] { _apply_preview_font(); });
    connect(symbol_button, &QPushButton::clicked, this, [this] { insert_symbol(); });
}

void TextEditorDialog::_apply_preview_font() {
    // The family name is used as given; a name with no installed font falls back through Qt's font
    // matching.
    QFont f(font_combo->currentText());
    f.setPointSize(14);
    text_edit->setFont(f);
}

QString TextEditorDialog::text() const {
    // toPlainText() would turn U+00A0 into a blank and U+2028 into "\n".
    QString raw = text_edit->document()->toRawText();
    raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return raw;
}

// The same text() conversion feeds the pair, so callers get "\n" between paragraphs.
std::pair<QString, QString> TextEditorDialog::get_data() const { return {text(), font_combo->currentText()}; }

void TextEditorDialog::insert_symbol() {
    // The picker opens in the family chosen now, which also decides its first block.
    SymbolPickerDialog picker(this, font_combo->currentText());
    // Cancel, or a close with no cell picked, leaves the text untouched.
    if (!dialog_runner::run(picker) || !picker.selected_symbol) return;
    // Inserted at the cursor, replacing any selection.
    text_edit->insertPlainText(*picker.selected_symbol);
    // Focus returns to the editing area so typing can continue after the symbol.
    text_edit->setFocus();
}
