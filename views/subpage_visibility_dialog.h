// Choosing the sub-pages shown over a page in the editor. Stand-in until the
// sub-page overlays arrive: it keeps the ids it was given and never opens, so
// the command that uses it changes nothing.
#pragma once

#include <QDialog>
#include <QStringList>
#include <vector>

#include "models/project.h"

class SubPageVisibilityDialog : public QDialog {
    Q_OBJECT

public:
    SubPageVisibilityDialog(const std::vector<PagePtr>& project_subpages, const QStringList& visible_subpage_ids,
                            QWidget* parent = nullptr);

    QStringList get_selected_subpage_ids() const { return _selected; }

    int exec() override { return QDialog::Rejected; }

private:
    QStringList _selected;
};
