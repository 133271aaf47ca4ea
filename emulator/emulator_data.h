// The emulator's records: element, page and project dictionaries of its own
// deep copy, reached through handles that stay valid while the copy lives.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

// The emulator's input: a project's dictionary form plus "_project_path" and
// "_font_aliases".
using EmulatorProjectData = nlohmann::ordered_json;

namespace emulator_data {

using json = nlohmann::ordered_json;
// A record is the member map of a JSON object. Its address stays the same
// when the object moves (sorting a page's elements, keys added to the record
// that holds it), which a pointer to the JSON value itself does not.
using Record = json::object_t;

// Toolkit limit for widget coordinates and sizes.
inline constexpr int MAX_WIDGET_COORD = 16777215;

Record* object_of(json* value);
const Record* object_of(const json* value);
json* member(Record* record, std::string_view key);
const json* member(const Record* record, std::string_view key);
// Keys are only ever added through these: they grow a record without copying
// its members, so handles to nested records stay valid.
// The member, made (null) when missing.
json& member_ref(Record* record, std::string_view key);
Record* sub_record(Record* record, std::string_view key);
const Record* sub_record(const Record* record, std::string_view key);
bool has(const Record* record, std::string_view key);
void set(Record* record, std::string_view key, json value);
void erase(Record* record, std::string_view key);

// Text form of a member (text as is, numbers as their text, ...), def when missing.
QString text(const Record* record, std::string_view key, const QString& def = QString());
bool flag(const Record* record, std::string_view key);
// Attributes: text of "attributes"[key].
QString attr(const Record* record, std::string_view key, const QString& def = QString());
void set_attr(Record* record, std::string_view key, const QString& value);

// State keys of an element record in order.
QStringList state_keys(const Record* element);
// Style record of a state, or null.
const Record* state_styles(const Record* element, const QString& key);
Record* state_styles_mut(Record* element, const QString& key);
// The emulator's reference state: "0" when empty or present, else the lowest
// digit key by number, else the first key ("All States" included).
QString reference_state(const Record* element);

// Reads a number: every "px" removed, blanks trimmed; none when that is no
// finite number.
std::optional<double> px_number(const QString& raw);
// A whole number (blanks allowed; no "px", no fraction).
std::optional<long long> whole(const QString& raw);
// A whole number after every "px" is removed.
std::optional<long long> whole_px(const QString& raw);
// Clamped into the toolkit's coordinate range.
int clamp_coord(double v);
// "z-index" of the reference state as a whole number, 0 when unreadable.
long long element_z_index(const Record* element);
// Stable sort of a page's "elements" in place by z-index; nothing when they
// are already in order (so handles held elsewhere keep their elements).
void sort_elements_by_z(json& elements);
// Elements of a list as records, in order.
std::vector<Record*> records_of(json* list);

// Page look-up by "id" or "name" equal to the key.
Record* page_by_id(json& project, const QString& key);
bool is_page_record(const Record* record);

}  // namespace emulator_data
