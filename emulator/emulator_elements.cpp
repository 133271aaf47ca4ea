// The slider and stream widgets of the emulator and the press filter of
// elements that are not buttons.
#include "emulator/emulator_elements.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "emulator/emulator_window.h"
#include "emulator/slider_value.h"
#include "views/paint_rules.h"

using namespace emulator_data;

// --- slider -------------------------------------------------------------------

namespace {

// Extra reach around the knob, in unscaled pixels, within which a Drag-and-Drop press still grabs
// it. It is multiplied by the layout scale.
constexpr double DRAG_GRAB_MARGIN = 15.0;
// Pixels added on each side of the knob layer, so antialiased knob edges are not clipped at the
// layer's bounds.
constexpr int KNOB_PAINT_PAD = 2;

// Builds the painting context from the window's layout scale and project path. With no window, the
// scale is 1 and no font resolver or workspace is set.
paint_rules::Context slider_context(const EmulatorWindow* window) {
    paint_rules::Context ctx;
    ctx.diffs = paint_rules::Differences::emulator(window ? window->_layout_scale : 1.0);
    if (window) {
        ctx.workspace = window->project_path();
        QPointer<const EmulatorWindow> w(window);
        // The resolver holds a guarded pointer, so a call made after the window is destroyed
        // returns the family name unchanged.
        ctx.resolve_font_family = [w](const QString& f) { return w ? w->resolve_font_family(f) : f; };
    }
    return ctx;
}

}  // namespace

// The layer ignores the mouse, so presses fall through to the slider or whatever lies below it.
SliderKnobOverlay::SliderKnobOverlay(CustomSliderWidget* slider) : QWidget(slider), _slider(slider) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SliderKnobOverlay::paintEvent(QPaintEvent*) {
    if (!_slider)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    // Insets the drawing by the pad set in _sync_knob_overlay_geometry and keeps it at least 1x1,
    // so even a tiny layer hands a non-empty rect to the knob painter.
    const QRectF r(_paint_pad, _paint_pad, std::max(1, width() - 2 * _paint_pad), std::max(1, height() - 2 * _paint_pad));
    _slider->_paint_knob_shape(&p, r);
}

// The knob layer starts hidden; the first geometry sync made while the slider is visible places
// and shows it.
CustomSliderWidget::CustomSliderWidget(QWidget* parent, Record* element)
    : QWidget(parent), element_data(element) {
    setAttribute(Qt::WA_StyledBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    _sync_limits_from_element_data();
    reload_from_record();
    _knob_overlay = new SliderKnobOverlay(this);
    _knob_overlay->hide();
}

CustomSliderWidget::~CustomSliderWidget() {
    // Once placed, the knob layer belongs to the canvas: it goes with us.
    if (_knob_overlay && _knob_overlay->parent() != this)
        delete _knob_overlay.data();
}

// The limits are read fresh from the element on each call, so restyling the track state is picked
// up without any further notice.
std::pair<double, double> CustomSliderWidget::limits() const {
    return slider_value::_slider_limits_from_element(element_data);
}

void CustomSliderWidget::_sync_limits_from_element_data() {
    std::tie(up_limit, down_limit) = limits();
}

void CustomSliderWidget::reload_from_record() {
    // A missing or unreadable "Value" gives 0, and "px" in the text is tolerated, so "40px" reads
    // as 40.
    current_value = px_number(attr(element_data, "Value", QStringLiteral("0"))).value_or(0);
    update();
}

// Negative insets are taken as 0.
void CustomSliderWidget::set_knob_insets(int left, int top, int right, int bottom) {
    knob_inset_left = std::max(0, left);
    knob_inset_top = std::max(0, top);
    knob_inset_right = std::max(0, right);
    knob_inset_bottom = std::max(0, bottom);
    update();
}

// The track is the widget minus the insets, never below 1, so ratios never divide by zero.
int CustomSliderWidget::track_width() const { return std::max(1, width() - knob_inset_left - knob_inset_right); }
int CustomSliderWidget::track_height() const { return std::max(1, height() - knob_inset_top - knob_inset_bottom); }

double CustomSliderWidget::_scale() const { return emulator_ref ? emulator_ref->_layout_scale : 1.0; }

// Example: with down 0 and up 100, a value of 25 gives 0.25; with down 100 and up 0, the same
// value gives 0.75, so reversed limits invert the direction. Equal limits give 0.
double CustomSliderWidget::_get_ratio() const {
    const double up = up_limit, down = down_limit;
    if (up == down)
        return 0.0;
    const double r = (current_value - down) / (up - down);
    return std::isfinite(r) ? std::clamp(r, 0.0, 1.0) : 0.0;
}

// Refreshes the cached limits before taking the ratio, so the knob follows a limit change made
// since the last paint.
QRectF CustomSliderWidget::_knob_rect_in_widget() const {
    const auto [up, down] = limits();
    auto* self = const_cast<CustomSliderWidget*>(this);
    self->up_limit = up;
    self->down_limit = down;
    const paint_rules::JsonMapStyles track(state_styles(element_data, slider_value::track_state_key(element_data)));
    // The rect is computed in track coordinates, then shifted by the left and top insets into
    // widget coordinates.
    return paint_rules::slider_knob_rect(track, track_width(), track_height(), _get_ratio(),
                                         paint_rules::Differences::emulator(_scale()))
        .translated(knob_inset_left, knob_inset_top);
}

// Horizontal tracks map x from left to right; vertical tracks count from the bottom. For example,
// with a track height of 200, a point 50 px below the track's top gives a ratio of 0.75.
void CustomSliderWidget::_update_value_from_pos(const QPointF& pos) {
    _sync_limits_from_element_data();
    const double tw = track_width(), th = track_height();
    const double x = pos.x() - knob_inset_left, y = pos.y() - knob_inset_top;
    const paint_rules::JsonMapStyles track(state_styles(element_data, slider_value::track_state_key(element_data)));
    const double ratio = std::clamp(paint_rules::slider_is_horizontal(track) ? x / tw : (th - y) / th, 0.0, 1.0);
    // Positions outside the track clamp to a ratio of 0 or 1, and the resulting value is clamped
    // again by the slider rules.
    current_value = slider_value::_clamp_slider_value(down_limit + ratio * (up_limit - down_limit), up_limit, down_limit);
    // The formatted value is written back to the "Value" attribute, so conditions and
    // reload_from_record see what the drag set.
    set_attr(element_data, "Value", slider_value::_format_slider_value(current_value));
    update();
}

// Snaps the value to the element's step between the current limits; the press list sees this
// snapped value, not the raw drag value.
double CustomSliderWidget::_slider_linkid_step_value() {
    _sync_limits_from_element_data();
    return slider_value::_snap_slider_to_step(current_value, down_limit, up_limit,
                                              slider_value::_slider_step_from_element(element_data));
}

void CustomSliderWidget::_fire_slider_linkid_actions(bool force, bool loop_while_pressed) {
    if (!emulator_ref)
        return;
    const double value = _slider_linkid_step_value();
    const json* last = member(element_data, "_slider_last_linkid_value");
    // Without force, a value within 1e-9 of the last fired one runs nothing, so moves that stay on
    // the same step do not re-run the list.
    if (!force && last && last->is_number() && std::abs(last->get<double>() - value) < 1e-9)
        return;
    set(element_data, "_slider_last_linkid_value", value);
    set(element_data, "_slider_linkid_value_override", slider_value::_format_slider_value(value).toStdString());
    // Clearing the fired flags lets every step of the press list run again for the new value.
    json* press = member(element_data, "action1");
    EmulatorWindow::_clear_action_flags(press);
    QPointer<CustomSliderWidget> guard(this);
    // The record pointer is taken before the run so the cleanup below uses the same record, even
    // if element_data is cleared during the run.
    Record* record = element_data;
    // Only the run's first step (processed inside) sees the lent value.
    struct Restore {
        Record* r;
        ~Restore() { erase(r, "_slider_linkid_value_override"); }
    } restore{record};
    emulator_ref->execute_actions(press, this, record, loop_while_pressed);
}

// A press on a disabled slider (Enable "0") is ignored so it reaches what lies beneath. So is a
// Drag-and-Drop press outside the enlarged knob rect; in other touch modes, the value jumps to the
// press position.
void CustomSliderWidget::mousePressEvent(QMouseEvent* event) {
    if (!element_data) {
        event->ignore();
        return;
    }
    if (attr(element_data, "Enable") == QLatin1String("0")) {
        event->ignore();
        return;
    }
    const Record* track = state_styles(element_data, slider_value::track_state_key(element_data));
    const QString mode = text(track, "slider-type-touch", QStringLiteral("Drag-and-Drop"));
    if (mode == QLatin1String("Drag-and-Drop")) {
        // Example: at scale 2, the knob rect grows by 30 pixels on every side.
        const double m = DRAG_GRAB_MARGIN * _scale();
        if (!_knob_rect_in_widget().adjusted(-m, -m, m, m).contains(event->position())) {
            event->ignore();
            return;
        }
    }
    event->accept();
    set(element_data, "_is_pressed", true);
    set(element_data, "_press_time", emulator_ref ? emulator_ref->_now_seconds() : 0.0);
    // Dropping the last fired value, together with force=true, makes every press fire even when
    // the value has not changed.
    erase(element_data, "_slider_last_linkid_value");
    _update_value_from_pos(event->position());
    // The press list runs in looping mode, as press lists of other elements do.
    _fire_slider_linkid_actions(true, true);
}

void CustomSliderWidget::mouseMoveEvent(QMouseEvent* event) {
    if (!element_data) {
        event->ignore();
        return;
    }
    // Moves without a recorded press, such as after an ignored press, change nothing.
    if (!flag(element_data, "_is_pressed")) {
        event->ignore();
        return;
    }
    _update_value_from_pos(event->position());
    // Moves fire without force and never in looping mode, so only a change of step runs the press
    // list again.
    _fire_slider_linkid_actions(false, false);
}

void CustomSliderWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (!element_data) {
        event->ignore();
        return;
    }
    if (attr(element_data, "Enable") == QLatin1String("0")) {
        event->ignore();
        return;
    }
    set(element_data, "_is_pressed", false);
    erase(element_data, "_slider_last_linkid_value");
    const json* pt = member(element_data, "_press_time");
    const double now = emulator_ref ? emulator_ref->_now_seconds() : 0.0;
    // Example: pressed at 1.0 s and released at 1.25 s gives 250 ms; a missing press time gives 0.
    const double ms = pt && pt->is_number() ? std::max(0.0, (now - pt->get<double>()) * 1000.0) : 0.0;
    // The cap keeps the double within qint64 range before the conversion.
    set_attr(element_data, "Time", QString::number(qint64(std::min(ms, 9e15))));
    if (emulator_ref) {
        json* release = member(element_data, "action0");
        EmulatorWindow::_clear_action_flags(release);
        // The release list gets its flags reset and runs once, without looping.
        emulator_ref->execute_actions(release, this, element_data, false);
    }
}

// Moving or resizing the slider moves its knob, so the layer is placed again each time.
void CustomSliderWidget::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    _sync_knob_overlay_geometry();
}

void CustomSliderWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _sync_knob_overlay_geometry();
}

void CustomSliderWidget::paintEvent(QPaintEvent*) {
    if (!element_data)
        return;
    // The split track and band keys and the reference state are resolved on each paint, so state
    // edits show at once.
    _sync_limits_from_element_data();
    const auto [track_key, band_key] = paint_rules::slider_track_split_state_keys(state_keys(element_data));
    const paint_rules::JsonMapStyles track(state_styles(element_data, track_key));
    const paint_rules::JsonMapStyles band(state_styles(element_data, band_key));
    const paint_rules::JsonMapStyles shown(state_styles(element_data, reference_state(element_data)));
    {
        // The painter lives only in this block, so painting on the slider is finished before the
        // knob layer is placed.
        QPainter p(this);
        const QRectF track_rect(knob_inset_left, knob_inset_top, track_width(), track_height());
        paint_rules::Context ctx = slider_context(emulator_ref);
        const QString workspace = ctx.workspace;
        // Textures come through the slider's cache, so repeated paints during a drag reuse the
        // laid-out pixmap.
        ctx.prepared_texture = [this, workspace](const paint_rules::StyleSource& styles, std::string_view prefix,
                                                 const QSizeF& area, QRect* target) -> const QPixmap* {
            const emulator_widgets::PreparedTexture* t =
                _prepare_texture_cached(styles, prefix, area.width(), area.height(), workspace);
            if (!t)
                return nullptr;
            *target = t->target;
            return &t->pixmap;
        };
        paint_rules::paint_slider(&p, track, band, shown, track_rect, _get_ratio(), ctx, false);
    }
    // Placing the layer may not repaint or restack unless it really moved.
    _sync_knob_overlay_geometry();
}

const emulator_widgets::PreparedTexture* CustomSliderWidget::_prepare_texture_cached(
    const paint_rules::StyleSource& styles, std::string_view prefix, double w, double h, const QString& project_path) {
    // The cache key joins the prefix, size, project path and every style value that decides the
    // texture, with a separator between them. A missing style contributes the default marker, so
    // missing and empty values give different keys.
    const QString p = QString::fromLatin1(prefix.data(), qsizetype(prefix.size()));
    QString key = p + QLatin1Char('\x1f') + QString::number(w) + QLatin1Char('\x1f') + QString::number(h) +
                  QLatin1Char('\x1f') + project_path;
    for (const char* suffix : {"", "-size", "-position", "-x", "-y", "-custom-w", "-custom-h"}) {
        const std::string k = std::string(prefix) + suffix;
        key += QLatin1Char('\x1f') + styles.text(k, QStringLiteral("\x1e"));
    }
    auto it = _texture_pixmap_cache.find(key);
    if (it == _texture_pixmap_cache.end())
        it = _texture_pixmap_cache.insert(
            key, emulator_widgets::_prepare_emulator_texture_pixmap(styles, prefix, w, h, project_path, _scale()));
    // Returns a pointer into the hash. A later insert may rehash it, so callers use the pointer
    // before the next cache call.
    return it->has_value() ? &**it : nullptr;
}

void CustomSliderWidget::_paint_knob_shape(QPainter* painter, const QRectF& rect) const {
    const paint_rules::JsonMapStyles track(state_styles(element_data, slider_value::track_state_key(element_data)));
    // When the knob touch size, after scaling, is zero or below, no knob is drawn; unreadable text
    // uses 20, the fallback passed in.
    const double touch = slider_value::_parse_slider_num(track.text("slider-touch-size"), 20.0) * _scale();
    if (!(touch > 0) || rect.isEmpty())
        return;
    paint_rules::paint_slider_knob(painter, track, rect);
}

void CustomSliderWidget::_sync_knob_overlay_geometry() {
    SliderKnobOverlay* layer = _knob_overlay;
    if (!layer || !element_data)
        return;
    // A hidden slider hides its layer too, since the layer may live on the canvas and would
    // otherwise stay visible there.
    if (!isVisible()) {
        if (layer->isVisible())
            layer->hide();
        return;
    }
    const QRectF knob = _knob_rect_in_widget();
    const int pad = KNOB_PAINT_PAD;
    // Example: a knob at (10.7, 5.2) sized 20.9 x 20.0 gives a layer rect at (8, 3) sized 24 x 24,
    // truncated and then padded by 2 on each side.
    const int kx = int(std::trunc(knob.x())) - pad, ky = int(std::trunc(knob.y())) - pad;
    const int kw = std::max(1, int(std::trunc(knob.width())) + 2 * pad);
    const int kh = std::max(1, int(std::trunc(knob.height())) + 2 * pad);
    QWidget* canvas = emulator_ref ? emulator_ref->canvas : nullptr;
    // The canvas hosts the layer only when it contains the slider, so that mapTo yields canvas
    // coordinates; otherwise the slider hosts the layer in its own coordinates.
    if (canvas && !canvas->isAncestorOf(this))
        canvas = nullptr;
    QWidget* host = canvas ? canvas : this;
    const QRect target(canvas ? mapTo(canvas, QPoint(kx, ky)) : QPoint(kx, ky), QSize(kw, kh));
    const bool reparent = layer->parentWidget() != host;
    const bool moved = reparent || target != _placed_rect || layer->_paint_pad != pad;
    const bool shown = !layer->isVisible();
    // When host, place and pad are unchanged and the layer is already shown, nothing is done, so
    // repeated paints cost no work.
    if (!moved && !shown)
        return;
    if (reparent)
        layer->setParent(host);
    layer->_paint_pad = pad;
    layer->setGeometry(target);
    _placed_rect = target;
    // A changed geometry repaints the layer by itself.
    layer->show();
    // A layer newly parented to, or newly shown on, the canvas has the canvas's stacking redone. A
    // layer hosted by the slider itself is raised above its siblings instead.
    if (canvas && (reparent || shown))
        emulator_ref->_schedule_canvas_restack();  // a new layer lands on top already
    else if (!canvas)
        layer->raise();
}

// --- press filter -----------------------------------------------------------------

ElementPressFilter::ElementPressFilter(EmulatorWindow* window, Record* record, QWidget* widget)
    : QObject(widget), _window(window), _record(record), _widget(widget) {}

// Only presses and releases on the watched widget are handled; every other event and object passes
// through untouched.
bool ElementPressFilter::eventFilter(QObject* watched, QEvent* event) {
    if (watched != _widget || !_window)
        return false;
    // The release always reports button as false, so the log names it a widget click.
    if (event->type() == QEvent::MouseButtonPress)
        _window->on_element_pressed(_widget, _record);
    else if (event->type() == QEvent::MouseButtonRelease)
        _window->on_element_released(_widget, _record, false);
    else
        return false;
    event->ignore();  // the enclosing element, overlay or canvas gets it too
    return false;
}
