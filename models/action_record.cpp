// One entry of an action list: the forms the editor writes, the caption rule of
// conditions, and the rewrites of targets after a paste.
#include "models/action_record.h"

#include <algorithm>

#include "models/model_read.h"
#include "utils/value_text.h"

namespace action_record {

// The depth limit in the header must equal the reader's limit, or the editor could build lists
// that the reader refuses to open.
static_assert(MAX_NESTING == model_read::MAX_NESTING, "the editor and the reader must agree on nesting");

// kind_of checks a record's property against these four names to tell a page step from a plain
// step.
const QStringList PAGE_STEP_PROPERTIES = {QStringLiteral("SHOW"), QStringLiteral("SHOW_SUBPAGE"),
                                          QStringLiteral("HIDE_SUBPAGE"), QStringLiteral("HIDE")};
const QStringList CONDITION_TYPES = {QStringLiteral("if"), QStringLiteral("else if"), QStringLiteral("else")};
const QStringList OPERATORS = {QStringLiteral("=="), QStringLiteral("!="), QStringLiteral(">"),
                               QStringLiteral("<"),  QStringLiteral(">="), QStringLiteral("<=")};

namespace {

// Every text this file writes into JSON goes through here, so members are stored as UTF-8 strings.
std::string u8(const QString& s) { return s.toStdString(); }

// Returns null unless the record is an object whose `children` is an array, so callers can recurse
// without checking kinds. The mutable form serves the rewrites; the const form serves the height
// counts.
ordered_json* children_of(ordered_json& record) {
    if (!record.is_object()) return nullptr;
    const auto it = record.find("children");
    return it != record.end() && it->is_array() ? &*it : nullptr;
}

const ordered_json* children_of(const ordered_json& record) {
    if (!record.is_object()) return nullptr;
    const auto it = record.find("children");
    return it != record.end() && it->is_array() ? &*it : nullptr;
}

// Rewrites one member through f when present; true when it changed.
template <class F>
bool rewrite_member(ordered_json& record, const char* member, F&& f) {
    // The old value is compared by its text form, so f sees every kind of value as text. A rewrite
    // always stores a JSON string, whatever kind the old value had.
    const auto it = record.find(member);
    if (it == record.end()) return false;
    const QString old = value_text::text_form(*it);
    const std::optional<QString> fresh = f(old);
    if (!fresh || *fresh == old) return false;
    *it = u8(*fresh);
    return true;
}

// Works on one record and then on its children. Past MAX_NESTING it stops silently rather than
// failing.
void retarget_at(ordered_json& record, const QString& old_id, const QString& new_id, int depth) {
    if (!record.is_object() || depth > MAX_NESTING) return;
    auto same = [&](const QString& v) { return v == old_id ? std::optional<QString>(new_id) : std::nullopt; };
    bool changed = rewrite_member(record, "target", same);
    // `changed` stays on the right of `||` so the cond_target rewrite still runs after target has
    // already changed.
    changed = rewrite_member(record, "cond_target", same) || changed;
    // The caption is rebuilt when either member changed. It is also rebuilt when a member already
    // equals a non-empty new_id, so a condition that already pointed at new_id also gets a fresh
    // caption.
    if (is_condition(record) && text(record, "cond_type") != QLatin1String("else") &&
        (changed || (!new_id.isEmpty() && (text(record, "target") == new_id || text(record, "cond_target") == new_id))))
        rebuild_caption(record);
    if (ordered_json* kids = children_of(record))
        for (ordered_json& child : *kids) retarget_at(child, old_id, new_id, depth + 1);
}

// Unlike retarget_at, this takes a list, and it stops at depth MAX_NESTING itself.
void remap_at(ordered_json& list, const QHash<QString, QString>& mapping, const QSet<QString>& new_ids, int depth) {
    if (!list.is_array() || depth >= MAX_NESTING) return;
    auto mapped = [&](const QString& v) {
        const auto it = mapping.constFind(v);
        return it != mapping.constEnd() ? std::optional<QString>(*it) : std::nullopt;
    };
    // Non-object items are left as they are and are not searched for children.
    for (ordered_json& record : list) {
        if (!record.is_object()) continue;
        rewrite_member(record, "target", mapped);
        rewrite_member(record, "cond_target", mapped);
        // Captions are rebuilt by membership in new_ids, not by whether this call changed
        // anything.
        if (is_condition(record) && text(record, "cond_type") != QLatin1String("else") &&
            (new_ids.contains(text(record, "target")) || new_ids.contains(text(record, "cond_target"))))
            rebuild_caption(record);
        if (ordered_json* kids = children_of(record)) remap_at(*kids, mapping, new_ids, depth + 1);
    }
}

// A list with one condition whose `children` holds a condition with an empty `children` array
// gives 3: the empty array still counts as a level. Past MAX_NESTING a level reports 1 and
// recursion stops.
int height_at(const ordered_json& list, int depth) {
    if (depth > MAX_NESTING) return 1;
    int below = 0;
    for (const ordered_json& record : list)
        if (const ordered_json* kids = children_of(record)) below = std::max(below, height_at(*kids, depth + 1));
    return 1 + below;
}

}  // namespace

QString text(const ordered_json& record, const char* member) {
    if (!record.is_object()) return QString();
    const auto it = record.find(member);
    return it == record.end() ? QString() : value_text::text_form(*it);
}

// A `type` of CONDITION decides before `property` is read. DELAY and the page-step names come
// next, and anything else is a plain step.
Kind kind_of(const ordered_json& record) {
    if (text(record, "type") == QLatin1String("CONDITION")) return Kind::Condition;
    const QString property = text(record, "property");
    if (property == QLatin1String("DELAY")) return Kind::Delay;
    if (PAGE_STEP_PROPERTIES.contains(property)) return Kind::PageStep;
    return Kind::Step;
}

// Members are written in the order value, target, state, property, and state always starts empty.
ordered_json make_step(const QString& value, const QString& target, const QString& property) {
    ordered_json r = ordered_json::object();
    r["value"] = u8(value);
    r["target"] = u8(target);
    r["state"] = "";
    r["property"] = u8(property);
    return r;
}

// The duration goes in `value`; the target stays empty.
ordered_json make_delay(const QString& value) { return make_step(value, QString(), QStringLiteral("DELAY")); }

// The page id is stored in `value`, not in `target`.
ordered_json make_page_step(const QString& property, const QString& page_id) {
    return make_step(page_id, QString(), property);
}

// For an else, target, property, operator and value are all cleared. The caption is stored in
// `property`, and a non-array `children` becomes an empty array.
ordered_json make_condition(const QString& cond_type, const QString& target, const QString& cond_property,
                            const QString& op, const QString& cond_value, ordered_json children) {
    const bool is_else = cond_type == QLatin1String("else");
    const QString t = is_else ? QString() : target;
    const QString p = is_else ? QString() : cond_property;
    const QString o = is_else ? QString() : op;
    const QString v = is_else ? QString() : cond_value;
    ordered_json r = ordered_json::object();
    r["type"] = "CONDITION";
    r["cond_type"] = u8(cond_type);
    r["target"] = u8(t);
    r["cond_property"] = u8(p);
    r["operator"] = u8(o);
    r["cond_value"] = u8(v);
    r["value"] = "";
    r["state"] = "";
    r["property"] = u8(caption(cond_type, t, p, o, v));
    r["children"] = children.is_array() ? std::move(children) : ordered_json::array();
    return r;
}

QString caption(const QString& cond_type, const QString& target, const QString& cond_property, const QString& op,
                const QString& cond_value) {
    // For example, ("else if", "el_3", "Value", "==", "1") gives "ELSE IF el_3[Value] == 1".
    if (cond_type == QLatin1String("else")) return QStringLiteral("ELSE");
    return cond_type.toUpper() + QLatin1Char(' ') + target + QLatin1Char('[') + cond_property + QStringLiteral("] ") +
           op + QLatin1Char(' ') + cond_value;
}

void rebuild_caption(ordered_json& record) {
    // An else, or a value that is not an object, keeps its `property` untouched.
    if (!record.is_object() || text(record, "cond_type") == QLatin1String("else")) return;
    record["property"] = u8(caption(text(record, "cond_type"), text(record, "target"), text(record, "cond_property"),
                                    text(record, "operator"), text(record, "cond_value")));
}

// Keys named in skip are never copied. Keys of `from` that are new to the record are appended
// after the existing ones.
void assign_members(ordered_json& record, const ordered_json& from, const QSet<QString>& skip) {
    if (!record.is_object() || !from.is_object()) return;
    for (auto it = from.begin(); it != from.end(); ++it) {
        if (skip.contains(QString::fromStdString(it.key()))) continue;
        record[it.key()] = it.value();  // ordered_map keeps an existing key's position
    }
}

// Anything other than an array counts as 0 levels.
int nesting_height(const ordered_json& list) { return list.is_array() ? height_at(list, 0) : 0; }

// The count starts at depth 1 because the record's children lie one level below its list. An empty
// `children` array gives 1.
int record_height(const ordered_json& record) {
    const ordered_json* kids = children_of(record);
    return kids ? height_at(*kids, 1) : 0;
}

// For example, a record of height 2 fits at list_depth 61 (61+2 < 64) but not at 62. A non-array
// only checks that the list itself is within the limit.
bool fits_at_depth(int list_depth, const ordered_json& records) {
    if (!records.is_array()) return list_depth < MAX_NESTING;
    int below = 0;
    for (const ordered_json& r : records) below = std::max(below, record_height(r));
    return list_depth + below < MAX_NESTING;
}

// Without this guard, an empty old_id would match every empty target and rewrite all of them.
void retarget(ordered_json& record, const QString& old_id, const QString& new_id) {
    if (old_id.isEmpty()) return;
    retarget_at(record, old_id, new_id, 0);
}

// An empty mapping returns at once, so no captions are rebuilt even when new_ids is non-empty.
void remap_targets(ordered_json& list, const QHash<QString, QString>& mapping, const QSet<QString>& new_ids) {
    if (mapping.isEmpty()) return;
    remap_at(list, mapping, new_ids, 0);
}

}  // namespace action_record
