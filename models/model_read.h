// Reading helpers shared by the element and project readers, written once over
// json_view's views. Internal to models/: it pulls in simdjson.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "models/ordered_record.h"
#include "utils/json_view.h"
#include "utils/value_text.h"

namespace model_read {

using json_view::Kind;
using json_view::ReadError;
using ordered_json = nlohmann::ordered_json;

// Element "children" and condition "children" nest at most this deep.
inline constexpr int MAX_NESTING = 64;
// Values kept as stored (attribute values, action entry members) nest at most this deep.
inline constexpr int MAX_VALUE_NESTING = 64;

// Who is being read, for the error text: `element "el_3"`, `page "Main"`, `the project`.
struct Where {
    const char* what;
    const QString* name = nullptr;
    std::string describe() const;
};

const char* kind_name(Kind k);
[[noreturn]] void fail(const Where& where, const std::string& detail);
[[noreturn]] void fail_kind(const Where& where, std::string_view member, const char* expected, Kind got);

// Texts are taken as stored: QString::fromUtf8 would drop a leading U+FEFF.
inline QString utf8(std::string_view s) {
    QString text = QString::fromUtf8(s.data(), qsizetype(s.size()));  // drops one, and only one
    if (s.size() >= 3 && s.compare(0, 3, "\xEF\xBB\xBF") == 0) text.prepend(QChar(0xFEFF));
    return text;
}

// Deep copy as ordered_json, refusing values that cannot be written back
// (non-finite numbers) and nesting that would exhaust the stack.
template <class View>
ordered_json copy_value(const View& v, const Where& where, std::string_view member, int depth = 0) {
    switch (v.kind()) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return v.get_bool();
    case Kind::Int: return v.get_int();
    case Kind::UInt: return v.get_uint();
    case Kind::Float: {
        const double d = v.get_double();
        if (!std::isfinite(d)) fail(where, "\"" + std::string(member) + "\" holds a number that is not finite");
        return d;
    }
    case Kind::String: return ordered_json(v.get_string());  // one string built, not a temporary copied
    case Kind::Array:
    case Kind::Object: break;
    }
    if (depth >= MAX_VALUE_NESTING)
        fail(where, "\"" + std::string(member) + "\" is nested deeper than " + std::to_string(MAX_VALUE_NESTING) +
                        " levels");
    if (v.kind() == Kind::Array) {
        ordered_json a = ordered_json::array();
        a.get_ref<ordered_json::array_t&>().reserve(v.size());
        v.for_each_item([&](const View& item) { a.push_back(copy_value(item, where, member, depth + 1)); });
        return a;
    }
    ordered_json o = ordered_json::object();
    v.for_each_member([&](std::string_view k, const View& item) {
        o[std::string(k)] = copy_value(item, where, member, depth + 1);
    });
    return o;
}

// A record's value: texts and scalars in place, arrays and objects as ordered_json.
template <class View>
RecordValue record_value(const View& v, const Where& where, std::string_view member) {
    switch (v.kind()) {
    case Kind::Null: return RecordValue();
    case Kind::Bool: return RecordValue(v.get_bool());
    case Kind::Int: return RecordValue(v.get_int());
    case Kind::UInt: return RecordValue(v.get_uint());
    case Kind::String: return RecordValue(v.get_string());
    case Kind::Float: {
        const double d = v.get_double();
        if (!std::isfinite(d)) fail(where, "\"" + std::string(member) + "\" holds a number that is not finite");
        return RecordValue(d);
    }
    case Kind::Array:
    case Kind::Object: break;
    }
    return RecordValue(copy_value(v, where, member));
}

// Text form of a scalar (value_text::text_form's rules).
template <class View>
QString scalar_text(const View& v) {
    switch (v.kind()) {
    case Kind::String: return utf8(v.get_string());
    case Kind::Int: return QString::number(v.get_int());
    case Kind::UInt: return QString::number(v.get_uint());
    case Kind::Float: return QString::fromStdString(value_text::float_repr(v.get_double()));
    case Kind::Bool: return v.get_bool() ? QStringLiteral("True") : QStringLiteral("False");
    case Kind::Null: return QStringLiteral("None");
    default: return QString();
    }
}

// Python's truthiness of a JSON value.
template <class View>
bool truthy(const View& v) {
    switch (v.kind()) {
    case Kind::Null: return false;
    case Kind::Bool: return v.get_bool();
    case Kind::Int: return v.get_int() != 0;
    case Kind::UInt: return v.get_uint() != 0;
    case Kind::Float: return v.get_double() != 0.0;
    case Kind::String: return !v.get_string().empty();
    case Kind::Array:
    case Kind::Object: return v.size() != 0;
    }
    return false;
}

// A member later code uses as text: a string as is, a number or boolean as its
// text form, missing or null as def (also any falsy value when falsy_is_default);
// an array or object fails the read.
template <class View>
QString read_text(const std::optional<View>& v, const QString& def, const Where& where, std::string_view member,
                  bool falsy_is_default = false) {
    if (!v || v->is_null()) return def;
    if (v->kind() == Kind::Array || v->kind() == Kind::Object) fail_kind(where, member, "text", v->kind());
    if (falsy_is_default && !truthy(*v)) return def;
    return scalar_text(*v);
}

template <class View>
bool read_flag(const std::optional<View>& v, bool def) {
    if (!v) return def;
    return truthy(*v);
}

// A flag as stored: its truth, plus the stored value itself when that is no
// boolean (a "no" text, a 0), so that it is written back as read.
template <class View>
bool read_stored_flag(const std::optional<View>& v, bool def, std::optional<ordered_json>& as_read, const Where& where,
                      std::string_view member) {
    as_read.reset();
    if (!v) return def;
    if (v->kind() != Kind::Bool) as_read = copy_value(*v, where, member);
    return truthy(*v);
}

// The value a stored flag is written as: the value read while the flag keeps its truth.
inline const ordered_json* stored_flag_value(bool flag, const std::optional<ordered_json>& as_read) {
    if (!as_read || truthy(json_view::NlohmannView(*as_read)) != flag) return nullptr;
    return &*as_read;
}

// A list of text: missing or null gives an empty list; items are strings or
// converted numbers/booleans; anything else fails the read.
template <class View>
QStringList read_text_list(const std::optional<View>& v, const Where& where, std::string_view member) {
    QStringList out;
    if (!v || v->is_null()) return out;
    if (!v->is_array()) fail_kind(where, member, "an array of text", v->kind());
    out.reserve(qsizetype(v->size()));
    v->for_each_item([&](const View& item) {
        const Kind k = item.kind();
        if (k == Kind::Null || k == Kind::Array || k == Kind::Object)
            fail(where, "\"" + std::string(member) + "\" must hold text only, not " + kind_name(k));
        out.push_back(scalar_text(item));
    });
    return out;
}

template <class View>
ordered_json build_action_list(const View& list, const Where& where, std::string_view member, int depth);

// The members of an object with duplicate names folded: the last value wins,
// at the first position (as a parser into a map gives).
template <class View>
std::vector<std::pair<std::string_view, View>> unique_members(const View& obj);

// An action list: missing or null gives an empty list; otherwise an array of
// objects (condition "children" likewise), every member carried as stored.
template <class View>
ordered_json read_action_list(const std::optional<View>& v, const Where& where, std::string_view member) {
    if (!v || v->is_null()) return ordered_json::array();
    if (!v->is_array()) fail_kind(where, member, "an array", v->kind());
    return build_action_list(*v, where, member, 0);
}

template <class View>
ordered_json build_action_list(const View& list, const Where& where, std::string_view member, int depth) {
    if (depth >= MAX_NESTING)
        fail(where, "\"" + std::string(member) + "\" nests conditions deeper than " + std::to_string(MAX_NESTING) +
                        " levels");
    ordered_json out = ordered_json::array();
    auto& arr = out.get_ref<ordered_json::array_t&>();
    arr.reserve(list.size());
    list.for_each_item([&](const View& entry) {
        if (!entry.is_object())
            fail(where, "\"" + std::string(member) + "\" must hold objects, not " + kind_name(entry.kind()));
        ordered_json e = ordered_json::object();
        auto& obj = static_cast<ordered_json::object_t::Container&>(e.get_ref<ordered_json::object_t&>());
        const auto items = unique_members(entry);
        obj.reserve(items.size());
        for (const auto& [k, item] : items) {
            if (k == "children" && !item.is_null()) {
                if (!item.is_array())
                    fail(where, "\"children\" of an entry in \"" + std::string(member) + "\" must be an array, not " +
                                    kind_name(item.kind()));
                obj.emplace_back(std::string(k), build_action_list(item, where, member, depth + 1));
            } else {
                obj.emplace_back(std::string(k), copy_value(item, where, member));
            }
        }
        arr.push_back(std::move(e));
    });
    return out;
}

template <class View>
std::vector<std::pair<std::string_view, View>> unique_members(const View& obj) {
    std::vector<std::pair<std::string_view, View>> items;
    items.reserve(obj.size());
    obj.for_each_member([&](std::string_view k, const View& v) { items.emplace_back(k, v); });
    if (items.size() <= 32) {
        bool dup = false;
        for (size_t i = 1; i < items.size() && !dup; ++i)
            for (size_t j = 0; j < i; ++j)
                if (items[i].first == items[j].first) {
                    dup = true;
                    break;
                }
        if (!dup) return items;
    }
    std::unordered_map<std::string_view, size_t> seen;
    seen.reserve(items.size());
    std::vector<std::pair<std::string_view, View>> out;
    out.reserve(items.size());
    for (auto& [k, v] : items) {
        auto [it, inserted] = seen.emplace(k, out.size());
        if (inserted)
            out.emplace_back(k, v);
        else
            out[it->second].second = v;
    }
    return out;
}

// A record exactly as stored.
template <class View>
OrderedRecord read_record(const View& obj, const Where& where, std::string_view member) {
    if (!obj.is_object()) fail_kind(where, member, "an object", obj.kind());
    OrderedRecord rec;
    const auto items = unique_members(obj);
    rec.reserve(items.size());
    for (const auto& [k, v] : items) rec.append_new(OrderedRecord::Key(k), record_value(v, where, member));
    return rec;
}

// A copy of tmpl overlaid with a stored record: stored values win, tmpl's keys
// first in its order, then the stored record's other keys in stored order.
template <class View>
OrderedRecord read_over_template(const OrderedRecord& tmpl, const View& obj, const Where& where,
                                 std::string_view member) {
    if (!obj.is_object()) fail_kind(where, member, "an object", obj.kind());
    const size_t t = tmpl.size();
    std::array<std::optional<View>, 64> local;
    std::vector<std::optional<View>> big;
    std::optional<View>* slot_values = local.data();
    if (t > local.size()) {
        big.resize(t);
        slot_values = big.data();
    }
    std::vector<std::pair<std::string_view, View>> extras;
    bool extras_dup = false;
    // A few extra keys (z-index...) are checked for duplicates by scanning;
    // records with many switch to a hash set so the read stays linear.
    constexpr size_t SCAN_LIMIT = 16;
    std::unordered_set<std::string_view> extras_seen;
    obj.for_each_member([&](std::string_view k, const View& v) {
        const long p = tmpl.index_of(k);
        if (p >= 0) {
            slot_values[p] = v;
            return;
        }
        if (!extras_dup) {
            if (extras.size() < SCAN_LIMIT) {
                for (const auto& e : extras)
                    if (e.first == k) {
                        extras_dup = true;
                        break;
                    }
            } else {
                if (extras_seen.empty())
                    for (const auto& e : extras) extras_seen.insert(e.first);
                extras_dup = !extras_seen.insert(k).second;
            }
        }
        extras.emplace_back(k, v);
    });
    if (extras_dup) {
        // Rare: fold duplicates through the general path.
        std::unordered_map<std::string_view, size_t> seen;
        std::vector<std::pair<std::string_view, View>> folded;
        for (auto& [k, v] : extras) {
            auto [it, inserted] = seen.emplace(k, folded.size());
            if (inserted)
                folded.emplace_back(k, v);
            else
                folded[it->second].second = v;
        }
        extras.swap(folded);
    }
    OrderedRecord rec;
    rec.reserve(t + extras.size());
    const auto& te = tmpl.entries();
    for (size_t i = 0; i < t; ++i)
        rec.append_new(te[i].first, slot_values[i] ? record_value(*slot_values[i], where, member) : te[i].second);
    for (const auto& [k, v] : extras) rec.append_new(OrderedRecord::Key(k), record_value(v, where, member));
    return rec;
}

}  // namespace model_read
