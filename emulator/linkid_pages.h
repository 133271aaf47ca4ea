// Pages and sub-pages shown and hidden by the values of their LinkIDs:
// values are recorded in batches and applied by one deferred reconcile.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <utility>
#include <vector>

#include "emulator/emulator_data.h"

class EmulatorWindow;

class LinkIdPageState : public QObject {
    Q_OBJECT

public:
    using Record = emulator_data::Record;
    using json = emulator_data::json;
    using Pair = std::pair<Record*, QString>;

    explicit LinkIdPageState(EmulatorWindow* window);

    static QString _page_link_id(const Record* page);
    static bool _linkid_value_is_show(const QString& value);
    static bool _linkid_value_is_hide(const QString& value);
    std::vector<Record*> _find_pages_by_link_id(const QString& link_id) const;
    // Page pairs of inbound updates, in update order, then project order.
    std::vector<Pair> _collect_page_linkid_updates(const json& updates) const;
    // Pages by their trimmed link id, in project order.
    using Bindings = QHash<QString, std::vector<Record*>>;
    Bindings _page_linkid_bindings() const;
    // Adds the page pairs of one inbound update.
    static void _collect_page_linkid_update(const json& update, const Bindings& bound, std::vector<Pair>& out);
    void _apply_page_linkid_updates_ordered(const std::vector<Pair>& pairs, bool from_ws = false);
    void _set_page_linkid_show_state(Record* page, const QString& value);
    void _run_linkid_page_reconcile();
    // A main page was loaded: wanted sub-page visibilities start afresh.
    void main_page_loaded() { _linkid_subpage_show.clear(); }

    QHash<QString, bool> _linkid_main_page_show;
    QHash<QString, long long> _linkid_main_page_prio;
    long long _linkid_prio_seq = 0;
    QHash<QString, bool> _linkid_subpage_show;
    bool _linkid_reconcile_scheduled = false;
    bool _linkid_reconcile_from_ws = false;

private:
    std::vector<Record*> _pages() const;
    QPointer<EmulatorWindow> _window;
};

namespace linkid_pages {
// The window's page state, made on first use.
LinkIdPageState* for_window(EmulatorWindow* window);
}  // namespace linkid_pages
