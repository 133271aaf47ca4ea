// An insertion-ordered record of key to JSON value: attribute and style records.
// Replacing a key keeps its position; values keep the JSON kind they were read with.
#pragma once

#include <QString>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/json_kind.h"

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

namespace record_keys {

// A record key interned once per process: every record shares the few dozen
// style and attribute keys, so an entry holds a small number instead of a text.
// The table only grows and is safe to use from any thread.
class Key {
public:
    Key() = default;  // the empty key
    explicit Key(std::string_view text);
    Key(const char* text) : Key(std::string_view(text)) {}  // NOLINT: implicit on purpose
    Key(const std::string& text) : Key(std::string_view(text)) {}  // NOLINT

    // The key known under this text, or nullopt when no record ever used it.
    static std::optional<Key> lookup(std::string_view text);

    const std::string& str() const;
    std::string_view view() const { return str(); }
    operator const std::string&() const { return str(); }  // NOLINT
    operator std::string_view() const { return str(); }  // NOLINT
    uint32_t id() const { return _id; }

    bool operator==(const Key& o) const { return _id == o._id; }
    friend bool operator==(const Key& a, std::string_view b) { return a.view() == b; }

private:
    uint32_t _id = 0;
};

}  // namespace record_keys

// One value of a record, keeping its JSON kind: scalars and texts of up to
// INLINE bytes sit in place, longer texts take one heap block, arrays and
// objects are held out of line as ordered_json. 28 bytes: with its key an
// entry is 32.
class RecordValue {
public:
    using ordered_json = nlohmann::ordered_json;
    using Kind = json_view::Kind;
    static constexpr size_t INLINE = 26;

    RecordValue() { _set_tag(Tag::Null); }
    RecordValue(std::nullptr_t) : RecordValue() {}  // NOLINT: implicit on purpose
    RecordValue(bool b) {  // NOLINT
        _set_tag(Tag::Bool);
        _buf[2] = b ? 1 : 0;
    }
    template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                            !std::is_same_v<T, char>, int> = 0>
    RecordValue(T v) {  // NOLINT
        if constexpr (std::is_signed_v<T>) {
            _set_tag(Tag::Int);
            _put(int64_t(v));
        } else {
            _set_tag(Tag::UInt);
            _put(uint64_t(v));
        }
    }
    RecordValue(double d) {  // NOLINT
        _set_tag(Tag::Float);
        _put(d);
    }
    RecordValue(std::string_view s) { _set_text(s); }  // NOLINT
    RecordValue(const char* s) : RecordValue(std::string_view(s)) {}  // NOLINT
    RecordValue(const std::string& s) : RecordValue(std::string_view(s)) {}  // NOLINT
    RecordValue(const ordered_json& j);  // NOLINT
    RecordValue(ordered_json&& j);  // NOLINT

    RecordValue(const RecordValue& o);
    RecordValue(RecordValue&& o) noexcept {
        std::memcpy(_raw(), o._raw(), SIZE);
        o._set_tag(Tag::Null);
    }
    RecordValue& operator=(const RecordValue& o) {
        if (this != &o) {
            RecordValue t(o);
            swap(t);
        }
        return *this;
    }
    RecordValue& operator=(RecordValue&& o) noexcept {
        if (this != &o) {
            _release();
            std::memcpy(_raw(), o._raw(), SIZE);
            o._set_tag(Tag::Null);
        }
        return *this;
    }
    ~RecordValue() { _release(); }
    void swap(RecordValue& o) noexcept {
        char t[SIZE];
        std::memcpy(t, _raw(), SIZE);
        std::memcpy(_raw(), o._raw(), SIZE);
        std::memcpy(o._raw(), t, SIZE);
    }

    Kind kind() const;
    bool is_null() const { return _tag() == Tag::Null; }
    bool is_boolean() const { return _tag() == Tag::Bool; }
    bool is_number() const { return _tag() == Tag::Int || _tag() == Tag::UInt || _tag() == Tag::Float; }
    bool is_number_float() const { return _tag() == Tag::Float; }
    bool is_string() const { return _tag() == Tag::Short || _tag() == Tag::Long; }
    bool is_array() const { return _tag() == Tag::Json && _json().is_array(); }
    bool is_object() const { return _tag() == Tag::Json && _json().is_object(); }

    bool get_bool() const { return _buf[2] != 0; }
    int64_t get_int() const { return _tag() == Tag::UInt ? int64_t(_get<uint64_t>()) : _get<int64_t>(); }
    uint64_t get_uint() const { return _tag() == Tag::Int ? uint64_t(_get<int64_t>()) : _get<uint64_t>(); }
    double get_double() const;
    // The text of a string value; empty for other kinds.
    std::string_view str() const;
    // The array or object (null for other kinds).
    const ordered_json& json() const;

    // Text form (value_text::text_form's rules): a string as is.
    QString text() const;
    ordered_json to_json() const;
    void write(json_text::Writer& w) const;

    // As ordered_json compares: numbers by value across kinds.
    bool operator==(const RecordValue& o) const;
    bool operator!=(const RecordValue& o) const { return !(*this == o); }
    // Equal values of one kind hash alike.
    size_t hash() const;

private:
    enum class Tag : uint8_t { Null, Bool, Int, UInt, Float, Short, Long, Json };
    static constexpr size_t SIZE = 2 + INLINE;

    char* _raw() { return reinterpret_cast<char*>(_buf); }
    const char* _raw() const { return reinterpret_cast<const char*>(_buf); }
    Tag _tag() const { return Tag(_buf[0]); }
    void _set_tag(Tag t) { _buf[0] = uint8_t(t); }
    template <class T>
    void _put(T v, size_t at = 4) { std::memcpy(_raw() + at, &v, sizeof v); }
    template <class T>
    T _get(size_t at = 4) const {
        T v;
        std::memcpy(&v, _raw() + at, sizeof v);
        return v;
    }
    const ordered_json& _json() const { return *_get<const ordered_json*>(); }
    void _set_text(std::string_view s);
    void _init(const ordered_json& j);
    void _release() {
        if (_tag() >= Tag::Long) _free_heap();
    }
    void _free_heap();

    // [0] tag, [1] inline length, [2..] inline text; 8-byte payloads at [4].
    alignas(4) uint8_t _buf[SIZE];
};
static_assert(sizeof(RecordValue) == 28);

class OrderedRecord {
public:
    using ordered_json = nlohmann::ordered_json;
    using Key = record_keys::Key;
    struct Entry {
        Key first;
        RecordValue second;
        bool operator==(const Entry& o) const { return first == o.first && second == o.second; }
    };
    // Records up to this many keys (a state's 46 default keys and the editor's
    // few extra ones) are searched by scanning; bigger ones keep a hash index
    // of key to position beside their entries.
    static constexpr size_t INDEX_FROM = 64;

    OrderedRecord() { _touch(); }
    OrderedRecord(const OrderedRecord& o) : _entries(o._entries), _index(o._copy_index()) { _touch(); }
    OrderedRecord(OrderedRecord&& o) noexcept : _entries(std::move(o._entries)), _index(std::move(o._index)) {
        o._entries.clear();
        _touch();
        o._touch();
    }
    OrderedRecord& operator=(const OrderedRecord& o) {
        if (this != &o) {
            _entries = o._entries;
            _index = o._copy_index();
        }
        _touch();
        return *this;
    }
    OrderedRecord& operator=(OrderedRecord&& o) noexcept {
        if (this != &o) {
            _entries = std::move(o._entries);
            _index = std::move(o._index);
            o._entries.clear();
        }
        _touch();
        o._touch();
        return *this;
    }
    ~OrderedRecord();

    // Changes whenever this record may have changed (a write through find()
    // included); never the same for two records.
    uint64_t stamp() const { return _stamp; }

    // Look-ups are cheap: a default attribute or style key is first checked at
    // its table position; other keys are searched from the end (where extra
    // keys sit), or through the index in a big record.
    const RecordValue* find(std::string_view key) const;
    RecordValue* find(std::string_view key);
    long index_of(std::string_view key) const;  // -1 when absent
    long index_of_key(Key key) const;
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    // Text form of the value (value_text::text_form), or def when absent.
    QString text(std::string_view key, const QString& def = QString()) const;
    QString text(const QString& key, const QString& def = QString()) const;
    QString text(const char* key, const QString& def = QString()) const { return text(std::string_view(key), def); }

    // Replace in place or append at the end.
    void set(std::string_view key, RecordValue value);
    void set(std::string_view key, const QString& value);
    void set(const QString& key, const QString& value);
    void set(const char* key, RecordValue value) { set(std::string_view(key), std::move(value)); }
    void set(const char* key, const QString& value) { set(std::string_view(key), value); }
    bool remove(std::string_view key);
    bool remove(const QString& key);
    bool remove(const char* key) { return remove(std::string_view(key)); }

    // Appends without looking for the key: the caller knows it is absent.
    void append_new(Key key, RecordValue value) {
        _push(Entry{key, std::move(value)});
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
        _index.reset();
        _touch();
    }

    ordered_json to_json() const;
    static OrderedRecord from_json(const ordered_json& obj);  // throws json_view::ReadError for a non-object
    void write(json_text::Writer& w) const;

    bool operator==(const OrderedRecord& o) const { return _entries == o._entries; }

private:
    struct KeyIndex;
    struct IndexDeleter {
        void operator()(KeyIndex* index) const;
    };
    using IndexPtr = std::unique_ptr<KeyIndex, IndexDeleter>;

    void _touch() { _stamp = record_generation::bump(); }
    void _push(Entry&& e) {
        _entries.push_back(std::move(e));
        if (_index || _entries.size() > INDEX_FROM) _index_added();
    }
    void _index_added();  // files the last entry, building the index when there is none
    void _reindex();      // after entries moved
    IndexPtr _copy_index() const;

    std::vector<Entry> _entries;
    IndexPtr _index;  // null while the record is small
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
