/*
 * A non-modal help window that deletes itself when closed: a filter field above a splitter holding
 * the table-of-contents tree and a browser showing the current topic. The tree is rebuilt from
 * help_content by apply_language, and the filter hides rows whose titles and descendants all fail
 * to match. Picking a row or clicking a "help:" link goes through select_topic, which loads the
 * topic's markdown as HTML. The stored size, place and splitter are restored once, on the first
 * show, then fitted to the screen, and saved again on close or done().
 */
#include "views/help_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <functional>

#include "utils/help_content.h"
#include "utils/i18n.h"
#include "utils/value_text.h"

using namespace help_window;

namespace {

// Column 0 of each tree row carries its topic id under this role; an empty id marks a row that
// selects no topic.
constexpr int TOPIC_ROLE = Qt::UserRole;

const char* const STYLE_SHEET =
    "QDialog#HelpRoot { background-color: #1a1e24; color: #e8eaed; }"
    "QTextBrowser { background-color: #1e232b; color: #e8eaed; border: none; padding: 10px; font-size: 10pt; }"
    "QTreeWidget { background-color: #252a33; color: #e8eaed; border: none; outline: none; padding: 4px; }"
    "QTreeWidget::item { padding: 4px 6px; min-height: 22px; }"
    "QTreeWidget::item:selected { background-color: #3a4150; color: #ffffff; }"
    "QTreeWidget::item:hover { background-color: #323844; }"
    "QLineEdit { background-color: #2b303b; color: #e8eaed; border: 1px solid #3a4150; padding: 6px 8px; "
    "min-height: 22px; }"
    "QLineEdit:focus { border: 1px solid #5a6578; }"
    "QSplitter::handle { background-color: #2b303b; width: 2px; }";

// Depth first: each row is created, then its children under it, and any row with children starts
// expanded. Only rows with an id enter the lookup, and on a repeated id the later row replaces the
// earlier one.
void add_rows(QTreeWidget* tree, QTreeWidgetItem* parent, const std::vector<help_content::TocNode>& nodes,
              QHash<QString, QTreeWidgetItem*>& rows) {
    for (const auto& node : nodes) {
        auto* row = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
        row->setText(0, node.title);
        row->setData(0, TOPIC_ROLE, node.id);
        if (!node.id.isEmpty()) rows.insert(node.id, row);
        add_rows(tree, row, node.children, rows);
        if (!node.children.empty()) row->setExpanded(true);
    }
}

// Visible when it matches or a descendant is visible; returns its visibility.
bool filter_row(QTreeWidgetItem* row, const QString& needle, bool active) {
    // Every child is filtered, not just up to the first visible one, because each needs its own
    // hidden state. With no active filter every row is shown.
    bool any_child = false;
    for (int i = 0; i < row->childCount(); ++i) any_child |= filter_row(row->child(i), needle, active);
    const bool visible = !active || any_child || help_content::filter_matches(row->text(0), needle);
    row->setHidden(!visible);
    if (active && any_child) row->setExpanded(true);
    return visible;
}

// The number value_text::parse_int reads from the text, clamped into int range, so "5000000000"
// becomes INT_MAX instead of wrapping.
std::optional<int> whole(const QVariant& v) {
    const auto n = value_text::parse_int(QStringView(v.toString()));
    if (!n) return std::nullopt;
    return int(std::clamp<int64_t>(*n, INT_MIN, INT_MAX));
}

}  // namespace

// Width and height are raised to the minimum, then cut to the area less a margin on both sides.
// Example: area 0,0 1920x1080, frame 800x600 at (1500, 10): w 800, h 600, x = min(1500, 1919 - 800
// - 8) = 1111, y stays 10.
QRect help_window::fit_on_screen(const QRect& frame, const QRect& area, const QSize& min_size) {
    const int m = SCREEN_MARGIN;
    int w = std::max(frame.width(), min_size.width());
    w = std::min(w, area.width() - 2 * m);
    int h = std::max(frame.height(), min_size.height());
    h = std::min(h, area.height() - 2 * m);
    int x = std::max(frame.x(), area.left() + m);
    x = std::min(x, area.right() - frame.width() - m);
    int y = std::max(frame.y(), area.top() + m);
    y = std::min(y, area.bottom() - frame.height() - m);
    return {x, y, w, h};
}

// Example: a stored [50, "300"] gives [120, 300]. A list of any other length, or an entry
// parse_int can't read, gives none, and the splitter keeps its current sizes.
std::optional<QList<int>> help_window::splitter_sizes_from(const QVariant& stored) {
    const QVariantList sizes = stored.toList();
    if (sizes.size() != 2) return std::nullopt;
    const auto a = whole(sizes[0]), b = whole(sizes[1]);
    if (!a || !b) return std::nullopt;
    return QList<int>{std::max(120, *a), std::max(200, *b)};
}

HelpWindow::HelpWindow(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint) {
    // This name is what the style sheet's QDialog#HelpRoot selector matches.
    setObjectName(QStringLiteral("HelpRoot"));
    setModal(false);
    // Each window is deleted on close, so a later opening builds a new one, whose first show
    // restores the layout again.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(DEFAULT_WIDTH, DEFAULT_HEIGHT);
    setMinimumSize(560, 400);
    setStyleSheet(QString::fromLatin1(STYLE_SHEET));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    _filter = new QLineEdit(this);
    _filter->setClearButtonEnabled(true);
    layout->addWidget(_filter);

    _splitter = new QSplitter(Qt::Horizontal, this);
    _tree = new QTreeWidget(_splitter);
    _tree->setHeaderHidden(true);
    _tree->setMinimumWidth(180);
    _tree->setIndentation(16);
    _tree->setUniformRowHeights(true);
    _view = new QTextBrowser(_splitter);
    _view->setReadOnly(true);
    // The browser follows no links itself; every click arrives at _on_link through anchorClicked.
    _view->setOpenLinks(false);
    _view->setOpenExternalLinks(false);
    _view->document()->setDocumentMargin(12);
    _splitter->addWidget(_tree);
    _splitter->addWidget(_view);
    _splitter->setStretchFactor(0, 0);
    _splitter->setStretchFactor(1, 1);
    // Starting sizes only; restore_saved_layout replaces them when stored sizes can be read.
    _splitter->setSizes({280, 620});
    layout->addWidget(_splitter, 1);

    connect(_filter, &QLineEdit::textChanged, this, &HelpWindow::apply_filter);
    connect(_tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { _on_current_row_changed(current); });
    connect(_view, &QTextBrowser::anchorClicked, this, &HelpWindow::_on_link);

    // Rows take their styled height from the first build on.
    ensurePolished();
    _tree->ensurePolished();
    // Builds the tree and shows the first topic, so a new window never opens blank.
    apply_language();
}

void HelpWindow::apply_language() {
    setWindowTitle(i18n::tr(QStringLiteral("dlg.help.title")));
    _filter->setPlaceholderText(i18n::tr(QStringLiteral("dlg.help.filter_ph")));
    // Topic and filter text are taken before the rebuild so both can be applied to the new rows.
    const std::optional<QString> topic = _current_topic_id;
    const QString filter = _filter->text();
    {
        // With signals blocked, clearing and refilling the tree doesn't call
        // _on_current_row_changed for rows that are about to vanish.
        const QSignalBlocker block(_tree);
        _tree->clear();
        _rows.clear();
        add_rows(_tree, nullptr, help_content::load_toc(), _rows);
    }
    // New rows start visible, so a non-empty filter has to be applied to them again.
    if (!filter.isEmpty()) apply_filter(filter);
    // The topic shown stays, now in the new language, also when the contents
    // have no row for it.
    if (topic && !topic->isEmpty()) {
        select_topic(*topic, true);
    } else if (_tree->topLevelItemCount() > 0) {
        const QString first = _tree->topLevelItem(0)->data(0, TOPIC_ROLE).toString();
        if (!first.isEmpty()) select_topic(first, true);
    }
}

// A topic without a row still loads; the title then shows its raw id. The HTML is only reloaded
// when forced or when the topic changes.
void HelpWindow::select_topic(const QString& topic_id, bool force_reload) {
    if (topic_id.isEmpty()) return;
    QTreeWidgetItem* row = _rows.value(topic_id);
    if (row) {
        for (QTreeWidgetItem* up = row->parent(); up; up = up->parent()) up->setExpanded(true);
        // Blocked so that making the row current doesn't come back into select_topic through
        // _on_current_row_changed.
        const QSignalBlocker block(_tree);
        _tree->setCurrentItem(row);
        _tree->scrollToItem(row);
    }
    setWindowTitle(i18n::tr(QStringLiteral("dlg.help.title_topic"),
                            {{QStringLiteral("topic"), row ? row->text(0) : topic_id}}));
    if (force_reload || _current_topic_id != topic_id) {
        _current_topic_id = topic_id;
        _view->setHtml(help_content::md_to_html(help_content::load_topic_markdown(topic_id)));
        _view->document()->setDocumentMargin(12);
    }
}

void HelpWindow::apply_filter(const QString& text) {
    const QString needle = value_text::strip_blanks(text);
    // A needle that is empty after strip_blanks shows every row again.
    const bool active = !needle.isEmpty();
    for (int i = 0; i < _tree->topLevelItemCount(); ++i) filter_row(_tree->topLevelItem(i), needle, active);
}

void HelpWindow::_on_current_row_changed(QTreeWidgetItem* current) {
    if (!current) return;
    const QString id = current->data(0, TOPIC_ROLE).toString();
    // Rows without an id, such as section heads, leave the shown topic as it is.
    if (!id.isEmpty()) select_topic(id, true);
}

void HelpWindow::_on_link(const QUrl& url) {
    const QString target = url.toString();
    // "help:" is five characters long, so "help:intro" selects the topic "intro"; any other link
    // is ignored.
    if (target.startsWith(QLatin1String("help:"))) select_topic(target.mid(5), true);
}

void HelpWindow::showEvent(QShowEvent* event) {
    // Restored before the base show so the window first appears at its stored place; the screen
    // fit follows once the frame exists.
    restore_saved_layout();
    QDialog::showEvent(event);
    _keep_on_screen();
}

void HelpWindow::restore_saved_layout() {
    if (_layout_restored) return;
    _layout_restored = true;
    // Runs only once per window, even if the window is shown again.
    const QVariant geometry = _settings.value(GEOMETRY_KEY);
    // Judge the stored size itself, not the one the minimum size makes of it.
    const QSize min_size = minimumSize();
    // While the minimum size is lifted, a stored size below 560x400 stays as stored, so the
    // too-small check sees it; anything under 480x320, or geometry that can't be restored, gives
    // the default size.
    setMinimumSize(0, 0);
    const bool ok = geometry.isValid() && restoreGeometry(geometry.toByteArray());
    const bool too_small = width() < 480 || height() < 320;
    setMinimumSize(min_size);
    if (!ok || too_small) resize(DEFAULT_WIDTH, DEFAULT_HEIGHT);
    if (const auto sizes = splitter_sizes_from(_settings.value(SPLITTER_KEY))) _splitter->setSizes(*sizes);
}

void HelpWindow::_keep_on_screen() {
    QScreen* screen = this->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect frame = frameGeometry();
    const QRect inner = geometry();
    // A frame under 100 pixels means no decoration size is known yet, so the client rectangle is
    // used.
    if (frame.width() < 100 || frame.height() < 100) frame = inner;
    const QRect fitted = fit_on_screen(frame, screen->availableGeometry(), minimumSize());
    // The frame's extra size stays outside the client area.
    const int extra_w = frame.width() - inner.width(), extra_h = frame.height() - inner.height();
    move(fitted.topLeft());
    resize(std::max(1, fitted.width() - extra_w), std::max(1, fitted.height() - extra_h));
}

void HelpWindow::_save_layout() {
    _settings.setValue(GEOMETRY_KEY, saveGeometry());
    const QList<int> sizes = _splitter->sizes();
    // Sizes are stored only while the splitter has exactly its two panes; sync() writes them out
    // at once.
    if (sizes.size() == 2) _settings.setValue(SPLITTER_KEY, QVariantList{sizes[0], sizes[1]});
    _settings.sync();
}

void HelpWindow::closeEvent(QCloseEvent* event) {
    _save_layout();
    QDialog::closeEvent(event);
}

void HelpWindow::done(int result) {
    // Escape ends here and closes without a close event: keep the layout too.
    _save_layout();
    QDialog::done(result);
}
