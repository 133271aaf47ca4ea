// Per-item pictures of painted elements, checked against their sources on
// every paint.
#include "views/canvas_item_cache.h"

#include <QHash>
#include <QPaintEngine>
#include <QPainter>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "models/project.h"
#include "views/image_cache.h"

namespace canvas_item_cache {

namespace {

uint64_t& generation() {
    static uint64_t g = 1;
    return g;
}

// A texture as stored (before joining it to the workspace) and its file.
struct TextureStamp {
    std::string stored;
    image_cache::FileStamp file;
    bool operator==(const TextureStamp& o) const = default;
};

const StateStyles& no_styles() {
    static const StateStyles none;
    return none;
}

// The state records one element paints from: the shown state and, for a
// slider, its track and split states.
struct Sources {
    QString shown_key, track_key, split_key;
    const StateStyles* shown = &no_styles();
    const StateStyles* track = &no_styles();
    const StateStyles* split = &no_styles();

    Sources(const BaseElement& e, const paint_rules::Differences& d) {
        shown_key = paint_rules::shown_state_key(e, d);
        shown = &paint_rules::state_styles(e, shown_key);
        if (e.type == QLatin1String("slider")) {
            std::tie(track_key, split_key) = paint_rules::slider_track_split_state_keys(e.states);
            track = &paint_rules::state_styles(e, track_key);
            split = &paint_rules::state_styles(e, split_key);
        }
    }
};

// Only scrolling elements paint from attributes (their placeholder caption
// and preview target).
bool paints_attributes(const BaseElement& e) { return e.type == QLatin1String("scrolling"); }

// A 64-bit digest of a record (keys, value kinds and texts, in order): a
// repaint compares digests instead of whole copies.
uint64_t mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h;
}

// Digests taken during the current repaint, by record: the model does not
// change while the scene paints, and a previewed page is shared by many
// scrolling elements.
struct FrameMemo {
    bool open = false;
    QHash<const OrderedRecord*, uint64_t> digests;
    std::unordered_map<std::string, image_cache::FileStamp> stamps;  // by stored path
};
FrameMemo& frame_memo() {
    static FrameMemo m;
    return m;
}

uint64_t compute_digest(const OrderedRecord& rec) {
    uint64_t h = rec.size();
    const std::hash<std::string_view> hs;
    for (const auto& [key, value] : rec.entries()) {
        h = mix(h, hs(key.view()));
        h = mix(h, value.hash());
    }
    return h;
}

// Records of previewed pages are shared by many scrolling elements: their
// digests are remembered for the repaint; other records are met once.
uint64_t digest(const OrderedRecord& rec, bool shared = false) {
    FrameMemo& m = frame_memo();
    if (!m.open || !shared)
        return compute_digest(rec);
    auto it = m.digests.constFind(&rec);
    if (it != m.digests.constEnd())
        return *it;
    const uint64_t h = compute_digest(rec);
    m.digests.insert(&rec, h);
    return h;
}

// What one element paints from, as digests (a 64-bit collision, which would
// keep a stale picture, is not a practical concern).
struct ElementSnapshot {
    QString type;
    QString shown_key, track_key, split_key;
    uint64_t shown = 0, track = 0, split = 0, attributes = 0;
    // The records compared, and the record count when they last matched: while
    // no record anywhere changed, the same records still match.
    const OrderedRecord* records[4] = {};
    uint64_t matched_at = 0;

    ElementSnapshot(const BaseElement& e, const Sources& s, bool shared)
        : type(e.type), shown_key(s.shown_key), track_key(s.track_key), split_key(s.split_key),
          shown(digest(*s.shown, shared)), track(digest(*s.track, shared)), split(digest(*s.split, shared)),
          attributes(paints_attributes(e) ? digest(e.attributes, shared) : 0),
          records{s.shown, s.track, s.split, &e.attributes}, matched_at(record_generation::current()) {}

    bool same_as(const BaseElement& e, const Sources& s, bool shared) {
        if (type != e.type || shown_key != s.shown_key || track_key != s.track_key || split_key != s.split_key)
            return false;
        const uint64_t now = record_generation::current();
        if (now == matched_at && records[0] == s.shown && records[1] == s.track && records[2] == s.split &&
            records[3] == &e.attributes)
            return true;
        if (shown != digest(*s.shown, shared) || track != digest(*s.track, shared) ||
            split != digest(*s.split, shared) || (paints_attributes(e) && attributes != digest(e.attributes, shared)))
            return false;
        records[0] = s.shown;
        records[1] = s.track;
        records[2] = s.split;
        records[3] = &e.attributes;
        matched_at = now;
        return true;
    }
};

image_cache::FileStamp stamp_for(const std::string& stored, const paint_rules::Context& ctx) {
    auto look = [&] { return image_cache::file_stamp(ctx.asset_path(QString::fromStdString(stored))); };
    FrameMemo& m = frame_memo();
    if (!m.open)
        return look();
    auto it = m.stamps.find(stored);
    if (it == m.stamps.end())
        it = m.stamps.emplace(stored, look()).first;
    return it->second;
}

void add_textures(std::vector<TextureStamp>& out, const Sources& s, const paint_rules::Context& ctx) {
    for (const StateStyles* rec : {s.shown, s.track, s.split})
        for (const char* prefix : {"image", "icon"}) {
            const auto* v = rec->find(prefix);
            if (!v)
                continue;
            if (v->is_string()) {
                const std::string stored(v->str());
                if (!stored.empty())
                    out.push_back(TextureStamp{stored, stamp_for(stored, ctx)});
            } else {
                const std::string stored = rec->text(prefix).toStdString();
                out.push_back(TextureStamp{stored, stamp_for(stored, ctx)});
            }
        }
}

bool near(double a, double b) { return std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(a)); }

}  // namespace

void invalidate_all() { ++generation(); }

void begin_frame() {
    FrameMemo& m = frame_memo();
    m.digests.clear();
    m.stamps.clear();
    m.open = true;
}

void end_frame() {
    FrameMemo& m = frame_memo();
    m.open = false;
    m.digests.clear();
    m.stamps.clear();
}

struct ItemPaintCache::Snapshot {
    uint64_t generation = 0;
    ElementSnapshot element;
    bool selected = false, locked = false;
    QRectF rect;
    QRectF extent;  // paint_extent at the time of drawing
    QString workspace;
    qint64 font_generation = 0;
    QString family;
    std::vector<TextureStamp> textures;
    const Page* preview = nullptr;
    std::vector<ElementSnapshot> nested;
    // Device side.
    double m11 = 0, m22 = 0;
    QPointF sub_pixel;  // device position of the extent less its whole-pixel corner
    QSize device_size;
    double dpr = 1, opacity = 1;
};

ItemPaintCache::ItemPaintCache() = default;
ItemPaintCache::~ItemPaintCache() = default;

void ItemPaintCache::clear() {
    _snap.reset();
    _image = QImage();
}

void ItemPaintCache::paint(QPainter* painter, const BaseElement& element, const QRectF& rect,
                           const paint_rules::Context& ctx, const paint_rules::Chrome& chrome) {
    auto direct = [&] {
        clear();
        paint_rules::paint_element(painter, element, rect, ctx, chrome);
    };
    const QTransform wt = painter->worldTransform();
    QPaintEngine* engine = painter->paintEngine();
    if (wt.type() > QTransform::TxScale || !engine || engine->type() != QPaintEngine::Raster ||
        !(wt.m11() > 0) || !(wt.m22() > 0))
        return direct();

    // What the picture depends on, gathered cheaply.
    const Sources src(element, ctx.diffs);
    // The resolved family matters only where text is drawn.
    QString family;
    const auto* text = src.shown->find("text");
    if (element.type != QLatin1String("slider") && text && !(text->is_string() && text->str().empty())) {
        family = src.shown->text("font-family", QStringLiteral("Arial"));
        if (ctx.resolve_font_family)
            family = ctx.resolve_font_family(family);
    }
    std::vector<TextureStamp> textures;
    add_textures(textures, src, ctx);
    // A scrolling preview paints the elements of another page.
    const Page* preview = element.type == QLatin1String("scrolling")
                              ? paint_rules::find_page_by_name_or_id(ctx.project, element.attributes.text("SubPage Show"))
                              : nullptr;
    std::vector<Sources> nested_sources;
    if (preview) {
        nested_sources.reserve(preview->elements.size());
        for (const ElementPtr& e : preview->elements)
            if (e) {
                nested_sources.emplace_back(*e, ctx.diffs);
                add_textures(textures, nested_sources.back(), ctx);
            }
    }
    auto same_sources = [&](Snapshot& s) {
        if (s.generation != generation() || s.selected != chrome.selected || s.locked != chrome.locked ||
            s.rect != rect || s.workspace != ctx.workspace || s.font_generation != ctx.font_generation ||
            s.family != family || s.preview != preview ||
            s.textures != textures || !s.element.same_as(element, src, false))
            return false;
        if (!preview)
            return true;
        size_t i = 0;
        for (const ElementPtr& e : preview->elements) {
            if (!e)
                continue;
            if (i >= s.nested.size() || !s.nested[i].same_as(*e, nested_sources[i], true))
                return false;
            ++i;
        }
        return i == s.nested.size();
    };
    const bool sources_match = _snap && !_image.isNull() && same_sources(*_snap);
    const QRectF extent = sources_match ? _snap->extent : paint_rules::paint_extent(element, rect, ctx);

    const QRectF dev = wt.mapRect(extent);
    if (!(std::abs(dev.left()) < 1e8 && std::abs(dev.top()) < 1e8 && dev.width() < 1e8 && dev.height() < 1e8))
        return direct();
    const QRect drect = dev.toAlignedRect();
    const double dpr = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
    const QSize pixels(int(std::ceil(drect.width() * dpr)), int(std::ceil(drect.height() * dpr)));
    if (pixels.isEmpty())
        return;
    if (qint64(pixels.width()) * pixels.height() > MAX_CACHED_PIXELS)
        return direct();
    const QPointF sub = dev.topLeft() - QPointF(drect.topLeft());
    const double opacity = painter->opacity();

    const Snapshot* s = _snap.get();
    const bool valid = sources_match && near(s->m11, wt.m11()) && near(s->m22, wt.m22()) &&
                       near(s->sub_pixel.x(), sub.x()) && near(s->sub_pixel.y(), sub.y()) &&
                       s->device_size == drect.size() && s->dpr == dpr && s->opacity == opacity;
    if (!valid) {
        QImage img(pixels, QImage::Format_ARGB32_Premultiplied);
        img.setDevicePixelRatio(dpr);
        img.fill(Qt::transparent);
        {
            QPainter ip(&img);
            ip.setRenderHints(painter->renderHints());
            ip.setFont(painter->font());
            ip.setOpacity(opacity);
            ip.setWorldTransform(wt * QTransform::fromTranslate(-drect.left(), -drect.top()));
            paint_rules::paint_element(&ip, element, rect, ctx, chrome);
        }
        _image = std::move(img);
        auto snap = std::make_unique<Snapshot>(Snapshot{generation(), ElementSnapshot(element, src, false)});
        snap->selected = chrome.selected;
        snap->locked = chrome.locked;
        snap->rect = rect;
        snap->extent = extent;
        snap->workspace = ctx.workspace;
        snap->font_generation = ctx.font_generation;
        snap->family = family;
        snap->textures = std::move(textures);
        snap->preview = preview;
        if (preview) {
            size_t i = 0;
            for (const ElementPtr& e : preview->elements)
                if (e)
                    snap->nested.emplace_back(*e, nested_sources[i++], true);
        }
        snap->m11 = wt.m11();
        snap->m22 = wt.m22();
        snap->sub_pixel = sub;
        snap->device_size = drect.size();
        snap->dpr = dpr;
        snap->opacity = opacity;
        _snap = std::move(snap);
        ++_renders;
    }
    // Cheaper than a full save and restore, once per item and repaint.
    const double old_opacity = painter->opacity();
    painter->setWorldTransform(QTransform());
    painter->setOpacity(1.0);
    painter->drawImage(drect.topLeft(), _image);
    painter->setOpacity(old_opacity);
    painter->setWorldTransform(wt);
}

}  // namespace canvas_item_cache
