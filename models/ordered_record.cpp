// Insertion-ordered records of key to JSON value, with cheap look-ups of the
// default keys (the painting code asks for styles many times per paint).
#include "models/ordered_record.h"

#include <array>
#include <bit>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "models/element.h"
#include "models/model_read.h"
#include "utils/json_text.h"
#include "utils/value_text.h"

// Each call hands out the next thread number shifted into the top bits, so thread 0 counts from 0
// and thread 1 from 2^40. A thread can make about 1.1e12 changes before its range reaches the next
// one. Relaxed order is enough because only the distinct number matters, not ordering against
// other memory.
uint64_t record_generation::thread_base() {
    static std::atomic<uint64_t> threads{0};
    return threads.fetch_add(1, std::memory_order_relaxed) << 40;
}

namespace record_keys {

namespace {

// Open addressing over a cheap hash of length and three bytes; keys verified.
// Knows the table keys: their position in their table and their key id.
class HintTable {
public:
    // pos -1 marks a free slot: the probe loops in add and lookup stop there.
    struct Hit {
        long pos = -1;
        uint32_t id = 0;
    };

    HintTable() = default;
    // Linear probing with no growth. A text already filed keeps its first hit, so a key in both
    // default tables keeps the position and id it got first.
    void add(const std::string& k, long pos, uint32_t id) {
        size_t h = hash(k);
        while (_slots[h].hit.pos >= 0) {
            if (_slots[h].key == k) return;
            h = (h + 1) & (N - 1);
        }
        _slots[h].key = k;
        _slots[h].hit = {pos, id};
    }

    // The pointer returned points into _slots and stays valid as long as the table exists.
    const Hit* lookup(std::string_view k) const {
        size_t h = hash(k);
        while (_slots[h].hit.pos >= 0) {
            if (_slots[h].key == k) return &_slots[h].hit;
            h = (h + 1) & (N - 1);
        }
        return nullptr;
    }

private:
    static constexpr size_t N = 256;
    struct Slot {
        std::string key;
        Hit hit;
    };

    // Only the length and the first, last and middle bytes are mixed. For "ab": 2*131 + 97*31 +
    // 98*17 + 98*7 = 5621, and 5621 & 255 = 245. The empty key hashes to 0. Texts that collide are
    // told apart by the key compare in the probe loops.
    static size_t hash(std::string_view k) {
        const size_t n = k.size();
        if (n == 0) return 0;
        const auto b = [&](size_t i) { return size_t((unsigned char)k[i]); };
        return (n * 131u + b(0) * 31u + b(n - 1) * 17u + b(n / 2) * 7u) & (N - 1);
    }

    std::array<Slot, N> _slots;
};

// Every key text ever used, by id. Texts never move once added, so a Key reads
// its text without a lock; adding and finding by text take the lock, behind a
// per-thread cache.
class KeyTable {
public:
    // A function-local static: built once on first use, and its construction is thread-safe by the
    // language.
    static KeyTable& get() {
        static KeyTable table;
        return table;
    }

    // Tries three tiers in turn: the hint table (read-only after construction, so no lock), this
    // thread's cache, and then the locked map. A text seen for the first time gets the next id.
    // Whatever the locked path finds or adds is cached for this thread.
    uint32_t intern(std::string_view k) {
        if (const HintTable::Hit* h = _hints.lookup(k)) return h->id;
        auto& cache = thread_cache();
        const uint32_t hash = ThreadKeys::hash(k);
        if (const auto id = cache.find(k, hash, *this)) return *id;
        uint32_t id;
        {
            std::lock_guard<std::mutex> lock(_m);
            const auto it = _by_text.find(k);
            id = it != _by_text.end() ? it->second : _add_locked(k);
        }
        cache.add(hash, id);
        return id;
    }

    // Same path as intern, but it never adds. A miss returns nullopt and leaves the cache
    // unchanged.
    std::optional<uint32_t> find(std::string_view k) {
        if (const HintTable::Hit* h = _hints.lookup(k)) return h->id;
        auto& cache = thread_cache();
        const uint32_t hash = ThreadKeys::hash(k);
        if (const auto id = cache.find(k, hash, *this)) return *id;
        std::optional<uint32_t> id;
        {
            std::lock_guard<std::mutex> lock(_m);
            const auto it = _by_text.find(k);
            if (it == _by_text.end()) return std::nullopt;
            id = it->second;
        }
        cache.add(hash, *id);
        return id;
    }

    // The id splits into a chunk (top bits) and a slot (low 12 bits). For example, id 5000 is
    // chunk 1, slot 904. The acquire load pairs with the release store that published the chunk.
    const std::string& text(uint32_t id) const {
        return _chunks[id >> CHUNK_BITS].load(std::memory_order_acquire)[id & (CHUNK - 1)];
    }

    const HintTable& hints() const { return _hints; }

private:
    static constexpr unsigned CHUNK_BITS = 12;
    static constexpr size_t CHUNK = size_t(1) << CHUNK_BITS;
    // 4096 chunks of 4096 texts give 16,777,216 ids in all.
    static constexpr size_t MAX_CHUNKS = 4096;  // 16 million distinct keys

    // Id 0 goes to the empty text, which is the id a default-constructed Key holds. Default style
    // keys are added before attribute keys. Each gets a hint position equal to its index in its
    // own table.
    KeyTable() {
        std::lock_guard<std::mutex> lock(_m);
        _add_locked(std::string_view());
        const auto& styles = BaseElement::default_style_keys();
        for (size_t i = 0; i < styles.size(); ++i) _hints.add(styles[i], long(i), _add_locked(styles[i]));
        const auto& attrs = BaseElement::default_attribute_keys();
        for (size_t i = 0; i < attrs.size(); ++i) _hints.add(attrs[i], long(i), _add_locked(attrs[i]));
    }

    // The keys this thread has met, by text: open addressing over (hash, id)
    // pairs in one flat array, so a hit reads one slot and the key's text;
    // records with thousands of keys meet this for every key.
    class ThreadKeys {
    public:
        // 64-bit FNV-1a, then the high half is folded into the low half to give 32 bits.
        static uint32_t hash(std::string_view k) {
            uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a, folded
            for (const char c : k) h = (h ^ uint8_t(c)) * 0x100000001b3ull;
            return uint32_t(h ^ (h >> 32));
        }
        // The stored hash is only a filter. A match is confirmed against the table text, since
        // different texts can share a hash. Probing stops at the first free slot.
        std::optional<uint32_t> find(std::string_view k, uint32_t hash, const KeyTable& table) const {
            if (_slots.empty()) return std::nullopt;
            for (size_t i = hash & _mask;; i = (i + 1) & _mask) {
                const Slot& s = _slots[i];
                if (s.id_plus_one == 0) return std::nullopt;
                if (s.hash == hash && table.text(s.id_plus_one - 1) == k) return s.id_plus_one - 1;
            }
        }
        // Grows before the load would pass half, so find always meets a free slot. The first add
        // allocates 256 slots. With 256 slots and 128 used, the next add computes (128+1)*2 = 258
        // > 256 and doubles to 512.
        void add(uint32_t hash, uint32_t id) {
            if ((_used + 1) * 2 > _slots.size()) _grow();
            _put(Slot{hash, id + 1});
            ++_used;
        }

    private:
        struct Slot {
            uint32_t hash = 0;
            // Stored plus one so that a zeroed slot reads as free while id 0 (the empty key) can
            // still be cached.
            uint32_t id_plus_one = 0;  // 0: free
        };
        void _put(Slot slot) {
            size_t i = slot.hash & _mask;
            while (_slots[i].id_plus_one != 0) i = (i + 1) & _mask;
            _slots[i] = slot;
        }
        // Rehashes every occupied slot into the doubled array. Sizes stay powers of two, so size -
        // 1 works as the mask.
        void _grow() {
            std::vector<Slot> old = std::move(_slots);
            _slots.assign(old.empty() ? 256 : old.size() * 2, Slot{});
            _mask = _slots.size() - 1;
            for (const Slot& s : old)
                if (s.id_plus_one != 0) _put(s);
        }
        std::vector<Slot> _slots;
        size_t _mask = 0;
        size_t _used = 0;
    };

    // Each thread has its own cache and needs no lock. Cached ids stay correct because ids and
    // texts never change once assigned.
    static ThreadKeys& thread_cache() {
        thread_local ThreadKeys cache;
        return cache;
    }

    // The caller must hold _m. A text already present returns its old id. The limit check throws
    // before anything changes. Chunks are allocated on first need. The map's string_view points
    // into a chunk slot, which never moves, so the view stays valid.
    uint32_t _add_locked(std::string_view k) {
        if (const auto it = _by_text.find(k); it != _by_text.end()) return it->second;
        const size_t id = _count;
        if (id >= CHUNK * MAX_CHUNKS) throw std::runtime_error("Too many different record keys.");
        std::string* chunk = _chunks[id >> CHUNK_BITS].load(std::memory_order_relaxed);
        if (!chunk) {
            chunk = new std::string[CHUNK];
            _chunks[id >> CHUNK_BITS].store(chunk, std::memory_order_release);
        }
        std::string& slot = chunk[id & (CHUNK - 1)];
        slot.assign(k.data(), k.size());
        ++_count;
        _by_text.emplace(std::string_view(slot), uint32_t(id));
        return uint32_t(id);
    }

    std::mutex _m;
    // Keys are views of the texts stored in _chunks.
    std::unordered_map<std::string_view, uint32_t> _by_text;
    size_t _count = 0;
    HintTable _hints;
    // Every pointer is null until _add_locked fills that chunk.
    std::array<std::atomic<std::string*>, MAX_CHUNKS> _chunks{};
};

}  // namespace

// Interning permanently grows the process-wide table when the text is new.
Key::Key(std::string_view text) : _id(KeyTable::get().intern(text)) {}

// Never adds a text, so asking for an unknown key does not grow the table.
std::optional<Key> Key::lookup(std::string_view text) {
    const auto id = KeyTable::get().find(text);
    if (!id) return std::nullopt;
    Key k;
    k._id = *id;
    return k;
}

const std::string& Key::str() const { return KeyTable::get().text(_id); }

// Gives only the position from the hint table, not the key id.
long hint(std::string_view key) {
    const HintTable::Hit* h = KeyTable::get().hints().lookup(key);
    return h ? h->pos : -1;
}

// Keys of at most 64 UTF-16 units are copied unit by unit while each is below 0x80. Anything else
// falls back to a UTF-8 copy on the heap. For example, "é" stops the ASCII path and _heap gets its
// two UTF-8 bytes. _n stays 0 then, and view() picks _heap because it is not empty.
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

// ---- RecordValue ----

void RecordValue::_set_text(std::string_view s) {
    // Short layout: the tag at [0], the length at [1] and the text from [2], up to 26 bytes. The
    // empty text is stored Short with length 0.
    if (s.size() <= INLINE) {
        _set_tag(Tag::Short);
        _buf[1] = uint8_t(s.size());
        if (!s.empty()) std::memcpy(_raw() + 2, s.data(), s.size());
        return;
    }
    // The block holds exactly the text, with no terminator. The length is kept at [12], after the
    // pointer at [4], and str() builds its view from it.
    char* p = static_cast<char*>(std::malloc(s.size()));
    if (!p) throw std::bad_alloc();
    std::memcpy(p, s.data(), s.size());
    _set_tag(Tag::Long);
    _put(p);
    _put(uint64_t(s.size()), 12);
}

// Reached only for Long or Json (via _release's tag ≥ Long test). Resetting the tag to Null makes
// a second release do nothing.
void RecordValue::_free_heap() {
    if (_tag() == Tag::Long)
        std::free(_get<char*>());
    else
        delete _get<ordered_json*>();
    _set_tag(Tag::Null);
}

RecordValue::RecordValue(const ordered_json& j) { _init(j); }

// JSON null, and any other type not listed, becomes Null. Arrays, objects and binaries are
// deep-copied to the heap.
void RecordValue::_init(const ordered_json& j) {
    switch (j.type()) {
    case ordered_json::value_t::string: _set_text(j.get_ref<const std::string&>()); break;
    case ordered_json::value_t::boolean:
        _set_tag(Tag::Bool);
        _buf[2] = j.get<bool>() ? 1 : 0;
        break;
    case ordered_json::value_t::number_integer:
        _set_tag(Tag::Int);
        _put(j.get<int64_t>());
        break;
    case ordered_json::value_t::number_unsigned:
        _set_tag(Tag::UInt);
        _put(j.get<uint64_t>());
        break;
    case ordered_json::value_t::number_float:
        _set_tag(Tag::Float);
        _put(j.get<double>());
        break;
    case ordered_json::value_t::array:
    case ordered_json::value_t::object:
    case ordered_json::value_t::binary:
        _set_tag(Tag::Json);
        _put(new ordered_json(j));
        break;
    default: _set_tag(Tag::Null); break;
    }
}

// Moves a structured value into a new heap ordered_json instead of copying it. Scalars take
// _init's path.
RecordValue::RecordValue(ordered_json&& j) {
    if (j.is_structured()) {
        _set_tag(Tag::Json);
        _put(new ordered_json(std::move(j)));
        return;
    }
    _init(j);
}

// Long and Json need their own heap copy. Every other tag, Short text included, is fully contained
// in the 28 bytes and is copied bytewise.
RecordValue::RecordValue(const RecordValue& o) {
    switch (o._tag()) {
    case Tag::Long: _set_text(o.str()); break;
    case Tag::Json:
        _set_tag(Tag::Json);
        _put(new ordered_json(o._json()));
        break;
    default: std::memcpy(_raw(), o._raw(), SIZE); break;
    }
}

// The Json tag also holds binaries. They are not arrays, so they report Object.
RecordValue::Kind RecordValue::kind() const {
    switch (_tag()) {
    case Tag::Null: return Kind::Null;
    case Tag::Bool: return Kind::Bool;
    case Tag::Int: return Kind::Int;
    case Tag::UInt: return Kind::UInt;
    case Tag::Float: return Kind::Float;
    case Tag::Short:
    case Tag::Long: return Kind::String;
    case Tag::Json: return _json().is_array() ? Kind::Array : Kind::Object;
    }
    return Kind::Null;
}

// Any non-number gives 0.0.
double RecordValue::get_double() const {
    switch (_tag()) {
    case Tag::Int: return double(_get<int64_t>());
    case Tag::UInt: return double(_get<uint64_t>());
    case Tag::Float: return _get<double>();
    default: return 0.0;
    }
}

std::string_view RecordValue::str() const {
    if (_tag() == Tag::Short) return std::string_view(_raw() + 2, _buf[1]);
    if (_tag() == Tag::Long) return std::string_view(_get<const char*>(), size_t(_get<uint64_t>(12)));
    return std::string_view();
}

// The static null lets this return a valid reference for every kind.
const RecordValue::ordered_json& RecordValue::json() const {
    static const ordered_json null_value;
    return _tag() == Tag::Json ? _json() : null_value;
}

// Bool and Null give the spellings "True", "False" and "None". Floats use value_text's float_repr.
QString RecordValue::text() const {
    switch (_tag()) {
    case Tag::Short:
    case Tag::Long: {
        const std::string_view s = str();
        return QString::fromUtf8(s.data(), qsizetype(s.size()));
    }
    case Tag::Int: return QString::number(_get<int64_t>());
    case Tag::UInt: return QString::number(_get<uint64_t>());
    case Tag::Float: return QString::fromStdString(value_text::float_repr(_get<double>()));
    case Tag::Bool: return get_bool() ? QStringLiteral("True") : QStringLiteral("False");
    case Tag::Null: return QStringLiteral("None");
    case Tag::Json: return value_text::text_form(_json());
    }
    return QString();
}

RecordValue::ordered_json RecordValue::to_json() const {
    switch (_tag()) {
    case Tag::Null: return nullptr;
    case Tag::Bool: return get_bool();
    case Tag::Int: return _get<int64_t>();
    case Tag::UInt: return _get<uint64_t>();
    case Tag::Float: return _get<double>();
    case Tag::Short:
    case Tag::Long: return ordered_json(std::string(str()));
    case Tag::Json: return _json();
    }
    return nullptr;
}

void RecordValue::write(json_text::Writer& w) const {
    switch (_tag()) {
    case Tag::Null: w.value_null(); break;
    case Tag::Bool: w.value_bool(get_bool()); break;
    case Tag::Int: w.value_int(_get<int64_t>()); break;
    case Tag::UInt: w.value_uint(_get<uint64_t>()); break;
    case Tag::Float: w.value_float(_get<double>()); break;
    case Tag::Short:
    case Tag::Long: w.value_string(str()); break;
    case Tag::Json: w.value(_json()); break;
    }
}

// Int and UInt both store 8 bytes at [4], so one tag compares raw bits. Mixed with Float, the
// other side is converted to double, so Int 3 equals Float 3.0. Int against UInt compares both
// read as int64. Short and Long texts compare by content. Any other tag mismatch is unequal.
bool RecordValue::operator==(const RecordValue& o) const {
    const Tag a = _tag(), b = o._tag();
    const auto numeric = [](Tag t) { return t == Tag::Int || t == Tag::UInt || t == Tag::Float; };
    if (numeric(a) && numeric(b)) {
        if (a == b) {
            if (a == Tag::Float) return _get<double>() == o._get<double>();
            return _get<uint64_t>() == o._get<uint64_t>();
        }
        // Mixed kinds compare as ordered_json does.
        if (a == Tag::Float || b == Tag::Float) {
            const RecordValue& f = a == Tag::Float ? *this : o;
            const RecordValue& n = a == Tag::Float ? o : *this;
            return f._get<double>() == n.get_double();
        }
        return get_int() == o.get_int();
    }
    if (is_string() && o.is_string()) return str() == o.str();
    if (a != b) return false;
    switch (a) {
    case Tag::Null: return true;
    case Tag::Bool: return get_bool() == o.get_bool();
    case Tag::Json: return _json() == o._json();
    default: return false;
    }
}

// Strings are xored with a constant. Numbers hash their raw bits mixed with the tag, so Int 3 and
// Float 3.0, though equal, hash differently, which is why the guarantee covers one kind only.
size_t RecordValue::hash() const {
    switch (_tag()) {
    case Tag::Short:
    case Tag::Long: return std::hash<std::string_view>{}(str()) ^ 0x5bd1e995ull;
    case Tag::Json: return std::hash<ordered_json>{}(_json());
    default: {
        uint64_t bits = 0;
        if (_tag() == Tag::Bool) bits = get_bool();
        else if (_tag() != Tag::Null) bits = _get<uint64_t>();
        return std::hash<uint64_t>{}(bits * 31 + uint64_t(_tag()));
    }
    }
}

// ---- OrderedRecord ----

// Open addressing over key ids: each slot holds an entry's position + 1 (0 is
// free), at most half the slots are used, a later entry of the same key wins.
struct OrderedRecord::KeyIndex {
    std::vector<uint32_t> table;
    // 32 minus log2 of the table size, so the top bits of the multiplied id pick the slot. For 64
    // slots the shift is 26, leaving 6 bits.
    unsigned shift = 32;
    size_t used = 0;

    // The size is a power of two, at least 64 and at least twice the entries plus two. For
    // example, 100 entries need 202, so the table gets 256 slots.
    explicit KeyIndex(const std::vector<Entry>& entries) {
        size_t n = 64;
        while (n < entries.size() * 2 + 2) n *= 2;
        table.assign(n, 0);
        shift = 32 - unsigned(std::countr_zero(n));
        for (size_t i = 0; i < entries.size(); ++i) add(entries, i);
    }
    size_t first_slot(uint32_t id) const { return size_t(uint32_t(id * 0x9E3779B1u) >> shift); }
    // An empty slot adds to used. A slot with the same id is overwritten with the later position,
    // leaving used unchanged. This is how a later duplicate wins.
    void add(const std::vector<Entry>& entries, size_t pos) {
        const uint32_t id = entries[pos].first.id();
        for (size_t h = first_slot(id);; h = (h + 1) & (table.size() - 1)) {
            if (table[h] == 0) {
                ++used;
            } else if (entries[table[h] - 1].first.id() != id) {
                continue;
            }
            table[h] = uint32_t(pos + 1);
            return;
        }
    }
    // Ends at an empty slot, and the half-load rule guarantees one exists.
    long find(const std::vector<Entry>& entries, uint32_t id) const {
        for (size_t h = first_slot(id);; h = (h + 1) & (table.size() - 1)) {
            const uint32_t s = table[h];
            if (s == 0) return -1;
            if (entries[s - 1].first.id() == id) return long(s - 1);
        }
    }
    bool full_after_one_more() const { return (used + 1) * 2 > table.size(); }
};

void OrderedRecord::IndexDeleter::operator()(KeyIndex* index) const { delete index; }

OrderedRecord::~OrderedRecord() = default;

// A deep copy, so the two records never share one index.
OrderedRecord::IndexPtr OrderedRecord::_copy_index() const {
    return _index ? IndexPtr(new KeyIndex(*_index)) : nullptr;
}

// Rebuilds from all entries when there is no index or the next entry would pass half load.
// Otherwise it files only the last entry. Slots hold position + 1 in uint32, so the size check
// keeps positions in range.
void OrderedRecord::_index_added() {
    // The index only speeds look-ups up: without it (no memory, or positions
    // past its range) the record scans and stays right.
    if (_entries.size() >= UINT32_MAX) {
        _index.reset();
        return;
    }
    try {
        if (!_index || _index->full_after_one_more())
            _index.reset(new KeyIndex(_entries));
        else
            _index->add(_entries, _entries.size() - 1);
    } catch (const std::bad_alloc&) {
        _index.reset();
    }
}

// The index comes back only while the record stays above INDEX_FROM. At or below that, look-ups
// scan.
void OrderedRecord::_reindex() {
    _index.reset();
    if (_entries.size() > INDEX_FROM) _index_added();
}

// The scan runs from the end, so with duplicate keys the last one is found, matching the index.
long OrderedRecord::index_of_key(Key key) const {
    if (_index) return _index->find(_entries, key.id());
    const size_t n = _entries.size();
    for (size_t i = n; i-- > 0;)
        if (_entries[i].first == key) return long(i);
    return -1;
}

// A default key is first checked at its table position, which a record laid out in default order
// hits at once. Otherwise the key is searched by id. Other keys are resolved with Key::lookup, so
// an unknown text is not interned.
long OrderedRecord::index_of(std::string_view key) const {
    const size_t n = _entries.size();
    if (const auto* h = record_keys::KeyTable::get().hints().lookup(key)) {
        if (size_t(h->pos) < n && _entries[size_t(h->pos)].first.id() == h->id) return h->pos;
        if (_index) return _index->find(_entries, h->id);
        for (size_t i = n; i-- > 0;)
            if (_entries[i].first.id() == h->id) return long(i);
        return -1;
    }
    if (n == 0) return -1;
    // A key no record ever used is in none.
    const auto k = Key::lookup(key);
    return k ? index_of_key(*k) : -1;
}

const RecordValue* OrderedRecord::find(std::string_view key) const {
    const long i = index_of(key);
    return i < 0 ? nullptr : &_entries[size_t(i)].second;
}

// The stamp changes on every call, even when the key is absent.
RecordValue* OrderedRecord::find(std::string_view key) {
    // The caller may write through the pointer.
    _touch();
    const long i = index_of(key);
    return i < 0 ? nullptr : &_entries[size_t(i)].second;
}

QString OrderedRecord::text(std::string_view key, const QString& def) const {
    const RecordValue* v = find(key);
    return v ? v->text() : def;
}

QString OrderedRecord::text(const QString& key, const QString& def) const {
    return text(record_keys::KeyBytes(key).view(), def);
}

// Replacing keeps the position, and the non-const find has already bumped the stamp. A new key is
// interned and appended.
void OrderedRecord::set(std::string_view key, RecordValue value) {
    if (RecordValue* v = find(key)) {
        *v = std::move(value);
        return;
    }
    _push(Entry{Key(key), std::move(value)});
    _touch();
}

// Stored as UTF-8, so the value is always a string.
void OrderedRecord::set(std::string_view key, const QString& value) {
    const QByteArray u = value.toUtf8();
    set(key, RecordValue(std::string_view(u.constData(), size_t(u.size()))));
}

void OrderedRecord::set(const QString& key, const QString& value) { set(record_keys::KeyBytes(key).view(), value); }

// Erasing shifts every later position, so an existing index is rebuilt.
bool OrderedRecord::remove(std::string_view key) {
    const long i = index_of(key);
    if (i < 0) return false;
    _entries.erase(_entries.begin() + i);
    // Later entries moved up one place.
    if (_index) _reindex();
    _touch();
    return true;
}

bool OrderedRecord::remove(const QString& key) {
    return remove(record_keys::KeyBytes(key).view());
}

// Keys match by id. Present keys get a copy of the value in place. Absent keys are appended, and
// later iterations see them, so a duplicate key in over replaces the entry just appended. An empty
// over leaves the stamp alone.
void OrderedRecord::overlay(const OrderedRecord& over) {
    if (over._entries.empty()) return;
    for (const auto& [k, v] : over._entries) {
        const long i = index_of_key(k);
        if (i >= 0)
            _entries[size_t(i)].second = v;
        else
            _push(Entry{k, v});
    }
    _touch();
}

OrderedRecord::ordered_json OrderedRecord::to_json() const {
    ordered_json j = ordered_json::object();
    // Keys are unique here: fill the underlying vector without ordered_map's linear search.
    auto& obj = static_cast<ordered_json::object_t::Container&>(j.get_ref<ordered_json::object_t&>());
    obj.reserve(_entries.size());
    for (const auto& [k, v] : _entries) obj.emplace_back(k.str(), v.to_json());
    return j;
}

// "a record" is the location given for read errors.
OrderedRecord OrderedRecord::from_json(const ordered_json& obj) {
    return model_read::read_record(json_view::NlohmannView(obj), model_read::Where{"a record"}, "record");
}

// Streams entries in stored order without building an ordered_json first.
void OrderedRecord::write(json_text::Writer& w) const {
    w.begin_object();
    for (const auto& [k, v] : _entries) {
        w.key(k.view());
        v.write(w);
    }
    w.end_object();
}
