// Undo snapshots: the snapshot text (version 2) with its project-tree row, and
// the packed form in which the undo lists keep them in memory.
#include "controllers/undo_snapshot.h"

#include <QStandardItem>
#include <QTreeView>
#include <QVariantList>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "models/big_heap.h"
#include "models/project.h"
#include "utils/json_text.h"
#include "utils/json_view.h"

// ---------------------------------------------------------------------------
// Tree rows

ProjectTreeRowSnapshot ProjectTreeRowSnapshot::capture(const QStandardItem* row, const QTreeView* view) {
    ProjectTreeRowSnapshot s;
    if (!row) return s;
    s.text = row->text();
    const QVariant v = row->data(Qt::UserRole);
    if (v.isValid() && !v.isNull()) s.data = v.toMap();
    s.expanded = view && view->model() == row->model() && view->isExpanded(row->index());
    s.children.reserve(size_t(row->rowCount()));
    for (int r = 0; r < row->rowCount(); ++r) s.children.push_back(capture(row->child(r, 0), view));
    return s;
}

bool ProjectTreeRowSnapshot::operator==(const ProjectTreeRowSnapshot& o) const {
    return text == o.text && data == o.data && expanded == o.expanded && children == o.children;
}

namespace {

void write_variant(json_text::Writer& w, const QVariant& v, int depth);

void write_map(json_text::Writer& w, const QVariantMap& m, int depth) {
    w.begin_object();
    for (auto it = m.constBegin(); it != m.constEnd(); ++it) {
        w.key(QStringView(it.key()));
        write_variant(w, it.value(), depth + 1);
    }
    w.end_object();
}

void write_variant(json_text::Writer& w, const QVariant& v, int depth) {
    if (depth > 64 || !v.isValid() || v.isNull()) {
        w.value_null();
        return;
    }
    switch (v.typeId()) {
    case QMetaType::Bool: w.value_bool(v.toBool()); return;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar: w.value_int(v.toLongLong()); return;
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar: w.value_uint(v.toULongLong()); return;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        if (std::isfinite(d)) w.value_float(d);
        else w.value_null();
        return;
    }
    case QMetaType::QVariantMap: write_map(w, v.toMap(), depth); return;
    case QMetaType::QVariantHash: {
        const QVariantHash h = v.toHash();
        QVariantMap m;
        for (auto it = h.constBegin(); it != h.constEnd(); ++it) m.insert(it.key(), it.value());
        write_map(w, m, depth);
        return;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        w.begin_array();
        for (const QVariant& item : v.toList()) write_variant(w, item, depth + 1);
        w.end_array();
        return;
    }
    default: {
        const QString s = v.toString();
        w.value_string(QStringView(s));
        return;
    }
    }
}

template <class View>
QVariant read_variant(const View& v, int depth) {
    using json_view::Kind;
    if (depth > 64) throw json_view::ReadError("A project-tree record nests too deep");
    switch (v.kind()) {
    case Kind::Null: return QVariant();
    case Kind::Bool: return v.get_bool();
    case Kind::Int: return qlonglong(v.get_int());
    case Kind::UInt: return qulonglong(v.get_uint());
    case Kind::Float: return v.get_double();
    case Kind::String: {
        const std::string_view s = v.get_string();
        return QString::fromUtf8(s.data(), qsizetype(s.size()));
    }
    case Kind::Array: {
        QVariantList list;
        v.for_each_item([&](const View& item) { list.push_back(read_variant(item, depth + 1)); });
        return list;
    }
    case Kind::Object: {
        QVariantMap m;
        v.for_each_member([&](std::string_view k, const View& item) {
            m.insert(QString::fromUtf8(k.data(), qsizetype(k.size())), read_variant(item, depth + 1));
        });
        return m;
    }
    }
    return QVariant();
}

}  // namespace

void ProjectTreeRowSnapshot::write(json_text::Writer& w) const {
    w.begin_object();
    w.key("text");
    w.value_string(QStringView(text));
    w.key("data");
    if (data) undo_snapshot::write_item_data(w, *data);
    else w.value_null();
    w.key("children");
    w.begin_array();
    for (const auto& c : children) c.write(w);
    w.end_array();
    w.key("expanded");
    w.value_bool(expanded);
    w.end_object();
}

template <class View>
ProjectTreeRowSnapshot ProjectTreeRowSnapshot::from_view(const View& v, int depth) {
    if (depth > 256) throw json_view::ReadError("The project tree in an undo snapshot nests too deep");
    if (!v.is_object()) throw json_view::ReadError("A project-tree row in an undo snapshot is not an object");
    ProjectTreeRowSnapshot s;
    if (const auto t = v.find("text"); t && t->is_string()) {
        const std::string_view sv = t->get_string();
        s.text = QString::fromUtf8(sv.data(), qsizetype(sv.size()));
    }
    if (const auto d = v.find("data"); d && d->is_object()) s.data = read_variant(*d, 0).toMap();
    if (const auto c = v.find("children"); c && c->is_array()) {
        s.children.reserve(c->size());
        c->for_each_item([&](const View& item) {
            if (item.is_object()) s.children.push_back(from_view(item, depth + 1));
        });
    }
    if (const auto e = v.find("expanded"); e && e->kind() == json_view::Kind::Bool) s.expanded = e->get_bool();
    return s;
}

template ProjectTreeRowSnapshot ProjectTreeRowSnapshot::from_view<json_view::NlohmannView>(
    const json_view::NlohmannView&, int);
template ProjectTreeRowSnapshot ProjectTreeRowSnapshot::from_view<json_view::SimdView>(const json_view::SimdView&,
                                                                                        int);

namespace undo_snapshot {

void write_item_data(json_text::Writer& w, const QVariantMap& data) { write_map(w, data, 0); }

// ---------------------------------------------------------------------------
// Snapshot text

namespace {

// Text bytes per element of the last snapshot, so the next buffer is sized once
// instead of growing through copy after copy (a first snapshot starts empty).
std::atomic<size_t> g_bytes_per_element{4096};

void write_body(std::string& out, const QString& session_id, const Project& project,
                const ProjectTreeRowSnapshot* tree) {
    json_text::Writer w(out, json_text::Style::Line);
    w.begin_object();
    w.key("version");
    w.value_int(VERSION);
    w.key("session_id");
    w.value_string(QStringView(session_id));
    w.key("project");
    project.write(w);
    w.key("tree");
    if (tree) tree->write(w);
    else w.value_null();
    w.end_object();
}

}  // namespace

void write_text(std::string& out, const QString& session_id, const Project& project,
                const ProjectTreeRowSnapshot* tree) {
    const size_t elements = project.element_count() + project.pages.size() + 1;
    const size_t estimate = elements * (g_bytes_per_element.load(std::memory_order_relaxed) * 9 / 8);
    // Only a buffer clearly too small is replaced: a fresh one costs its pages again.
    if (out.capacity() < out.size() + estimate * 3 / 4) json_view::padded_reserve(out, out.size() + estimate);
    const size_t start = out.size();
    write_body(out, session_id, project, tree);
    g_bytes_per_element.store(std::max<size_t>(64, (out.size() - start) / elements), std::memory_order_relaxed);
}

Parsed parse(const std::string& text) {
    simdjson::dom::parser parser;
    const simdjson::dom::element root = json_view::parse_document(parser, text);
    const json_view::SimdView doc(root);
    if (!doc.is_object()) throw json_view::ReadError("An undo snapshot is not a JSON object");
    Parsed p;
    if (const auto v = doc.find("version"); v && (v->kind() == json_view::Kind::Int || v->kind() == json_view::Kind::UInt))
        p.version = int(v->get_int());
    if (const auto v = doc.find("session_id"); v && v->is_string()) {
        const std::string_view s = v->get_string();
        p.session_id = QString::fromUtf8(s.data(), qsizetype(s.size()));
    }
    if (const auto v = doc.find("project"); v && v->is_object()) {
        big_heap::prepare(Project::model_bytes_for_text(text.size()));
        p.project = Project::from_view(*v, false);
    }
    if (const auto v = doc.find("tree"); v && v->is_object()) p.tree = ProjectTreeRowSnapshot::from_view(*v);
    return p;
}

// ---------------------------------------------------------------------------
// Packed form
//
// "QUS" 0x02, u32 chunk count, per chunk (u32 text length, u32 packed length),
// then the chunks, each a qCompress block. Chunks start at element and page
// objects chosen by their id, so an edit changes one or two chunks and the
// next snapshot reuses the compressed bytes of all the others.

namespace {

constexpr char MAGIC[4] = {'Q', 'U', 'S', '\x02'};
constexpr size_t HEADER = 8;
constexpr size_t MIN_CHUNK = 8 * 1024;
constexpr size_t MAX_CHUNK = 512 * 1024;
// One id in eight starts a chunk: about eight elements a chunk past the minimum.
constexpr uint64_t BOUNDARY_MASK = 7;
constexpr int LEVEL = 1;
constexpr std::string_view ANCHOR = "{\"id\": \"";

inline uint64_t fnv1a(const char* p, size_t n, uint64_t h = 1469598103934665603ull) {
    for (size_t i = 0; i < n; ++i) {
        h ^= (unsigned char)p[i];
        h *= 1099511628211ull;
    }
    return h;
}

// Cheap key of a chunk: its length and its first, middle and last bytes. Equal
// keys are confirmed by comparing the texts.
uint64_t chunk_key(const char* p, size_t n) {
    constexpr size_t SAMPLE = 48;
    uint64_t h = fnv1a(reinterpret_cast<const char*>(&n), sizeof n);
    if (n <= 3 * SAMPLE) return fnv1a(p, n, h);
    h = fnv1a(p, SAMPLE, h);
    h = fnv1a(p + n / 2 - SAMPLE / 2, SAMPLE, h);
    return fnv1a(p + n - SAMPLE, SAMPLE, h);
}

inline void put_u32(char* at, uint32_t v) {
    at[0] = char(v & 0xff);
    at[1] = char((v >> 8) & 0xff);
    at[2] = char((v >> 16) & 0xff);
    at[3] = char((v >> 24) & 0xff);
}

inline uint32_t get_u32(const char* at) {
    const auto* u = reinterpret_cast<const unsigned char*>(at);
    return uint32_t(u[0]) | (uint32_t(u[1]) << 8) | (uint32_t(u[2]) << 16) | (uint32_t(u[3]) << 24);
}

// qCompress puts the text's size first, big-endian.
inline uint32_t get_u32_be(const char* at) {
    const auto* u = reinterpret_cast<const unsigned char*>(at);
    return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | uint32_t(u[3]);
}

// Deflate gives at most about 1032 bytes of text per byte.
constexpr size_t MAX_RATIO = 1100;
constexpr size_t MAX_TEXT = size_t(2) << 30;

[[noreturn]] void damaged() { throw std::runtime_error("An undo snapshot is damaged"); }

struct ChunkRef {
    size_t raw_len, comp_off, comp_len;
};

// Reads the chunk table; throws for a damaged entry.
std::vector<ChunkRef> read_table(const QByteArray& entry) {
    const char* d = entry.constData();
    const size_t size = size_t(entry.size());
    if (size < HEADER) damaged();
    const size_t count = get_u32(d + 4);
    if (count > (size - HEADER) / 8) damaged();
    std::vector<ChunkRef> refs;
    refs.reserve(count);
    size_t off = HEADER + count * 8;
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t raw = get_u32(d + HEADER + i * 8);
        const size_t comp = get_u32(d + HEADER + i * 8 + 4);
        if (comp > size - off) damaged();
        // Sizes are checked before anything is reserved: a block's own size field
        // must agree, deflate cannot shrink text past MAX_RATIO, and a whole text
        // has a sane bound.
        if (comp < 4 || get_u32_be(d + off) != raw || raw > comp * MAX_RATIO || raw > MAX_TEXT - total) damaged();
        total += raw;
        refs.push_back({raw, off, comp});
        off += comp;
    }
    if (off != size) damaged();
    return refs;
}

void append_chunk(std::string& out, const QByteArray& entry, const ChunkRef& c) {
    const QByteArray raw =
        qUncompress(reinterpret_cast<const uchar*>(entry.constData() + c.comp_off), qsizetype(c.comp_len));
    if (size_t(raw.size()) != c.raw_len) damaged();
    out.append(raw.constData(), size_t(raw.size()));
}

}  // namespace

std::vector<size_t> chunk_starts(std::string_view text) {
    std::vector<size_t> starts;
    const char* base = text.data();
    const size_t n = text.size();
    size_t start = 0;
    while (n - start > MIN_CHUNK) {
        const size_t limit = std::min(n, start + MAX_CHUNK);
        size_t cut = 0;
        size_t pos = start + MIN_CHUNK;
        while (pos < limit) {
            const void* hit = std::memchr(base + pos, '{', limit - pos);
            if (!hit) break;
            const size_t p = size_t(static_cast<const char*>(hit) - base);
            pos = p + 1;
            if (n - p < ANCHOR.size() || std::memcmp(base + p, ANCHOR.data(), ANCHOR.size()) != 0) continue;
            const size_t id_at = p + ANCHOR.size();
            const size_t scan = std::min<size_t>(n - id_at, 256);
            const void* q = std::memchr(base + id_at, '"', scan);
            const size_t id_len = q ? size_t(static_cast<const char*>(q) - (base + id_at)) : scan;
            if ((fnv1a(base + id_at, id_len) & BOUNDARY_MASK) == 0) {
                cut = p;
                break;
            }
        }
        if (!cut) {
            if (limit >= n) break;
            cut = limit;
        }
        starts.push_back(cut);
        start = cut;
    }
    return starts;
}

bool is_packed(const QByteArray& entry) {
    return entry.size() >= qsizetype(HEADER) && std::memcmp(entry.constData(), MAGIC, 4) == 0;
}

std::string unpack(const QByteArray& entry) {
    if (!is_packed(entry)) return std::string(entry.constData(), size_t(entry.size()));
    const auto refs = read_table(entry);
    size_t total = 0;
    for (const auto& c : refs) total += c.raw_len;
    std::string out;
    out.reserve(total);
    for (const auto& c : refs) append_chunk(out, entry, c);
    return out;
}

size_t text_size(const QByteArray& entry) {
    if (!is_packed(entry)) return size_t(entry.size());
    size_t total = 0;
    for (const auto& c : read_table(entry)) total += c.raw_len;
    return total;
}

struct Packer::Index {
    std::unordered_multimap<uint64_t, uint32_t> by_key;
};

Packer::Packer() = default;
Packer::~Packer() = default;

std::string& Packer::scratch() {
    _scratch.clear();
    // Writing into a buffer that already has room avoids regrowing and fresh pages.
    if (_scratch.capacity() < _text.size() + _text.size() / 8) _scratch.reserve(_text.size() + _text.size() / 8);
    return _scratch;
}

bool Packer::holds(const QByteArray& entry) const {
    return !_entry.isNull() && entry.constData() == _entry.constData() && entry.size() == _entry.size();
}

void Packer::forget() {
    _entry = QByteArray();
    _text.clear();
    _chunks.clear();
    _indexed = false;
    if (_map) _map->by_key.clear();
}

const std::string& Packer::load(const QByteArray& entry) {
    if (holds(entry)) return _text;
    if (!is_packed(entry)) {
        forget();
        _text.assign(entry.constData(), size_t(entry.size()));
        _entry = entry;
        return _text;
    }
    const auto refs = read_table(entry);
    size_t total = 0;
    for (const auto& c : refs) total += c.raw_len;

    // Chunks whose packed bytes the held entry has too (every chunk an edit left
    // alone) are copied from the held text instead of being inflated again.
    std::unordered_multimap<uint64_t, uint32_t> held;
    const bool have_held = !_entry.isNull() && _text.size() > 0;
    if (have_held) {
        held.reserve(_chunks.size());
        for (uint32_t i = 0; i < _chunks.size(); ++i)
            held.emplace(chunk_key(_entry.constData() + _chunks[i].comp_off, _chunks[i].comp_len), i);
    }
    // Built in the spare buffer, whose pages are already there.
    std::string& text = _scratch;
    text.clear();
    json_view::padded_reserve(text, total);  // parsed where it lies
    std::vector<Chunk> chunks;
    chunks.reserve(refs.size());
    for (const auto& c : refs) {
        const size_t at = text.size();
        const char* packed = entry.constData() + c.comp_off;
        bool copied = false;
        if (have_held) {
            const auto range = held.equal_range(chunk_key(packed, c.comp_len));
            for (auto it = range.first; it != range.second && !copied; ++it) {
                const Chunk& h = _chunks[it->second];
                if (h.comp_len == c.comp_len && h.raw_len == c.raw_len &&
                    std::memcmp(_entry.constData() + h.comp_off, packed, c.comp_len) == 0) {
                    text.append(_text.data() + h.raw_off, h.raw_len);
                    chunks.push_back({at, c.raw_len, c.comp_off, c.comp_len, h.key});
                    copied = true;
                }
            }
        }
        if (copied) continue;
        append_chunk(text, entry, c);
        chunks.push_back({at, c.raw_len, c.comp_off, c.comp_len, chunk_key(text.data() + at, c.raw_len)});
    }
    _text.swap(text);
    _chunks = std::move(chunks);
    _entry = entry;
    _indexed = false;
    return _text;
}

void Packer::_index() {
    if (_indexed) return;
    if (!_map) _map = std::make_unique<Index>();
    _map->by_key.clear();
    _map->by_key.reserve(_chunks.size());
    for (uint32_t i = 0; i < _chunks.size(); ++i) _map->by_key.emplace(_chunks[i].key, i);
    _indexed = true;
}

QByteArray Packer::pack_scratch() {
    const std::string& text = _scratch;
    _index();
    const std::vector<size_t> starts = chunk_starts(text);

    struct Out {
        size_t raw_off, raw_len;
        uint64_t key;
        long reuse;           // index into _chunks, or -1
        QByteArray fresh;     // compressed bytes when not reused
        size_t comp_len;
    };
    std::vector<Out> outs;
    outs.reserve(starts.size() + 1);
    size_t total = HEADER;
    for (size_t i = 0; i <= starts.size(); ++i) {
        const size_t off = i == 0 ? 0 : starts[i - 1];
        const size_t end = i == starts.size() ? text.size() : starts[i];
        const size_t len = end - off;
        if (len == 0) continue;
        Out o{off, len, chunk_key(text.data() + off, len), -1, {}, 0};
        const auto range = _map->by_key.equal_range(o.key);
        for (auto it = range.first; it != range.second; ++it) {
            const Chunk& c = _chunks[it->second];
            if (c.raw_len == len && std::memcmp(_text.data() + c.raw_off, text.data() + off, len) == 0) {
                o.reuse = long(it->second);
                o.comp_len = c.comp_len;
                break;
            }
        }
        if (len > UINT32_MAX) throw std::runtime_error("An undo snapshot chunk is too large");
        outs.push_back(std::move(o));
    }

    // Chunks not shared with the held entry (all of them for a project's first
    // snapshot) are compressed on several threads when there are many.
    std::vector<size_t> fresh;
    for (size_t i = 0; i < outs.size(); ++i)
        if (outs[i].reuse < 0) fresh.push_back(i);
    std::atomic<size_t> next{0};
    auto compress = [&] {
        for (size_t k; (k = next.fetch_add(1)) < fresh.size();) {
            Out& o = outs[fresh[k]];
            o.fresh = qCompress(reinterpret_cast<const uchar*>(text.data() + o.raw_off), qsizetype(o.raw_len), LEVEL);
        }
    };
    const size_t workers = fresh.size() >= 32 ? std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), 8) : 1;
    std::vector<std::thread> threads;
    for (size_t t = 1; t < workers; ++t) threads.emplace_back(compress);
    compress();
    for (auto& t : threads) t.join();
    for (Out& o : outs) {
        if (o.reuse < 0) {
            if (o.fresh.isEmpty()) throw std::runtime_error("An undo snapshot chunk could not be compressed");
            o.comp_len = size_t(o.fresh.size());
        }
        if (o.comp_len > UINT32_MAX) throw std::runtime_error("An undo snapshot chunk is too large");
        total += 8 + o.comp_len;
    }

    QByteArray entry(qsizetype(total), Qt::Uninitialized);
    char* d = entry.data();
    std::memcpy(d, MAGIC, 4);
    put_u32(d + 4, uint32_t(outs.size()));
    std::vector<Chunk> chunks;
    chunks.reserve(outs.size());
    size_t off = HEADER + outs.size() * 8;
    for (size_t i = 0; i < outs.size(); ++i) {
        const Out& o = outs[i];
        put_u32(d + HEADER + i * 8, uint32_t(o.raw_len));
        put_u32(d + HEADER + i * 8 + 4, uint32_t(o.comp_len));
        const char* src = o.reuse >= 0 ? _entry.constData() + _chunks[size_t(o.reuse)].comp_off : o.fresh.constData();
        std::memcpy(d + off, src, o.comp_len);
        chunks.push_back({o.raw_off, o.raw_len, off, o.comp_len, o.key});
        off += o.comp_len;
    }

    _entry = entry;
    _chunks = std::move(chunks);
    _text.swap(_scratch);
    _indexed = false;
    return entry;
}

}  // namespace undo_snapshot
