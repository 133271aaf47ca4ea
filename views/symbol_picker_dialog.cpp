// Picks one character from a fixed set of Unicode blocks, shown in a given
// font family (icon fonts use the private use area).
#include "views/symbol_picker_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "utils/i18n.h"

// --- grid model ---

void SymbolGridModel::set_block(const SymbolBlock& block) {
    // The view must be told of the swap: the begin/end pair makes it drop its cached indexes and
    // selection and ask again for rowCount, so no old cell survives into the new block.
    beginResetModel();
    _first = block.first;
    // An inverted range gives zero cells, not a wrapped unsigned count; 0x0080–0x00FF gives 0xFF −
    // 0x80 + 1 = 128 cells.
    _count = block.last >= block.first ? int(block.last - block.first + 1) : 0;
    endResetModel();
}

int SymbolGridModel::rowCount(const QModelIndex& parent) const {
    // Rows round up: 20 cells give (20 + 15) / 16 = 2 rows, the second holding 4 cells. A valid
    // parent gets 0 because the table is flat.
    return parent.isValid() ? 0 : (_count + COLUMNS - 1) / COLUMNS;
}

int SymbolGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : COLUMNS; }

// Cells are numbered row by row: row 2, column 3 is offset 2 × 16 + 3 = 35 from _first. Offsets at
// or past _count, possible only in a partly filled last row, give none.
std::optional<char32_t> SymbolGridModel::code_at(const QModelIndex& index) const {
    if (!index.isValid()) return std::nullopt;
    const int i = index.row() * COLUMNS + index.column();
    return i < _count ? std::optional<char32_t>(_first + char32_t(i)) : std::nullopt;
}

QVariant SymbolGridModel::data(const QModelIndex& index, int role) const {
    const auto code = code_at(index);
    // Cells past the block's end are empty for every role.
    if (!code) return {};
    // Control characters keep their cell but draw as an empty one.
    if (role == Qt::DisplayRole)
        return QChar::category(*code) == QChar::Other_Control ? QString() : QString::fromUcs4(&*code, 1);
    // Every filled cell centres its glyph; other roles fall back to the view's defaults.
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
    return {};
}

Qt::ItemFlags SymbolGridModel::flags(const QModelIndex& index) const {
    // Cells past the end are neither enabled nor selectable, so the view cannot select them.
    return code_at(index) ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// --- dialog ---

const std::vector<SymbolBlock>& SymbolPickerDialog::blocks() {
    // Built on the first call and kept. Its order is shared by the combo rows and by the indices
    // that initial_block_for returns.
    static const std::vector<SymbolBlock> list = {
        {"Basic Latin (U+0000 - U+007F)", 0x0000, 0x007F},
        {"Latin-1 Supplement (U+0080 - U+00FF)", 0x0080, 0x00FF},
        {"General Punctuation (U+2000 - U+206F)", 0x2000, 0x206F},
        {"Currency Symbols (U+20A0 - U+20CF)", 0x20A0, 0x20CF},
        {"Arrows (U+2190 - U+21FF)", 0x2190, 0x21FF},
        {"Mathematical Operators (U+2200 - U+22FF)", 0x2200, 0x22FF},
        {"Miscellaneous Symbols (U+2600 - U+26FF)", 0x2600, 0x26FF},
        {"Dingbats (U+2700 - U+27BF)", 0x2700, 0x27BF},
        {"Full Private Use Area (U+E000 - U+F8FF)", 0xE000, 0xF8FF},
        {"Segoe MDL2 / Fluent Icons (U+E700 - U+F2FF)", 0xE700, 0xF2FF},
        {"FontAwesome / Custom Icons (U+F000 - U+F8FF)", 0xF000, 0xF8FF},
    };
    return list;
}

int SymbolPickerDialog::initial_block_for(const QString& family) {
    // The returned numbers are positions in blocks(): 9 and 10 are its last two entries, 8 the
    // full private use area. Any other family, the empty one included, starts on 8.
    if (family.contains(QLatin1String("Segoe")) || family.contains(QLatin1String("Fluent"))) return 9;
    if (family.contains(QLatin1String("Awesome"))) return 10;
    return 8;
}

SymbolPickerDialog::SymbolPickerDialog(QWidget* parent, const QString& font_family) : QDialog(parent) {
    setWindowTitle(i18n::tr(QStringLiteral("dlg.pick_symbol"), {{QStringLiteral("font"), font_family}}));
    resize(600, 480);
    auto* layout = new QVBoxLayout(this);

    auto* block_row = new QHBoxLayout;
    block_row->addWidget(new QLabel(QStringLiteral("Unicode Block:"), this));
    block_combo = new QComboBox(this);
    // One combo row per block in the same order, so a combo index is also a blocks() index.
    for (const SymbolBlock& b : blocks()) block_combo->addItem(QString::fromLatin1(b.label));
    block_row->addWidget(block_combo);
    block_row->addStretch(1);
    layout->addLayout(block_row);

    // Parented to the dialog, so it is freed with it; the grid reads cells from it on demand.
    grid_model = new SymbolGridModel(this);
    grid = new QTableView(this);
    grid->setModel(grid_model);
    grid->horizontalHeader()->hide();
    grid->verticalHeader()->hide();
    // Columns share the width evenly, while rows keep a fixed 40 px height.
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid->verticalHeader()->setDefaultSectionSize(40);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setSelectionBehavior(QAbstractItemView::SelectItems);
    // The cells are drawn in the family being edited, so the glyphs an icon font puts in the
    // private use area show as they will in the text.
    QFont cell_font(font_family);
    cell_font.setPointSize(16);
    grid->setFont(cell_font);
    layout->addWidget(grid, 1);

    preview = new QLabel(QStringLiteral("No symbol selected"), this);
    QFont preview_font(font_family);
    preview_font.setPointSize(24);
    preview->setFont(preview_font);
    layout->addWidget(preview);

    auto* button_row = new QHBoxLayout;
    button_row->addStretch(1);
    insert_button = new QPushButton(QStringLiteral("Insert"), this);
    // Insert stays disabled until pick() has succeeded once.
    insert_button->setEnabled(false);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    button_row->addWidget(insert_button);
    button_row->addWidget(cancel);
    layout->addLayout(button_row);

    connect(insert_button, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // A single click only previews; a double click picks and closes.
    connect(grid, &QTableView::clicked, this, [this](const QModelIndex& i) { pick(i); });
    connect(grid, &QTableView::doubleClicked, this, [this](const QModelIndex& i) {
        // Closes only when the double-clicked cell held a character; a cell past the block's end
        // leaves the dialog open.
        if (pick(i)) accept();
    });
    // Connected before the initial index is set, so that change also reaches choose_block.
    connect(block_combo, &QComboBox::currentIndexChanged, this, [this](int i) { choose_block(i); });
    const int first = initial_block_for(font_family);
    block_combo->setCurrentIndex(first);
    // The explicit call fills the grid even if the index change emitted no signal; when it did,
    // the same block is simply loaded again.
    choose_block(first);
}

void SymbolPickerDialog::choose_block(int index) {
    // A combo with no current row reports -1; that and any index past the table do nothing.
    if (index < 0 || size_t(index) >= blocks().size()) return;
    grid_model->set_block(blocks()[size_t(index)]);
}

bool SymbolPickerDialog::pick(const QModelIndex& index) {
    const auto code = grid_model->code_at(index);
    if (!code) return false;
    // One code point becomes one or two UTF-16 units, two above U+FFFF.
    selected_symbol = QString::fromUcs4(&*code, 1);
    // The code is written as hex, padded to four digits and uppercased: 0x41 gives "(U+0041)" and
    // 0xE700 gives "(U+E700)".
    preview->setText(QStringLiteral("Selected: ") + *selected_symbol + QStringLiteral(" (U+") +
                     QStringLiteral("%1").arg(uint(*code), 4, 16, QLatin1Char('0')).toUpper() + QLatin1Char(')'));
    insert_button->setEnabled(true);
    return true;
}
