// Stand-in of the sub-page visibility dialog (see the header).
#include "views/subpage_visibility_dialog.h"

SubPageVisibilityDialog::SubPageVisibilityDialog(const std::vector<PagePtr>& project_subpages,
                                                 const QStringList& visible_subpage_ids, QWidget* parent)
    : QDialog(parent) {
    for (const PagePtr& page : project_subpages)
        if (page && visible_subpage_ids.contains(page->id)) _selected << page->id;
}
