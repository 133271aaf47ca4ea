// The emulator's own element widgets: the slider and the stream, and the
// filter that turns mouse presses on other elements into action runs.
#pragma once

#include <QFrame>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "emulator/emulator_data.h"
#include "emulator/video_stream.h"

class EmulatorWindow;

// A slider element: paints its track, its band up to the knob and its knob
// from the record's track and band states, by the shared painting rules.
class CustomSliderWidget : public QWidget {
    Q_OBJECT

public:
    CustomSliderWidget(QWidget* parent, emulator_data::Record* element_data);

    emulator_data::Record* element_data = nullptr;
    QPointer<EmulatorWindow> emulator_ref;
    double current_value = 0.0;

    // Limits of the track state: (up, down), 100 and 0 when unreadable.
    std::pair<double, double> limits() const;
    // Re-reads the value from the record's "Value" attribute.
    void reload_from_record();

protected:
    void paintEvent(QPaintEvent* event) override;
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
