// The emulator's own element widgets: the slider and the stream, and the
// filter that turns mouse presses on other elements into action runs.
#pragma once

#include <QFrame>
#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>
#include <string_view>

#include "emulator/emulator_data.h"
#include "emulator/video_stream.h"

class EmulatorWindow;
class CustomSliderWidget;
class QPainter;

namespace paint_rules { class StyleSource; }

namespace emulator_widgets {

// A texture laid out over an area: the image and where it goes.
struct PreparedTexture {
    QPixmap pixmap;
    QRect target;
};
// The texture of prefix "image" or "icon" over w x h, relative paths joined
// to project_path; none when there is nothing to show.
std::optional<PreparedTexture> _prepare_emulator_texture_pixmap(const paint_rules::StyleSource& styles,
                                                                std::string_view prefix, double w, double h,
                                                                const QString& project_path, double layout_scale);

}  // namespace emulator_widgets

// The knob of a slider, drawn on the emulator's canvas so neither the slider's
// bounds nor an enclosing sub-page cut it off. Presses pass through to the
// slider below.
class SliderKnobOverlay : public QWidget {
    Q_OBJECT

public:
    explicit SliderKnobOverlay(CustomSliderWidget* slider);
    int _paint_pad = 0;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<CustomSliderWidget> _slider;
};

// A slider element: paints its track and its band up to the knob by the
// shared painting rules and turns presses and drags into values that run
// its press list; the knob is painted by its knob layer.
class CustomSliderWidget : public QWidget {
    Q_OBJECT

public:
    CustomSliderWidget(QWidget* parent, emulator_data::Record* element_data);
    ~CustomSliderWidget() override;

    emulator_data::Record* element_data = nullptr;
    QPointer<EmulatorWindow> emulator_ref;
    double current_value = 0.0;
    double up_limit = 100.0;
    double down_limit = 0.0;
    int knob_inset_left = 0, knob_inset_top = 0, knob_inset_right = 0, knob_inset_bottom = 0;
    QPointer<SliderKnobOverlay> _knob_overlay;

    // Limits of the track state: (up, down), 100 and 0 when unreadable.
    std::pair<double, double> limits() const;
    void _sync_limits_from_element_data();
    // Re-reads the value from the record's "Value" attribute.
    void reload_from_record();
    void set_knob_insets(int left, int top, int right, int bottom);
    int track_width() const;
    int track_height() const;
    QRectF _knob_rect_in_widget() const;
    double _get_ratio() const;
    void _update_value_from_pos(const QPointF& pos);
    double _slider_linkid_step_value();
    void _fire_slider_linkid_actions(bool force = false, bool loop_while_pressed = false);
    void _sync_knob_overlay_geometry();
    void raise_knob_overlay() { _sync_knob_overlay_geometry(); }
    void _paint_knob_shape(QPainter* painter, const QRectF& rect) const;
    void setStyleSheet(const QString&) {}
    // The window is going: input and painting no longer touch its records.
    void detach_from_window() {
        element_data = nullptr;
        emulator_ref = nullptr;
    }
    // Laid-out textures by what decides them, so a drag's repaints never lay
    // out or look up a file again; emptied when the element is restyled.
    const emulator_widgets::PreparedTexture* _prepare_texture_cached(const paint_rules::StyleSource& styles,
                                                                     std::string_view prefix, double w, double h,
                                                                     const QString& project_path);
    QHash<QString, std::optional<emulator_widgets::PreparedTexture>> _texture_pixmap_cache;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    double _scale() const;
    QRect _placed_rect;
};

// Runs an element's press and release lists from mouse presses on widgets
// that are not buttons; the event goes on to the parent as well.
class ElementPressFilter : public QObject {
    Q_OBJECT

public:
    ElementPressFilter(EmulatorWindow* window, emulator_data::Record* record, QWidget* widget);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<EmulatorWindow> _window;
    emulator_data::Record* _record;
    QPointer<QWidget> _widget;
};
