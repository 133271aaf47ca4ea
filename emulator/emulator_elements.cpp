// The slider and stream widgets of the emulator and the press filter of
// elements that are not buttons.
#include "emulator/emulator_elements.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "emulator/emulator_window.h"
#include "views/paint_rules.h"

using namespace emulator_data;

// --- slider -------------------------------------------------------------------

CustomSliderWidget::CustomSliderWidget(QWidget* parent, Record* element)
    : QWidget(parent), element_data(element) {
    reload_from_record();
}

std::pair<double, double> CustomSliderWidget::limits() const {
    const auto [track, band] = paint_rules::slider_track_split_state_keys(state_keys(element_data));
    const Record* styles = state_styles(element_data, track);
    const double up = px_number(text(styles, "slider-up-limit", QStringLiteral("100"))).value_or(100);
    const double down = px_number(text(styles, "slider-down-limit", QStringLiteral("0"))).value_or(0);
    return {up, down};
}

void CustomSliderWidget::reload_from_record() {
    current_value = px_number(attr(element_data, "Value", QStringLiteral("0"))).value_or(0);
    update();
}

void CustomSliderWidget::paintEvent(QPaintEvent*) {
    if (!element_data)
        return;
    const auto [track_key, band_key] = paint_rules::slider_track_split_state_keys(state_keys(element_data));
    const paint_rules::JsonMapStyles track(state_styles(element_data, track_key));
    const paint_rules::JsonMapStyles band(state_styles(element_data, band_key));
    const paint_rules::JsonMapStyles shown(state_styles(element_data, reference_state(element_data)));
    const auto [up, down] = limits();
    const double lo = std::min(up, down), hi = std::max(up, down);
    double ratio = hi > lo ? (std::clamp(current_value, lo, hi) - down) / (up - down) : 0.0;
    if (!std::isfinite(ratio))
        ratio = 0.0;
    paint_rules::Context ctx;
    ctx.diffs = paint_rules::Differences::emulator(emulator_ref ? emulator_ref->_layout_scale : 1.0);
    if (emulator_ref) {
        ctx.workspace = emulator_ref->project_path();
        ctx.resolve_font_family = [w = emulator_ref](const QString& f) { return w ? w->resolve_font_family(f) : f; };
    }
    QPainter p(this);
    paint_rules::paint_slider(&p, track, band, shown, QRectF(rect()), std::clamp(ratio, 0.0, 1.0), ctx);
}

// --- press filter -----------------------------------------------------------------

ElementPressFilter::ElementPressFilter(EmulatorWindow* window, Record* record, QWidget* widget)
    : QObject(widget), _window(window), _record(record), _widget(widget) {}

bool ElementPressFilter::eventFilter(QObject* watched, QEvent* event) {
    if (watched != _widget || !_window)
        return false;
    if (event->type() == QEvent::MouseButtonPress)
        _window->on_element_pressed(_widget, _record);
    else if (event->type() == QEvent::MouseButtonRelease)
        _window->on_element_released(_widget, _record, false);
    else
        return false;
    event->ignore();  // the enclosing element, overlay or canvas gets it too
    return false;
}
