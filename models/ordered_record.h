// An insertion-ordered record of key to JSON value: attribute and style records.
// Replacing a key keeps its position; values keep the JSON kind they were read with.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace json_text { class Writer; }

class OrderedRecord {
public:
    using ordered_json = nlohmann::ordered_json;
    using Entry = std::pair<std::string, ordered_json>;

    OrderedRecord() = default;

    // Look-ups are cheap for the default style keys (hinted by position).
    const ordered_json* find(std::string_view key) const;
    ordered_json* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    // Text form of the value (value_text::text_form), or def when absent.
    QString text(std::string_view key, const QString& def = QString()) const;
    QString text(const QString& key, const QString& def = QString()) const;

    // Replace in place or append at the end.
    void set(std::string_view key, ordered_json value);
    void set(std::string_view key, const QString& value);
    void set(const QString& key, const QString& value);
    bool remove(std::string_view key);

    // Stored values win; this record's keys keep their order, new keys follow
    // in the order of `over`.
    void overlay(const OrderedRecord& over);

    const std::vector<Entry>& entries() const { return _entries; }
    size_t size() const { return _entries.size(); }
    bool empty() const { return _entries.empty(); }
    void clear() { _entries.clear(); }

    ordered_json to_json() const;
    static OrderedRecord from_json(const ordered_json& obj);  // throws for a non-object
    void write(json_text::Writer& w) const;

    bool operator==(const OrderedRecord& o) const { return _entries == o._entries; }

private:
    std::vector<Entry> _entries;
};

using ElementAttributes = OrderedRecord;
using StateStyles = OrderedRecord;
