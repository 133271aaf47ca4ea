// The tool windows: the LinkID map and usage windows with navigation to each
// use, and the help window opened on the topic of the current selection.
#include <QGraphicsItem>
#include <QItemSelectionModel>
#include <QStandardItemModel>
#include <QStatusBar>

#include <exception>
#include <iostream>

#include "controllers/main_controller.h"
#include "utils/app_logging.h"
#include "utils/help_content.h"
#include "utils/i18n.h"
#include "utils/linkid_index.h"
#include "views/canvas.h"
#include "views/canvas_item.h"
#include "views/help_window.h"
#include "views/linkid_map_dialog.h"
#include "views/main_window.h"

namespace {

// Returns null when the window has been destroyed, which clears the QPointer, or when the pointer
// holds some other type. The same holds for the usage window below.
LinkIdMapWindow* map_window(const MainController& c) {
    return qobject_cast<LinkIdMapWindow*>(c._linkid_map_window.data());
}

LinkIdUsageWindow* usage_window(const MainController& c) {
    return qobject_cast<LinkIdUsageWindow*>(c._linkid_usage_window.data());
}

void bring_forward(QWidget* w) {
    w->show();
    w->raise();
    w->activateWindow();
}

// Walks every descendant depth-first with an explicit stack. The element itself is never matched,
// only its children at any depth.
bool holds_element(const BaseElement& e, const QString& id) {
    std::vector<const BaseElement*> stack{&e};
    while (!stack.empty()) {
        const BaseElement* cur = stack.back();
        stack.pop_back();
        for (const ElementPtr& child : cur->children) {
            if (!child) continue;
            if (child->id == id) return true;
            stack.push_back(child.get());
        }
    }
    return false;
}

// Must be called inside a catch block, since it reads std::current_exception(). The trace goes to
// the error log and to stderr.
void log_current_error() {
    const QString trace = app_logging::exception_trace(std::current_exception());
    app_logging::write_uncaught_error(trace);
    std::cerr << trace.toStdString() << std::endl;
}

}  // namespace

// --- LinkID map and usage ----------------------------------------------------------

void MainController::open_linkid_map() {
    // An open map window is reused with a freshly collected index. Otherwise a new window is
    // created and wired to usage lookup and refresh.
    if (LinkIdMapWindow* w = map_window(*this)) {
        refresh_linkid_map();
        bring_forward(w);
        return;
    }
    auto* w = new LinkIdMapWindow(window);
    _linkid_map_window = w;
    connect(w, &LinkIdMapWindow::linkid_activated, this, &MainController::open_linkid_usage);
    connect(w, &LinkIdMapWindow::refresh_requested, this, &MainController::refresh_linkid_map);
    // The index is shared with the window, so the usage lookup below reads the same snapshot.
    _linkid_index = std::make_shared<LinkIdIndex>(linkid_index::collect_linkid_index(project));
    w->set_index(_linkid_index);
    w->show();
}

void MainController::refresh_linkid_map() {
    _linkid_index = std::make_shared<LinkIdIndex>(linkid_index::collect_linkid_index(project));
    if (LinkIdMapWindow* w = map_window(*this)) w->set_index(_linkid_index);
}

void MainController::open_linkid_usage(const QString& link_id) {
    // The index is built lazily only when none exists. An existing one is used as last collected
    // by opening or refreshing the map.
    if (!_linkid_index) _linkid_index = std::make_shared<LinkIdIndex>(linkid_index::collect_linkid_index(project));
    const std::vector<LinkIdUsage> usages = _linkid_index->usages_for(link_id);
    if (LinkIdUsageWindow* w = usage_window(*this)) {
        w->set_usages(link_id, usages);
        bring_forward(w);
        return;
    }
    auto* w = new LinkIdUsageWindow(window);
    _linkid_usage_window = w;
    connect(w, &LinkIdUsageWindow::navigate_requested, this, &MainController::goto_linkid_usage);
    w->set_usages(link_id, usages);
    w->show();
}

void MainController::goto_linkid_usage(const LinkIdUsage& usage) {
    // Screensaver uses have no page or element to show, so only a status message is displayed for
    // 4 seconds.
    if (usage.kind == QLatin1String("screensaver")) {
        if (window)
            window->statusBar()->showMessage(
                i18n::tr(QStringLiteral("dlg.linkid_usage.header"), {{QStringLiteral("id"), usage.link_id}}), 4000);
        return;
    }
    PagePtr page;
    if (project && !usage.page_id.isEmpty()) {
        for (const PagePtr& p : project->pages) {
            if (p && p->id == usage.page_id) {
                page = p;
                break;
            }
        }
    }
    if (page) {
        if (current_page != page) {
            // Selecting the row loads the page; load it directly when it did not.
            _select_page_tree_item(page->id);
            if (current_page != page) load_page(page);
        } else {
            _select_page_tree_item(page->id);
        }
    }
    // The selection is cleared even when no page matched. Page-level uses, and uses without an
    // element, stop here after the page switch.
    _clear_canvas_selection();
    if (usage.kind == QLatin1String("page") || usage.element_id.isEmpty()) return;

    ExtendedScene* scene = canvas_scene();
    if (!scene) return;
    CanvasItem* selectable = nullptr;
    CanvasItem* any = nullptr;
    CanvasItem* holder = nullptr;  // the top-level element holding a child element
    // Candidates in order of preference: a selectable item with the wanted id, then the first
    // non-selectable one, then the first selectable item whose model contains that id among its
    // descendants.
    for (QGraphicsItem* it : scene->items()) {  // topmost first
        if (it->type() != CanvasItem::Type) continue;
        auto* item = static_cast<CanvasItem*>(it);
        if (!item->model) continue;
        const bool can_select = item->flags() & QGraphicsItem::ItemIsSelectable;
        if (item->model->id == usage.element_id) {
            if (can_select) {
                selectable = item;
                break;
            }
            if (!any) any = item;
        } else if (!holder && can_select && holds_element(*item->model, usage.element_id)) {
            holder = item;
        }
    }
    CanvasItem* target = selectable ? selectable : any ? any : holder;
    if (!target) return;
    // The scene's selection signal shows the element in the properties and action trees.
    target->setSelected(true);
    // When selecting does not take, for example on an item without the selectable flag, the
    // element is shown through on_item_selected directly.
    if (!target->isSelected()) on_item_selected(target->model);
    if (CanvasView* v = canvas_view()) v->centerOn(target);
}

void MainController::retranslate_linkid_windows() {
    if (LinkIdMapWindow* w = map_window(*this)) w->apply_language();
    if (LinkIdUsageWindow* w = usage_window(*this)) w->apply_language();
}

void MainController::close_linkid_windows() {
    // After closing, the pointers and the index are dropped, so the next open collects a new
    // index.
    if (QWidget* w = _linkid_map_window.data()) w->close();
    if (QWidget* w = _linkid_usage_window.data()) w->close();
    _linkid_map_window.clear();
    _linkid_usage_window.clear();
    _linkid_index.reset();
}

// --- help ----------------------------------------------------------------------------

QString MainController::_resolve_help_topic(const std::optional<QString>& topic_id) const {
    // Topic precedence: an explicit non-empty id, then the current element's Type attribute (or
    // its type when that is empty), then the type of the first selected project tree row, then the
    // default topic.
    if (topic_id && !topic_id->isEmpty()) return *topic_id;
    if (current_element) {
        QString type = current_element->attributes.text("Type");
        if (type.isEmpty()) type = current_element->type;
        if (const auto topic = help_content::topic_for_element_type(type)) return *topic;
    }
    if (window && window->site_manager && window->project_model) {
        if (QItemSelectionModel* selection = window->site_manager->selectionModel()) {
            const QModelIndexList rows = selection->selectedIndexes();
            if (!rows.isEmpty() && rows.first().model() == window->project_model) {
                if (QStandardItem* row = window->project_model->itemFromIndex(rows.first()))
                    if (const auto topic = help_content::topic_for_tree_type(project_tree::item_type(row)))
                        return *topic;
            }
        }
    }
    return help_content::DEFAULT_HELP_TOPIC;
}

void MainController::open_help(const std::optional<QString>& topic_id) {
    const QString topic = _resolve_help_topic(topic_id);
    try {
        // A single help window is reused, and only the topic changes. A failure while creating it
        // or selecting the topic is logged instead of shown.
        auto* w = qobject_cast<HelpWindow*>(_help_window.data());
        if (!w) {
            w = new HelpWindow(window);
            _help_window = w;
        }
        w->select_topic(topic, true);
        bring_forward(w);
    } catch (const std::exception&) {
        log_current_error();  // unreadable help files: no window, and the log says why
    }
}

void MainController::retranslate_help_window() {
    auto* w = qobject_cast<HelpWindow*>(_help_window.data());
    // There is nothing to retranslate while no help window exists. Language errors are logged, and
    // the window stays open.
    if (!w) return;
    try {
        w->apply_language();
    } catch (const std::exception&) {
        log_current_error();
    }
}
