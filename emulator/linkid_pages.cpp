// Page visibility by LinkID: show and hide words, batches ordered main pages
// first, the newest switched-on main page wins, then bound sub-pages.
#include "emulator/linkid_pages.h"

#include <QTimer>
#include <algorithm>

#include "emulator/emulator_window.h"
#include "emulator/emulator_ws_routing.h"

using namespace emulator_data;

// Parented to the window, so for_window finds it as a direct child and Qt deletes it with the
// window; _window is a QPointer and reads null once the window is gone.
LinkIdPageState::LinkIdPageState(EmulatorWindow* window) : QObject(window), _window(window) {}

// "link_id" wins, and "LinkID" is used only when "link_id" is missing or blank after trimming. For
// example, link_id "  " with LinkID " A " gives "A".
QString LinkIdPageState::_page_link_id(const Record* page) {
    const QString l = text(page, "link_id").trimmed();
    return l.isEmpty() ? text(page, "LinkID").trimmed() : l;
}

// Only exact "1", "true" or "True" after trimming. Values such as "TRUE" or "yes" are neither show
// nor hide, so _set_page_linkid_show_state ignores them.
bool LinkIdPageState::_linkid_value_is_show(const QString& value) {
    const QString t = value.trimmed();
    return t == QLatin1String("1") || t == QLatin1String("true") || t == QLatin1String("True");
}

bool LinkIdPageState::_linkid_value_is_hide(const QString& value) {
    const QString t = value.trimmed();
    return t == QLatin1String("0") || t == QLatin1String("false") || t == QLatin1String("False");
}

// Empty without a window. The project order of this list decides the sort position in
// _apply_page_linkid_updates_ordered and the walk order of the reconcile.
std::vector<LinkIdPageState::Record*> LinkIdPageState::_pages() const {
    if (!_window)
        return {};
    return records_of(member(object_of(&_window->project_data), "pages"));
}

// A blank wanted id returns nothing, so pages without a link id never match an empty one.
std::vector<LinkIdPageState::Record*> LinkIdPageState::_find_pages_by_link_id(const QString& link_id) const {
    std::vector<Record*> out;
    const QString want = link_id.trimmed();
    if (want.isEmpty())
        return out;
    for (Record* page : _pages())
        if (_page_link_id(page) == want)
            out.push_back(page);
    return out;
}

// Pages with a blank link id are left out. Several pages may share one id, and each of them then
// gets the value.
LinkIdPageState::Bindings LinkIdPageState::_page_linkid_bindings() const {
    Bindings bound;
    for (Record* page : _pages())
        if (const QString l = _page_link_id(page); !l.isEmpty())
            bound[l].push_back(page);
    return bound;
}

// Adds nothing for a non-object update, a missing or null link or value, blank link text, or a
// value member_value_text cannot render. For example, {"LinkID": 5, "Value": true} with "5" bound
// gives (page, "True"), which counts as show. An unbound link gives an empty vector from
// bound.value.
void LinkIdPageState::_collect_page_linkid_update(const json& update, const Bindings& bound, std::vector<Pair>& out) {
    if (bound.isEmpty() || !update.is_object())
        return;
    const json* lid = emulator_ws::member_or(update, "link_id", "LinkID");
    if (!lid || lid->is_null())
        return;
    const auto link = emulator_ws::member_value_text(*lid);
    if (!link || link->trimmed().isEmpty())
        return;
    const json* value = emulator_ws::member_or(update, "Value", "value");
    if (!value || value->is_null())
        return;
    const auto v = emulator_ws::member_value_text(*value);
    if (!v)
        return;
    for (Record* page : bound.value(link->trimmed()))
        out.emplace_back(page, *v);
}

// The bindings are built once per batch rather than once per update.
std::vector<LinkIdPageState::Pair> LinkIdPageState::_collect_page_linkid_updates(const json& updates) const {
    std::vector<Pair> out;
    if (!updates.is_array())
        return out;
    const Bindings bound = _page_linkid_bindings();
    if (bound.isEmpty())
        return out;
    for (const json& update : updates)
        _collect_page_linkid_update(update, bound, out);
    return out;
}

// Sub-pages only record their wanted visibility. A main page switched on also takes the next
// sequence number, so the newest one wins the reconcile. Hiding leaves the old number in place,
// but the false show flag excludes the page.
void LinkIdPageState::_set_page_linkid_show_state(Record* page, const QString& value) {
    const bool show = _linkid_value_is_show(value), hide = _linkid_value_is_hide(value);
    if (!show && !hide)
        return;
    const QString id = text(page, "id");
    if (flag(page, "is_subpage")) {
        _linkid_subpage_show.insert(id, show);
        return;
    }
    _linkid_main_page_show.insert(id, show);
    if (show)
        _linkid_main_page_prio.insert(id, ++_linkid_prio_seq);
}

// QHash::insert replaces earlier pairs, so only the last value per page id counts, and pages
// without an id are dropped. The sort fixes the arbitrary hash order. Because main pages are set
// in project order, pages A (position 0) and B (position 3) switched on in one batch get n+1 and
// n+2, and B is loaded. Pages not found in the project sort last, at 9999.
void LinkIdPageState::_apply_page_linkid_updates_ordered(const std::vector<Pair>& pairs, bool from_ws) {
    // The last pair per page id, then main pages before sub-pages, each in project order.
    QHash<QString, std::pair<Record*, QString>> last;
    for (const auto& [page, value] : pairs) {
        const QString id = text(page, "id");
        if (!id.isEmpty())
            last.insert(id, {page, value});
    }
    if (last.isEmpty())
        return;
    QHash<const Record*, int> position;
    int i = 0;
    for (Record* page : _pages())
        position.insert(page, i++);
    std::vector<std::pair<Record*, QString>> ordered(last.begin(), last.end());
    std::stable_sort(ordered.begin(), ordered.end(), [&](const auto& a, const auto& b) {
        const bool sa = flag(a.first, "is_subpage"), sb = flag(b.first, "is_subpage");
        if (sa != sb)
            return !sa;
        return position.value(a.first, 9999) < position.value(b.first, 9999);
    });
    for (const auto& [page, value] : ordered)
        _set_page_linkid_show_state(page, value);
    // Stays set until the reconcile runs, so one inbound batch in the same turn marks the whole
    // reconcile as from_ws.
    if (from_ws)
        _linkid_reconcile_from_ws = true;
    // A zero-delay timer folds every batch of one event-loop turn into a single reconcile.
    if (!_linkid_reconcile_scheduled) {
        _linkid_reconcile_scheduled = true;
        QTimer::singleShot(0, this, &LinkIdPageState::_run_linkid_page_reconcile);
    }
}

// Both flags are reset before any window call, so batches that arrive during load_page or
// show_subpage schedule a fresh reconcile.
void LinkIdPageState::_run_linkid_page_reconcile() {
    _linkid_reconcile_scheduled = false;
    const bool from_ws = _linkid_reconcile_from_ws;
    _linkid_reconcile_from_ws = false;
    if (!_window || _window->halted())
        return;
    // The window is checked after each call into it, so a window deleted or halted meanwhile ends
    // the walk.
    QPointer<EmulatorWindow> window = _window;
    // Main page: the most recently switched-on controlled main page.
    Record* best = nullptr;
    long long best_prio = -1;
    for (Record* page : _pages()) {
        if (flag(page, "is_subpage") || _page_link_id(page).isEmpty())
            continue;
        const QString id = text(page, "id");
        if (_linkid_main_page_show.value(id, false) && _linkid_main_page_prio.value(id, 0) > best_prio) {
            best = page;
            best_prio = _linkid_main_page_prio.value(id, 0);
        }
    }
    // A page that is already current is not loaded again.
    if (best && (!window->current_page_id || *window->current_page_id != text(best, "id")))
        window->load_page(text(best, "id"), false);
    if (!window || window->halted())
        return;
    // Sub-pages, in project order; a main page load above emptied the wishes.
    const QHash<QString, bool> wanted = _linkid_subpage_show;
    for (Record* page : _pages()) {
        if (!flag(page, "is_subpage") || _page_link_id(page).isEmpty())
            continue;
        const QString id = text(page, "id");
        auto it = wanted.constFind(id);
        if (it == wanted.constEnd())
            continue;
        if (*it)
            window->show_subpage(id, from_ws);
        else
            window->hide_subpage(id, from_ws);
        if (!window || window->halted())
            return;
    }
}

// At most one per window when created through here; the unnamed search looks at direct children
// only.
LinkIdPageState* linkid_pages::for_window(EmulatorWindow* window) {
    if (!window)
        return nullptr;
    if (auto* existing = window->findChild<LinkIdPageState*>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new LinkIdPageState(window);
}
