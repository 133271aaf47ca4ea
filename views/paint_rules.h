// The painting rules that the design canvas and the emulator share: element
// box, textures, text, stream veil, scrolling preview, slider bands, split and
// knob, and the editor's selection chrome. Where the two differ, the
// difference is a field of `Differences`, never a second copy of a rule.
#pragma once

#include <QColor>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "models/element.h"

class QPainter;
class QPixmap;
class Page;
class Project;

namespace image_cache { class ImageCache; }

namespace paint_rules {

// Value ratio at which the editor previews sliders.
inline constexpr double EDITOR_SLIDER_PREVIEW_RATIO = 0.5;

// The table of points where the emulator paints differently from the canvas.
struct Differences {
    // Shown state: the current state (canvas) or the emulator's reference
    // state ("0", else the lowest digit key, else the first key).
    bool show_reference_state = false;
    // Slider band border width and radius cut to whole numbers (canvas) or
    // taken as read (emulator).
    bool band_numbers_whole = true;
    // Slider opacity from the track state (canvas) or the shown state.
    bool slider_opacity_from_shown_state = false;
    // Texture size modes other than the offered ones that contain "px" give
    // one side (a square) or two (emulator only).
    bool texture_px_size_form = false;
    // A target side of 0 or less keeps the natural size instead of drawing
    // nothing (emulator; "custom px" draws nothing in both).
    bool texture_natural_size_when_empty_target = false;
    // Texture offsets: both read as whole numbers, both or neither added
    // (emulator), instead of numbers added until the first unreadable one.
    bool texture_offsets_whole_pair = false;
    // Text alignment by position words (emulator) or by substrings (canvas).
    bool text_alignment_by_words = false;
    // Font size: a whole number else 14 (canvas), or the design font size
    // rule (fractions rounded half to even).
    bool font_size_design_rule = false;
    // Multiplies the knob's touch size and design font sizes.
    double layout_scale = 1.0;
    // Selection chrome, placeholders and the faint outline of invisible
    // elements (canvas only).
    bool editor_chrome = true;

    static Differences canvas();
    static Differences emulator(double layout_scale);
};

// Read access to one state's styles: the text form of a key, or def. Lets the
// emulator paint from its JSON copy and the canvas from the model.
class StyleSource {
public:
    virtual ~StyleSource() = default;
    virtual QString text(std::string_view key, const QString& def = QString()) const = 0;
};

class RecordStyles final : public StyleSource {
public:
    explicit RecordStyles(const StateStyles* styles) : _styles(styles) {}
    QString text(std::string_view key, const QString& def = QString()) const override;

private:
    const StateStyles* _styles;
};

class JsonStyles final : public StyleSource {
public:
    explicit JsonStyles(const nlohmann::ordered_json* styles) : _styles(styles) {}
    QString text(std::string_view key, const QString& def = QString()) const override;

private:
    const nlohmann::ordered_json* _styles;
};

// The member map of a JSON object, as the emulator holds its records.
class JsonMapStyles final : public StyleSource {
public:
    explicit JsonMapStyles(const nlohmann::ordered_json::object_t* styles) : _styles(styles) {}
    QString text(std::string_view key, const QString& def = QString()) const override;

private:
    const nlohmann::ordered_json::object_t* _styles;
};

// Everything painting needs from outside the element.
struct Context {
    // Base of relative asset paths; empty leaves paths as stored.
    QString workspace;
    // Font-family look-up; empty leaves the stored family.
    std::function<QString(const QString&)> resolve_font_family;
    // Pages for scrolling previews; none shows the placeholder.
    const Project* project = nullptr;
    // Changes whenever fonts are registered (the canvas keeps pictures of
    // painted elements and must draw texts again then).
    qint64 font_generation = 0;
    // Defaults to the shared cache.
    image_cache::ImageCache* images = nullptr;
    Differences diffs = Differences::canvas();
    // A caller's own store of laid-out textures (the emulator's sliders keep
    // one each): the image to draw into *target over an area of that size,
    // or null for none. Unset lays textures out and draws through `images`.
    std::function<const QPixmap*(const StyleSource& styles, std::string_view prefix, const QSizeF& area,
                                 QRect* target)>
        prepared_texture;

    // An empty context (no workspace, no look-up, no project).
    static const Context& none();

    image_cache::ImageCache& cache() const;
    QString asset_path(const QString& path) const;
};

// Editor chrome state of the painted item.
struct Chrome {
    bool selected = false;
    bool locked = false;
};

// --- numbers and colours ------------------------------------------------

// Text with every "px" removed and blanks trimmed, read as a number; def when
// that fails (`_parse_style_num`; the emulator's `_parse_slider_num`).
double parse_style_num(const QString& raw, double def = 0.0);
// Text with every "px" removed read as a whole number.
std::optional<int64_t> parse_whole_px(const QString& raw);
// A whole number as the text is, "px" not removed (z-index).
std::optional<int64_t> parse_whole(const QString& raw);
// Canvas colour rule: the toolkit's colour-name reader; unreadable is black.
QColor canvas_color(const QString& text);
// Fill rule shared by boxes and bands: none for empty text or "transparent".
std::optional<QColor> fill_color(const QString& text);

// --- states ---------------------------------------------------------------

// Track and split (band) state keys of a slider.
std::pair<QString, QString> slider_track_split_state_keys(const QStringList& keys);
std::pair<QString, QString> slider_track_split_state_keys(const StatesMap& states);
// The emulator's reference state: "0" when empty or present, else the lowest
// digit key by number, else the first key ("All States" included).
QString emulator_reference_state_key(const QStringList& keys);
// The state an element is shown in under these differences.
QString shown_state_key(const BaseElement& element, const Differences& diffs);
// Style record of a state; an empty record when it is missing.
const StateStyles& state_styles(const BaseElement& element, const QString& key);
// The "opacity" of a state as a number, 1.0 when unreadable.
double opacity_of(const StyleSource& styles);

// --- element geometry ---------------------------------------------------

// Width and height from the reference state ("px" removed, numbers cut toward
// zero); 100 x 100 when either cannot be read.
QSizeF element_size(const BaseElement& element);
// "left" and "top" ("px" removed, cut toward zero); 0, 0 when either fails.
QPointF element_position(const BaseElement& element);
// "z-index" of the current state as a whole number without removing "px".
std::optional<int64_t> element_z(const BaseElement& element);

// --- pieces ---------------------------------------------------------------

// Element box: radius, fill, border, as whole numbers. Returns the radius.
int paint_box(QPainter* painter, const StyleSource& styles, const QRectF& rect);

struct TextureLayout {
    QString path;       // resolved path of a loadable image
    QRect target;       // top-left and size in the area's coordinates
    bool valid = false;
};
// Texture rule for prefix "image" or "icon" over an area of the given size.
TextureLayout layout_texture(const StyleSource& styles, std::string_view prefix, const QSizeF& area,
                             const Context& ctx);
// Draws a texture laid out on rect, clipped to clip when given.
void paint_texture(QPainter* painter, const StyleSource& styles, std::string_view prefix, const QRectF& rect,
                   const std::optional<QRectF>& clip, const Context& ctx);

// Alignment of "text-position" (default "center center").
Qt::Alignment text_alignment(const QString& position, const Differences& diffs);
// Pixel size of the text's font: "font-size" by the target's rule, at least 1.
int text_pixel_size(const StyleSource& styles, const Differences& diffs);
void paint_text(QPainter* painter, const StyleSource& styles, const QRectF& rect, const Context& ctx);

void paint_stream_veil(QPainter* painter, const StyleSource& styles, const QRectF& rect);
// Scrolling preview of the page named by "SubPage Show"; one level deep.
void paint_scrolling_preview(QPainter* painter, const BaseElement& element, const QRectF& rect,
                             const Context& ctx, bool nested);

// Slider band of one state over band_rect, cut by clip when given.
void draw_slider_state_band(QPainter* painter, const StyleSource& styles, const QRectF& band_rect,
                            const std::optional<QRectF>& clip, const Differences& diffs);
struct SliderSplit {
    QRectF band;        // the split state's part
    QRectF track_clip;  // the rest of the track
};
SliderSplit slider_split(bool horizontal, double tw, double th, double ratio);
// Knob rectangle inside a track of tw x th at the value ratio.
QRectF slider_knob_rect(const StyleSource& track, double tw, double th, double ratio, const Differences& diffs);
void paint_slider_knob(QPainter* painter, const StyleSource& track, const QRectF& knob);
bool slider_is_horizontal(const StyleSource& track);
// The canvas's slider preview (bands, textures, knob) over rect.
void paint_slider_preview(QPainter* painter, const BaseElement& element, const QRectF& rect, double ratio,
                          const Context& ctx);
// The same from the track, split and shown states' styles (the emulator
// paints from its copy of the project, and its knob on a layer of its own).
void paint_slider(QPainter* painter, const StyleSource& track, const StyleSource& split, const StyleSource& shown,
                  const QRectF& rect, double ratio, const Context& ctx, bool with_knob = true);

// Selection chrome, at full opacity: faint dashed outline for an unselected
// element of opacity 0.05 or less, dashed outline around a selected one.
void paint_selection_chrome(QPainter* painter, const QRectF& rect, int radius, double opacity,
                            const Chrome& chrome);

// Everything paint_element can touch for this element over rect: the box,
// the text box moved by its offsets, unclipped textures, the slider knob and
// the chrome around it (scrolling previews are clipped to rect).
QRectF paint_extent(const BaseElement& element, const QRectF& rect, const Context& ctx);

// The page a scrolling element previews ("SubPage Show" as a name or id).
const Page* find_page_by_name_or_id(const Project* project, const QString& ref);

// The whole element in its shown state over rect (its own coordinates).
void paint_element(QPainter* painter, const BaseElement& element, const QRectF& rect, const Context& ctx,
                   const Chrome& chrome, bool nested = false);

}  // namespace paint_rules
