// The element record: attributes, per-state styles, the state rules and the
// element's dictionary form with the legacy forms it still reads.
#include "models/element.h"

#include <QUuid>
#include <algorithm>

#include "models/model_read.h"
#include "utils/json_text.h"
#include "utils/value_text.h"

using model_read::Where;
using ordered_json = nlohmann::ordered_json;

namespace {

// A key and its default value, both kept as string literals.
struct StyleDefault {
    const char* key;
    const char* value;
};

// The default style record, in the order every new or read state lists it.
constexpr StyleDefault STYLE_DEFAULTS[] = {
    {"width", "100"},
    {"height", "100"},
    {"background-color", "#cccccc"},
    {"opacity", "1.0"},
    {"left", "0"},
    {"top", "0"},
    {"border-width", "1"},
    {"border-color", "#333333"},
    {"border-style", "solid"},
    {"border-radius", "0"},
    {"image", ""},
    {"image-position", "center center"},
    {"image-size", "stretch"},
    {"image-custom-w", "100"},
    {"image-custom-h", "100"},
    {"image-x", "0"},
    {"image-y", "0"},
    {"icon", ""},
    {"icon-position", "center center"},
    {"icon-size", "proportional"},
    {"icon-custom-w", "100"},
    {"icon-custom-h", "100"},
    {"icon-x", "0"},
    {"icon-y", "0"},
    {"text", ""},
    {"text-color", "#000000"},
    {"font-family", "Arial"},
    {"font-size", "14"},
    {"text-position", "center center"},
    {"text-x", "0"},
    {"text-y", "0"},
    {"stream-url", ""},
    {"slider-type", "Horizontal"},
    {"slider-up-limit", "100"},
    {"slider-down-limit", "0"},
    {"slider-step", "1"},
    {"slider-touch-style", "Circle"},
    {"slider-touch-size", "20"},
    {"slider-touch-color", "#ffffff"},
    {"slider-type-touch", "Drag-and-Drop"},
    {"slider-point-margin", "0"},
    {"slider-point-margin-left", "0"},
    {"slider-point-margin-top", "0"},
    {"slider-point-margin-right", "0"},
    {"slider-point-margin-bottom", "0"},
    {"delay_fb", "0"},
};
// is_geometry_key and is_slider_shared_key index this table by fixed positions, so the order and
// count of its entries must not change.
static_assert(std::size(STYLE_DEFAULTS) == 46);

// The constructor writes the first 11 keys for every tag, and all 14 for a scrolling element.
constexpr const char* ATTRIBUTE_KEYS[] = {
    "id",     "class",  "Type",     "Visible",      "Enable",         "Touch",            "Value",
    "Type Feedback", "LinkID", "Time", "Selected", "SubPage Show", "Type Scrolling", "Scrollbar Visible",
};

// Defaults of the shared slider keys, for choosing the value that wins.
const char* slider_default(std::string_view key) {
    // Used by sync_slider_range_across_states: a value equal to its default loses to any value
    // that differs from it.
    if (key == "slider-up-limit") return "100";
    if (key == "slider-step") return "1";
    return "0";  // slider-down-limit, delay_fb
}

// Only ASCII digits count; an empty string is not a number.
bool is_digits(const QString& s) {
    if (s.isEmpty()) return false;
    for (const QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return true;
}

// Numeric order of two digit strings of any length.
bool digits_less(const QString& a, const QString& b) {
    // Leading zeros are dropped but the last character is kept, so "000" becomes "0".
    auto strip = [](const QString& s) {
        qsizetype i = 0;
        while (i + 1 < s.size() && s[i] == QLatin1Char('0')) ++i;
        return QStringView(s).mid(i);
    };
    const QStringView x = strip(a), y = strip(b);
    // After stripping, the longer string is the larger number; strings of equal length compare
    // digit by digit. For example, "007" against "10" compares "7" with "10" and gives true.
    if (x.size() != y.size()) return x.size() < y.size();
    return x.compare(y) < 0;
}

// A digit string minus one, never below zero, without leading zeros.
QString digits_minus_one(const QString& s) {
    // Borrowing turns trailing zeros into nines. For example, "100" becomes "099" and then "99",
    // and "0" or "000" gives "0".
    QString t = s;
    qsizetype i = 0;
    while (i < t.size() && t[i] == QLatin1Char('0')) ++i;
    t = t.mid(i);
    if (t.isEmpty()) return QStringLiteral("0");
    for (qsizetype k = t.size() - 1; k >= 0; --k) {
        if (t[k] == QLatin1Char('0')) {
            t[k] = QLatin1Char('9');
            continue;
        }
        t[k] = QChar(t[k].unicode() - 1);
        break;
    }
    i = 0;
    while (i + 1 < t.size() && t[i] == QLatin1Char('0')) ++i;
    return t.mid(i);
}

// Geometry keys sit at table positions 0, 1, 4, 5; slider-shared at 33, 34, 35, 45.
// The hint also knows attribute keys, so the table key is compared too.
bool is_geometry_key(std::string_view key) {
    // A key the hint places at one of these positions must also equal the table's key there. This
    // keeps attribute keys from matching.
    const long p = record_keys::hint(key);
    return (p == 0 || p == 1 || p == 4 || p == 5) && key == STYLE_DEFAULTS[p].key;
}
bool is_slider_shared_key(std::string_view key) {
    const long p = record_keys::hint(key);
    return (p == 33 || p == 34 || p == 35 || p == 45) && key == STYLE_DEFAULTS[p].key;
}

// Element strings go into JSON as UTF-8 text.
ordered_json json_text_value(const QString& s) { return ordered_json(s.toStdString()); }

RecordValue record_text(const QString& s) {
    const QByteArray u = s.toUtf8();
    return RecordValue(std::string_view(u.constData(), size_t(u.size())));
}

}  // namespace

// ---- StatesMap ----

StateStyles* StatesMap::find(const QString& key) {
    // Entries are a vector searched in order, so states keep their insertion order and the first
    // matching key is returned.
    for (auto& e : _entries)
        if (e.first == key) return &e.second;
    return nullptr;
}

const StateStyles* StatesMap::find(const QString& key) const {
    for (const auto& e : _entries)
        if (e.first == key) return &e.second;
    return nullptr;
}

// A missing key gets an empty StateStyles appended at the end, not the default styles.
StateStyles& StatesMap::operator[](const QString& key) {
    if (StateStyles* s = find(key)) return *s;
    _entries.emplace_back(key, StateStyles());
    return _entries.back().second;
}

// An existing key keeps its position; only its styles are replaced.
void StatesMap::insert_or_assign(const QString& key, StateStyles styles) {
    if (StateStyles* s = find(key)) {
        *s = std::move(styles);
        return;
    }
    _entries.emplace_back(key, std::move(styles));
}

// A missing source gives an empty StateStyles, not the default record.
StateStyles& StatesMap::copy_state(const QString& from, const QString& to) {
    const StateStyles* source = find(from);
    StateStyles copy = source ? *source : StateStyles();  // before `to` may grow the storage
    if (StateStyles* s = find(to)) return *s = std::move(copy);
    _entries.emplace_back(to, std::move(copy));
    return _entries.back().second;
}

// Erases only the first entry with the key.
bool StatesMap::remove(const QString& key) {
    for (auto it = _entries.begin(); it != _entries.end(); ++it)
        if (it->first == key) {
            _entries.erase(it);
            return true;
        }
    return false;
}

QStringList StatesMap::keys() const {
    QStringList out;
    out.reserve(qsizetype(_entries.size()));
    for (const auto& e : _entries) out.push_back(e.first);
    return out;
}

// ---- BaseElement ----

const QString BaseElement::ALL_STATES = QStringLiteral("All States");
// Geometry is shared by all states of an element; see sync_geometry_across_states.
const std::array<const char*, 4> BaseElement::GEOMETRY_STYLE_KEYS = {"top", "left", "width", "height"};
const std::array<const char*, 4> BaseElement::SLIDER_SHARED_STYLE_KEYS = {"delay_fb", "slider-step",
                                                                         "slider-up-limit", "slider-down-limit"};
const std::array<const char*, 6> BaseElement::DISPLAY_TYPES = {"Button", "Multistate button", "Slider",
                                                              "Stream", "Scrolling", "Text"};

// The id text has no braces around it.
QString new_uuid_text() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// Built once, in table order.
const std::vector<std::string>& BaseElement::default_style_keys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (const auto& d : STYLE_DEFAULTS) k.emplace_back(d.key);
        return k;
    }();
    return keys;
}

const std::vector<std::string>& BaseElement::default_attribute_keys() {
    static const std::vector<std::string> keys(std::begin(ATTRIBUTE_KEYS), std::end(ATTRIBUTE_KEYS));
    return keys;
}

// Both records are built once. In the text record, width and height stay at 100 because the plain
// record already has them; `text` becomes "Text" because its default is empty.
StateStyles BaseElement::default_styles(const QString& tag) {
    static const StateStyles plain = [] {
        StateStyles s;
        s.reserve(std::size(STYLE_DEFAULTS));
        for (const auto& d : STYLE_DEFAULTS) s.append_new(d.key, RecordValue(d.value));
        return s;
    }();
    static const StateStyles text = [] {
        StateStyles s = plain;
        _apply_text_type_defaults(s);
        return s;
    }();
    return tag == QLatin1String("text") ? text : plain;
}

// Unknown tags fall back to "Button". The two mappings are not inverses: "div" gives "Button", and
// "Button" gives back "button".
QString BaseElement::display_type_for_tag(const QString& tag) {
    if (tag == QLatin1String("button")) return QStringLiteral("Button");
    if (tag == QLatin1String("slider")) return QStringLiteral("Slider");
    if (tag == QLatin1String("stream")) return QStringLiteral("Stream");
    if (tag == QLatin1String("scrolling")) return QStringLiteral("Scrolling");
    if (tag == QLatin1String("text")) return QStringLiteral("Text");
    return QStringLiteral("Button");
}

QString BaseElement::tag_for_display_type(const QString& display_type) {
    if (display_type == QLatin1String("Button") || display_type == QLatin1String("Multistate button"))
        return QStringLiteral("button");
    if (display_type == QLatin1String("Slider")) return QStringLiteral("slider");
    if (display_type == QLatin1String("Stream")) return QStringLiteral("stream");
    if (display_type == QLatin1String("Scrolling")) return QStringLiteral("scrolling");
    if (display_type == QLatin1String("Text")) return QStringLiteral("text");
    return QStringLiteral("div");
}

// Sets no attributes and no states, so the reader can fill them from data.
BaseElement::BaseElement(Bare, const QString& tag, const QString& title_, const QString& id_)
    : id(id_), type(tag), title(title_), styles_off(default_styles(tag)) {}

// A missing or empty id gets a fresh UUID. The reserve sizes match the 11 attributes, or 14 for a
// scrolling element.
BaseElement::BaseElement(const QString& tag, const QString& title_, const std::optional<QString>& id_)
    : BaseElement(Bare{}, tag, title_, id_ && !id_->isEmpty() ? *id_ : new_uuid_text()) {
    attributes.reserve(tag == QLatin1String("scrolling") ? 14 : 11);
    attributes.append_new("id", record_text(id));
    attributes.append_new("class", record_text(QStringLiteral("pnx-") + tag));
    attributes.append_new("Type", record_text(display_type_for_tag(tag)));
    attributes.append_new("Visible", "1");
    attributes.append_new("Enable", "1");
    attributes.append_new("Touch", "1");
    attributes.append_new("Value", "1");
    attributes.append_new("Type Feedback", "Local");
    attributes.append_new("LinkID", "0");
    attributes.append_new("Time", "");
    attributes.append_new("Selected", "False");
    if (tag == QLatin1String("scrolling")) {
        attributes.append_new("SubPage Show", "");
        attributes.append_new("Type Scrolling", "Vertical");
        attributes.append_new("Scrollbar Visible", "1");
    }
    // A text element gets only state "0"; other tags also get "1". Both start as copies of
    // styles_off.
    states.insert_or_assign(QStringLiteral("0"), styles_off);
    if (tag != QLatin1String("text")) states.insert_or_assign(QStringLiteral("1"), styles_off);
}

void BaseElement::_apply_text_type_defaults(StateStyles& styles) {
    styles.set("background-color", RecordValue("transparent"));
    styles.set("opacity", RecordValue("1.0"));
    styles.set("border-width", RecordValue("0"));
    styles.set("border-color", RecordValue("transparent"));
    styles.set("border-style", RecordValue("solid"));
    styles.set("border-radius", RecordValue("0"));
    // A blank or whitespace-only text gets "Text". Width and height are set only when absent.
    if (!styles.contains("text") || styles.text("text").trimmed().isEmpty()) styles.set("text", RecordValue("Text"));
    if (!styles.contains("width")) styles.set("width", RecordValue("120"));
    if (!styles.contains("height")) styles.set("height", RecordValue("40"));
}

// Prefers "0", then the numerically smallest digit key, then the first key that is not All States.
// For example, {"10", "2", "a"} gives "2". With no usable key, "0" is returned even though it is
// absent.
QString BaseElement::reference_state_key(const StatesMap& states) {
    static const QString zero = QStringLiteral("0");
    if (states.contains(zero)) return zero;
    const QString* best = nullptr;
    for (const auto& e : states.entries())
        if (is_digits(e.first) && (!best || digits_less(e.first, *best))) best = &e.first;
    if (best) return *best;
    for (const auto& e : states.entries())
        if (e.first != ALL_STATES) return e.first;
    return zero;
}

QStringList BaseElement::_real_state_keys() const {
    QStringList out;
    for (const auto& e : states.entries())
        if (e.first != ALL_STATES) out.push_back(e.first);
    return out;
}

// All States, or a name that is not a key, falls back to the reference state.
QString BaseElement::_resolve_state_key(const std::optional<QString>& state_name) const {
    const QString& name = state_name ? *state_name : current_state;
    if (name != ALL_STATES && states.contains(name)) return name;
    return reference_state_key(states);
}

// Geometry and slider-shared keys are always read from the reference state, whatever state is
// asked for, because they are kept equal across states.
QString BaseElement::get_style(std::string_view key, const QString& def, const std::optional<QString>& state) const {
    const StateStyles* rec = (is_geometry_key(key) || is_slider_shared_key(key))
                                 ? states.find(reference_state_key(states))
                                 : states.find(_resolve_state_key(state));
    if (!rec) return def;
    return rec->text(key, def);
}

QString BaseElement::get_style(const QString& key, const QString& def, const std::optional<QString>& state) const {
    return get_style(record_keys::KeyBytes(key).view(), def, state);
}

// A value of nullopt removes the key instead of setting it.
void BaseElement::set_style(std::string_view key, const std::optional<QString>& value,
                            const std::optional<QString>& state) {
    auto write = [&](StateStyles& rec) {
        if (value)
            rec.set(key, record_text(*value));
        else
            rec.remove(key);
    };
    auto write_all = [&] {
        for (auto& e : states.entries())
            if (e.first != ALL_STATES) write(e.second);
    };
    // Shared keys are written to every real state so the states stay in step.
    if (is_geometry_key(key) || is_slider_shared_key(key)) {
        write_all();
        return;
    }
    // All States applies both when it is passed explicitly and when no state is given while it is
    // the current state.
    if ((state && *state == ALL_STATES) || (!state && current_state == ALL_STATES)) {
        write_all();
        return;
    }
    const QString resolved = _resolve_state_key(state);
    // A state that does not exist yet starts as a copy of the reference state, so it holds a full
    // record before the one key is written.
    if (!states.contains(resolved)) states.copy_state(reference_state_key(states), resolved);
    write(*states.find(resolved));
}

void BaseElement::set_style(const QString& key, const std::optional<QString>& value,
                            const std::optional<QString>& state) {
    set_style(record_keys::KeyBytes(key).view(), value, state);
}

// All States is only an editing choice, so it is never kept as a stored state.
void BaseElement::sanitize_states_dict() {
    states.remove(ALL_STATES);
    sync_geometry_across_states();
    sync_slider_range_across_states();
}

// The reference state's geometry values overwrite those of every other state, and keys a state
// lacks are appended. Nothing happens with fewer than two states.
void BaseElement::sync_geometry_across_states() {
    const QString ref = reference_state_key(states);
    const StateStyles* ref_rec = states.find(ref);
    if (!ref_rec || states.size() < 2) return;
    for (const char* key : GEOMETRY_STYLE_KEYS) {
        const RecordValue* v = ref_rec->find(key);
        if (!v) continue;
        const RecordValue value = *v;
        for (auto& e : states.entries()) {
            if (e.first == ref || e.first == ALL_STATES) continue;
            if (RecordValue* cur = e.second.find(key)) {
                if (*cur != value) *cur = value;
            } else {
                e.second.append_new(key, value);
            }
        }
    }
}

// For each shared key, the first state whose value differs from the default wins; otherwise the
// first value found is used. For example, slider-step "1" in state 0 and "5" in state 1 sets "5"
// everywhere, adding the key to states that lacked it.
void BaseElement::sync_slider_range_across_states() {
    if (type != QLatin1String("slider")) return;
    for (const char* key : SLIDER_SHARED_STYLE_KEYS) {
        const RecordValue* first = nullptr;
        const RecordValue* chosen = nullptr;
        const QString def = QLatin1String(slider_default(key));
        for (const auto& e : states.entries()) {
            if (e.first == ALL_STATES) continue;
            const RecordValue* v = e.second.find(key);
            if (!v) continue;
            if (!first) first = v;
            const QString t = v->text();
            if (t != def) {
                chosen = v;
                break;
            }
        }
        if (!first) continue;
        const RecordValue value = chosen ? *chosen : *first;
        for (auto& e : states.entries())
            if (e.first != ALL_STATES) e.second.set(key, value);
    }
}

// Renumbers only when there is no "0" and the digit keys are exactly 1..n. For example,
// {"1","2","3"} becomes {"0","1","2"}, while {"1","3"} is left as it is. Non-digit keys are kept
// and not renumbered.
bool migrate_legacy_1based_states_in_place(StatesMap& states, QString& current_state) {
    if (states.empty() || states.contains(QStringLiteral("0"))) return false;
    std::vector<long> numbers;
    for (const auto& e : states.entries()) {
        if (!is_digits(e.first)) continue;
        // More digits than the map could count to: not the old numbering.
        bool ok = false;
        const long n = e.first.size() <= 9 ? e.first.toLong(&ok) : 0;
        if (!ok) return false;
        numbers.push_back(n);
    }
    if (numbers.empty()) return false;
    std::sort(numbers.begin(), numbers.end());
    // The sorted numbers must run 1, 2, 3, … with no gap or duplicate.
    for (size_t i = 0; i < numbers.size(); ++i)
        if (numbers[i] != long(i) + 1) return false;
    for (auto& e : states.entries())
        if (is_digits(e.first)) e.first = QString::number(e.first.toLong() - 1);
    // The current state is decremented as text, so a value that is not a key, or is longer than
    // any key, still shifts.
    if (is_digits(current_state)) current_state = digits_minus_one(current_state);
    return true;
}

// Works on a copy and returns it, leaving the caller's map and state unchanged.
std::pair<StatesMap, QString> migrate_legacy_1based_states_if_needed(const StatesMap& states,
                                                                      const QString& current_state) {
    std::pair<StatesMap, QString> out{states, current_state};
    migrate_legacy_1based_states_in_place(out.first, out.second);
    return out;
}

// ---- dictionary form ----

BaseElement::ordered_json BaseElement::to_dict() const {
    // The 11 reserved slots match the 11 members written below, and their order is the file order.
    ordered_json j = ordered_json::object();
    // Appending to ordered_map's underlying vector skips its per-key search; the member names here
    // are fixed and distinct.
    auto& obj = static_cast<ordered_json::object_t::Container&>(j.get_ref<ordered_json::object_t&>());
    obj.reserve(11);
    obj.emplace_back("id", json_text_value(id));
    obj.emplace_back("type", json_text_value(type));
    obj.emplace_back("title", json_text_value(title));
    obj.emplace_back("attributes", attributes.to_json());
    ordered_json st = ordered_json::object();
    auto& sto = static_cast<ordered_json::object_t::Container&>(st.get_ref<ordered_json::object_t&>());
    sto.reserve(states.size());
    for (const auto& [k, rec] : states.entries()) sto.emplace_back(k.toStdString(), rec.to_json());
    obj.emplace_back("states", std::move(st));
    obj.emplace_back("current_state", json_text_value(current_state));
    obj.emplace_back("action1", action1);
    obj.emplace_back("action0", action0);
    obj.emplace_back("content", json_text_value(content));
    // When model_read::stored_flag_value gives a value for the flag, that value is written in
    // place of the plain bool.
    const ordered_json* locked_read = model_read::stored_flag_value(locked, _locked_as_read);
    obj.emplace_back("locked", locked_read ? *locked_read : ordered_json(locked));
    ordered_json ch = ordered_json::array();
    auto& cha = ch.get_ref<ordered_json::array_t&>();
    cha.reserve(children.size());
    for (const auto& c : children) cha.push_back(c->to_dict());
    obj.emplace_back("children", std::move(ch));
    return j;
}

// Streams the same members, in the same order, as to_dict; keep the two in step.
void BaseElement::write(json_text::Writer& w) const {
    w.begin_object();
    w.key("id");
    w.value_string(QStringView(id));
    w.key("type");
    w.value_string(QStringView(type));
    w.key("title");
    w.value_string(QStringView(title));
    w.key("attributes");
    attributes.write(w);
    w.key("states");
    w.begin_object();
    for (const auto& [k, rec] : states.entries()) {
        w.key(QStringView(k));
        rec.write(w);
    }
    w.end_object();
    w.key("current_state");
    w.value_string(QStringView(current_state));
    w.key("action1");
    w.value(action1);
    w.key("action0");
    w.value(action0);
    w.key("content");
    w.value_string(QStringView(content));
    w.key("locked");
    if (const ordered_json* locked_read = model_read::stored_flag_value(locked, _locked_as_read))
        w.value(*locked_read);
    else
        w.value_bool(locked);
    w.key("children");
    w.begin_array();
    for (const auto& c : children) c->write(w);
    w.end_array();
    w.end_object();
}

template <class View>
ElementPtr BaseElement::from_view(const View& data, int depth) {
    // The top element is read at depth 0, so an element nested 64 deep is refused.
    if (!data.is_object()) model_read::fail_kind(Where{"an element"}, "element", "an object", data.kind());
    if (depth >= model_read::MAX_NESTING)
        model_read::fail(Where{"an element"}, "\"children\" are nested deeper than " +
                                                  std::to_string(model_read::MAX_NESTING) + " levels");

    std::optional<View> v_id, v_type, v_title, v_attributes, v_states, v_current, v_action1, v_action0, v_content,
        v_locked, v_children, v_styles, v_styles_off, v_styles_on;
    // One pass over the members; a later duplicate wins, as a parser into a map gives.
    data.for_each_member([&](std::string_view k, const View& v) {
        // Switching on the key length first means each key is compared against at most three
        // names. Unknown keys are ignored.
        switch (k.size()) {
        case 2: if (k == "id") v_id = v; break;
        case 4: if (k == "type") v_type = v; break;
        case 5: if (k == "title") v_title = v; break;
        case 6:
            if (k == "states") v_states = v;
            else if (k == "locked") v_locked = v;
            else if (k == "styles") v_styles = v;
            break;
        case 7:
            if (k == "action1") v_action1 = v;
            else if (k == "action0") v_action0 = v;
            else if (k == "content") v_content = v;
            break;
        case 8: if (k == "children") v_children = v; break;
        case 9: if (k == "styles_on") v_styles_on = v; break;
        case 10:
            if (k == "attributes") v_attributes = v;
            else if (k == "styles_off") v_styles_off = v;
            break;
        case 13: if (k == "current_state") v_current = v; break;
        default: break;
        }
    });

    const Where anon{"an element"};
    // A missing `type` reads as "div" and a missing `title` as "Div Block".
    const QString tag = model_read::read_text(v_type, QStringLiteral("div"), anon, "type");
    const QString title = model_read::read_text(v_title, QStringLiteral("Div Block"), anon, "title");
    // An absent or null id gets a fresh UUID.
    QString id = v_id && !v_id->is_null() ? model_read::read_text(v_id, QString(), anon, "id") : new_uuid_text();

    // The Bare constructor leaves attributes and states empty, so they come only from the data.
    ElementPtr el(new BaseElement(Bare{}, tag, title, id));
    const Where where{"the element", &el->id};

    if (v_attributes) el->attributes = model_read::read_record(*v_attributes, where, "attributes");
    {
        // A Type that is missing, not a string, or not one of DISPLAY_TYPES is replaced by the
        // type for the element's tag.
        const RecordValue* t = std::as_const(el->attributes).find("Type");
        bool known = false;
        if (t && t->is_string()) {
            const std::string_view s = t->str();
            for (const char* d : DISPLAY_TYPES)
                if (s == d) known = true;
        }
        if (!known) el->attributes.set("Type", record_text(display_type_for_tag(tag)));
    }

    // styles_off already carries the text overrides for a text element.
    const StateStyles& tmpl = el->styles_off;
    // With `states` present, each state is read over the template, so keys the file lacks take the
    // template's values. current_state defaults to "0".
    if (v_states) {
        if (!v_states->is_object()) model_read::fail_kind(where, "states", "an object", v_states->kind());
        const auto members = model_read::unique_members(*v_states);
        el->states.entries().reserve(members.size());
        for (const auto& [k, v] : members)
            el->states.entries().emplace_back(model_read::utf8(k),
                                              model_read::read_over_template(tmpl, v, where, "states"));
        el->current_state = model_read::read_text(v_current, QStringLiteral("0"), where, "current_state");
    } else {
        // Legacy forms: `styles` gives both states the same record. Otherwise styles_on is read
        // over styles_off, so it inherits any key it lacks.
        StateStyles s0, s1;
        if (v_styles) {
            s0 = model_read::read_over_template(tmpl, *v_styles, where, "styles");
            s1 = s0;
        } else {
            s0 = v_styles_off ? model_read::read_over_template(tmpl, *v_styles_off, where, "styles_off") : tmpl;
            s1 = v_styles_on ? model_read::read_over_template(s0, *v_styles_on, where, "styles_on") : s0;
        }
        el->states.insert_or_assign(QStringLiteral("0"), std::move(s0));
        el->states.insert_or_assign(QStringLiteral("1"), std::move(s1));
        // Only the string "On" selects state "1"; any other value, or none, gives "0".
        const bool on = v_current && v_current->is_string() && v_current->get_string() == "On";
        el->current_state = on ? QStringLiteral("1") : QStringLiteral("0");
    }
    // Migration runs before sanitizing, because the sync steps take the reference state, which is
    // "0" only once the old numbering is shifted.
    migrate_legacy_1based_states_in_place(el->states, el->current_state);
    el->sanitize_states_dict();

    el->action1 = model_read::read_action_list(v_action1, where, "action1");
    el->action0 = model_read::read_action_list(v_action0, where, "action0");
    el->content = model_read::read_text(v_content, QString(), where, "content");
    el->locked = model_read::read_stored_flag(v_locked, false, el->_locked_as_read, where, "locked");
    // Each child is read one level deeper; a child that is not an object stops the whole read.
    if (v_children) {
        if (!v_children->is_array()) model_read::fail_kind(where, "children", "an array", v_children->kind());
        el->children.reserve(v_children->size());
        v_children->for_each_item([&](const View& child) {
            if (!child.is_object())
                model_read::fail(where, std::string("\"children\" must hold objects, not ") +
                                            model_read::kind_name(child.kind()));
            el->children.push_back(from_view(child, depth + 1));
        });
    }
    return el;
}

// The template is built for these two views only.
template ElementPtr BaseElement::from_view<json_view::NlohmannView>(const json_view::NlohmannView&, int);
template ElementPtr BaseElement::from_view<json_view::SimdView>(const json_view::SimdView&, int);

ElementPtr BaseElement::from_dict(const ordered_json& data) { return from_view(json_view::NlohmannView(data), 0); }

// Copies through the dictionary form, so children are copied too and the id stays the same.
ElementPtr BaseElement::clone() const { return from_dict(to_dict()); }

// ---- reading helpers shared with the project reader ----

namespace model_read {

// For example, what "the element" with name "x" gives: the element "x".
std::string Where::describe() const {
    std::string s = what;
    if (name) s += " \"" + name->toStdString() + "\"";
    return s;
}

// Integers, unsigned integers and floats are all reported as "a number".
const char* kind_name(Kind k) {
    switch (k) {
    case Kind::Null: return "null";
    case Kind::Bool: return "a boolean";
    case Kind::Int:
    case Kind::UInt:
    case Kind::Float: return "a number";
    case Kind::String: return "text";
    case Kind::Array: return "an array";
    case Kind::Object: return "an object";
    }
    return "a value";
}

// For example: Cannot read the element "x": "states" must be an object, not an array.
void fail(const Where& where, const std::string& detail) {
    throw ReadError("Cannot read " + where.describe() + ": " + detail + ".");
}

void fail_kind(const Where& where, std::string_view member, const char* expected, Kind got) {
    fail(where, "\"" + std::string(member) + "\" must be " + expected + ", not " + kind_name(got));
}

}  // namespace model_read
