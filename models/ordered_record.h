// An insertion-ordered record of key to JSON value: attribute and style records.
// Replacing a key keeps its position; values keep the JSON kind they were read with.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace json_text { class Writer; }

// Counts every change to a record (and every record made) on this thread: a
// view that saw the same count twice knows no record changed in between,
// without comparing. Per thread, so reading on workers pays no shared counter;
// the canvas paints records that only its own thread changes.
//
// Each thread counts in its own range (its number in the top bits), so a value
// also tells one change from any other on any thread: a record's stamp() is the
// value of the change that last touched it.
namespace record_generation {
uint64_t thread_base();
inline thread_local uint64_t counter = thread_base();
inline uint64_t bump() { return ++counter; }
inline uint64_t current() { return counter; }
}  // namespace record_generation

class OrderedRecord {
public:
    using ordered_json = nlohmann::ordered_json;
    using Entry = std::pair<std::string, ordered_json>;

    OrderedRecord() { _touch(); }
    OrderedRecord(const OrderedRecord& o) : _entries(o._entries) { _touch(); }
    OrderedRecord(OrderedRecord&& o) noexcept : _entries(std::move(o._entries)) {
        _touch();
        o._touch();
    }
    OrderedRecord& operator=(const OrderedRecord& o) {
        _entries = o._entries;
        _touch();
        return *this;
    }
    OrderedRecord& operator=(OrderedRecord&& o) noexcept {
        _entries = std::move(o._entries);
        _touch();
        o._touch();
        return *this;
    }

    // Changes whenever this record may have changed (a write through find()
    // included); never the same for two records.
    uint64_t stamp() const { return _stamp; }

    // Look-ups are cheap: a default attribute or style key is first checked at
    // its table position, other keys are searched from the end (where extra keys sit).
    const ordered_json* find(std::string_view key) const;
    ordered_json* find(std::string_view key);
    long index_of(std::string_view key) const;  // -1 when absent
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    // Text form of the value (value_text::text_form), or def when absent.
    QString text(std::string_view key, const QString& def = QString()) const;
    QString text(const QString& key, const QString& def = QString()) const;
    QString text(const char* key, const QString& def = QString()) const { return text(std::string_view(key), def); }

    // Replace in place or append at the end.
    void set(std::string_view key, ordered_json value);
    void set(std::string_view key, const QString& value);
    void set(const QString& key, const QString& value);
    void set(const char* key, ordered_json value) { set(std::string_view(key), std::move(value)); }
    void set(const char* key, const QString& value) { set(std::string_view(key), value); }
    bool remove(std::string_view key);
    bool remove(const QString& key);
    bool remove(const char* key) { return remove(std::string_view(key)); }

    // Appends without looking for the key: the caller knows it is absent.
    void append_new(std::string key, ordered_json value) {
        _entries.emplace_back(std::move(key), std::move(value));
        _touch();
    }
    void reserve(size_t n) { _entries.reserve(n); }

    // Stored values win; this record's keys keep their order, new keys follow
    // in the order of `over`.
    void overlay(const OrderedRecord& over);

    const std::vector<Entry>& entries() const { return _entries; }
    size_t size() const { return _entries.size(); }
    bool empty() const { return _entries.empty(); }
    void clear() {
        _entries.clear();
        _touch();
    }

    ordered_json to_json() const;
    static OrderedRecord from_json(const ordered_json& obj);  // throws json_view::ReadError for a non-object
    void write(json_text::Writer& w) const;

    bool operator==(const OrderedRecord& o) const { return _entries == o._entries; }

private:
    void _touch() { _stamp = record_generation::bump(); }

    std::vector<Entry> _entries;
    uint64_t _stamp = 0;
};

namespace record_keys {
// Expected position of a key of the default attribute or style table, -1 for others.
long hint(std::string_view key);

// A key given as QString, as UTF-8: short ASCII keys (every table key) without
// allocating, as look-ups by QString happen many times per paint.
class KeyBytes {
public:
    explicit KeyBytes(QStringView key);
    std::string_view view() const { return _heap.empty() ? std::string_view(_buf, _n) : std::string_view(_heap); }

private:
    char _buf[64];
    size_t _n = 0;
    std::string _heap;
};
}  // namespace record_keys

using ElementAttributes = OrderedRecord;
using StateStyles = OrderedRecord;
