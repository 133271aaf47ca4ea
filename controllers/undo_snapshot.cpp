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
#include <deque>
#include <stdexcept>
#include <unordered_map>

#include "models/big_heap.h"
#include "models/project.h"
#include "utils/json_text.h"
#include "utils/json_view.h"
#include "utils/parallel.h"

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

// Returns the offset of the "]" that closes the project's "pages".
size_t write_body(std::string& out, const QString& session_id, const Project& project,
                  const ProjectTreeRowSnapshot* tree, bool with_pages = true) {
    json_text::Writer w(out, json_text::Style::Line);
    w.begin_object();
    w.key("version");
    w.value_int(VERSION);
    w.key("session_id");
    w.value_string(QStringView(session_id));
    w.key("project");
    project.write(w, with_pages);
    const size_t pages_end = out.size() - 2;  // "pages" is the project's last member: "]}"
    w.key("tree");
    if (tree) tree->write(w);
    else w.value_null();
    w.end_object();
    return pages_end;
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
// Entries

namespace {

constexpr int LEVEL = 1;
// Deflate gives at most about 1032 bytes of text per byte.
constexpr size_t MAX_RATIO = 1100;
constexpr size_t MAX_TEXT = size_t(2) << 30;

[[noreturn]] void damaged() { throw std::runtime_error("An undo snapshot is damaged"); }

// qCompress puts the text's size first, big-endian.
inline uint32_t get_u32_be(const char* at) {
    const auto* u = reinterpret_cast<const unsigned char*>(at);
    return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | uint32_t(u[3]);
}

}  // namespace

SegmentPtr Segment::make(std::string_view text) {
    if (text.size() > MAX_TEXT) throw std::runtime_error("An undo snapshot is too large");
    auto s = std::make_shared<Segment>();
    s->packed = qCompress(reinterpret_cast<const uchar*>(text.data()), qsizetype(text.size()), LEVEL);
    if (s->packed.isEmpty()) throw std::runtime_error("An undo snapshot could not be compressed");
    s->text_size = text.size();
    return s;
}

SegmentPtr Segment::make_later(std::string_view text) {
    if (text.size() > MAX_TEXT) throw std::runtime_error("An undo snapshot is too large");
    auto s = std::make_shared<Segment>();
    s->_plain = std::make_unique<std::string>(text);
    s->text_size = text.size();
    return s;
}

void Segment::pack() const {
    if (!_plain) return;
    QByteArray block = qCompress(reinterpret_cast<const uchar*>(_plain->data()), qsizetype(_plain->size()), LEVEL);
    if (block.isEmpty()) throw std::runtime_error("An undo snapshot could not be compressed");
    packed = std::move(block);
    _plain.reset();
}

void Segment::check() const {
    if (_plain) {
        if (_plain->size() != text_size) damaged();
        return;
    }
    // The block's own size field must agree and deflate cannot shrink text past MAX_RATIO.
    if (packed.size() < 4 || get_u32_be(packed.constData()) != text_size ||
        text_size > size_t(packed.size()) * MAX_RATIO)
        damaged();
}

void Segment::append_text(std::string& out) const {
    check();
    if (_plain) {
        out.append(*_plain);
        return;
    }
    if (text_size == 0) return;
    const QByteArray raw = qUncompress(packed);
    if (size_t(raw.size()) != text_size) damaged();
    out.append(raw.constData(), size_t(raw.size()));
}

bool Segment::same_as(const Segment& o) const {
    if (this == &o) return true;
    if (text_size != o.text_size) return false;
    if (!_plain && !o._plain) return packed == o.packed;
    if (_plain && o._plain) return *_plain == *o._plain;
    // One held as it is, one packed: only the texts can tell.
    try {
        std::string a, b;
        append_text(a);
        o.append_text(b);
        return a == b;
    } catch (const std::runtime_error&) {
        return false;
    }
}

Entry::Entry(const QByteArray& text) : _segments{Segment::make(std::string_view(text.constData(), size_t(text.size())))} {}

Entry::Entry(SegmentPtr head, std::vector<SegmentPtr> pages, SegmentPtr tail) : _segments(std::move(pages)), _split(true) {
    _segments.insert(_segments.begin(), std::move(head));
    _segments.push_back(std::move(tail));
}

size_t Entry::text_size() const {
    size_t n = 0;
    for (const auto& s : _segments) n += s->text_size;
    if (page_count() > 1) n += (page_count() - 1) * PAGE_SEPARATOR.size();
    return n;
}

std::string Entry::text() const {
    std::string out;
    // Sizes are checked before anything is reserved.
    for (const auto& s : _segments) s->check();
    const size_t total = text_size();
    if (total > MAX_TEXT) damaged();
    json_view::padded_reserve(out, total);  // parsed where it lies
    for (size_t i = 0; i < _segments.size(); ++i) {
        if (_split && i > 1 && i + 1 < _segments.size()) out.append(PAGE_SEPARATOR);
        _segments[i]->append_text(out);
    }
    return out;
}

bool Entry::operator==(const Entry& o) const {
    if (_split == o._split && _segments.size() == o._segments.size()) {
        for (size_t i = 0; i < _segments.size(); ++i)
            if (!_segments[i]->same_as(*o._segments[i])) return false;
        return true;
    }
    // A text tells its pages: recorded entries with different numbers of pages differ.
    if (_split && o._split) return false;
    // Held in different forms: only the texts can tell.
    if (is_null() || o.is_null()) return is_null() == o.is_null();
    return text_size() == o.text_size() && text() == o.text();
}

// ---------------------------------------------------------------------------
// What a page looked like when its piece was written
//
// Everything a page's text is written from: its own fields, and per element its
// fields, its records' change stamps and its children. A page that still
// matches writes the same text; anything else is written again.

namespace {

using ordered_json = nlohmann::ordered_json;

// Strict: 1 and 1.0, or 0.0 and -0.0, are written differently.
bool same_json(const ordered_json& a, const ordered_json& b) {
    if (a.type() != b.type()) return false;
    switch (a.type()) {
    case ordered_json::value_t::number_float: {
        const double x = a.get<double>(), y = b.get<double>();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case ordered_json::value_t::array: {
        const auto& x = a.get_ref<const ordered_json::array_t&>();
        const auto& y = b.get_ref<const ordered_json::array_t&>();
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i)
            if (!same_json(x[i], y[i])) return false;
        return true;
    }
    case ordered_json::value_t::object: {
        if (a.size() != b.size()) return false;
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
            if (i.key() != j.key() || !same_json(i.value(), j.value())) return false;
        return true;
    }
    default: return a == b;
    }
}

bool same_json(const std::optional<ordered_json>& a, const std::optional<ordered_json>& b) {
    return a.has_value() == b.has_value() && (!a || same_json(*a, *b));
}

// An action list as it was: most are empty, and those are kept without a copy.
struct ListCopy {
    ordered_json value;  // null for an empty list
    bool empty_list = false;

    static ListCopy of(const ordered_json& v) {
        if (v.is_array() && v.empty()) return ListCopy{ordered_json(), true};
        return ListCopy{v, false};
    }
    bool same(const ordered_json& v) const { return empty_list ? v.is_array() && v.empty() : same_json(v, value); }
};

// A copy shares the text while it is unchanged, so this is mostly one compare.
inline bool same_text(const QString& a, const QString& b) {
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

struct ElementPrint {
    uint64_t attributes, styles_off;
    uint32_t states_from, states_count, children_count;
    bool locked;
    QString id, type, title, current_state, content;
    ListCopy action1, action0;
    std::optional<ordered_json> locked_as_read;
};

struct StatePrint {
    QString key;
    uint64_t stamp;
};

struct PagePrint {
    QString id, name, background_color, background_image, link_id;
    QStringList editor_visible_subpages;
    int64_t x, y, width, height;
    double opacity;
    bool is_subpage, locked;
    std::optional<ordered_json> is_subpage_as_read, locked_as_read;
    ListCopy action1, action0;
    size_t top_count;
    std::vector<ElementPrint> elements;  // depth first, each before its children
    std::vector<StatePrint> states;
};

void print_elements(const std::vector<ElementPtr>& list, PagePrint& pp) {
    for (const ElementPtr& e : list) {
        if (!e) throw std::runtime_error("A page holds an empty element");
        ElementPrint ep{e->attributes.stamp(),
                        e->styles_off.stamp(),
                        uint32_t(pp.states.size()),
                        uint32_t(e->states.size()),
                        uint32_t(e->children.size()),
                        e->locked,
                        e->id,
                        e->type,
                        e->title,
                        e->current_state,
                        e->content,
                        ListCopy::of(e->action1),
                        ListCopy::of(e->action0),
                        e->_locked_as_read};
        pp.elements.push_back(std::move(ep));
        for (const auto& [key, rec] : e->states.entries()) pp.states.push_back({key, rec.stamp()});
        print_elements(e->children, pp);
    }
}

size_t count_tree(const std::vector<ElementPtr>& list) {
    size_t n = list.size();
    for (const ElementPtr& e : list)
        if (e) n += count_tree(e->children);
    return n;
}

std::unique_ptr<PagePrint> print_page(const Page& p) {
    auto pp = std::make_unique<PagePrint>(PagePrint{p.id, p.name, p.background_color, p.background_image, p.link_id,
                                                    p.editor_visible_subpages, p.x, p.y, p.width, p.height,
                                                    p.background_image_opacity, p.is_subpage, p.locked,
                                                    p._is_subpage_as_read, p._locked_as_read, ListCopy::of(p.action1),
                                                    ListCopy::of(p.action0),
                                                    p.elements.size(), {}, {}});
    const size_t n = count_tree(p.elements);
    pp->elements.reserve(n);
    pp->states.reserve(n * 2);
    print_elements(p.elements, *pp);
    return pp;
}

bool elements_match(const std::vector<ElementPtr>& list, const PagePrint& pp, size_t& at) {
    for (const ElementPtr& e : list) {
        if (!e || at >= pp.elements.size()) return false;
        const ElementPrint& ep = pp.elements[at++];
        if (e->attributes.stamp() != ep.attributes || e->styles_off.stamp() != ep.styles_off ||
            e->states.size() != ep.states_count ||
            e->children.size() != ep.children_count || e->locked != ep.locked)
            return false;
        const StatePrint* sp = pp.states.data() + ep.states_from;
        for (const auto& [key, rec] : e->states.entries()) {
            if (rec.stamp() != sp->stamp || !same_text(key, sp->key)) return false;
            ++sp;
        }
        if (!same_text(e->id, ep.id) || !same_text(e->type, ep.type) || !same_text(e->title, ep.title) ||
            !same_text(e->current_state, ep.current_state) || !same_text(e->content, ep.content) ||
            !ep.action1.same(e->action1) || !ep.action0.same(e->action0) ||
            !same_json(e->_locked_as_read, ep.locked_as_read))
            return false;
        if (!elements_match(e->children, pp, at)) return false;
    }
    return true;
}

bool page_matches(const Page& p, const PagePrint& pp) {
    if (p.elements.size() != pp.top_count || p.x != pp.x || p.y != pp.y || p.width != pp.width ||
        p.height != pp.height || std::memcmp(&p.background_image_opacity, &pp.opacity, sizeof(double)) != 0 ||
        p.is_subpage != pp.is_subpage || p.locked != pp.locked)
        return false;
    if (!same_text(p.id, pp.id) || !same_text(p.name, pp.name) || !same_text(p.background_color, pp.background_color) ||
        !same_text(p.background_image, pp.background_image) || !same_text(p.link_id, pp.link_id) ||
        p.editor_visible_subpages != pp.editor_visible_subpages ||
        !same_json(p._is_subpage_as_read, pp.is_subpage_as_read) || !same_json(p._locked_as_read, pp.locked_as_read) ||
        !pp.action1.same(p.action1) || !pp.action0.same(p.action0))
        return false;
    size_t at = 0;
    return elements_match(p.elements, pp, at) && at == pp.elements.size();
}

void write_page(std::string& out, const Page& p) {
    out.clear();
    json_text::Writer w(out, json_text::Style::Line);
    p.write(w);
}

// What the reader builds beyond the text: each element's default record, from its tag.
bool same_unwritten(const std::vector<ElementPtr>& a, const std::vector<ElementPtr>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i]->styles_off == b[i]->styles_off) || !same_unwritten(a[i]->children, b[i]->children)) return false;
    return true;
}

// Reads a page's text; `text` has room for the parser's padding.
PagePtr read_page(simdjson::dom::parser& parser, const std::string& text) {
    return Page::from_view(json_view::SimdView(json_view::parse_document(parser, text)));
}

// True when a page read from its text is the page itself: it writes the same
// text and holds the same unwritten parts. Only such a page may stand in for a
// read of its piece at an undo; the reader tidies some forms (a removed style
// key comes back, legacy state numbers move) and a restore must give what a
// read of the whole snapshot gives.
// Buffers each thread keeps from page to page; an unusually big page does not
// leave its buffers behind (trim()).
struct PageBuffers {
    std::string text, again;
    simdjson::dom::parser parser;

    static PageBuffers& mine() {
        thread_local PageBuffers b;
        return b;
    }
    void trim() {
        constexpr size_t KEEP = size_t(8) << 20;
        if (text.capacity() > KEEP) std::string().swap(text);
        if (again.capacity() > KEEP) std::string().swap(again);
        if (parser.capacity() > KEEP) parser = simdjson::dom::parser();
    }
};

bool reads_back_as_itself(const Page& p, const std::string& text) {
    PageBuffers& b = PageBuffers::mine();
    try {
        const PagePtr read = read_page(b.parser, text);
        write_page(b.again, *read);
        return b.again == text && same_unwritten(p.elements, read->elements);
    } catch (const std::exception&) {
        return false;
    }
}

// Pages written again at once before the work is shared among threads.
constexpr size_t PARALLEL_PAGES = 4;

// A page's text, with room for the parser's padding.
const std::string& page_text_of(const Page& p) {
    std::string& text = PageBuffers::mine().text;
    if (text.capacity() < simdjson::SIMDJSON_PADDING) json_view::padded_reserve(text, 4096);
    write_page(text, p);
    if (text.capacity() < text.size() + simdjson::SIMDJSON_PADDING)
        text.reserve(text.size() + simdjson::SIMDJSON_PADDING);
    return text;
}

}  // namespace

struct Recorder::Memo {
    const Page* page = nullptr;  // only compared, never followed: the page may be gone
    std::unique_ptr<PagePrint> print;
    SegmentPtr segment;
    bool reads_back = false;  // may stand in for a read of its piece
    bool unsettled = false;   // reads_back not known yet (settle())
};

Recorder::Recorder() = default;
Recorder::~Recorder() = default;

void Recorder::forget() {
    _memos.clear();
    _head_text.clear();
    _tail_text.clear();
    _head.reset();
    _tail.reset();
}

Entry Recorder::record(const QString& session_id, const Project& project, const ProjectTreeRowSnapshot* tree) {
    try {
        return _record(session_id, project, tree, parallel::cores());
    } catch (...) {
        forget();  // half moved: known again from scratch next time
        throw;
    }
}

Parsed Recorder::restore(const Entry& entry, const Project* live) {
    try {
        return _restore(entry, live);
    } catch (...) {
        forget();
        throw;
    }
}

Entry Recorder::_record(const QString& session_id, const Project& project, const ProjectTreeRowSnapshot* tree,
                        size_t threads) {
    // Head and tail are small: written every time, compressed again only when changed.
    std::string& text = _scratch;
    text.clear();
    const size_t split = write_body(text, session_id, project, tree, false);
    const std::string_view head(text.data(), split), tail(text.data() + split, text.size() - split);
    SegmentPtr head_seg = _head && head == _head_text ? _head : Segment::make(head);
    SegmentPtr tail_seg = _tail && tail == _tail_text ? _tail : Segment::make(tail);

    const size_t n = project.pages.size();
    std::vector<Memo> memos(n);
    std::vector<long> old_of(n, -1);  // the memo this page had
    std::unordered_map<const Page*, size_t> by_page;
    bool indexed = false;
    std::vector<size_t> changed;
    for (size_t i = 0; i < n; ++i) {
        const Page* p = project.pages[i].get();
        if (!p) throw std::runtime_error("The project holds an empty page");
        long old = -1;
        if (i < _memos.size() && _memos[i].page == p) {
            old = long(i);
        } else {
            if (!indexed) {
                by_page.reserve(_memos.size());
                for (size_t k = 0; k < _memos.size(); ++k) by_page.emplace(_memos[k].page, k);
                indexed = true;
            }
            if (const auto it = by_page.find(p); it != by_page.end()) old = long(it->second);
        }
        // A page listed twice can take its old memo only once.
        if (old >= 0 && _memos[size_t(old)].print && page_matches(*p, *_memos[size_t(old)].print)) {
            memos[i] = std::move(_memos[size_t(old)]);
        } else {
            old_of[i] = old;
            changed.push_back(i);
        }
    }

    const bool many = changed.size() >= PARALLEL_PAGES;
    const auto pack = [&](size_t k, const std::string& page_text) {
        const size_t i = changed[k];
        const Page& p = *project.pages[i];
        // Many pages at once are packed later, as settle() finds out about them.
        Memo m{&p, print_page(p), many ? Segment::make_later(page_text) : Segment::make(page_text), false};
        // Written again but unchanged (a record was only looked at): keep sharing the old bytes.
        const long old = old_of[i];
        if (old >= 0 && _memos[size_t(old)].segment && _memos[size_t(old)].segment->same_as(*m.segment))
            m.segment = _memos[size_t(old)].segment;
        memos[i] = std::move(m);
    };
    if (!many) {
        for (size_t k = 0; k < changed.size(); ++k) {
            const Page& p = *project.pages[changed[k]];
            const std::string& page_text = page_text_of(p);
            pack(k, page_text);
            memos[changed[k]].reads_back = reads_back_as_itself(p, page_text);
        }
    } else {
        // Many pages (an open's first snapshot, a change to every page): threads
        // write and compress, and whether each page reads back as itself is
        // found later (settle()), off the way to the page on the canvas.
        // The texts held as they are fill fresh memory of each thread's heap,
        // readied for huge pages first: sized from the first page's text.
        const Page& first = *project.pages[changed[0]];
        const size_t per_element = page_text_of(first).size() / (count_tree(first.elements) + 1) + 1;
        size_t bytes = 0;
        for (size_t i : changed) bytes += (count_tree(project.pages[i]->elements) + 1) * per_element;
        const size_t per_thread = bytes / std::max<size_t>(1, std::min(threads, changed.size()));
        parallel::for_each(
            changed.size(),
            [&](size_t k) {
                thread_local bool readied = false;
                if (!readied) {
                    big_heap::prepare_thread(per_thread);
                    readied = true;
                }
                pack(k, page_text_of(*project.pages[changed[k]]));
            },
            [] {}, threads);
        for (size_t k : changed) {
            memos[k].unsettled = true;
            if (!memos[k].segment->is_packed()) _to_pack.push_back(memos[k].segment);
        }
    }
    if (!changed.empty()) PageBuffers::mine().trim();
    _pages_written = changed.size();

    std::vector<SegmentPtr> pages;
    pages.reserve(n);
    for (const Memo& m : memos) pages.push_back(m.segment);
    _memos = std::move(memos);
    if (head_seg != _head) {
        _head = head_seg;
        _head_text.assign(head);
    }
    if (tail_seg != _tail) {
        _tail = tail_seg;
        _tail_text.assign(tail);
    }
    return Entry(std::move(head_seg), std::move(pages), std::move(tail_seg));
}

void Recorder::prime(const Project& project, size_t threads) noexcept {
    try {
        (void)_record(QString(), project, nullptr, threads);
    } catch (...) {
        forget();
    }
}

bool Recorder::settle(const Project& live, size_t max_pages) {
    bool more = _check_pages(live, max_pages);
    // Then as many pieces packed: their texts are held as they are until now.
    for (size_t n = 0; n < max_pages && !_to_pack.empty(); _to_pack.pop_front()) {
        if (const SegmentPtr seg = _to_pack.front().lock()) {
            seg->pack();
            ++n;
        }
    }
    return more || !_to_pack.empty();
}

bool Recorder::_check_pages(const Project& live, size_t max_pages) {
    std::vector<size_t> todo;
    bool more = false;
    for (size_t k = 0; k < _memos.size(); ++k) {
        Memo& m = _memos[k];
        if (!m.unsettled) continue;
        if (todo.size() == max_pages) {
            more = true;
            break;
        }
        // A page no longer as recorded never stands in for its piece.
        const Page* p = k < live.pages.size() ? live.pages[k].get() : nullptr;
        if (p != m.page || !m.print || !m.segment || !page_matches(*p, *m.print)) {
            m.reads_back = false;
            m.unsettled = false;
            continue;
        }
        todo.push_back(k);
    }
    const auto check = [&](size_t t) {
        Memo& m = _memos[todo[t]];
        bool ok = false;
        try {
            PageBuffers& b = PageBuffers::mine();
            b.text.clear();
            m.segment->check();
            json_view::padded_reserve(b.text, m.segment->text_size);
            m.segment->append_text(b.text);
            ok = reads_back_as_itself(*m.page, b.text);
        } catch (const std::exception&) {
        }
        m.reads_back = ok;
        m.unsettled = false;
    };
    // On this thread, whose parser and heap are warm: fresh threads would first
    // have to fault in memory of their own.
    for (size_t t = 0; t < todo.size(); ++t) check(t);
    if (!todo.empty()) PageBuffers::mine().trim();
    return more;
}

Parsed Recorder::_restore(const Entry& entry, const Project* live) {
    if (!entry.is_split()) {
        forget();
        return parse(entry.text());
    }
    // What the last record left to find out is needed now.
    if (live) _check_pages(*live, SIZE_MAX);
    // The project without its pages, through the project reader.
    entry.head()->check();
    entry.tail()->check();
    std::string text;
    text.reserve(entry.head()->text_size + entry.tail()->text_size + simdjson::SIMDJSON_PADDING);
    entry.head()->append_text(text);
    entry.tail()->append_text(text);
    Parsed parsed = parse(text);
    if (!parsed.project) return parsed;

    // Live pages that can stand for a piece: recorded with it and unchanged since.
    std::unordered_map<const Page*, PagePtr> live_pages;
    if (live)
        for (const PagePtr& p : live->pages)
            if (p) live_pages.emplace(p.get(), p);
    std::unordered_multimap<const Segment*, size_t> by_segment;
    for (size_t k = 0; k < _memos.size(); ++k)
        if (_memos[k].segment && _memos[k].reads_back && live_pages.count(_memos[k].page)) by_segment.emplace(_memos[k].segment.get(), k);

    const size_t n = entry.page_count();
    std::vector<PagePtr> pages(n);
    std::vector<Memo> memos(n);
    std::vector<size_t> to_read;
    size_t read_bytes = 0;
    for (size_t i = 0; i < n; ++i) {
        const SegmentPtr& seg = entry.page(i);
        const auto range = by_segment.equal_range(seg.get());
        for (auto it = range.first; it != range.second; ++it) {
            Memo& m = _memos[it->second];
            if (!m.print) continue;  // taken already
            const auto lp = live_pages.find(m.page);
            if (lp == live_pages.end() || !lp->second || !page_matches(*lp->second, *m.print)) continue;
            pages[i] = std::move(lp->second);  // each live page serves once
            memos[i] = std::move(m);
            break;
        }
        if (!pages[i]) {
            to_read.push_back(i);
            read_bytes += seg->text_size;
        }
    }

    big_heap::prepare(Project::model_bytes_for_text(read_bytes));
    const auto read_one = [&](size_t k) {
        const size_t i = to_read[k];
        const SegmentPtr& seg = entry.page(i);
        PageBuffers& b = PageBuffers::mine();
        b.text.clear();
        seg->check();
        json_view::padded_reserve(b.text, seg->text_size);
        seg->append_text(b.text);
        pages[i] = read_page(b.parser, b.text);
        // Known as the piece's page only when it writes that piece again: the
        // reader may tidy what it reads.
        write_page(b.again, *pages[i]);
        if (b.again == b.text) memos[i] = Memo{pages[i].get(), print_page(*pages[i]), seg, true};
    };
    if (to_read.size() < PARALLEL_PAGES) {
        for (size_t k = 0; k < to_read.size(); ++k) read_one(k);
    } else {
        // A change to every page (a new size for all) is read back on several threads.
        parallel::for_each(to_read.size(), read_one, [] {});
    }
    if (!to_read.empty()) PageBuffers::mine().trim();
    _pages_written = to_read.size();

    parsed.project->pages = std::move(pages);
    _memos = std::move(memos);
    return parsed;
}

}  // namespace undo_snapshot
