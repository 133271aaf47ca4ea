// Helpers for tests that drive a MainController: its rows and adding pages the
// way the tree menu does.
#pragma once

#include <QStandardItem>
#include <memory>

#include "controllers/main_controller.h"
#include "models/project.h"
#include "utils/i18n.h"

namespace controller_fixture {

// The English catalogue, so tests compare against known texts.
inline void use_english_catalogue() {
    i18n::init();
    i18n::set_language(QStringLiteral("en"));
    i18n::load_catalog();
}

inline QStandardItem* root_of(MainController& c) { return c._project_root_item_for_session(c._active_session_id); }
inline QStandardItem* pages_row(MainController& c) { return root_of(c)->child(0); }

// Adds a page: row under "Pages", page in the model, and a snapshot unless told not to.
inline PagePtr add_page(MainController& c, const QString& name, bool subpage = false, bool record = true) {
    auto page = std::make_shared<Page>(name, name, subpage);
    c.project->pages.push_back(page);
    auto* row = new QStandardItem(name);
    ProjectTreeItemData data{{"type", subpage ? "subpage" : "page"}, {"id", name}, {"name", name}};
    if (subpage) data.insert("is_subpage", true);
    {
        OwnTreeWrite own(&c);
        project_tree::set_item_data(row, data);
        pages_row(c)->appendRow(row);
    }
    if (record) c.save_state();
    return page;
}

}  // namespace controller_fixture
