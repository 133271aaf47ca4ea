// The project tree view: drag rules, outside drops (project archives, asset
// files) and the close cross of project rows.
#include "views/project_tree_view.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QMouseEvent>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QUrl>

#include "views/vqor_drop_filter.h"

namespace {

// Key of the type entry in each row's Qt::UserRole map.
const QString K_TYPE = QStringLiteral("type");

// A null item, or a row whose map has no type, gives an empty string.
QString type_of(const QStandardItem* item) {
    if (!item) return {};
    return item->data(Qt::UserRole).toMap().value(K_TYPE).toString();
}

// Climbs to the top-level ancestor, the project row for any row inside a project; null stays null.
const QStandardItem* top_row(const QStandardItem* item) {
    while (item && item->parent()) item = item->parent();
    return item;
}

}  // namespace

const QSet<QString> ProjectTreeView::PAGE_TYPES = {QStringLiteral("page"), QStringLiteral("subpage")};
const QSet<QString> ProjectTreeView::RESOURCE_LEAF_TYPES = {QStringLiteral("resource_item"), QStringLiteral("resource_file")};
const QSet<QString> ProjectTreeView::FONT_LEAF_TYPES = {QStringLiteral("font_item")};
const QSet<QString> ProjectTreeView::SECTION_ROOT_TYPES = {QStringLiteral("fonts"), QStringLiteral("project"),
                                                           QStringLiteral("resources"), QStringLiteral("open_project")};

ProjectTreeView::ProjectTreeView(QWidget* parent) : QTreeView(parent) {
    // filesDropped carries a row; spies and queued connections need its type.
    qRegisterMetaType<QStandardItem*>();
}

QStandardItemModel* ProjectTreeView::standard_model() const { return qobject_cast<QStandardItemModel*>(model()); }

// indexAt may hit any column; the row's data lives in column 0, so the column-0 sibling is
// returned. Null off the rows or without a QStandardItemModel.
QStandardItem* ProjectTreeView::item_at(const QPoint& viewport_pos) const {
    QStandardItemModel* m = standard_model();
    const QModelIndex index = indexAt(viewport_pos);
    if (!m || !index.isValid()) return nullptr;
    return m->itemFromIndex(index.siblingAtColumn(0));
}

// --- row kinds ---

QString ProjectTreeView::row_type(const QStandardItem* item) { return type_of(item); }

// type_of already handles null, but the explicit item check keeps a null from ever counting.
bool ProjectTreeView::is_project_row(const QStandardItem* item) {
    const QString t = type_of(item);
    return item && (t == QLatin1String("open_project") || t == QLatin1String("project"));
}

// Matches a "Pages" row directly under a project row, or a typeless or folder "Pages" row whose
// parent is a typeless top-level row.
bool ProjectTreeView::is_pages_row(const QStandardItem* item) {
    if (!item || item->text() != QLatin1String("Pages")) return false;
    const QStandardItem* parent = item->parent();
    if (!parent) return false;
    if (is_project_row(parent)) return true;
    const QString t = type_of(item);
    return (t.isEmpty() || t == QLatin1String("folder")) && type_of(parent).isEmpty() && !parent->parent();
}

// Typed rows match by type; typeless rows match by their text.
bool ProjectTreeView::is_resources_row(const QStandardItem* item) {
    if (!item) return false;
    const QString t = type_of(item);
    return t == QLatin1String("resources") || (t.isEmpty() && item->text() == QLatin1String("Resources"));
}

bool ProjectTreeView::is_fonts_row(const QStandardItem* item) {
    if (!item) return false;
    const QString t = type_of(item);
    return t == QLatin1String("fonts") || (t.isEmpty() && item->text() == QLatin1String("Fonts"));
}

// Headers are rows with a section root type, any Pages row, or "Resources"/"Fonts" rows directly
// under a project row.
bool ProjectTreeView::is_section_header(const QStandardItem* item) {
    if (!item) return false;
    const QString t = type_of(item);
    if (SECTION_ROOT_TYPES.contains(t)) return true;
    if (is_pages_row(item)) return true;
    const QString text = item->text();
    if (text == QLatin1String("Resources") || text == QLatin1String("Fonts"))
        return (t.isEmpty() || t == QLatin1String("resources") || t == QLatin1String("fonts")) &&
               is_project_row(item->parent());
    return false;
}

// Pages may only land on a Pages row or a folder.
bool ProjectTreeView::is_folder_drop_target(const QStandardItem* item) {
    return item && (is_pages_row(item) || type_of(item) == QLatin1String("folder"));
}

// Walks up from the item itself and stops at the project row, so nothing above a project has a
// section. Example: a page inside a folder inside Pages gives "pages".
QString ProjectTreeView::section_of(const QStandardItem* item) {
    for (const QStandardItem* it = item; it; it = it->parent()) {
        if (is_resources_row(it)) return QStringLiteral("resources");
        if (is_fonts_row(it)) return QStringLiteral("fonts");
        if (is_pages_row(it)) return QStringLiteral("pages");
        if (is_project_row(it)) return {};
    }
    return {};
}

bool ProjectTreeView::is_move_allowed(const QList<QStandardItem*>& dragged, const QStandardItem* parent, bool on_item) {
    // An empty drag is refused; below, one refused row refuses the whole drag.
    if (dragged.isEmpty()) return false;
    const QString parent_section = section_of(parent);
    for (const QStandardItem* row : dragged) {
        if (!row || is_section_header(row)) return false;
        // A row carries no page, image or font with it: moved into another
        // project it would stand for nothing there.
        if (parent && top_row(parent) != top_row(row)) return false;
        const QString t = type_of(row);
        if (RESOURCE_LEAF_TYPES.contains(t)) {
            // Resource leaves may only sit directly under a row typed "resources"; font leaves
            // likewise under "fonts".
            if (!parent || type_of(parent) != QLatin1String("resources")) return false;
            if (on_item && RESOURCE_LEAF_TYPES.contains(type_of(parent))) return false;
        } else if (FONT_LEAF_TYPES.contains(t)) {
            if (!parent || type_of(parent) != QLatin1String("fonts")) return false;
            if (on_item && FONT_LEAF_TYPES.contains(type_of(parent))) return false;
        } else if (PAGE_TYPES.contains(t)) {
            // Pages need a parent inside the Pages section that is itself a Pages row or a folder.
            if (parent_section != QLatin1String("pages") || !is_folder_drop_target(parent)) return false;
        } else if (t == QLatin1String("folder")) {
            // A folder must already be in Pages, so folders never leave or enter that section.
            if (section_of(row) != QLatin1String("pages") || parent_section != QLatin1String("pages") ||
                !is_folder_drop_target(parent))
                return false;
        } else {
            // Other rows must stay in their own section; rows outside any section cannot move at
            // all.
            const QString own = section_of(row);
            if (own.isEmpty() || parent_section != own || !is_folder_drop_target(parent)) return false;
        }
    }
    return true;
}

void ProjectTreeView::apply_item_dnd_flags(QStandardItem* item, bool recursive) {
    if (!item) return;
    const QString t = type_of(item);
    const QStandardItem* parent = item->parent();
    const QString text = item->text();
    // This test is looser than is_pages_row: a "Pages" row under any typeless parent counts, at
    // any depth. Headers take drops but cannot be dragged.
    const bool section =
        SECTION_ROOT_TYPES.contains(t) ||
        (text == QLatin1String("Pages") && parent &&
         (is_project_row(parent) || type_of(parent).isEmpty())) ||
        ((text == QLatin1String("Resources") || text == QLatin1String("Fonts")) && is_project_row(parent));
    if (section) {
        item->setDragEnabled(false);
        item->setDropEnabled(true);
    } else if (PAGE_TYPES.contains(t) || RESOURCE_LEAF_TYPES.contains(t) || FONT_LEAF_TYPES.contains(t)) {
        item->setDragEnabled(true);
        item->setDropEnabled(false);
    } else if (t == QLatin1String("folder")) {
        item->setDragEnabled(true);
        item->setDropEnabled(true);
    }
    if (!recursive) return;
    // Recurses through column-0 children only, since those carry the row data.
    for (int r = 0; r < item->rowCount(); ++r) apply_item_dnd_flags(item->child(r, 0), true);
}

// --- internal moves ---

QList<QStandardItem*> ProjectTreeView::_dragged_rows() const {
    QList<QStandardItem*> rows;
    QStandardItemModel* m = standard_model();
    if (!m || !selectionModel()) return rows;
    // selectedIndexes lists one index per column, so only column 0 is kept and duplicates are
    // skipped.
    for (const QModelIndex& index : selectionModel()->selectedIndexes()) {
        if (index.column() != 0) continue;
        QStandardItem* item = m->itemFromIndex(index);
        if (item && !rows.contains(item)) rows.append(item);
    }
    return rows;
}

bool ProjectTreeView::_current_move_allowed(const QPoint& pos) const {
    QStandardItem* over = item_at(pos);
    // Nothing under the cursor: no parent, which no rule accepts.
    if (!over) return false;
    // OnItem drops go into over. Otherwise the drop falls between rows, so the parent is over's
    // parent, which is null at the top level.
    const bool on_item = dropIndicatorPosition() == QAbstractItemView::OnItem;
    const QStandardItem* parent = on_item ? over : over->parent();
    return is_move_allowed(_dragged_rows(), parent, on_item);
}

bool ProjectTreeView::_is_asset_drop_type(const QString& type) {
    // Rows whose drops turn files into assets: the two asset sections and their resource_item or
    // font_item leaves.
    return type == QLatin1String("resources") || type == QLatin1String("resource_item") ||
           type == QLatin1String("fonts") || type == QLatin1String("font_item");
}

// Archives over a row that does not take assets, and any files anywhere while
// dragging: the drop decides what they become.
bool ProjectTreeView::_accepts_outside_drag(const QMimeData* mime, const QPoint& pos) const {
    // Archive drags are accepted outside asset rows. Over asset rows they still pass through the
    // hasUrls test below, like any file drag.
    if (!vqor_drop_filter::vqor_paths_from_mime(mime).isEmpty() && !_is_asset_drop_type(type_of(item_at(pos))))
        return true;
    return mime && mime->hasUrls();
}

void ProjectTreeView::dragEnterEvent(QDragEnterEvent* event) {
    // Outside drags are accepted before the base class runs, so its internal move handling never
    // sees them.
    if (_accepts_outside_drag(event->mimeData(), event->position().toPoint())) {
        event->acceptProposedAction();
        return;
    }
    QTreeView::dragEnterEvent(event);
}

void ProjectTreeView::dragMoveEvent(QDragMoveEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (_accepts_outside_drag(event->mimeData(), pos)) {
        event->acceptProposedAction();
        return;
    }
    QTreeView::dragMoveEvent(event);
    // The base class may accept by its own flags; the move rules then veto. Ignoring the event
    // shows the no-drop cursor.
    if (event->isAccepted() && !_current_move_allowed(pos)) event->ignore();
}

void ProjectTreeView::dropEvent(QDropEvent* event) {
    const QMimeData* mime = event->mimeData();
    const QPoint pos = event->position().toPoint();
    QStandardItem* over = item_at(pos);
    const QString over_type = type_of(over);
    const QStringList archives = vqor_drop_filter::vqor_paths_from_mime(mime);
    // Archives over a non-asset row emit one vqorDropped per path and return, so other files in
    // the same drop are not reported.
    if (!archives.isEmpty() && !_is_asset_drop_type(over_type)) {
        event->acceptProposedAction();
        for (const QString& path : archives) emit vqorDropped(path);
        return;
    }
    if (mime && mime->hasUrls()) {
        QStringList paths;
        for (const QUrl& url : mime->urls())
            if (url.isLocalFile()) paths << url.toLocalFile();
        // Local files become assets only over an asset row. For example, an archive dropped on a
        // "fonts" row arrives here and is sent as a plain file. Elsewhere the drop is refused.
        if (!paths.isEmpty() && _is_asset_drop_type(over_type)) {
            event->acceptProposedAction();
            emit filesDropped(paths, over);
        } else {
            event->ignore();
        }
        return;
    }
    // Internal moves are checked again at the real drop position before the base class moves rows.
    if (!_current_move_allowed(pos)) {
        event->ignore();
        return;
    }
    QTreeView::dropEvent(event);
}

// --- close cross ---

void ProjectTreeView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QPoint pos = event->position().toPoint();
        const QModelIndex index = indexAt(pos);
        if (index.isValid() && index.column() == 0) {
            const QVariantMap data = index.data(Qt::UserRole).toMap();
            const QString t = data.value(K_TYPE).toString();
            const QString session_id = data.value(QStringLiteral("session_id")).toString();
            // Needs a project row with a session id, and a click in the rightmost CLOSE_MARGIN
            // pixels of the column-0 rect. Example: rect right 300 means x ≥ 278 closes.
            if ((t == QLatin1String("open_project") || t == QLatin1String("project")) && !session_id.isEmpty() &&
                pos.x() >= visualRect(index).right() - CLOSE_MARGIN) {
                // Consumed: no click is reported for it.
                event->accept();
                // The base release handler is skipped, so the view's press or drag state is reset
                // here.
                setState(NoState);
                emit sessionCloseRequested(session_id);
                return;
            }
        }
    }
    QTreeView::mouseReleaseEvent(event);
}
