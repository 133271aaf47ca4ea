// The emulator's screensaver: after the project's idle time without a press
// or touch inside the window its LinkID goes to "1" and its start list runs;
// the next press or touch sends "0" and runs its end list.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "emulator/emulator_data.h"

class EmulatorWindow;

class _ScreensaverActivityFilter : public QObject {
    Q_OBJECT

public:
    _ScreensaverActivityFilter(EmulatorWindow* window, QObject* parent);
    // Reports presses and touches inside the window; never consumes them.
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    QPointer<EmulatorWindow> _window;
};

class EmulatorScreensaver : public QObject {
    Q_OBJECT

public:
    // Idle times longer than this are clamped (milliseconds must fit an int).
    static constexpr int MAX_SECONDS = 2147483;

    explicit EmulatorScreensaver(EmulatorWindow* window);
    ~EmulatorScreensaver() override;

    static int _screensaver_seconds(const emulator_data::json& project_data);
    static QString _screensaver_link_id(const emulator_data::json& project_data);
    int _screensaver_seconds() const;
    QString _screensaver_link_id() const;

    // Installs the application-wide filter once and restarts the count.
    void start();
    // Stops the count and removes the filter (the window closes).
    void stop();
    void _screensaver_schedule_restart();
    void _screensaver_on_timeout();
    void _screensaver_on_user_activity();
    void _send_screensaver_link_id_value(const QString& value);
    void _fire_screensaver_actions(const char* list_key);

private:
    QPointer<EmulatorWindow> _window;
    _ScreensaverActivityFilter* _screensaver_activity_filter = nullptr;
    bool _screensaver_filter_on_app = false;
};

namespace screensaver {
// The window's screensaver, made on first use.
EmulatorScreensaver* for_window(EmulatorWindow* window);
}  // namespace screensaver
