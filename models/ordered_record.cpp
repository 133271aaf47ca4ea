// Insertion-ordered records of key to JSON value, with cheap look-ups of the
// default keys (the painting code asks for styles many times per paint).
#include "models/ordered_record.h"

#include <array>
#include <atomic>

#include "models/element.h"
#include "models/model_read.h"
#include "utils/json_text.h"
#include "utils/value_text.h"

uint64_t record_generation::thread_base() {
    static std::atomic<uint64_t> threads{0};
    return threads.fetch_add(1, std::memory_order_relaxed) << 40;
}

namespace record_keys {

namespace {

// Open addressing over a cheap hash of length and three bytes; keys verified.
class HintTable {
public:
    HintTable() {
        const auto& styles = BaseElement::default_style_keys();
        for (size_t i = 0; i < styles.size(); ++i) add(styles[i], long(i));
        const auto& attrs = BaseElement::default_attribute_keys();
        for (size_t i = 0; i < attrs.size(); ++i) add(attrs[i], long(i));
    }

    long lookup(std::string_view k) const {
        size_t h = hash(k);
        while (_slots[h].pos >= 0) {
            if (_slots[h].key == k) return _slots[h].pos;
            h = (h + 1) & (N - 1);
        }
        return -1;
    }

private:
    static constexpr size_t N = 256;
    struct Slot {
        std::string key;
        long pos = -1;
    };

    static size_t hash(std::string_view k) {
        const size_t n = k.size();
        if (n == 0) return 0;
        const auto b = [&](size_t i) { return size_t((unsigned char)k[i]); };
        return (n * 131u + b(0) * 31u + b(n - 1) * 17u + b(n / 2) * 7u) & (N - 1);
    }

    void add(const std::string& k, long pos) {
        size_t h = hash(k);
        while (_slots[h].pos >= 0) {
            if (_slots[h].key == k) return;
            h = (h + 1) & (N - 1);
        }
        _slots[h].key = k;
        _slots[h].pos = pos;
    }

    std::array<Slot, N> _slots;
};

}  // namespace

long hint(std::string_view key) {
    static const HintTable table;
    return table.lookup(key);
}

KeyBytes::KeyBytes(QStringView key) {
    if (size_t(key.size()) <= sizeof _buf) {
        bool ascii = true;
        for (qsizetype i = 0; i < key.size() && ascii; ++i) {
            const char16_t c = key[i].unicode();
            ascii = c < 0x80;
            _buf[i] = char(c);
        }
        if (ascii) {
            _n = size_t(key.size());
            return;
        }
    }
    _heap = key.toUtf8().toStdString();
}

}  // namespace record_keys

long OrderedRecord::index_of(std::string_view key) const {
    const size_t n = _entries.size();
    const long p = record_keys::hint(key);
    if (p >= 0 && size_t(p) < n && _entries[size_t(p)].first == key) return p;
    for (size_t i = n; i-- > 0;)
        if (_entries[i].first == key) return long(i);
    return -1;
}

const OrderedRecord::ordered_json* OrderedRecord::find(std::string_view key) const {
    const long i = index_of(key);
    return i < 0 ? nullptr : &_entries[size_t(i)].second;
}

OrderedRecord::ordered_json* OrderedRecord::find(std::string_view key) {
    // The caller may write through the pointer.
    _touch();
    const long i = index_of(key);
    return i < 0 ? nullptr : &_entries[size_t(i)].second;
}

static QString value_text_of(const nlohmann::ordered_json& v) {
    if (v.is_string()) return QString::fromStdString(v.get_ref<const std::string&>());
    return value_text::text_form(v);
}

QString OrderedRecord::text(std::string_view key, const QString& def) const {
    const ordered_json* v = find(key);
    return v ? value_text_of(*v) : def;
}

QString OrderedRecord::text(const QString& key, const QString& def) const {
    return text(record_keys::KeyBytes(key).view(), def);
}

void OrderedRecord::set(std::string_view key, ordered_json value) {
    if (ordered_json* v = find(key)) {
        *v = std::move(value);
        return;
    }
    _entries.emplace_back(std::string(key), std::move(value));
    _touch();
}

void OrderedRecord::set(std::string_view key, const QString& value) { set(key, ordered_json(value.toStdString())); }

void OrderedRecord::set(const QString& key, const QString& value) {
    set(record_keys::KeyBytes(key).view(), ordered_json(value.toStdString()));
}

bool OrderedRecord::remove(std::string_view key) {
    const long i = index_of(key);
    if (i < 0) return false;
    _entries.erase(_entries.begin() + i);
    _touch();
    return true;
}

bool OrderedRecord::remove(const QString& key) {
    return remove(record_keys::KeyBytes(key).view());
}

void OrderedRecord::overlay(const OrderedRecord& over) {
    for (const auto& [k, v] : over._entries) set(k, v);
}

OrderedRecord::ordered_json OrderedRecord::to_json() const {
    ordered_json j = ordered_json::object();
    // Keys are unique here: fill the underlying vector without ordered_map's linear search.
    auto& obj = static_cast<ordered_json::object_t::Container&>(j.get_ref<ordered_json::object_t&>());
    obj.reserve(_entries.size());
    for (const auto& [k, v] : _entries) obj.emplace_back(k, v);
    return j;
}

OrderedRecord OrderedRecord::from_json(const ordered_json& obj) {
    return model_read::read_record(json_view::NlohmannView(obj), model_read::Where{"a record"}, "record");
}

void OrderedRecord::write(json_text::Writer& w) const {
    w.begin_object();
    for (const auto& [k, v] : _entries) {
        w.key(std::string_view(k));
        w.value(v);
    }
    w.end_object();
}
