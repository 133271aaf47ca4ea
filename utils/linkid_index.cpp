/*
 * Builds an index of every place a project uses a LinkID: the screensaver link and action lists,
 * each page's link_id and action lists, and each element's LinkID attribute and action lists,
 * nested children included. collect_linkid_index walks the project, usage_at copies the owning
 * page's and element's fields into a LinkIdUsage, and LinkIdIndex::add groups the usages by
 * normalized id in the order the ids are first met. normalize_linkid turns blank or "0" values
 * into empty text, which every path treats as no LinkID and skips. The finished index answers
 * usages per id, the set of ids, the largest numeric id under a limit and an ordered id list.
 */
#include "utils/linkid_index.h"

#include <algorithm>
#include <string>
#include <utility>

#include "models/project.h"
#include "utils/value_text.h"

namespace {

using linkid_index::ordered_json;

// Kind tags that display_label compares against to pick a label form; any other kind, element
// included, gets the element form.
const QString KIND_SCREENSAVER = QStringLiteral("screensaver");
const QString KIND_PAGE = QStringLiteral("page");
const QString KIND_ELEMENT = QStringLiteral("element");
const QString KIND_ACTION = QStringLiteral("action");

// A member's text: absent or null give empty text.
QString member_text(const ordered_json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return {};
    return value_text::text_form(*it);
}

// Returns the first non-empty text in the given order, else fallback; e.g. an empty element_title
// and an element_id of "b3" give "b3".
QString first_non_empty(std::initializer_list<const QString*> texts, const QString& fallback) {
    for (const QString* t : texts)
        if (!t->isEmpty()) return *t;
    return fallback;
}

// Where a scanned list sits: the page and element fields a usage copies.
struct Owner {
    QString page_id, page_name;
    bool is_subpage = false;
    const BaseElement* element = nullptr;  // its fields are read only for a usage
};

// Element fields are filled only when the owner has an element; the title falls back to the id,
// and a non-empty "Type" attribute wins over the element's own type.
LinkIdUsage usage_at(const QString& kind, const QString& link_id, const Owner& owner) {
    LinkIdUsage u;
    u.kind = kind;
    u.link_id = link_id;
    u.page_id = owner.page_id;
    u.page_name = owner.page_name;
    u.is_subpage = owner.is_subpage;
    if (const BaseElement* e = owner.element) {
        u.element_id = e->id;
        u.element_title = e->title.isEmpty() ? e->id : e->title;
        const QString type_attr = e->attributes.text("Type");
        u.element_type = type_attr.isEmpty() ? e->type : type_attr;
    }
    return u;
}

// For example property "visible" and target "x" give "visible → x", only target "x" gives
// "target=x", and neither gives empty text.
QString action_detail(const ordered_json& record) {
    const QString p = member_text(record, "property");
    const QString t = member_text(record, "target");
    if (t.isEmpty()) return p;
    if (p.isEmpty()) return QStringLiteral("target=") + t;
    return p + QStringLiteral(" \u2192 ") + t;
}

// Depth-first over the records and their children, without recursion, so a
// deeply nested file cannot exhaust the stack.
using ActionStack = std::vector<std::pair<const ordered_json*, size_t>>;

// One stack serves every list of a scan, so a list costs no allocation.
void scan_actions(LinkIdIndex& index, const ordered_json& list, const QString& list_name, const Owner& owner,
                  ActionStack& stack) {
    // Non-arrays and empty lists add nothing; clearing first drops whatever a previous list left
    // behind.
    if (!list.is_array() || list.empty()) return;
    stack.clear();
    stack.emplace_back(&list, 0);
    while (!stack.empty()) {
        // i is advanced before anything is pushed, because a push may reallocate the stack and
        // leave these bindings dangling.
        auto& [arr, i] = stack.back();
        if (i >= arr->size()) {
            stack.pop_back();
            continue;
        }
        const ordered_json& record = (*arr)[i++];
        if (!record.is_object()) continue;
        // A record's own link_id is taken even when it has children; those children are pushed on
        // top, so they are scanned before the record's later siblings.
        if (const auto it = record.find("link_id"); it != record.end()) {
            const QString id = linkid_index::normalize_linkid(*it);
            if (!id.isEmpty()) {
                LinkIdUsage u = usage_at(KIND_ACTION, id, owner);
                u.action_list = list_name;
                u.detail = action_detail(record);
                index.add(std::move(u));
            }
        }
        if (const auto it = record.find("children"); it != record.end() && it->is_array() && !it->empty())
            stack.emplace_back(&*it, 0);
    }
}

const QString ACTION1 = QStringLiteral("action1");
const QString ACTION0 = QStringLiteral("action0");

// For each element, in order: its LinkID attribute, then its action1 list, then its action0 list,
// then its children, all depth-first without recursion.
void scan_elements(LinkIdIndex& index, const std::vector<ElementPtr>& elements, const Owner& page,
                   ActionStack& actions) {
    std::vector<std::pair<const std::vector<ElementPtr>*, size_t>> stack{{&elements, 0}};
    while (!stack.empty()) {
        auto& [list, i] = stack.back();
        if (i >= list->size()) {
            stack.pop_back();
            continue;
        }
        const ElementPtr& e = (*list)[i++];
        // Null element pointers are skipped rather than dereferenced.
        if (!e) continue;
        // Each element gets its own copy of the page owner, so usages inside it name this element.
        Owner owner = page;
        owner.element = e.get();
        const RecordValue* raw = e->attributes.find("LinkID");
        const QString id = raw ? linkid_index::normalize_linkid(*raw) : QString();
        if (!id.isEmpty()) index.add(usage_at(KIND_ELEMENT, id, owner));
        scan_actions(index, e->action1, ACTION1, owner, actions);
        scan_actions(index, e->action0, ACTION0, owner, actions);
        if (!e->children.empty()) stack.emplace_back(&e->children, 0);  // children before the next sibling
    }
}

// Code-point order (UTF-16 order differs above the surrogates).
bool code_point_less(const std::u32string& a, const std::u32string& b) { return a < b; }

}  // namespace

// Picks a form by kind, e.g. a subpage "Main" with id "p2" gives "SubPage: Main [page.link_id]",
// and an action gives "page / element [list] — detail", with "?" where no name is known.
QString LinkIdUsage::display_label() const {
    static const QString Q = QStringLiteral("?");
    if (kind == KIND_SCREENSAVER)
        return QStringLiteral("Screensaver (") + (detail.isEmpty() ? QStringLiteral("screensaver_link_id") : detail) +
               QStringLiteral(")");
    if (kind == KIND_PAGE)
        return (is_subpage ? QStringLiteral("SubPage") : QStringLiteral("Page")) + QStringLiteral(": ") +
               (page_name.isEmpty() ? page_id : page_name) + QStringLiteral(" [page.link_id]");
    if (kind == KIND_ACTION) {
        QString out;
        const QString prefix = page_name.isEmpty() ? page_id : page_name;
        if (!prefix.isEmpty()) out = prefix + QStringLiteral(" / ");
        out += first_non_empty({&element_title, &element_id, &page_name}, Q);
        out += QStringLiteral(" [") + (action_list.isEmpty() ? QStringLiteral("action") : action_list) +
               QStringLiteral("]");
        if (!detail.isEmpty()) out += QStringLiteral(" \u2014 ") + detail;
        return out;
    }
    return first_non_empty({&page_name, &page_id}, Q) + QStringLiteral(" / ") +
           (element_title.isEmpty() ? element_id : element_title) + QStringLiteral(" (") +
           (element_type.isEmpty() ? QStringLiteral("element") : element_type) + QStringLiteral(")");
}

// The id is normalized again here, so callers may pass raw text; blank or "0" ids are dropped.
// _pos holds each id's position in by_id, which stays valid because entries are only appended.
void LinkIdIndex::add(LinkIdUsage usage) {
    usage.link_id = linkid_index::normalize_linkid(usage.link_id);
    if (usage.link_id.isEmpty()) return;
    const auto it = _pos.constFind(usage.link_id);
    if (it != _pos.constEnd()) {
        by_id[*it].usages.push_back(std::move(usage));
        return;
    }
    _pos.insert(usage.link_id, by_id.size());
    Entry entry;
    entry.link_id = usage.link_id;
    entry.usages.push_back(std::move(usage));
    by_id.push_back(std::move(entry));
}

// The lookup id is normalized the same way, so " 12 " finds the usages of "12"; an unknown id
// gives an empty list, and a known one gives a copy.
std::vector<LinkIdUsage> LinkIdIndex::usages_for(const QString& link_id) const {
    const auto it = _pos.constFind(linkid_index::normalize_linkid(link_id));
    return it == _pos.constEnd() ? std::vector<LinkIdUsage>{} : by_id[*it].usages;
}

QSet<QString> LinkIdIndex::used_ids() const {
    QSet<QString> out;
    out.reserve(qsizetype(by_id.size()));
    for (const Entry& e : by_id) out.insert(e.link_id);
    return out;
}

// Only ids that parse as whole numbers count; with ids "5", "12" and "abc" and a limit of 10 the
// result is 5, and 0 when none qualify.
int64_t LinkIdIndex::max_used_at_most(int64_t limit) const {
    int64_t best = 0;
    for (const Entry& e : by_id)
        if (const auto n = linkid_index::linkid_number(e.link_id); n && *n > best && *n <= limit) best = *n;
    return best;
}

int64_t LinkIdIndex::max_used() const { return max_used_at_most(INT64_MAX); }

// Numeric ids come first by value, so "9" precedes "10", then text ids in code-point order; both
// sorts are stable, so equal keys keep the order in which ids were first met.
QStringList LinkIdIndex::sorted_ids() const {
    std::vector<std::pair<int64_t, QString>> numbers;
    std::vector<std::pair<std::u32string, QString>> texts;
    for (const Entry& e : by_id) {
        if (const auto n = linkid_index::linkid_number(e.link_id))
            numbers.emplace_back(*n, e.link_id);
        else {
            const QList<uint> ucs = e.link_id.toUcs4();
            texts.emplace_back(std::u32string(ucs.begin(), ucs.end()), e.link_id);
        }
    }
    std::stable_sort(numbers.begin(), numbers.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::stable_sort(texts.begin(), texts.end(),
                     [](const auto& a, const auto& b) { return code_point_less(a.first, b.first); });
    QStringList out;
    out.reserve(qsizetype(numbers.size() + texts.size()));
    for (const auto& [n, id] : numbers) out << id;
    for (const auto& [k, id] : texts) out << id;
    return out;
}

namespace linkid_index {

// Blanks are stripped only when an end is blank, e.g. " 0 " strips to "0" and so gives empty text.
QString normalize_linkid(const QString& value) {
    // Shares the text when there is nothing to strip.
    const bool padded = !value.isEmpty() && (value_text::is_strip_blank(value.front()) ||
                                             value_text::is_strip_blank(value.back()));
    const QString s = padded ? value_text::strip_blanks(value) : value;
    if (s.isEmpty() || s == QLatin1String("0")) return {};
    return s;
}

QString normalize_linkid(const std::optional<QString>& value) { return value ? normalize_linkid(*value) : QString(); }

namespace {

// Most LinkIDs are "0" or empty: tell them apart without making a text.
bool is_no_linkid_text(std::string_view s) {
    // True for empty text or blanks around at most one '0', e.g. " 0\n"; "00" gives false and goes
    // through the full normalization, which keeps it.
    for (char ch : s)
        if (ch != '0' && ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') return false;
    return std::count(s.begin(), s.end(), '0') <= 1;
}

}  // namespace

// Null gives empty text at once; the common "0" and blank strings are caught without building a
// QString, and any other value goes through its text form.
QString normalize_linkid(const ordered_json& value) {
    if (value.is_null()) return {};
    if (value.is_string() && is_no_linkid_text(value.get_ref<const std::string&>())) return {};
    return normalize_linkid(value_text::text_form(value));
}

QString normalize_linkid(const RecordValue& value) {
    if (value.is_null()) return {};
    if (value.is_string() && is_no_linkid_text(value.str())) return {};
    return normalize_linkid(value.text());
}

// Padded text is refused before parsing, so " 7" gives nullopt rather than 7.
std::optional<int64_t> linkid_number(const QString& text) {
    // parse_int also takes blanks around the digits; a LinkID has none.
    if (text.isEmpty() || value_text::is_strip_blank(text.front()) || value_text::is_strip_blank(text.back()))
        return std::nullopt;
    return value_text::parse_int(QStringView(text));
}

// True only for one or more ASCII digits; empty text gives false.
bool is_plain_digits(const QString& text) {
    if (text.isEmpty()) return false;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return true;
}

// A null project gives an empty index. The walk order, screensaver first and then pages in order,
// fixes the order of entries and of each entry's usages.
LinkIdIndex collect_linkid_index(const Project* project) {
    LinkIdIndex index;
    if (!project) return index;
    const QString ss = normalize_linkid(project->screensaver_link_id);
    const Owner none;
    if (!ss.isEmpty()) {
        LinkIdUsage u = usage_at(KIND_SCREENSAVER, ss, none);
        u.detail = QStringLiteral("screensaver_link_id");
        index.add(std::move(u));
    }
    // One action stack serves every list of the walk, so each list scans without a fresh
    // allocation.
    ActionStack actions;
    actions.reserve(16);
    scan_actions(index, project->screensaver_action1, QStringLiteral("screensaver_action1"), none, actions);
    scan_actions(index, project->screensaver_action0, QStringLiteral("screensaver_action0"), none, actions);
    for (const PagePtr& page : project->pages) {
        if (!page) continue;
        Owner owner;
        owner.page_id = page->id;
        // A page without a name is named by its id, so usages always carry some page label.
        owner.page_name = page->name.isEmpty() ? page->id : page->name;
        owner.is_subpage = page->is_subpage;
        const QString id = normalize_linkid(page->link_id);
        if (!id.isEmpty()) {
            LinkIdUsage u = usage_at(KIND_PAGE, id, owner);
            u.detail = QStringLiteral("page.link_id");
            index.add(std::move(u));
        }
        scan_actions(index, page->action1, ACTION1, owner, actions);
        scan_actions(index, page->action0, ACTION0, owner, actions);
        scan_elements(index, page->elements, owner, actions);
    }
    return index;
}

}  // namespace linkid_index
