// The element record with its attributes, per-state styles and the state rules.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/ordered_record.h"

namespace json_text { class Writer; }

// Insertion-ordered map of state key to its style record.
class StatesMap {
public:
    using Entry = std::pair<QString, StateStyles>;

    StateStyles* find(const QString& key);
    const StateStyles* find(const QString& key) const;
    bool contains(const QString& key) const { return find(key) != nullptr; }
    // Appends an empty record when absent, which may move every record: a reference
    // taken before (`states["2"] = *states.find("0")`) dangles. Use copy_state for that.
    StateStyles& operator[](const QString& key);
    void insert_or_assign(const QString& key, StateStyles styles);
    // Sets `to` to a copy of `from` (an empty record when `from` is absent), appending
    // `to` when new; safe while the storage grows. Returns the record at `to`.
    StateStyles& copy_state(const QString& from, const QString& to);
    bool remove(const QString& key);
    QStringList keys() const;

    std::vector<Entry>& entries() { return _entries; }
    const std::vector<Entry>& entries() const { return _entries; }
    size_t size() const { return _entries.size(); }
    bool empty() const { return _entries.empty(); }
    void clear() { _entries.clear(); }

private:
    std::vector<Entry> _entries;
};

class BaseElement;
using ElementPtr = std::shared_ptr<BaseElement>;

class BaseElement {
public:
    using ordered_json = nlohmann::ordered_json;

    static const QString ALL_STATES;  // "All States"
    static const std::array<const char*, 4> GEOMETRY_STYLE_KEYS;       // top, left, width, height
    static const std::array<const char*, 4> SLIDER_SHARED_STYLE_KEYS;  // delay_fb, slider-step, slider-up-limit, slider-down-limit
    static const std::array<const char*, 6> DISPLAY_TYPES;

    explicit BaseElement(const QString& tag = QStringLiteral("div"), const QString& title = QStringLiteral("Div Block"),
                         const std::optional<QString>& id = std::nullopt);

    QString id;
    QString type;   // the tag
    QString title;
    ElementAttributes attributes;
    StatesMap states;
    QString current_state = QStringLiteral("0");
    ordered_json action1 = ordered_json::array();  // list of action records
    ordered_json action0 = ordered_json::array();
    QString content;
    bool locked = false;
    // The stored "locked" when it was no boolean: written back while `locked` keeps its truth.
    std::optional<ordered_json> _locked_as_read;
    std::vector<ElementPtr> children;
    StateStyles styles_off;  // in memory only: default record of the constructed tag

    // The 46 default style keys in table order, and the default record.
    static const std::vector<std::string>& default_style_keys();
    // The default attribute keys in order (the last three only for "scrolling").
    static const std::vector<std::string>& default_attribute_keys();
    static StateStyles default_styles(const QString& tag);
    static QString display_type_for_tag(const QString& tag);
    static QString tag_for_display_type(const QString& display_type);

    static QString reference_state_key(const StatesMap& states);
    QStringList _real_state_keys() const;
    QString _resolve_state_key(const std::optional<QString>& state_name = std::nullopt) const;
    QString effective_state_key() const { return _resolve_state_key(current_state); }
    QString reference_state() const { return reference_state_key(states); }

    QString get_style(std::string_view key, const QString& def = QString(),
                      const std::optional<QString>& state = std::nullopt) const;
    QString get_style(const QString& key, const QString& def = QString(),
                      const std::optional<QString>& state = std::nullopt) const;
    QString get_style(const char* key, const QString& def = QString(),
                      const std::optional<QString>& state = std::nullopt) const {
        return get_style(std::string_view(key), def, state);
    }
    // value nullopt removes the key.
    void set_style(std::string_view key, const std::optional<QString>& value,
                   const std::optional<QString>& state = std::nullopt);
    void set_style(const QString& key, const std::optional<QString>& value,
                   const std::optional<QString>& state = std::nullopt);
    void set_style(const char* key, const std::optional<QString>& value,
                   const std::optional<QString>& state = std::nullopt) {
        set_style(std::string_view(key), value, state);
    }

    void sanitize_states_dict();
    void sync_geometry_across_states();
    void sync_slider_range_across_states();
    static void _apply_text_type_defaults(StateStyles& styles);

    ordered_json to_dict() const;
    void write(json_text::Writer& w) const;  // streams the same form as to_dict
    static ElementPtr from_dict(const ordered_json& data);
    // Reads from a json_view view (NlohmannView or SimdView); depth guards nesting.
    // Throws json_view::ReadError for a form that cannot be read.
    template <class View>
    static ElementPtr from_view(const View& data, int depth = 0);

    ElementPtr clone() const;  // deep copy through the dictionary form's rules

private:
    struct Bare {};
    // Only the fields and styles_off: the reader fills the rest.
    BaseElement(Bare, const QString& tag, const QString& title, const QString& id);
};

// Returns the states map and current state, shifted down by one when they use
// the old numbering from "1".
std::pair<StatesMap, QString> migrate_legacy_1based_states_if_needed(const StatesMap& states,
                                                                      const QString& current_state);
// The same in place; true when it renumbered.
bool migrate_legacy_1based_states_in_place(StatesMap& states, QString& current_state);

QString new_uuid_text();  // fresh version-4 UUID, lower-case, with dashes
