// The LinkID map window with its painted board of LinkID cells, and the usage
// window listing where one LinkID is used.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "utils/linkid_index.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTimer;

namespace linkid_map_dialog {

// The cell side in pixels, the default for set_model and column_count.
inline constexpr int _CELL = 40;
// Pixels between cells and around the board's edge.
inline constexpr int _GAP = 3;
// Starting column count for the grid and the window; it also sets the window's minimum width.
inline constexpr int _DEFAULT_COLS = 20;
// set_model never uses a smaller cell.
inline constexpr int _MIN_CELL = 24;
// Numbered cells stop here, so the board stays inside the scroll range;
// larger numbers get a cell after the numbered ones, like text LinkIDs.
inline constexpr int64_t MAX_NUMBERED_CELLS = 1000000;
// Fill and text colours for used and unused cells, the highlight frame and the border, used by the
// grid's paintEvent.
inline const QColor _COLOR_USED{41, 98, 180};
inline const QColor _COLOR_UNUSED{200, 200, 200, 100};
inline const QColor _COLOR_USED_TEXT{255, 255, 255};
inline const QColor _COLOR_UNUSED_TEXT{90, 90, 90};
inline const QColor _COLOR_HIGHLIGHT{255, 193, 7};
inline const QColor _COLOR_BORDER{120, 120, 120};

// Columns for a viewport width and the largest numbered cell.
int column_count(int viewport_width, int64_t max_used, int cell = _CELL);

}  // namespace linkid_map_dialog

using LinkIdIndexPtr = std::shared_ptr<const LinkIdIndex>;

// A scroll area with no child widget: the board exists only as content coordinates, and the scroll
// bar values offset painting and hit testing.
class _LinkIdGridView : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit _LinkIdGridView(QWidget* parent = nullptr);

    // A null index gives an empty board; cols and cell are raised to their minimums.
    void set_model(LinkIdIndexPtr index, int cols, int cell = linkid_map_dialog::_CELL);
    void set_highlight(const QString& link_id);
    QString highlight_id() const { return _highlight; }
    void ensure_linkid_visible(const QString& link_id);

    // Cells and geometry, in content coordinates.
    int numbered_count() const { return _numbered; }
    const QStringList& extra_ids() const { return _extras; }
    int total_cells() const { return _total; }
    int columns() const { return _cols; }
    int cell_size() const { return _cell; }
    // The distance from one cell's origin to the next: the cell side plus the gap.
    int pitch() const { return _cell + _gap; }
    QSize content_size() const;
    QPoint cell_position(int cell) const;
    QString cell_linkid(int cell) const;
    bool cell_used(int cell) const;
    std::optional<int> cell_for(const QString& link_id) const;
    // The cell under a viewport point, or none (gaps, past the last cell).
    std::optional<int> hit_cell(const QPoint& viewport_pos) const;
    // Never dangling: _index always points to an index, the empty one at least.
    const LinkIdIndex& index() const { return *_index; }

signals:
    // Emitted only for a left click on a used cell.
    void cell_clicked(const QString& link_id);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void _update_scrollbars();
    int _rows() const;

    LinkIdIndexPtr _index;
    int _cols = linkid_map_dialog::_DEFAULT_COLS;
    int _cell = linkid_map_dialog::_CELL;
    int _gap = linkid_map_dialog::_GAP;
    QString _highlight;
    // The cached cell of _highlight, or none when the ID has no cell on this board.
    std::optional<int> _highlight_cell;
    int _numbered = 0;
    QStringList _extras;
    // Maps each extra ID to its cell index, which is _numbered plus its position in _extras.
    QHash<QString, int> _extra_pos;
    // _numbered + number of extras: the count of cells painted.
    int _total = 0;
};

// Top-level window, deleted on close, that hosts the grid with a summary line, a Refresh button
// and a search field.
class LinkIdMapWindow : public QWidget {
    Q_OBJECT

public:
    explicit LinkIdMapWindow(QWidget* parent = nullptr);

    void set_index(LinkIdIndexPtr index);
    void apply_language();
    // Search as the Find button does.
    void search(const QString& text);

    _LinkIdGridView* grid() const { return _grid; }
    QLabel* summary_label() const { return _summary; }
    QLineEdit* search_field() const { return _search; }
    QPushButton* refresh_button() const { return _refresh; }
    QPushButton* find_button() const { return _find; }
    // The value from the last relayout.
    int column_count() const { return _cols; }
    void relayout();

signals:
    // Fired by clicks on used cells and by searches that find a used ID.
    void linkid_activated(const QString& link_id);
    void refresh_requested();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    LinkIdIndexPtr _index;
    int _cols = linkid_map_dialog::_DEFAULT_COLS;
    QLabel* _summary = nullptr;
    QPushButton* _refresh = nullptr;
    _LinkIdGridView* _grid = nullptr;
    QLabel* _search_label = nullptr;
    QLineEdit* _search = nullptr;
    QPushButton* _find = nullptr;
    QTimer* _relayout_timer = nullptr;
};

// Top-level window, deleted on close, that lists one LinkID's usages.
class LinkIdUsageWindow : public QWidget {
    Q_OBJECT

public:
    explicit LinkIdUsageWindow(QWidget* parent = nullptr);

    void set_usages(const QString& link_id, const std::vector<LinkIdUsage>& usages);
    void apply_language();
    QString link_id() const { return _link_id; }
    QListWidget* list() const { return _list; }
    QLabel* header_label() const { return _header; }

signals:
    // Carries the usage of the double-clicked row.
    void navigate_requested(const LinkIdUsage& usage);

private:
    void _on_double_clicked(QListWidgetItem* row);

    QString _link_id;
    // Rows hold positions in this vector, so it must only change together with the list.
    std::vector<LinkIdUsage> _usages;
    QLabel* _header = nullptr;
    QListWidget* _list = nullptr;
    QLabel* _hint = nullptr;
};
