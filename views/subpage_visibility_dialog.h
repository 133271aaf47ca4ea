// Choosing the sub-pages shown over a page in the editor: one checkable row
// per sub-page of the project.
#pragma once

#include <QDialog>
#include <QStringList>
#include <vector>

#include "models/project.h"

class QListWidget;

class SubPageVisibilityDialog : public QDialog {
    Q_OBJECT

public:
    SubPageVisibilityDialog(const std::vector<PagePtr>& project_subpages, const QStringList& visible_subpage_ids,
                            QWidget* parent = nullptr);

    // Ids of the ticked rows, in list order.
    QStringList get_selected_subpage_ids() const;

    QListWidget* list() const { return _list; }

private:
    QListWidget* _list = nullptr;
};
