// Record handles and the number readers of the emulator's copy of a project.
// Numbers from the file are checked: non-finite values count as unreadable.
#include "emulator/emulator_data.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "utils/value_text.h"
#include "views/paint_rules.h"

namespace emulator_data {

// Gives the member map of an object value, so callers hold a Record that stays put when the value
// itself moves. It returns null for a null pointer or for any non-object, such as an array or a
// number.
Record* object_of(json* value) {
    return value && value->is_object() ? value->get_ptr<json::object_t*>() : nullptr;
}

const Record* object_of(const json* value) {
    return value && value->is_object() ? value->get_ptr<const json::object_t*>() : nullptr;
}

// Exact key look-up. A null record reads as having no members, so chained look-ups such as
// sub_record(sub_record(...), ...) pass null through instead of failing.
json* member(Record* record, std::string_view key) {
    if (!record)
        return nullptr;
    auto it = record->find(std::string(key));
    return it == record->end() ? nullptr : &it->second;
}

const json* member(const Record* record, std::string_view key) {
    if (!record)
        return nullptr;
    auto it = record->find(std::string(key));
    return it == record->end() ? nullptr : &it->second;
}

namespace {

// Adds a key without copying the other members: a full member vector grows
// by moving each value, so nested records keep their addresses (a plain
// insert copies every member, nested pages and elements included).
json& insert_member(Record* record, std::string_view key, json value) {
    // Growth happens only when the vector is full. Room becomes twice the size plus 8: an empty
    // record grows to room for 8, and a full record of 8 grows to 24.
    if (record->size() == record->capacity()) {
        Record grown;
        grown.reserve(record->size() * 2 + 8);
        for (auto& [k, v] : *record)
            grown.emplace_back(k, std::move(v));
        // After the swap, grown holds the old moved-from storage, which is freed when grown goes
        // out of scope.
        record->swap(grown);
    }
    record->emplace_back(std::string(key), std::move(value));
    return record->back().second;
}

}  // namespace

// The record must not be null: member tolerates null, but the insert path dereferences the record.
json& member_ref(Record* record, std::string_view key) {
    if (json* v = member(record, key))
        return *v;
    return insert_member(record, key, json());
}

Record* sub_record(Record* record, std::string_view key) { return object_of(member(record, key)); }
const Record* sub_record(const Record* record, std::string_view key) { return object_of(member(record, key)); }

bool has(const Record* record, std::string_view key) { return member(record, key) != nullptr; }

// An existing key is overwritten in place, so the member keeps its position in the ordered map. A
// null record makes this a no-op.
void set(Record* record, std::string_view key, json value) {
    if (!record)
        return;
    if (json* v = member(record, key))
        *v = std::move(value);
    else
        insert_member(record, key, std::move(value));
}

// Erasing a key that is not there does nothing.
void erase(Record* record, std::string_view key) {
    if (record)
        record->erase(std::string(key));
}

// Only a missing key gives def. A member present as null or any other value goes through
// text_form, so a member set to null is not treated as missing.
QString text(const Record* record, std::string_view key, const QString& def) {
    const json* v = member(record, key);
    return v ? value_text::text_form(*v) : def;
}

// Only a real boolean true counts; the string "true" or the number 1 reads as false.
bool flag(const Record* record, std::string_view key) {
    const json* v = member(record, key);
    return v && v->is_boolean() && v->get<bool>();
}

QString attr(const Record* record, std::string_view key, const QString& def) {
    return text(sub_record(record, "attributes"), key, def);
}

// A missing or non-object "attributes" member is replaced by an empty object before the key is
// written, so the value always lands as text; for example, "attributes": 5 becomes an object
// holding only this key.
void set_attr(Record* record, std::string_view key, const QString& value) {
    if (!record)
        return;
    json& attrs = member_ref(record, "attributes");
    if (!attrs.is_object())
        attrs = json::object();
    set(object_of(&attrs), key, value.toStdString());
}

// Keys come back in the record's stored order, which reference_state relies on when it falls back
// to the first key.
QStringList state_keys(const Record* element) {
    QStringList keys;
    if (const Record* states = sub_record(element, "states"))
        for (const auto& [k, v] : *states)
            keys.push_back(QString::fromStdString(k));
    return keys;
}

const Record* state_styles(const Record* element, const QString& key) {
    return sub_record(sub_record(element, "states"), key.toStdString());
}

Record* state_styles_mut(Record* element, const QString& key) {
    return sub_record(sub_record(element, "states"), key.toStdString());
}

QString reference_state(const Record* element) {
    return paint_rules::emulator_reference_state_key(state_keys(element));
}

// Example: " 12.5px " loses "px", trims to "12.5" and gives 12.5; "abc", or a parse that yields
// infinity, gives none.
std::optional<double> px_number(const QString& raw) {
    QString s = raw;
    s.remove(QStringLiteral("px"));
    const auto v = value_text::parse_float(QStringView(s.trimmed()));
    if (!v || !std::isfinite(*v))
        return std::nullopt;
    return v;
}

// Neither "px" removal nor trimming happens here, and blank handling is left to parse_int; "10px"
// gives none, which is what whole_px is for.
std::optional<long long> whole(const QString& raw) {
    const auto v = value_text::parse_int(QStringView(raw));
    if (!v)
        return std::nullopt;
    return static_cast<long long>(*v);
}

std::optional<long long> whole_px(const QString& raw) {
    QString s = raw;
    s.remove(QStringLiteral("px"));
    return whole(s);
}

// Example: 2e7 gives 16777215, -3.9 gives -3 by truncation toward zero, and NaN gives 0.
int clamp_coord(double v) {
    if (!std::isfinite(v))
        return 0;
    return int(std::clamp(v, -double(MAX_WIDGET_COORD), double(MAX_WIDGET_COORD)));
}

// Only the reference state's styles are read, so a z-index set on another state is ignored;
// missing or non-whole text gives 0.
long long element_z_index(const Record* element) {
    const Record* styles = state_styles(element, reference_state(element));
    return whole(text(styles, "z-index")).value_or(0);
}

// A non-array value or fewer than two elements is left untouched.
void sort_elements_by_z(json& elements) {
    if (!elements.is_array() || elements.size() < 2)
        return;
    std::vector<long long> z;
    z.reserve(elements.size());
    for (const json& e : elements)
        z.push_back(element_z_index(object_of(&e)));
    // When the elements are already in order nothing moves, so Record pointers into the array held
    // elsewhere stay valid in the common case.
    if (std::is_sorted(z.begin(), z.end()))
        return;
    std::vector<size_t> order(elements.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Indices are sorted rather than elements, and stable_sort keeps equal z-indexes in list
    // order; for example, z = [2, 0, 1, 0] gives the order [1, 3, 2, 0].
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return z[a] < z[b]; });
    json sorted = json::array();
    auto& out = sorted.get_ref<json::array_t&>();
    out.reserve(order.size());
    for (size_t i : order)
        out.push_back(std::move(elements[i]));  // moves keep each record's member map
    elements = std::move(sorted);
}

// Non-object items are skipped, so the result can be shorter than the list and its positions need
// not match the list's.
std::vector<Record*> records_of(json* list) {
    std::vector<Record*> out;
    if (!list || !list->is_array())
        return out;
    out.reserve(list->size());
    for (json& item : *list)
        if (Record* r = object_of(&item))
            out.push_back(r);
    return out;
}

// An empty key never matches, even pages whose id and name are empty. Ids compare by their text
// form, so a numeric id 3 matches "3", and the first page in list order matching by id or name
// wins.
Record* page_by_id(json& project, const QString& key) {
    if (key.isEmpty())
        return nullptr;
    json* pages = member(object_of(&project), "pages");
    if (!pages || !pages->is_array())
        return nullptr;
    for (json& p : *pages) {
        Record* page = object_of(&p);
        if (page && (text(page, "id") == key || text(page, "name") == key))
            return page;
    }
    return nullptr;
}

// Any record with an "elements" member counts as a page, whatever its type.
bool is_page_record(const Record* record) {
    const QString type = text(record, "type");
    return type == QLatin1String("page") || type == QLatin1String("subpage") || has(record, "elements");
}

}  // namespace emulator_data
