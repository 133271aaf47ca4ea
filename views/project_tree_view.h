// The project tree: one row per open project with its Pages, Resources and
// Fonts sections; drag rules for moves inside it, outside file drops, the
// close cross of project rows.
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTreeView>

class QStandardItem;
class QStandardItemModel;

class ProjectTreeView : public QTreeView {
    Q_OBJECT

public:
    explicit ProjectTreeView(QWidget* parent = nullptr);

    // Width of the close zone at the right end of a project row.
    static constexpr int CLOSE_MARGIN = 22;

    static const QSet<QString> PAGE_TYPES;          // page, subpage
    static const QSet<QString> RESOURCE_LEAF_TYPES;  // resource_item, resource_file
    static const QSet<QString> FONT_LEAF_TYPES;      // font_item
    static const QSet<QString> SECTION_ROOT_TYPES;   // fonts, project, resources, open_project

    // Drag and drop flags of a row by its kind; with recursive, its children too.
    static void apply_item_dnd_flags(QStandardItem* item, bool recursive = true);

    // Row kinds of the drag rules. A null item is no row.
    static QString row_type(const QStandardItem* item);
    static bool is_project_row(const QStandardItem* item);
    static bool is_pages_row(const QStandardItem* item);
    static bool is_resources_row(const QStandardItem* item);
    static bool is_fonts_row(const QStandardItem* item);
    static bool is_section_header(const QStandardItem* item);
    static bool is_folder_drop_target(const QStandardItem* item);
    // "pages", "resources", "fonts", or empty for none.
    static QString section_of(const QStandardItem* item);
    // Whether the rows may move under parent (null: the top level); on_item is
    // a drop onto parent itself rather than between its children.
    static bool is_move_allowed(const QList<QStandardItem*>& dragged, const QStandardItem* parent, bool on_item);

    QStandardItemModel* standard_model() const;
    QStandardItem* item_at(const QPoint& viewport_pos) const;

signals:
    void filesDropped(const QStringList& paths, QStandardItem* target_row);
    void vqorDropped(const QString& path);
    void sessionCloseRequested(const QString& session_id);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QList<QStandardItem*> _dragged_rows() const;
    // Parent and on-item flag from the drop indicator at pos.
    bool _current_move_allowed(const QPoint& pos) const;
    bool _accepts_outside_drag(const QMimeData* mime, const QPoint& pos) const;
    static bool _is_asset_drop_type(const QString& type);
};
