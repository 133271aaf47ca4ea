// Picks one character from a fixed set of Unicode blocks, shown in a given
// font family (icon fonts use the private use area).
#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <QString>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QTableView;

struct SymbolBlock {
    const char* label;
    char32_t first;
    char32_t last;
};

// The grid's cells, made on demand: the view asks only for the cells it paints.
class SymbolGridModel : public QAbstractTableModel {
    Q_OBJECT

public:
    static constexpr int COLUMNS = 16;
    using QAbstractTableModel::QAbstractTableModel;
    void set_block(const SymbolBlock& block);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // The code point of a cell, or none for a cell past the block's end.
    std::optional<char32_t> code_at(const QModelIndex& index) const;
    int cell_count() const { return _count; }

private:
    char32_t _first = 0;
    int _count = 0;
};

class SymbolPickerDialog : public QDialog {
    Q_OBJECT

public:
    static const std::vector<SymbolBlock>& blocks();
    // The block a family starts on: icon fonts on their own part of the private use area.
    static int initial_block_for(const QString& family);

    SymbolPickerDialog(QWidget* parent, const QString& font_family);

    std::optional<QString> selected_symbol;

    void choose_block(int index);
    // A click on a cell; true when it held a character.
    bool pick(const QModelIndex& index);

    QComboBox* block_combo = nullptr;
    QTableView* grid = nullptr;
    SymbolGridModel* grid_model = nullptr;
    QLabel* preview = nullptr;
    QPushButton* insert_button = nullptr;
};
