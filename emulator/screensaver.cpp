// Screensaver of the emulator: idle timer, the application-wide activity
// filter, the LinkID values sent on both edges and the two action lists.
#include "emulator/screensaver.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <memory>

#include "emulator/emulator_link.h"
#include "emulator/emulator_window.h"

using namespace emulator_data;
using emulator_link::_ws_log;

_ScreensaverActivityFilter::_ScreensaverActivityFilter(EmulatorWindow* window, QObject* parent)
    : QObject(parent), _window(window) {}

// Only presses, releases and the touch begin and update events count; moves, keys and the wheel do
// not. The walk climbs parent widgets from the target and reports only when it reaches the window;
// other top-level windows and non-widget objects end it. Returning false lets every event go on to
// its target.
bool _ScreensaverActivityFilter::eventFilter(QObject* object, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
        break;
    default:
        return false;
    }
    if (!_window)
        return false;
    for (QObject* o = object; o;) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w)
            break;
        if (w == _window.data()) {
            screensaver::for_window(_window)->_screensaver_on_user_activity();
            break;
        }
        o = w->parentWidget();
    }
    return false;
}

// The idle timer belongs to the window; this object only listens for its timeout.
EmulatorScreensaver::EmulatorScreensaver(EmulatorWindow* window) : QObject(window), _window(window) {
    connect(window->_screensaver_idle_timer, &QTimer::timeout, this, &EmulatorScreensaver::_screensaver_on_timeout);
}

// Removes the application-wide filter if it is still installed; the filter object is a child of
// this and goes with it.
EmulatorScreensaver::~EmulatorScreensaver() {
    if (_screensaver_filter_on_app && qApp)
        qApp->removeEventFilter(_screensaver_activity_filter);
}

// "screensaver_time" is parsed as a whole number from its text; missing, non-numeric, zero or
// negative gives 0, meaning off. For example, "3000000" clamps to 2147483, and 2147483 * 1000
// still fits an int.
int EmulatorScreensaver::_screensaver_seconds(const json& project_data) {
    const auto n = whole(text(object_of(&project_data), "screensaver_time").trimmed());
    if (!n || *n <= 0)
        return 0;
    return int(std::min<long long>(*n, MAX_SECONDS));
}

QString EmulatorScreensaver::_screensaver_link_id(const json& project_data) {
    return text(object_of(&project_data), "screensaver_link_id").trimmed();
}

int EmulatorScreensaver::_screensaver_seconds() const { return _window ? _screensaver_seconds(_window->project_data) : 0; }

QString EmulatorScreensaver::_screensaver_link_id() const {
    return _window ? _screensaver_link_id(_window->project_data) : QString();
}

// Repeated calls install the filter only once, but each call restarts the full count.
void EmulatorScreensaver::start() {
    if (!_screensaver_filter_on_app && qApp) {
        _screensaver_activity_filter = new _ScreensaverActivityFilter(_window, this);
        qApp->installEventFilter(_screensaver_activity_filter);
        _screensaver_filter_on_app = true;
    }
    _screensaver_schedule_restart();
}

// The flag is cleared, so a later start installs a filter again.
void EmulatorScreensaver::stop() {
    if (_window && _window->_screensaver_idle_timer)
        _window->_screensaver_idle_timer->stop();
    if (_screensaver_filter_on_app && qApp && _screensaver_activity_filter)
        qApp->removeEventFilter(_screensaver_activity_filter);
    _screensaver_filter_on_app = false;
}

// Stopping first makes each call restart the whole interval. The timer stays stopped when the time
// is 0, the LinkID is blank or the window is halted.
void EmulatorScreensaver::_screensaver_schedule_restart() {
    if (!_window || !_window->_screensaver_idle_timer)
        return;
    _window->_screensaver_idle_timer->stop();
    const int seconds = _screensaver_seconds();
    if (seconds > 0 && !_screensaver_link_id().isEmpty() && !_window->halted())
        _window->_screensaver_idle_timer->start(seconds * 1000);
}

// Marks the screensaver active, then sends "1" and runs the start list.
void EmulatorScreensaver::_screensaver_on_timeout() {
    if (!_window || _window->halted() || _screensaver_link_id().isEmpty())
        return;
    _window->_screensaver_active = true;
    _send_screensaver_link_id_value(QStringLiteral("1"));
    _fire_screensaver_actions("screensaver_action1");
}

// With no idle time set, activity does nothing. Otherwise an active screensaver sends "0" and runs
// the end list before active is cleared, and the count restarts.
void EmulatorScreensaver::_screensaver_on_user_activity() {
    if (!_window || _screensaver_seconds() == 0)
        return;
    if (_window->_screensaver_active) {
        _send_screensaver_link_id_value(QStringLiteral("0"));
        _fire_screensaver_actions("screensaver_action0");
        _window->_screensaver_active = false;
    }
    _screensaver_schedule_restart();
}

// Nothing is sent without a LinkID or a valid link; a skipped send is logged with both values.
void EmulatorScreensaver::_send_screensaver_link_id_value(const QString& value) {
    const QString link = _screensaver_link_id();
    if (link.isEmpty() || !_window)
        return;
    if (!_window->ws || !_window->ws->is_valid()) {
        _ws_log(QStringLiteral("[WS] screensaver: skip LinkID='%1' Value='%2' (socket not connected)").arg(link, value));
        return;
    }
    if (_window->ws->send_text_message(emulator_link::update_message(link, value)))
        _ws_log(QStringLiteral("[WS] screensaver -> server: LinkID='%1' Value='%2'").arg(link, value));
    else
        _ws_log(QStringLiteral("[WS ERROR] screensaver send failed: the link did not take the message"));
}

// A missing, non-array or empty list does nothing and logs nothing. The actions run on a copy of
// the list, handed over both as a raw pointer and as the shared pointer that holds it.
void EmulatorScreensaver::_fire_screensaver_actions(const char* list_key) {
    if (!_window)
        return;
    const json* list = member(object_of(&_window->project_data), list_key);
    if (!list || !list->is_array() || list->empty())
        return;
    _ws_log(QStringLiteral("[EMULATOR] screensaver actions %1 (%2 items)").arg(QLatin1String(list_key)).arg(list->size()));
    auto copy = std::make_shared<json>(*list);
    _window->execute_actions(copy.get(), _window->canvas, object_of(&_window->project_data), false, copy);
}

// At most one per window when created through here, looked up among direct children.
EmulatorScreensaver* screensaver::for_window(EmulatorWindow* window) {
    if (!window)
        return nullptr;
    if (auto* existing = window->findChild<EmulatorScreensaver*>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new EmulatorScreensaver(window);
}
