// Painting rules shared by the design canvas and the emulator.
// Styles are read on every paint; only decoded images are cached.
#include "views/paint_rules.h"

#include <QDir>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "models/project.h"
#include "utils/design_font.h"
#include "utils/value_text.h"
#include "views/image_cache.h"

namespace paint_rules {

namespace {

// Bounds for numbers handed to the paint engine: a stored "1e300" must not
// overflow an int or make the engine stroke a pen wider than any screen.
constexpr int64_t MAX_PAINT_INT = 1 << 30;
constexpr double MAX_PEN_WIDTH = 100000.0;

// Clamps to ±MAX_PAINT_INT (2^30) before narrowing, so any int64 parse result fits an int. For
// example, 5000000000 becomes 1073741824.
int clamp_int(int64_t v) { return int(std::clamp<int64_t>(v, -MAX_PAINT_INT, MAX_PAINT_INT)); }
// Cuts toward zero, then clamps. Infinities map to the matching bound, and NaN fails both sign
// tests and gives 0. For example, 12.9 gives 12 and -3.7 gives -3.
int trunc_int(double v) {
    if (!std::isfinite(v))
        return v > 0 ? int(MAX_PAINT_INT) : (v < 0 ? -int(MAX_PAINT_INT) : 0);
    return int(std::clamp(std::trunc(v), -double(MAX_PAINT_INT), double(MAX_PAINT_INT)));
}

// Removes every "px", wherever it occurs, then trims the blanks around the rest, so "  12 px "
// becomes "12".
QString without_px(const QString& raw) {
    QString s = raw;
    s.remove(QStringLiteral("px"));
    return s.trimmed();
}

std::optional<double> parse_px_num(const QString& raw) {
    return value_text::parse_float(QStringView(without_px(raw)));
}

// Only ASCII 0 to 9 count, and the empty key is not a digit key. Signs, blanks and other scripts'
// digits make a key non-numeric.
bool is_digit_key(const QString& key) {
    if (key.isEmpty())
        return false;
    for (QChar c : key)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// A digit key as its number's text, without overflow for long keys.
QString digit_key_number(const QString& key) {
    // Skips leading zeros but always keeps the last character, so "007" gives "7" and "000" gives
    // "0". The number is never converted, so keys of any length work.
    int i = 0;
    while (i < key.size() - 1 && key[i] == QLatin1Char('0'))
        ++i;
    return key.mid(i);
}

// Compares numbers of any length as text. The shorter text is smaller, and equal lengths compare
// character by character. For example, "9" sorts before "10", and "05" equals "5".
bool digit_number_less(const QString& a, const QString& b) {
    const QString na = digit_key_number(a), nb = digit_key_number(b);
    if (na.size() != nb.size())
        return na.size() < nb.size();
    return na < nb;
}

// Digit keys sorted by number, stable.
QStringList sorted_digit_keys(const QStringList& keys) {
    QStringList digits;
    for (const QString& k : keys)
        if (is_digit_key(k))
            digits.push_back(k);
    // A stable sort, so keys naming the same number, such as "5" and "05", keep their input order.
    std::stable_sort(digits.begin(), digits.end(), digit_number_less);
    return digits;
}

// A single shared empty record lets state_styles return a reference even when a state is missing.
const StateStyles& empty_record() {
    static const StateStyles empty;
    return empty;
}

// Builds the per-texture style key, for example "image" plus "-size" gives "image-size".
std::string prefixed_key(std::string_view prefix, const char* suffix) {
    std::string k(prefix);
    k += suffix;
    return k;
}

}  // namespace

// --- differences --------------------------------------------------------

Differences Differences::canvas() { return Differences{}; }

// Each field here is the opposite of its default in Differences. canvas() is just the
// default-constructed table.
Differences Differences::emulator(double layout_scale) {
    Differences d;
    d.show_reference_state = true;
    d.band_numbers_whole = false;
    d.slider_opacity_from_shown_state = true;
    d.texture_px_size_form = true;
    d.texture_natural_size_when_empty_target = true;
    d.texture_offsets_whole_pair = true;
    d.text_alignment_by_words = true;
    d.font_size_design_rule = true;
    d.layout_scale = layout_scale;
    d.editor_chrome = false;
    return d;
}

// --- style sources --------------------------------------------------------

QString RecordStyles::text(std::string_view key, const QString& def) const {
    // With no record attached, every key reads as def.
    return _styles ? _styles->text(key, def) : def;
}

// Anything that is not a JSON object, including null, reads as def for every key. A present key
// gives value_text's text form of its value, whatever its JSON type.
QString JsonStyles::text(std::string_view key, const QString& def) const {
    if (!_styles || !_styles->is_object())
        return def;
    auto it = _styles->find(std::string(key));
    if (it == _styles->end())
        return def;
    return value_text::text_form(*it);
}

// Same lookup as JsonStyles, over the object's member map directly.
QString JsonMapStyles::text(std::string_view key, const QString& def) const {
    if (!_styles)
        return def;
    auto it = _styles->find(std::string(key));
    if (it == _styles->end())
        return def;
    return value_text::text_form(it->second);
}

// A function-local static, built once on first use and returned by reference on every later call.
const Context& Context::none() {
    static const Context empty;
    return empty;
}

// images left null means the process-wide shared cache.
image_cache::ImageCache& Context::cache() const { return images ? *images : image_cache::ImageCache::shared(); }

// Absolute paths and the empty path pass through unchanged. A relative path is joined onto
// workspace only when a workspace is set.
QString Context::asset_path(const QString& path) const {
    if (path.isEmpty() || workspace.isEmpty())
        return path;
    if (QDir::isAbsolutePath(path))
        return path;
    return QDir(workspace).filePath(path);
}

// --- numbers and colours ------------------------------------------------

double parse_style_num(const QString& raw, double def) { return parse_px_num(raw).value_or(def); }

std::optional<int64_t> parse_whole_px(const QString& raw) {
    return value_text::parse_int(QStringView(without_px(raw)));
}

std::optional<int64_t> parse_whole(const QString& raw) { return value_text::parse_int(QStringView(raw)); }

// QColor reads names and "#rgb" or "#rrggbb" forms. Any text it rejects paints black rather than
// being skipped.
QColor canvas_color(const QString& text) {
    QColor c(text);
    return c.isValid() ? c : QColor(Qt::black);
}

// Only empty text and the exact word "transparent" mean no fill. Other unreadable text still
// fills, in black, through canvas_color.
std::optional<QColor> fill_color(const QString& text) {
    if (text.isEmpty() || text == QLatin1String("transparent"))
        return std::nullopt;
    return canvas_color(text);
}

// --- states ---------------------------------------------------------------

std::pair<QString, QString> slider_track_split_state_keys(const QStringList& keys) {
    // "0" with "1" wins first, then "1" with "2". Otherwise the two lowest digit keys are used, or
    // the single digit key twice, or "0" and "1" when there are no digit keys. For example,
    // {"3","12"} gives ("3","12").
    const QString k0 = QStringLiteral("0"), k1 = QStringLiteral("1"), k2 = QStringLiteral("2");
    if (keys.contains(k0) && keys.contains(k1))
        return {k0, k1};
    if (keys.contains(k1) && keys.contains(k2))
        return {k1, k2};
    // The numeric fallback returns the number's text, not the stored key, so a key "07" comes back
    // as "7".
    const QStringList digits = sorted_digit_keys(keys);
    if (digits.size() >= 2)
        return {digit_key_number(digits[0]), digit_key_number(digits[1])};
    if (digits.size() == 1)
        return {digit_key_number(digits[0]), digit_key_number(digits[0])};
    return {k0, k1};
}

std::pair<QString, QString> slider_track_split_state_keys(const StatesMap& states) {
    return slider_track_split_state_keys(states.keys());
}

// An element with no states, or any with a "0" key, uses "0". Otherwise the lowest digit key by
// number is used, and only with no digit keys does the first key in list order win.
QString emulator_reference_state_key(const QStringList& keys) {
    if (keys.isEmpty() || keys.contains(QStringLiteral("0")))
        return QStringLiteral("0");
    const QStringList digits = sorted_digit_keys(keys);
    if (!digits.isEmpty())
        return digit_key_number(digits.front());
    return keys.front();
}

// The canvas asks the element for its current state. The emulator always shows the reference
// state, whatever the element's current one is.
QString shown_state_key(const BaseElement& element, const Differences& diffs) {
    if (diffs.show_reference_state)
        return emulator_reference_state_key(element.states.keys());
    return element.effective_state_key();
}

// A missing key gives the empty record, so every style then reads as its default.
const StateStyles& state_styles(const BaseElement& element, const QString& key) {
    const StateStyles* s = element.states.find(key);
    return s ? *s : empty_record();
}

// A missing or non-numeric opacity, or NaN, counts as fully opaque. Other values are clamped, so
// "1.5" gives 1 and "-inf" gives 0.
double opacity_of(const StyleSource& styles) {
    const auto v = value_text::parse_float(QStringView(styles.text("opacity")));
    if (!v || std::isnan(*v))
        return 1.0;
    return std::clamp(*v, 0.0, 1.0);
}

// --- element geometry ---------------------------------------------------

QSizeF element_size(const BaseElement& element) {
    // Both sides must parse and be finite, or the element falls back to 100 x 100. Values are cut
    // toward zero, so "80.9px" gives 80.
    const auto w = parse_px_num(element.get_style("width"));
    const auto h = parse_px_num(element.get_style("height"));
    if (!w || !h || !std::isfinite(*w) || !std::isfinite(*h))
        return QSizeF(100, 100);
    return QSizeF(std::trunc(*w), std::trunc(*h));
}

QPointF element_position(const BaseElement& element) {
    const auto x = parse_px_num(element.get_style("left"));
    const auto y = parse_px_num(element.get_style("top"));
    if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y))
        return QPointF(0, 0);
    return QPointF(std::trunc(*x), std::trunc(*y));
}

std::optional<int64_t> element_z(const BaseElement& element) { return parse_whole(element.get_style("z-index")); }

// --- box --------------------------------------------------------------------

int paint_box(QPainter* painter, const StyleSource& styles, const QRectF& rect) {
    // The radius must be a whole number after removing "px". "4.5px" fails and paints square
    // corners, while "4px" gives 4.
    const int radius = clamp_int(parse_whole_px(styles.text("border-radius", QStringLiteral("0px"))).value_or(0));
    const auto fill = fill_color(styles.text("background-color", QStringLiteral("transparent")));
    const int64_t bw = parse_whole_px(styles.text("border-width", QStringLiteral("0px"))).value_or(0);
    const QString bc = styles.text("border-color", QStringLiteral("transparent"));
    // A border needs both a positive whole width and a colour other than "transparent". The pen is
    // capped at MAX_PEN_WIDTH so stored huge widths stay drawable.
    if (bw > 0 && bc != QLatin1String("transparent"))
        painter->setPen(QPen(canvas_color(bc), std::min(double(bw), MAX_PEN_WIDTH)));
    else
        painter->setPen(Qt::NoPen);
    painter->setBrush(fill ? QBrush(*fill) : QBrush(Qt::NoBrush));
    // Skips drawing when neither fill nor pen would show anything.
    if (fill || painter->pen().style() != Qt::NoPen)
        painter->drawRoundedRect(rect, radius, radius);
    // The radius is returned so that paint_element can round the selection chrome to match the
    // box.
    return radius;
}

// --- textures -----------------------------------------------------------------

TextureLayout layout_texture(const StyleSource& styles, std::string_view prefix, const QSizeF& area,
                             const Context& ctx) {
    TextureLayout out;
    // The prefix key itself holds the image path, for example the "image" style. Empty text means
    // no texture.
    const QString raw_path = styles.text(prefix);
    if (raw_path.isEmpty())
        return out;
    const QString path = ctx.asset_path(raw_path);
    const QSize natural = ctx.cache().natural_size(path);
    // An image that cannot be decoded, or that has zero size, lays out as invalid and is not
    // drawn.
    if (!natural.isValid() || natural.isEmpty())
        return out;
    const Differences& d = ctx.diffs;
    const QString mode = styles.text(prefixed_key(prefix, "-size"), QStringLiteral("stretch"));
    const QString position = styles.text(prefixed_key(prefix, "-position"), QStringLiteral("center center"));
    // The area is cut to whole pixels for sizing. Positioning below uses the unrounded area.
    const int aw = trunc_int(area.width()), ah = trunc_int(area.height());

    QSize target = natural;
    bool explicit_size = false;  // custom sizes draw nothing at 0 in both targets
    // "custom px" reads "-custom-w" and "-custom-h", defaulting to 100 each. If either is not a
    // whole number, the natural size stays.
    if (mode == QLatin1String("custom px")) {
        const auto cw = parse_whole_px(styles.text(prefixed_key(prefix, "-custom-w"), QStringLiteral("100")));
        const auto ch = parse_whole_px(styles.text(prefixed_key(prefix, "-custom-h"), QStringLiteral("100")));
        if (cw && ch) {
            target = QSize(clamp_int(*cw), clamp_int(*ch));
            explicit_size = true;
        }
    } else if (mode == QLatin1String("stretch")) {
        target = QSize(aw, ah);
    } else if (mode == QLatin1String("proportional")) {
        // Fits the whole image inside the area, keeping its aspect ratio. For example, natural
        // 200x100 in area 50x50 gives 50x25. A zero side passes through as an empty target.
        target = (aw > 0 && ah > 0) ? natural.scaled(aw, ah, Qt::KeepAspectRatio) : QSize(aw, ah);
    } else if (d.texture_px_size_form && mode.contains(QLatin1String("px"))) {
        const QStringList parts = without_px(mode).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        std::optional<int64_t> pw, ph;
        if (parts.size() == 1) {
            pw = ph = value_text::parse_int(QStringView(parts[0]));
        } else if (parts.size() == 2) {
            pw = value_text::parse_int(QStringView(parts[0]));
            ph = value_text::parse_int(QStringView(parts[1]));
        }
        if (pw && ph) {
            target = QSize(clamp_int(*pw), clamp_int(*ph));
            explicit_size = true;
        }
    }
    // An empty target draws nothing on the canvas. In the emulator it falls back to the natural
    // size, unless the size was given explicitly.
    if (target.width() <= 0 || target.height() <= 0) {
        if (explicit_size || !d.texture_natural_size_when_empty_target)
            return out;
        target = natural;
    }

    const double rw = area.width(), rh = area.height();
    double x = 0, y = 0;
    // Words are matched as substrings, and "left" is tested before "right". "center" only applies
    // when neither is present. Text with no known word leaves 0. For example, area 50, target
    // 50x25 with "center center" gives x 0 and y 12.5.
    if (position.contains(QLatin1String("left")))
        x = 0;
    else if (position.contains(QLatin1String("right")))
        x = rw - target.width();
    else if (position.contains(QLatin1String("center")))
        x = (rw - target.width()) / 2.0;
    if (position.contains(QLatin1String("top")))
        y = 0;
    else if (position.contains(QLatin1String("bottom")))
        y = rh - target.height();
    else if (position.contains(QLatin1String("center")))
        y = (rh - target.height()) / 2.0;

    const QString raw_x = styles.text(prefixed_key(prefix, "-x"), QStringLiteral("0"));
    const QString raw_y = styles.text(prefixed_key(prefix, "-y"), QStringLiteral("0"));
    // The emulator adds offsets only when both "-x" and "-y" are whole numbers.
    if (d.texture_offsets_whole_pair) {
        const auto ox = parse_whole_px(raw_x), oy = parse_whole_px(raw_y);
        if (ox && oy) {
            x += double(clamp_int(*ox));
            y += double(clamp_int(*oy));
        }
    } else if (const auto ox = parse_px_num(raw_x)) {
        x += *ox;
        if (const auto oy = parse_px_num(raw_y))
            y += *oy;
    }

    out.path = path;
    // Fractional positions are cut toward zero here. 12.5 becomes 12.
    out.target = QRect(trunc_int(x), trunc_int(y), target.width(), target.height());
    out.valid = true;
    return out;
}

void paint_texture(QPainter* painter, const StyleSource& styles, std::string_view prefix, const QRectF& rect,
                   const std::optional<QRectF>& clip, const Context& ctx) {
    // A prepared store, when set, bypasses layout_texture and the image cache entirely.
    if (ctx.prepared_texture) {
        QRect target;
        const QPixmap* pm = ctx.prepared_texture(styles, prefix, rect.size(), &target);
        if (!pm || pm->isNull() || target.isEmpty())
            return;
        painter->save();
        if (clip)
            painter->setClipRect(*clip, Qt::IntersectClip);
        // The target is in the area's coordinates, so it is moved onto rect before drawing.
        const QRectF at = QRectF(target).translated(rect.topLeft());
        // A pixmap already at the target size is drawn 1:1. Otherwise it is scaled into the target
        // with smooth filtering.
        if (pm->size() == target.size()) {
            painter->drawPixmap(at.topLeft(), *pm);
        } else {
            painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
            painter->drawPixmap(at, *pm, QRectF(pm->rect()));
        }
        painter->restore();
        return;
    }
    // The save/restore pair scopes both the clip and the render hint to this one texture.
    const TextureLayout t = layout_texture(styles, prefix, rect.size(), ctx);
    if (!t.valid)
        return;
    painter->save();
    if (clip)
        painter->setClipRect(*clip, Qt::IntersectClip);
    ctx.cache().draw(painter, t.path, QRectF(t.target).translated(rect.topLeft()));
    painter->restore();
}

// --- text -------------------------------------------------------------------

Qt::Alignment text_alignment(const QString& position, const Differences& diffs) {
    Qt::Alignment h = Qt::AlignHCenter, v = Qt::AlignVCenter;
    // The emulator reads the first word as horizontal and the second as vertical. A single word
    // serves for both, so "left" gives left with vertical centre, and "top" gives horizontal
    // centre with top.
    if (diffs.text_alignment_by_words) {
        const QString p = position.trimmed().toLower();
        if (p == QLatin1String("absolute"))
            return Qt::AlignCenter;
        const QStringList words = p.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString hw = words.value(0);
        // Anything other than the exact words keeps the centre defaults.
        const QString vw = words.size() > 1 ? words[1] : hw;
        if (hw == QLatin1String("left"))
            h = Qt::AlignLeft;
        else if (hw == QLatin1String("right"))
            h = Qt::AlignRight;
        if (vw == QLatin1String("top"))
            v = Qt::AlignTop;
        else if (vw == QLatin1String("bottom"))
            v = Qt::AlignBottom;
        return h | v;
    }
    // The canvas path is case-sensitive substring search, so "Top" stays vertically centred, while
    // "top left" gives top-left.
    if (position.contains(QLatin1String("left")))
        h = Qt::AlignLeft;
    else if (position.contains(QLatin1String("right")))
        h = Qt::AlignRight;
    if (position.contains(QLatin1String("top")))
        v = Qt::AlignTop;
    else if (position.contains(QLatin1String("bottom")))
        v = Qt::AlignBottom;
    return h | v;
}

int text_pixel_size(const StyleSource& styles, const Differences& diffs) {
    const QString raw = styles.text("font-size", QStringLiteral("14px"));
    double size = 14;
    // The canvas accepts only whole pixel sizes. "14.5px" fails and keeps 14, and a parsed size is
    // clamped to ±1000000 before scaling.
    if (diffs.font_size_design_rule)
        size = design_font::parse_design_font_size(raw, 14);
    else if (const auto whole = parse_whole_px(raw))
        size = double(std::clamp<int64_t>(*whole, -1000000, 1000000));
    return design_font::layout_pixel_size(size, diffs.layout_scale);
}

void paint_text(QPainter* painter, const StyleSource& styles, const QRectF& rect, const Context& ctx) {
    const QString text = styles.text("text");
    if (text.isEmpty())
        return;
    const Differences& d = ctx.diffs;
    QString family = styles.text("font-family", QStringLiteral("Arial"));
    if (ctx.resolve_font_family)
        family = ctx.resolve_font_family(family);
    // Starting from the painter's current font keeps its other attributes and only replaces family
    // and pixel size.
    QFont font(painter->font());
    font.setFamily(family);
    font.setPixelSize(text_pixel_size(styles, d));
    const QColor color = canvas_color(styles.text("text-color", QStringLiteral("#000000")));
    const Qt::Alignment align = text_alignment(styles.text("text-position", QStringLiteral("center center")), d);

    QRectF box = rect;
    const auto tx = parse_px_num(styles.text("text-x", QStringLiteral("0px")));
    const auto ty = parse_px_num(styles.text("text-y", QStringLiteral("0px")));
    // Both offsets must be finite numbers, or the text stays unmoved. They scale with layout_scale
    // just like the font.
    if (tx && ty && std::isfinite(*tx) && std::isfinite(*ty))
        box.translate(*tx * d.layout_scale, *ty * d.layout_scale);

    painter->setFont(font);
    painter->setPen(color);
    painter->setBrush(Qt::NoBrush);
    painter->drawText(box, int(align) | Qt::TextWordWrap, text);
}

// --- stream and scrolling ---------------------------------------------------

void paint_stream_veil(QPainter* painter, const StyleSource& styles, const QRectF& rect) {
    painter->save();
    painter->fillRect(rect, QColor(0, 0, 0, 150));
    // The play triangle's side is 20% of the shorter rect side. For example, 200x100 gives s = 20,
    // centred on the rect.
    const double s = 0.2 * std::min(rect.width(), rect.height());
    const QPointF c = rect.center();
    QPolygonF tri;
    tri << QPointF(c.x() - s / 2, c.y() - s / 2) << QPointF(c.x() - s / 2, c.y() + s / 2) << QPointF(c.x() + s / 2, c.y());
    painter->setPen(Qt::NoPen);
    painter->setBrush(Qt::white);
    painter->drawPolygon(tri);
    QFont f(painter->font());
    f.setPointSize(10);
    painter->setFont(f);
    painter->setPen(Qt::white);
    const QString caption = QStringLiteral("Stream: ") + styles.text("stream-url", QStringLiteral("No URL Set"));
    // A 20-px caption band whose bottom is 5 px above the rect's bottom. paint_extent unions the
    // same rectangle, so the two must change together.
    painter->drawText(QRectF(rect.left(), rect.top() + rect.height() - 25, rect.width(), 20), Qt::AlignCenter, caption);
    painter->restore();
}

const Page* find_page_by_name_or_id(const Project* project, const QString& ref) {
    if (!project || ref.isEmpty())
        return nullptr;
    // The first page in project order whose name or id equals ref wins, and null pages are
    // skipped.
    for (const PagePtr& p : project->pages)
        if (p && (p->name == ref || p->id == ref))
            return p.get();
    return nullptr;
}

void paint_scrolling_preview(QPainter* painter, const BaseElement& element, const QRectF& rect,
                             const Context& ctx, bool nested) {
    painter->save();
    painter->setClipRect(rect, Qt::IntersectClip);
    painter->fillRect(rect, QColor(50, 150, 250, 20));
    const QString show = element.attributes.text("SubPage Show");
    // A nested preview never resolves a page. This keeps previews one level deep even when pages
    // show each other.
    const Page* target = nested ? nullptr : find_page_by_name_or_id(ctx.project, show);
    if (target) {
        std::vector<std::pair<int64_t, const BaseElement*>> order;
        order.reserve(target->elements.size());
        for (const ElementPtr& e : target->elements)
            if (e)
                order.emplace_back(element_z(*e).value_or(0), e.get());
        // Elements are painted in ascending z-index, and a stable sort keeps page order for ties.
        // A missing or non-whole "z-index", such as "3px", counts as 0.
        std::stable_sort(order.begin(), order.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [z, e] : order) {
            const auto lx = parse_px_num(e->get_style("left"));
            const auto ly = parse_px_num(e->get_style("top"));
            QPointF at(0, 0);
            // Unlike element_position, left and top are not cut to whole numbers here. If either
            // fails, the child sits at 0, 0.
            if (lx && ly && std::isfinite(*lx) && std::isfinite(*ly))
                at = QPointF(*lx, *ly);
            painter->save();
            painter->translate(rect.topLeft() + at);
            // Children paint in their own coordinates, unselected, with nested set so they show
            // only placeholders.
            paint_element(painter, *e, QRectF(QPointF(0, 0), element_size(*e)), ctx, Chrome{}, true);
            painter->restore();
        }
    } else {
        // The placeholder darkens the faint tint already filled above, then names the subpage and
        // "Type Scrolling".
        painter->fillRect(rect, QColor(50, 150, 250, 50));
        QFont f(painter->font());
        f.setPointSize(10);
        f.setBold(true);
        painter->setFont(f);
        painter->setPen(QColor(50, 100, 200));
        const QString caption = QStringLiteral("Scroll Area\nSubPage: ") + show + QStringLiteral("\n(") +
                                element.attributes.text("Type Scrolling", QStringLiteral("Vertical")) +
                                QStringLiteral(")");
        painter->drawText(rect, Qt::AlignCenter, caption);
    }
    painter->restore();
}

// --- slider -------------------------------------------------------------------

bool slider_is_horizontal(const StyleSource& track) {
    // Only the exact text "Horizontal" counts as horizontal. Any other value lays the slider out
    // vertically.
    return track.text("slider-type", QStringLiteral("Horizontal")) == QLatin1String("Horizontal");
}

void draw_slider_state_band(QPainter* painter, const StyleSource& styles, const QRectF& band_rect,
                            const std::optional<QRectF>& clip, const Differences& diffs) {
    const auto fill = fill_color(styles.text("background-color", QStringLiteral("transparent")));
    double bw = parse_style_num(styles.text("border-width"), 0.0);
    double radius = parse_style_num(styles.text("border-radius"), 0.0);
    if (!std::isfinite(bw))
        bw = 0;
    if (!std::isfinite(radius))
        radius = 0;
    // The canvas cuts width and radius to whole numbers. For example, bw 2.7 becomes 2, and 0.5
    // becomes 0, which removes the border.
    if (diffs.band_numbers_whole) {
        bw = std::trunc(bw);
        radius = std::trunc(radius);
    }
    const QString bc = styles.text("border-color", QStringLiteral("transparent"));
    const bool pen = bw > 0 && bc != QLatin1String("transparent");
    // Nothing is drawn when neither fill nor border would show.
    if (!fill && !pen)
        return;
    painter->save();
    if (clip)
        painter->setClipRect(*clip, Qt::IntersectClip);
    // The band always draws the full track shape, clip only cuts it. This gives the split part the
    // track's rounded ends instead of its own corners.
    painter->setPen(pen ? QPen(canvas_color(bc), std::min(bw, MAX_PEN_WIDTH)) : QPen(Qt::NoPen));
    painter->setBrush(fill ? QBrush(*fill) : QBrush(Qt::NoBrush));
    radius = std::clamp(radius, -double(MAX_PAINT_INT), double(MAX_PAINT_INT));
    painter->drawRoundedRect(band_rect, radius, radius);
    painter->restore();
}

SliderSplit slider_split(bool horizontal, double tw, double th, double ratio) {
    SliderSplit s;
    if (horizontal) {
        // The horizontal band grows from the left. For example, tw 101 at ratio 0.5 gives sx 50,
        // so the band is 50 wide and the track clip starts at 50, 51 wide.
        const double sx = std::trunc(tw * ratio);
        s.band = QRectF(0, 0, sx, th);
        s.track_clip = QRectF(sx, 0, std::max(0.0, tw - sx), th);
    } else {
        // The vertical band is the top th*(1-ratio). For example, th 100 at ratio 0.25 gives sy
        // 75, so the band covers 0 to 75 and the track clip covers 75 to 100. Ratio 1 leaves an
        // empty band.
        const double sy = std::trunc(th - th * ratio);
        s.band = QRectF(0, 0, tw, sy);
        s.track_clip = QRectF(0, sy, tw, std::max(0.0, th - sy));
    }
    return s;
}

QRectF slider_knob_rect(const StyleSource& track, double tw, double th, double ratio, const Differences& diffs) {
    // The touch size defaults to 20 when missing, non-numeric or infinite, then scales with
    // layout_scale.
    double touch = parse_style_num(track.text("slider-touch-size"), 20.0);
    if (!std::isfinite(touch))
        touch = 20.0;
    touch = std::clamp(touch * diffs.layout_scale, -double(MAX_PAINT_INT), double(MAX_PAINT_INT));
    double w = touch, h = touch, left, top;
    if (slider_is_horizontal(track)) {
        // The knob stretches across the track when the track is thicker than the touch size. For
        // example, tw 200, th 30, ratio 0.5, touch 20 gives a 20x30 knob at left 90, top 0.
        if (th > touch)
            h = th;
        left = tw * ratio - w / 2;
        top = (th - h) / 2;
    } else {
        if (tw > touch)
            w = tw;
        // The vertical knob centres on the same split line as slider_split, but without
        // truncation.
        const double split = th - th * ratio;
        left = (tw - w) / 2;
        top = split - h / 2;
    }
    return QRectF(left, top, w, h);
}

void paint_slider_knob(QPainter* painter, const StyleSource& track, const QRectF& knob) {
    if (knob.width() <= 0 || knob.height() <= 0)
        return;
    painter->save();
    painter->setPen(Qt::NoPen);
    painter->setBrush(canvas_color(track.text("slider-touch-color", QStringLiteral("#ffffff"))));
    // "Circle" rounds by half the shorter side, giving a circle or pill. Any other style draws
    // square corners.
    if (track.text("slider-touch-style", QStringLiteral("Circle")) == QLatin1String("Circle")) {
        const double r = std::min(knob.width(), knob.height()) / 2;
        painter->drawRoundedRect(knob, r, r);
    } else {
        painter->drawRect(knob);
    }
    painter->restore();
}

void paint_slider_preview(QPainter* painter, const BaseElement& element, const QRectF& rect, double ratio,
                          const Context& ctx) {
    // Three records are read, from up to three states: the track, the split band and the shown
    // state for opacity. Missing ones read as empty.
    const auto [track_key, split_key] = slider_track_split_state_keys(element.states);
    const RecordStyles track(&state_styles(element, track_key));
    const RecordStyles split(&state_styles(element, split_key));
    const RecordStyles shown(&state_styles(element, shown_state_key(element, ctx.diffs)));
    paint_slider(painter, track, split, shown, rect, ratio, ctx);
}

void paint_slider(QPainter* painter, const StyleSource& track, const StyleSource& split, const StyleSource& shown,
                  const QRectF& rect, double ratio, const Context& ctx, bool with_knob) {
    const Differences& d = ctx.diffs;
    const bool horizontal = slider_is_horizontal(track);
    // Track sizes are whole pixels and at least 1, so a zero-size rect still paints a 1x1 track.
    const double tw = std::max(1, trunc_int(rect.width()));
    const double th = std::max(1, trunc_int(rect.height()));

    painter->save();
    painter->translate(rect.topLeft());
    // Opacity multiplies the painter's existing opacity, so an outer opacity still applies.
    const double opacity = d.slider_opacity_from_shown_state ? opacity_of(shown) : opacity_of(track);
    painter->setOpacity(painter->opacity() * opacity);
    painter->setRenderHint(QPainter::Antialiasing, true);

    const QRectF full(0, 0, tw, th);
    // The track state fills the whole track first. The split band is painted over it only where it
    // has area.
    draw_slider_state_band(painter, track, full, std::nullopt, d);
    const SliderSplit sp = slider_split(horizontal, tw, th, ratio);
    if (sp.band.width() > 0 && sp.band.height() > 0)
        draw_slider_state_band(painter, split, full, sp.band, d);

    const QRectF item_rect(0, 0, rect.width(), rect.height());
    // Track textures are cut to the track part and split textures to the band. Each state's image
    // shows only on its own side of the split. They lay out over the unrounded rect size.
    paint_texture(painter, track, "image", item_rect, sp.track_clip, ctx);
    paint_texture(painter, track, "icon", item_rect, sp.track_clip, ctx);
    paint_texture(painter, split, "image", item_rect, sp.band, ctx);
    paint_texture(painter, split, "icon", item_rect, sp.band, ctx);

    // The knob is painted last so it lies over the bands and textures. The emulator passes false
    // and paints the knob itself.
    if (with_knob)
        paint_slider_knob(painter, track, slider_knob_rect(track, tw, th, ratio, d));
    painter->restore();
}

// --- chrome and the whole element -------------------------------------------

void paint_selection_chrome(QPainter* painter, const QRectF& rect, int radius, double opacity,
                            const Chrome& chrome) {
    // Only selected elements and nearly invisible ones, at opacity 0.05 or less, get chrome.
    if (!chrome.selected && opacity > 0.05)
        return;
    painter->save();
    painter->setBrush(Qt::NoBrush);
    if (chrome.selected) {
        QPen pen(chrome.locked ? QColor(Qt::red) : QColor(QStringLiteral("#007acc")), 2, Qt::DashLine);
        painter->setPen(pen);
        // The selected outline is grown 2 px on each side. paint_extent reserves 3 px for this
        // outline and its 2-px pen.
        painter->drawRoundedRect(rect.adjusted(-2, -2, 2, 2), radius, radius);
    } else {
        painter->setPen(QPen(QColor(150, 150, 150, 150), 1, Qt::DashLine));
        painter->drawRoundedRect(rect, radius, radius);
    }
    painter->restore();
}

void paint_element(QPainter* painter, const BaseElement& element, const QRectF& rect, const Context& ctx,
                   const Chrome& chrome, bool nested) {
    const Differences& d = ctx.diffs;
    // Styles come from the shown state, so radius and opacity match what is painted.
    const RecordStyles styles(&state_styles(element, shown_state_key(element, d)));
    const int radius = clamp_int(parse_whole_px(styles.text("border-radius", QStringLiteral("0px"))).value_or(0));
    const double opacity = opacity_of(styles);

    painter->save();
    // A slider skips the box path and applies its own opacity inside paint_slider. It is painted
    // at the fixed preview ratio.
    if (element.type == QLatin1String("slider")) {
        paint_slider_preview(painter, element, rect, EDITOR_SLIDER_PREVIEW_RATIO, ctx);
    } else {
        // Order matters here. Box, then image, then icon, then text, and the veil or preview last
        // so it covers them.
        painter->setOpacity(painter->opacity() * opacity);
        paint_box(painter, styles, rect);
        paint_texture(painter, styles, "image", rect, std::nullopt, ctx);
        paint_texture(painter, styles, "icon", rect, std::nullopt, ctx);
        paint_text(painter, styles, rect, ctx);
        if (element.type == QLatin1String("stream"))
            paint_stream_veil(painter, styles, rect);
        else if (element.type == QLatin1String("scrolling"))
            paint_scrolling_preview(painter, element, rect, ctx, nested);
    }
    painter->restore();
    // The chrome is drawn after restore, so it ignores the element's opacity and stays visible on
    // invisible elements.
    if (d.editor_chrome)
        paint_selection_chrome(painter, rect, radius, opacity, chrome);
}

QRectF paint_extent(const BaseElement& element, const QRectF& rect, const Context& ctx) {
    const Differences& d = ctx.diffs;
    const RecordStyles styles(&state_styles(element, shown_state_key(element, d)));
    QRectF out = rect;
    double margin = d.editor_chrome ? 3.0 : 0.0;  // selected outline: 2 px pen around rect grown by 2
    if (element.type == QLatin1String("slider")) {
        const auto [track_key, split_key] = slider_track_split_state_keys(element.states);
        const RecordStyles track(&state_styles(element, track_key));
        const RecordStyles split(&state_styles(element, split_key));
        // Mirrors paint_slider: the whole-pixel track, which can exceed a sub-pixel rect, and the
        // knob, which can stick out of the track.
        const double tw = std::max(1, trunc_int(rect.width()));
        const double th = std::max(1, trunc_int(rect.height()));
        out |= QRectF(rect.topLeft(), QSizeF(tw, th));
        out |= slider_knob_rect(track, tw, th, EDITOR_SLIDER_PREVIEW_RATIO, d).translated(rect.topLeft());
        for (const StyleSource* st : {static_cast<const StyleSource*>(&track), static_cast<const StyleSource*>(&split)}) {
            // A border pen reaches half its width outside the rect. One more pixel covers
            // antialiasing. The largest border of either state sets the margin.
            const double bw = parse_style_num(st->text("border-width"), 0.0);
            if (std::isfinite(bw))
                margin = std::max(margin, std::min(bw, MAX_PEN_WIDTH) / 2 + 1);
        }
        return out.adjusted(-margin, -margin, margin, margin);
    }
    const int64_t bw = parse_whole_px(styles.text("border-width", QStringLiteral("0px"))).value_or(0);
    if (bw > 0)
        margin = std::max(margin, std::min(double(bw), MAX_PEN_WIDTH) / 2 + 1);
    // Textures can lie outside rect, for example with offsets or natural sizes larger than the
    // area, so each valid one is added unclipped.
    for (const char* prefix : {"image", "icon"}) {
        const TextureLayout t = layout_texture(styles, prefix, rect.size(), ctx);
        if (t.valid)
            out |= QRectF(t.target).translated(rect.topLeft());
    }
    if (element.type == QLatin1String("stream"))  // the caption band can stand above a flat stream
        out |= QRectF(rect.left(), rect.top() + rect.height() - 25, rect.width(), 20);
    // Text can move by its offsets, so the whole offset text box is added.
    if (!styles.text("text").isEmpty()) {
        const auto tx = parse_px_num(styles.text("text-x", QStringLiteral("0px")));
        const auto ty = parse_px_num(styles.text("text-y", QStringLiteral("0px")));
        if (tx && ty && std::isfinite(*tx) && std::isfinite(*ty))
            out |= rect.translated(*tx * d.layout_scale, *ty * d.layout_scale);
    }
    // One margin covers the chrome and border pens on every side of the union.
    return out.adjusted(-margin, -margin, margin, margin);
}

}  // namespace paint_rules
