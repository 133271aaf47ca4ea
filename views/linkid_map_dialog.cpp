/*
 * Paints a scrollable board of LinkID cells inside a map window, and lists where one LinkID is
 * used in a second window. LinkIdMapWindow holds the index pointer. relayout derives a column
 * count from the grid's viewport width and the largest numbered ID, then passes the index, the
 * columns and the cell size to _LinkIdGridView::set_model. set_model lays out the numbered cells
 * 1..N first and every other used ID after them. The grid paints only the cells that meet the
 * exposed rectangle, maps mouse points back to cells, and emits cell_clicked for used cells, which
 * the window forwards as linkid_activated. Resizes pass through a single-shot timer before
 * relayout, and search normalises whole numbers before it highlights and scrolls.
 * LinkIdUsageWindow stores each row's position in its usage vector and emits navigate_requested
 * when a row is double-clicked.
 */
#include "views/linkid_map_dialog.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

#include "utils/i18n.h"
#include "utils/value_text.h"

using namespace linkid_map_dialog;

namespace {

// Content extents can pass the int range only in theory; clamp instead of wrapping.
int clamp_int(int64_t v) { return int(std::clamp<int64_t>(v, 0, INT_MAX)); }

// One immutable empty index, built on the first call, stands in for every null pointer, so _index
// can be dereferenced anywhere without a check.
const LinkIdIndexPtr& empty_index() {
    static const LinkIdIndexPtr empty = std::make_shared<const LinkIdIndex>();
    return empty;
}

}  // namespace

// pitch = cell + gap, and fit = (width - gap) / pitch, at least 1. With width 900, cell 40 and gap
// 3: 897 / 43 = 20 columns. If the largest numbered cell is 7, the result is min(20, 7) = 7, so a
// small board does not spread over unused columns. If nothing is numbered (max_used ≤ 0), fit is
// returned.
int linkid_map_dialog::column_count(int viewport_width, int64_t max_used, int cell) {
    const int pitch = cell + _GAP;
    // A viewport narrower than one gap, such as a width of 0 before the window is shown, gives 0
    // or less here and is raised to 1 column.
    const int fit = std::max(1, (viewport_width - _GAP) / pitch);
    if (max_used <= 0) return fit;
    return int(std::max<int64_t>(1, std::min<int64_t>(fit, max_used)));
}

// --- grid view -------------------------------------------------------------------

_LinkIdGridView::_LinkIdGridView(QWidget* parent) : QAbstractScrollArea(parent), _index(empty_index()) {
    setFrameShape(QFrame::StyledPanel);
    setFocusPolicy(Qt::StrongFocus);
    // paintEvent fills all it is asked to paint: an opaque viewport lets
    // scrolling move the painted pixels and ask only for the uncovered band.
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // With the empty index this gives the 200x80 placeholder content and zero scroll ranges.
    _update_scrollbars();
}

// A null index becomes the shared empty one. Columns are kept at least 1 and the cell at least
// _MIN_CELL, so the pitch and every division by it stay positive.
void _LinkIdGridView::set_model(LinkIdIndexPtr index, int cols, int cell) {
    _index = index ? std::move(index) : empty_index();
    _cols = std::max(1, cols);
    _cell = std::max(_MIN_CELL, cell);
    _numbered = int(_index->max_used_at_most(MAX_NUMBERED_CELLS));
    // Every used LinkID without a numbered cell of its own: text, signs,
    // leading zeros and numbers past the cap.
    _extras.clear();
    _extra_pos.clear();
    // An ID is skipped only when it is plain digits with no leading zero and its number lies in
    // 1.._numbered, because it already has a numbered cell. With _numbered 100, "42" is skipped,
    // while "042", "0", "abc" and "1000001" get extra cells 100, 101, … in the order of
    // sorted_ids.
    for (const QString& id : _index->sorted_ids()) {
        if (linkid_index::is_plain_digits(id) && !id.startsWith(QLatin1Char('0'))) {
            const auto n = linkid_index::linkid_number(id);
            if (n && *n >= 1 && *n <= _numbered) continue;
        }
        // The extra cell's index is stored so cell_for can find text IDs without scanning _extras.
        _extra_pos.insert(id, _numbered + int(_extras.size()));
        _extras << id;
    }
    _total = _numbered + int(_extras.size());
    // The highlighted ID outlives a model change, but its cell number depends on the new layout,
    // so it is looked up again.
    _highlight_cell = _highlight.isEmpty() ? std::nullopt : cell_for(_highlight);
    _update_scrollbars();
    viewport()->update();
}

void _LinkIdGridView::set_highlight(const QString& link_id) {
    _highlight = link_id;
    _highlight_cell = link_id.isEmpty() ? std::nullopt : cell_for(link_id);
    viewport()->update();
}

// Ceiling division: 45 cells in 20 columns give 3 rows.
int _LinkIdGridView::_rows() const { return _total == 0 ? 0 : (_total + _cols - 1) / _cols; }

// An empty board gets a fixed size for its centred message. Otherwise each side is gap + count ×
// pitch, computed in 64 bits and clamped, e.g. 20 columns × 43 + 3 = 863 pixels wide.
QSize _LinkIdGridView::content_size() const {
    if (_total == 0) return {200, 80};
    return {clamp_int(_gap + int64_t(_cols) * pitch()), clamp_int(_gap + int64_t(_rows()) * pitch())};
}

// Row-major content coordinates, not viewport ones. With 20 columns and pitch 43, cell 45 is row
// 2, column 5, at (3 + 215, 3 + 86) = (218, 89).
QPoint _LinkIdGridView::cell_position(int cell) const {
    const int64_t row = cell / _cols, col = cell % _cols;
    return {clamp_int(_gap + col * pitch()), clamp_int(_gap + row * pitch())};
}

// Numbered cell i shows the ID i + 1; cells after the numbered ones take the extras in order.
QString _LinkIdGridView::cell_linkid(int cell) const {
    if (cell < 0 || cell >= _total) return {};
    if (cell < _numbered) return QString::number(cell + 1);
    return _extras[cell - _numbered];
}

// Every cell past the numbered ones counts as used; a numbered cell asks the index about its own
// number.
bool _LinkIdGridView::cell_used(int cell) const {
    if (cell < 0 || cell >= _total) return false;
    return cell >= _numbered || _index->is_used(QString::number(cell + 1));
}

// Extras are tried first so forms with their own cell, such as "007" when it is used, resolve to
// that cell. Otherwise an in-range plain number n maps to cell n - 1, and anything else has no
// cell.
std::optional<int> _LinkIdGridView::cell_for(const QString& link_id) const {
    if (const auto it = _extra_pos.constFind(link_id); it != _extra_pos.constEnd()) return *it;
    if (linkid_index::is_plain_digits(link_id)) {
        const auto n = linkid_index::linkid_number(link_id);
        if (n && *n >= 1 && *n <= _numbered) return int(*n - 1);
    }
    return std::nullopt;
}

// Viewport point plus scroll offset minus the leading gap gives content coordinates, in 64 bits so
// that adding the scroll value cannot overflow. With pitch 43 and cell 40, u = 50 is column 1 at
// offset 7 (a hit), while u = 85 is column 1 at offset 42, which falls in the gap and returns
// none.
std::optional<int> _LinkIdGridView::hit_cell(const QPoint& viewport_pos) const {
    const int64_t u = int64_t(viewport_pos.x()) + horizontalScrollBar()->value() - _gap;
    const int64_t v = int64_t(viewport_pos.y()) + verticalScrollBar()->value() - _gap;
    if (u < 0 || v < 0) return std::nullopt;
    const int64_t col = u / pitch(), row = v / pitch();
    if (col >= _cols) return std::nullopt;
    if (u % pitch() >= _cell || v % pitch() >= _cell) return std::nullopt;
    const int64_t cell = row * _cols + col;
    if (cell >= _total) return std::nullopt;
    return int(cell);
}

// Scrolls as little as needed on each axis: a cell before the view aligns its leading edge, and a
// cell past the view aligns its trailing edge. With viewport width 400 at value 0, a cell at x 430
// ends at 470 > 400, so the value becomes 70. An ID with no cell leaves the view unchanged.
void _LinkIdGridView::ensure_linkid_visible(const QString& link_id) {
    const auto cell = cell_for(link_id);
    if (!cell) return;
    const QPoint p = cell_position(*cell);
    QScrollBar* h = horizontalScrollBar();
    QScrollBar* v = verticalScrollBar();
    const int w = viewport()->width(), ht = viewport()->height();
    if (p.x() < h->value())
        h->setValue(p.x());
    else if (p.x() + _cell > h->value() + w)
        h->setValue(std::max(0, p.x() + _cell - w));
    if (p.y() < v->value())
        v->setValue(p.y());
    else if (p.y() + _cell > v->value() + ht)
        v->setValue(std::max(0, p.y() + _cell - ht));
    viewport()->update();
}

// Range = content minus viewport, never below 0. A page step is one viewport and a single step is
// one pitch, so an arrow step moves exactly one cell. Viewport sides are floored at 1 before the
// subtraction.
void _LinkIdGridView::_update_scrollbars() {
    const QSize content = content_size();
    const int vw = std::max(1, viewport()->width()), vh = std::max(1, viewport()->height());
    QScrollBar* h = horizontalScrollBar();
    QScrollBar* v = verticalScrollBar();
    h->setRange(0, std::max(0, content.width() - vw));
    h->setPageStep(vw);
    h->setSingleStep(pitch());
    v->setRange(0, std::max(0, content.height() - vh));
    v->setPageStep(vh);
    v->setSingleStep(pitch());
}

// Only the scroll ranges follow the new viewport size here; the column count is changed by the
// window's relayout.
void _LinkIdGridView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    _update_scrollbars();
}

// This works only with the opaque, non-autofilled viewport set in the constructor; without those
// settings the moved pixels would be cleared and repainted.
void _LinkIdGridView::scrollContentsBy(int dx, int dy) {
    // Move what is painted; only the uncovered band is painted again.
    viewport()->scroll(dx, dy);
}

// Because the viewport is opaque and not auto-filled, the exposed area must be cleared first, or
// stale pixels would remain in the gaps and past the last cell.
void _LinkIdGridView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.fillRect(event->rect(), palette().color(QPalette::Window));
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    if (_total == 0) {
        painter.setPen(_COLOR_UNUSED_TEXT);
        painter.drawText(viewport()->rect(), Qt::AlignCenter, i18n::tr(QStringLiteral("dlg.linkid_map.empty")));
        return;
    }
    const int X = horizontalScrollBar()->value(), Y = verticalScrollBar()->value();
    // Only the cells whose square meets the exposed part (after a scroll, the
    // new band); the rest of the viewport already shows its cells.
    const QRect exposed = event->rect();
    const int64_t left = int64_t(X) + exposed.left(), top = int64_t(Y) + exposed.top();
    const int64_t right = left + exposed.width(), bottom = top + exposed.height();  // exclusive
    const int64_t p = pitch();
    // First column whose right edge gap + c·p + cell exceeds left. floor_div rounds down, so
    // negative values clamp to 0. With left = 100: floor(57 / 43) + 1 = 2, since column 1 spans
    // 46..86 and ends before 100.
    const int64_t c0 = std::max<int64_t>(0, value_text::floor_div(left - _gap - _cell, p) + 1);
    // Last column whose left edge gap + c·p is at or before right - 1. With right = 400: 396 / 43
    // = 9, column 9 starting at 390. Clamped to the last column.
    const int64_t c1 = std::min<int64_t>(_cols - 1, value_text::floor_div(right - 1 - _gap, p));
    const int64_t r0 = std::max<int64_t>(0, value_text::floor_div(top - _gap - _cell, p) + 1);
    const int64_t r1 = std::min<int64_t>(_rows() - 1, value_text::floor_div(bottom - 1 - _gap, p));

    QFont plain = font();
    // The label size follows the cell: 40 / 5 = 8 points, never below 7.
    plain.setPointSize(std::max(7, _cell / 5));
    plain.setBold(false);
    QFont bold = plain;
    bold.setBold(true);
    const QFontMetrics fm_plain(plain), fm_bold(bold);
    const QPen border(_COLOR_BORDER, 1);
    const QPen highlight(_COLOR_HIGHLIGHT, 3);

    for (int64_t r = r0; r <= r1; ++r) {
        for (int64_t c = c0; c <= c1; ++c) {
            const int64_t cell = r * _cols + c;
            // The last row may be only partly filled; the squares past the final cell keep the
            // background fill.
            if (cell >= _total) continue;
            // The content position minus the scroll values gives viewport coordinates.
            const QRect square(int(_gap + c * p - X), int(_gap + r * p - Y), _cell, _cell);
            const bool used = cell_used(int(cell));
            painter.fillRect(square, used ? _COLOR_USED : _COLOR_UNUSED);
            painter.setBrush(Qt::NoBrush);
            // The 3-pixel highlight is inset by 1.5 so the whole stroke stays inside the square;
            // the 1-pixel border is inset by 0.5 to fall on pixel centres.
            if (_highlight_cell && *_highlight_cell == cell) {
                painter.setPen(highlight);
                painter.drawRect(QRectF(square).adjusted(1.5, 1.5, -1.5, -1.5));
            } else {
                painter.setPen(border);
                painter.drawRect(QRectF(square).adjusted(0.5, 0.5, -0.5, -0.5));
            }
            painter.setFont(used ? bold : plain);
            painter.setPen(used ? _COLOR_USED_TEXT : _COLOR_UNUSED_TEXT);
            const QFontMetrics& fm = used ? fm_bold : fm_plain;
            QString label = cell_linkid(int(cell));
            // Short numbers always fit; eliding measures the text, which costs.
            if (label.size() > 5) label = fm.elidedText(label, Qt::ElideRight, _cell - 4);
            painter.drawText(square, Qt::AlignCenter, label);
        }
    }
}

// Every button is accepted so the press does not travel to the parent. Only a left click on a used
// cell emits, so unused numbered cells ignore clicks.
void _LinkIdGridView::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    const auto cell = hit_cell(event->position().toPoint());
    if (cell && cell_used(*cell)) emit cell_clicked(cell_linkid(*cell));
}

// --- map window ----------------------------------------------------------------

LinkIdMapWindow::LinkIdMapWindow(QWidget* parent) : QWidget(parent, Qt::Window), _index(empty_index()) {
    // The window deletes itself on close. Its minimum width holds the default 20 columns plus 48
    // pixels for margins and the scroll bar: 20 × 43 + 3 + 48 = 911.
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumWidth(_DEFAULT_COLS * (_CELL + _GAP) + _GAP + 48);
    resize(std::max(980, minimumWidth()), 640);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);

    auto* top = new QHBoxLayout;
    _summary = new QLabel(this);
    _refresh = new QPushButton(this);
    top->addWidget(_summary, 1);
    top->addWidget(_refresh);
    layout->addLayout(top);

    _grid = new _LinkIdGridView(this);
    layout->addWidget(_grid, 1);

    auto* bottom = new QHBoxLayout;
    _search_label = new QLabel(this);
    _search = new QLineEdit(this);
    _find = new QPushButton(this);
    bottom->addWidget(_search_label);
    bottom->addWidget(_search, 1);
    bottom->addWidget(_find);
    layout->addLayout(bottom);

    // Each resize restarts this single-shot timer, so relayout runs once, 80 ms after resizing
    // pauses.
    _relayout_timer = new QTimer(this);
    _relayout_timer->setSingleShot(true);
    _relayout_timer->setInterval(80);
    connect(_relayout_timer, &QTimer::timeout, this, &LinkIdMapWindow::relayout);

    // Refresh only signals outward; the window cannot rebuild the index itself, and its data
    // changes only through set_index.
    connect(_refresh, &QPushButton::clicked, this, &LinkIdMapWindow::refresh_requested);
    connect(_grid, &_LinkIdGridView::cell_clicked, this, &LinkIdMapWindow::linkid_activated);
    connect(_find, &QPushButton::clicked, this, [this] { search(_search->text()); });
    connect(_search, &QLineEdit::returnPressed, this, [this] { search(_search->text()); });
    // Emptying the field, or leaving only blanks, drops the highlight at once without pressing
    // Find.
    connect(_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (value_text::strip_blanks(text).isEmpty()) _grid->set_highlight(QString());
    });

    apply_language();
}

// A null index becomes the shared empty one, and the layout follows at once.
void LinkIdMapWindow::set_index(LinkIdIndexPtr index) {
    _index = index ? std::move(index) : empty_index();
    relayout();
}

void LinkIdMapWindow::relayout() {
    // The same cap as set_model, so the column count and the number of numbered cells agree.
    _cols = linkid_map_dialog::column_count(_grid->viewport()->width(), _index->max_used_at_most(MAX_NUMBERED_CELLS));
    _grid->set_model(_index, _cols, _CELL);
    // The summary shows the uncapped used count and maximum, not the numbered cells the board
    // draws.
    _summary->setText(i18n::tr(QStringLiteral("dlg.linkid_map.summary"),
                               {{QStringLiteral("used"), _index->used_count()},
                                {QStringLiteral("max"), qlonglong(_index->max_used())}}));
}

// The summary text is set again here because it embeds translated words around the counts.
void LinkIdMapWindow::apply_language() {
    setWindowTitle(i18n::tr(QStringLiteral("dlg.linkid_map.title")));
    _refresh->setText(i18n::tr(QStringLiteral("dlg.linkid_map.refresh")));
    _search_label->setText(i18n::tr(QStringLiteral("dlg.linkid_map.search")));
    _search->setPlaceholderText(i18n::tr(QStringLiteral("dlg.linkid_map.search_ph")));
    _find->setText(i18n::tr(QStringLiteral("dlg.linkid_map.find")));
    _summary->setText(i18n::tr(QStringLiteral("dlg.linkid_map.summary"),
                               {{QStringLiteral("used"), _index->used_count()},
                                {QStringLiteral("max"), qlonglong(_index->max_used())}}));
    _grid->viewport()->update();  // the empty-board text
}

// Blank input only clears the highlight. Otherwise the ID is highlighted and scrolled to, and
// linkid_activated fires only if the index reports it used.
void LinkIdMapWindow::search(const QString& text) {
    const QString needle = value_text::strip_blanks(text);
    if (needle.isEmpty()) {
        _grid->set_highlight(QString());
        return;
    }
    // A whole number is looked for in its usual form: 007 and +7 find 7.
    const auto n = linkid_index::linkid_number(needle);
    // "007" and "+7" both become "7"; text without a number, such as "abc", is searched as typed.
    const QString id = n ? QString::number(*n) : needle;
    _grid->set_highlight(id);
    _grid->ensure_linkid_visible(id);
    if (_index->is_used(id)) emit linkid_activated(id);
}

// The relayout is deferred by a zero timer so it runs after showing, when the grid viewport has
// its real width.
void LinkIdMapWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QTimer::singleShot(0, this, &LinkIdMapWindow::relayout);
}

// Column changes wait for the coalescing timer instead of running on every resize step.
void LinkIdMapWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _relayout_timer->start();
}

// --- usage window --------------------------------------------------------------

LinkIdUsageWindow::LinkIdUsageWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    // This window also deletes itself on close.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(480, 420);
    auto* layout = new QVBoxLayout(this);
    _header = new QLabel(this);
    _list = new QListWidget(this);
    _hint = new QLabel(this);
    _hint->setWordWrap(true);
    layout->addWidget(_header);
    layout->addWidget(_list, 1);
    layout->addWidget(_hint);
    connect(_list, &QListWidget::itemDoubleClicked, this, &LinkIdUsageWindow::_on_double_clicked);
    apply_language();
}

void LinkIdUsageWindow::apply_language() {
    setWindowTitle(i18n::tr(QStringLiteral("dlg.linkid_usage.title")));
    _header->setText(i18n::tr(QStringLiteral("dlg.linkid_usage.header"), {{QStringLiteral("id"), _link_id}}));
    _hint->setText(i18n::tr(QStringLiteral("dlg.linkid_usage.hint")));
    // The list holds exactly one row when no usages exist, namely the placeholder, and only that
    // row is retranslated in place. Before set_usages the list is empty, so nothing is touched.
    if (_usages.empty() && _list->count() == 1) _list->item(0)->setText(i18n::tr(QStringLiteral("dlg.linkid_usage.empty")));
}

// The usages are copied, so later changes by the caller do not affect the rows.
void LinkIdUsageWindow::set_usages(const QString& link_id, const std::vector<LinkIdUsage>& usages) {
    _link_id = link_id;
    _usages = usages;
    _header->setText(i18n::tr(QStringLiteral("dlg.linkid_usage.header"), {{QStringLiteral("id"), _link_id}}));
    _list->clear();
    if (_usages.empty()) {
        auto* row = new QListWidgetItem(i18n::tr(QStringLiteral("dlg.linkid_usage.empty")));
        // The placeholder cannot be selected or activated, and it carries no row data, so a double
        // click on it does nothing.
        row->setFlags(Qt::NoItemFlags);
        _list->addItem(row);
        return;
    }
    for (size_t i = 0; i < _usages.size(); ++i) {
        auto* row = new QListWidgetItem(_usages[i].display_label());
        // Each row stores its position in _usages, which the double-click handler reads back.
        row->setData(Qt::UserRole, qulonglong(i));
        _list->addItem(row);
    }
}

// A null row, a row without data (the placeholder) and a stale position are each ignored before
// the usage is emitted.
void LinkIdUsageWindow::_on_double_clicked(QListWidgetItem* row) {
    if (!row) return;
    const QVariant v = row->data(Qt::UserRole);
    if (!v.isValid()) return;
    const size_t i = size_t(v.toULongLong());
    if (i < _usages.size()) emit navigate_requested(_usages[i]);
}
