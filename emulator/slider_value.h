// Slider values in the emulator: limits and step of the track state, clamp,
// snap and value text, range normalisation across states, the knob's size
// and insets, and the per-slider debounce of controller values.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>

#include "emulator/emulator_data.h"

class QTimer;
class QWidget;

namespace slider_value {

using emulator_data::Record;

// Every "px" removed and trimmed, read as a finite number; def otherwise.
double _parse_slider_num(const QString& raw, double def);
// Track state key of a slider record ("0" and "1" rule of the shared painting).
QString track_state_key(const Record* element);
// (up, down) of the track state; 100 and 0 when missing or unreadable.
std::pair<double, double> _slider_limits_from_element(const Record* element);
// "slider-step" of the track state; 1 when missing, unreadable, 0 or less.
double _slider_step_from_element(const Record* element);
double _clamp_slider_value(double value, double up, double down);
double _snap_slider_to_step(double value, double down, double up, double step);
// Whole numbers as digits; else the shortest text that reads back the same.
QString _format_slider_value(double value);
// The value a slider's own Value step sends: the value a drag lends, else
// "Value" clamped and snapped to the step.
QString _slider_live_value_str(const Record* element);
// Writes the first non-default limit, step and delay into every state.
void _normalize_slider_range_in_element_data(Record* element);

struct FbDelayMeta {
    int delay_ms = 0;
    QString track_key;
    QString raw;
    QStringList per_state;
};
// "delay_fb" of the track state in whole milliseconds, 0..INT_MAX.
FbDelayMeta _slider_fb_delay_meta(const Record* element);

struct KnobSize {
    int width = 0;
    int height = 0;
    bool horizontal = true;
};
KnobSize _knob_paint_dimensions(const Record* styles, double track_w, double track_h, double scale = 1.0);

struct Insets {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const Insets&) const = default;
};
// Room the widget needs beyond its track so the knob is never cut off.
Insets compute_knob_insets(const Record* styles, double track_w, double track_h);

// "[SLIDER-FB-TRACE] " lines on standard error.
void _slider_fb_trace(const QString& text);

}  // namespace slider_value

// Controller values for sliders, held per element id until the controller
// has been quiet for the slider's "delay_fb". A flush finds the slider again
// by its id, so a slider rebuilt or removed meanwhile is never written to
// through a stale pointer.
class SliderFeedbackDebounce : public QObject {
    Q_OBJECT

public:
    // The live widget and record of an element id, or nulls when gone.
    using Lookup = std::function<std::pair<QWidget*, emulator_data::Record*>(const QString& element_id)>;

    SliderFeedbackDebounce(QObject* parent, Lookup lookup);

    // Applies a value to a slider now (the attribute "Value" and the widget's
    // knob), cancelling any pending controller value of it.
    void _apply_slider_value_local(QWidget* widget, emulator_data::Record* record, const QString& value,
                                   const QString& source);
    void _schedule_slider_fb_debounce(const QString& element_id, emulator_data::Record* record, const QString& value);
    void _flush_slider_fb_debounce(const QString& element_id);
    void _cancel_slider_fb_debounce(const QString& element_id, const QString& reason = QString());
    bool pending(const QString& element_id) const;

private:
    struct Entry {
        QString value;
        bool has_value = false;
        QTimer* timer = nullptr;
    };
    Lookup _lookup;
    QHash<QString, Entry> _entries;
};

class EmulatorWindow;

namespace slider_value {
// The window's debounce, made on first use; it finds sliders again through
// the window's registry, on visible pages only.
SliderFeedbackDebounce* feedback_debounce(EmulatorWindow* window);
}  // namespace slider_value
