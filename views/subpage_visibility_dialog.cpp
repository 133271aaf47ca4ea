// The sub-page visibility dialog: a checkable list above OK and Cancel.
#include "views/subpage_visibility_dialog.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QSet>
#include <QVBoxLayout>

#include "utils/i18n.h"

// Each non-null sub-page becomes one checkable row in project order. The row shows the page name,
// keeps its id under UserRole, and is checked when that id is among the visible ids.
SubPageVisibilityDialog::SubPageVisibilityDialog(const std::vector<PagePtr>& project_subpages,
                                                 const QStringList& visible_subpage_ids, QWidget* parent)
    : QDialog(parent) {
    setModal(true);
    setWindowTitle(i18n::tr(QStringLiteral("dlg.subpage_visibility")));
    resize(300, 400);
    auto* layout = new QVBoxLayout(this);
    _list = new QListWidget(this);
    // The set gives fast lookups; visible ids that match no sub-page are simply never checked, and
    // duplicates collapse.
    const QSet<QString> visible(visible_subpage_ids.begin(), visible_subpage_ids.end());
    for (const PagePtr& page : project_subpages) {
        if (!page)
            continue;
        auto* row = new QListWidgetItem(page->name, _list);
        row->setData(Qt::UserRole, page->id);
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(visible.contains(page->id) ? Qt::Checked : Qt::Unchecked);
    }
    layout->addWidget(_list);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// Returns the ids of the checked rows in list order, which is project order rather than the order
// of the ids passed in. The result is the same whether the dialog was accepted or cancelled.
QStringList SubPageVisibilityDialog::get_selected_subpage_ids() const {
    QStringList ids;
    for (int i = 0; i < _list->count(); ++i)
        if (const QListWidgetItem* row = _list->item(i); row->checkState() == Qt::Checked)
            ids << row->data(Qt::UserRole).toString();
    return ids;
}
