// Inbound controller messages: refused when nested too deep, parsed, logged,
// and applied in slices as property steps for every visible element with
// "LinkID" feedback bound to an updated LinkID.
#include "emulator/emulator_ws_routing.h"

#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <stdexcept>

#include "emulator/emulator_window.h"
#include "emulator/linkid_pages.h"
#include "models/project.h"
#include "utils/json_text.h"
#include "utils/value_text.h"

namespace emulator_ws {

using namespace emulator_data;
using emulator_link::_ws_log;

namespace {

// A message with at least this many updates is applied with canvas painting paused (batch_paint).
constexpr size_t BATCH_PAINT_MIN_UPDATES = 32;

// What QWidget::setUpdatesEnabled(true) does, without its update of the
// whole widget.
void resume_updates_quietly(QWidget* w) {
    // Clearing WA_UpdatesDisabled directly skips the whole-widget update that
    // setUpdatesEnabled(true) would post; child widgets that are windows or were force-disabled on
    // their own are left alone.
    if (!w->testAttribute(Qt::WA_UpdatesDisabled))
        return;
    w->setAttribute(Qt::WA_UpdatesDisabled, false);
    for (QObject* child : w->children())
        if (auto* cw = qobject_cast<QWidget*>(child); cw && !cw->isWindow() && !cw->testAttribute(Qt::WA_ForceUpdatesDisabled))
            resume_updates_quietly(cw);
}

// Pauses the canvas's painting for its lifetime when asked and the canvas is painting, noting the
// window's _visual_changes count so the destructor can tell whether anything shown changed
// meanwhile.
class CanvasUpdatesPause {
public:
    CanvasUpdatesPause(EmulatorWindow& window, bool pause) : _window(&window) {
        // Nothing is paused when not asked, with no canvas, or when its updates are already off;
        // _canvas then stays null and the destructor does nothing.
        if (pause && window.canvas && window.canvas->updatesEnabled()) {
            _canvas = window.canvas;
            _changes = window._visual_changes;
            _canvas->setUpdatesEnabled(false);
        }
    }
    // Shows the canvas at once when anything shown changed: an update left
    // for later would find the next pause and leave the canvas blank.
    ~CanvasUpdatesPause() {
        if (!_canvas)
            return;
        // The QPointer members turn null if the window or canvas is destroyed during the pause;
        // with the window gone the quiet branch is taken.
        if (_window && _window->_visual_changes != _changes) {
            _canvas->setUpdatesEnabled(true);
            _canvas->repaint();
        } else {
            // setUpdatesEnabled(false) set WA_ForceUpdatesDisabled on the canvas itself, which the
            // quiet resume does not clear.
            _canvas->setAttribute(Qt::WA_ForceUpdatesDisabled, false);
            resume_updates_quietly(_canvas);  // nothing shown changed
        }
    }

private:
    QPointer<EmulatorWindow> _window;
    QPointer<QWidget> _canvas;
    long long _changes = 0;
};

// Targets of inbound values by trimmed LinkID, in the registry's order.
QHash<QString, std::vector<WidgetRegistry::Entry>> inbound_targets(EmulatorWindow& window) {
    // Elements are skipped when they have no attributes, sit on a page that is not visible, or
    // take no LinkID input; several elements may share one LinkID and each gets its updates.
    QHash<QString, std::vector<WidgetRegistry::Entry>> out;
    for (const WidgetRegistry::Entry& e : window.widgets_by_id.snapshot()) {
        const Record* attrs = sub_record(e.record, "attributes");
        if (!attrs || !window._element_belongs_to_visible_page(e.record) ||
            !emulator_link::_element_accepts_linkid_inbound(attrs))
            continue;
        out[emulator_link::_link_id_attr(attrs)].push_back(e);
    }
    return out;
}

}  // namespace

QUrl ws_url_for_project(const json& data) {
    const Record* project = object_of(&data);
    // The host falls back to the local one when the project has no websocket_ip or holds null
    // there; the port comes from the project data too.
    QString host = QStringLiteral("127.0.0.1");
    if (const json* ip = member(project, "websocket_ip"); ip && !ip->is_null())
        host = text(project, "websocket_ip");
    const int port = websocket_port_from_project_data(data);
    return QUrl(QStringLiteral("ws://%1:%2").arg(host).arg(port));
}

std::optional<QString> member_value_text(const json& value) {
    // NaN and infinite floats have no text form for a property; callers treat nullopt as a bad
    // member.
    if (value.is_number_float() && !std::isfinite(value.get<double>()))
        return std::nullopt;
    return value_text::text_form(value);
}

const json* member_or(const json& update, const char* first, const char* second) {
    // "link_id" wins over "LinkID" when an update has both.
    auto it = update.find(first);
    if (it == update.end())
        it = update.find(second);
    return it == update.end() ? nullptr : &*it;
}

QString update_link_id(const json& update) {
    const json* found = member_or(update, "link_id", "LinkID");
    if (!found)
        return QString();
    const json& v = *found;
    // Null, false and numeric zero mean no LinkID: 0 and 0.0 both give an empty string and the
    // update is passed over, while 7 or true are turned to text and trimmed.
    if (v.is_null() || (v.is_boolean() && !v.get<bool>()))
        return QString();
    if (v.is_number() && v.get<double>() == 0.0)
        return QString();
    const auto t = member_value_text(v);
    return t ? t->trimmed() : QString();
}

// The queue is made on first use.
void on_ws_message(EmulatorWindow& window, const QString& text) { inbound_for(&window)->receive(text); }

void halt_inbound(EmulatorWindow* window) {
    // Only a queue already made is halted; none is created here.
    if (auto* inbound = window->findChild<WsInbound*>(QString(), Qt::FindDirectChildrenOnly))
        inbound->halt();
}

WsInbound* inbound_for(EmulatorWindow* window) {
    if (!window)
        return nullptr;
    // One queue per window, found as a direct child; a new one is parented to the window by its
    // constructor.
    if (auto* existing = window->findChild<WsInbound*>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new WsInbound(window);
}

EmulatorWsLink* attach_ws_link(EmulatorWindow* window, int reconnect_delay_ms) {
    return attach_ws_link(window, ws_url_for_project(window->project_data), reconnect_delay_ms);
}

EmulatorWsLink* attach_ws_link(EmulatorWindow* window, const QUrl& url, int reconnect_delay_ms) {
    // The window owns the link as its parent; each new connection asks for the states of every
    // page's LinkIDs under "project_start".
    auto* link = new EmulatorWsLink(url, window, reconnect_delay_ms);
    window->set_link(link);
    QObject::connect(link, &EmulatorWsLink::link_connected, window,
                     [window] { window->request_page_elements_state(QStringLiteral("project_start")); });
    QObject::connect(link, &EmulatorWsLink::message_received, window,
                     [window](const QString& text) { on_ws_message(*window, text); });
    return link;
}

}  // namespace emulator_ws

// --- inbound queue ------------------------------------------------------------

using namespace emulator_data;
using emulator_link::_ws_log;

// The message being applied and how far it has come.
struct WsInbound::Applying {
    json message;
    bool read_there = false;  // on the parse thread, which then frees it too
    const json* updates = nullptr;
    size_t next_update = 0;
    size_t next_target = 0;  // of the targets of updates[next_update]
    LinkIdPageState::Bindings page_bindings;
    std::vector<LinkIdPageState::Pair> page_pairs;  // of the updates visited so far
    bool startup = false;
    bool batch_paint = false;
    bool repaint_due = false;  // the canvas is shown in a turn of its own
    std::unique_ptr<emulator_ws::CanvasUpdatesPause> pause;
    QElapsedTimer paused;
};

WsInbound::WsInbound(EmulatorWindow* window) : QObject(window), _window(window) {
    // Parse results come back on this object's thread in the order the texts were given.
    connect(&_parser, &WsParseThread::text_read, this, &WsInbound::_on_text_read);
}

WsInbound::~WsInbound() {
    // Messages are dropped before the parser stops, so ones read there are still queued to be
    // freed there; stop(true) then waits for the thread.
    _drop_all();
    _parser.stop(true);
}

void WsInbound::halt() {
    _drop_all();
    // Not waiting keeps halt from blocking on a parse in progress; the cancelled worker posts
    // nothing more.
    _parser.stop(false);
    _reading = false;  // what is being read is thrown away
}

void WsInbound::_drop(std::unique_ptr<Applying> a) {
    if (!a)
        return;
    // Ending the pause first repaints the canvas if anything shown changed.
    a->pause.reset();
    // A message parsed on the parse thread is handed back there to be freed; one parsed here is
    // freed when `a` goes.
    if (a->read_there)
        _parser.free_there(std::move(a->message));
}

void WsInbound::_drop_all() {
    _drop(std::move(_applying));
    if (_read) {
        // A finished result not yet started was always read there.
        _parser.free_there(std::move(_read->message));
        _read.reset();
    }
    _waiting.clear();
    _waiting_chars = 0;
}

void WsInbound::receive(const QString& text) {
    if (_window->halted())
        return;
    // The backlog is bounded only while a message is being applied or read; an idle queue takes a
    // text of any size. Refused texts are logged and never applied.
    if (busy() && _waiting_chars + text.size() > MAX_WAITING_CHARS) {
        _ws_log(QStringLiteral("[WS ERROR] message of %1 chars refused: %2 chars already wait behind the message "
                               "being applied")
                    .arg(text.size())
                    .arg(_waiting_chars));
        return;
    }
    _waiting.push_back(text);
    _waiting_chars += text.size();
    // A posted resume takes the new text in its turn; otherwise a turn runs now.
    if (!_resume_posted)
        _run();
}

void WsInbound::_run() {
    if (_running)
        return;  // the turn under way takes the new text in order
    // Guards against a nested call, e.g. receive reached while actions are executed inside this
    // loop.
    _running = true;
    QElapsedTimer slice;
    slice.start();
    int steps = 0;
    // Each pass applies the current message, else starts a finished parse, else takes the next
    // waiting text, until the slice is used up.
    while (!_window->halted()) {
        if (!_applying) {
            if (_reading)
                break;  // its result resumes the queue
            if (_read) {
                const WsParseThread::Result read = std::move(_read);
                ++steps;
                _start(std::move(*read), true);
                continue;
            }
            if (_waiting.empty())
                break;
            // A slice ends only when both MIN_SLICE_STEPS steps were taken and SLICE_MS passed, so
            // even a slow turn makes progress.
            if (steps >= MIN_SLICE_STEPS && slice.elapsed() >= SLICE_MS)
                break;
            QString text = std::move(_waiting.front());
            _waiting.pop_front();
            _waiting_chars -= text.size();
            ++steps;
            // Big texts go to the parse thread and the turn waits for the result; once that thread
            // is stopped, read returns false and the text is read here like a small one.
            if (text.size() > READ_HERE_CHARS && _parser.read(text)) {
                _reading = true;
                break;
            }
            _start(emulator_ws::read_inbound_text(text), false);
            continue;
        }
        // `done` is also set after an exception, so a failing message is dropped rather than tried
        // again.
        bool done = false;
        try {
            done = _apply_slice(*_applying, slice, steps);
            if (done)
                _finish(*_applying);
        } catch (const std::exception& e) {
            _ws_log(QStringLiteral("[WS ERROR] handling message: %1").arg(QString::fromUtf8(e.what())));
            done = true;
        }
        if (!done)
            break;
        _drop(std::move(_applying));
    }
    _running = false;
    if (_window->halted()) {
        _drop_all();
        return;
    }
    // With work left and nothing else to resume it, the next turn is queued behind pending events
    // by a zero timer, so the window handles input and painting between slices; while reading, the
    // parse result resumes the queue instead.
    if (busy() && !_reading && !_resume_posted) {
        _resume_posted = true;
        QTimer::singleShot(0, this, [this] {
            _resume_posted = false;
            _run();
        });
    }
}

void WsInbound::_on_text_read(WsParseThread::Result result) {
    _reading = false;
    _read = std::move(result);
    if (_window->halted()) {
        _drop_all();
        return;
    }
    // As in receive: a posted resume will pick the result up.
    if (!_resume_posted)
        _run();
}

void WsInbound::_start(emulator_ws::InboundText&& read, bool read_there) {
    for (const QString& line : read.log)
        _ws_log(line);
    if (!read.parsed)
        return;
    auto a = std::make_unique<Applying>();
    a->message = std::move(read.message);
    a->read_there = read_there;
    try {
        const json& message = a->message;
        // A non-object message or a non-array 'updates' throws into the catch below, which logs
        // and drops it; a wrong protocol or missing 'updates' is only logged.
        if (!message.is_object())
            throw std::runtime_error("message is not a JSON object");
        const auto protocol = message.find("protocol");
        if (protocol == message.end() || !protocol->is_string() ||
            protocol->get_ref<const std::string&>() != emulator_link::PROTOCOL.toStdString()) {
            const std::string got = protocol == message.end() ? std::string("None") : protocol->dump();
            _ws_log(QStringLiteral("[WS] server -> client: ignored (protocol %1, need vqor_api_v1)")
                        .arg(QString::fromStdString(got)));
            _drop(std::move(a));
            return;
        }
        const auto updates = message.find("updates");
        if (updates == message.end()) {
            _ws_log(QStringLiteral("[WS] server -> client: JSON ok but no 'updates' key (nothing applied)"));
            _drop(std::move(a));
            return;
        }
        if (!updates->is_array())
            throw std::runtime_error("'updates' is not an array");
        a->updates = &*updates;
        // The page pairs are gathered as the updates are visited; which
        // LinkIDs pages are bound to is taken now.
        a->page_bindings = linkid_pages::for_window(_window)->_page_linkid_bindings();
        // The startup flag is taken by the first message that gets this far and then cleared, so
        // only that message carries it.
        a->startup = _window->_linkid_startup_pending;
        _window->_linkid_startup_pending = false;
        // Many widgets restyled at once repaint faster as one canvas than as
        // many separate rectangles.
        a->batch_paint = updates->size() >= emulator_ws::BATCH_PAINT_MIN_UPDATES;
        _applying = std::move(a);
    } catch (const std::exception& e) {
        _ws_log(QStringLiteral("[WS ERROR] handling message: %1").arg(QString::fromUtf8(e.what())));
        _drop(std::move(a));
    }
}

bool WsInbound::_apply_slice(Applying& a, const QElapsedTimer& slice, int& steps) {
    EmulatorWindow& window = *_window;
    const auto used_up = [&] { return steps >= MIN_SLICE_STEPS && slice.elapsed() >= SLICE_MS; };
    const json& updates = *a.updates;
    // A slice that ended with a repaint due spends this turn on the repaint alone: resetting the
    // pause shows the canvas. The message is done if every update was already visited.
    if (a.repaint_due) {
        a.repaint_due = false;
        a.pause.reset();
        return a.next_update >= updates.size();
    }
    // Looked up again in every slice: between slices pages may have changed.
    const auto targets_by_link = emulator_ws::inbound_targets(window);
    // Painting costs more than applying: the canvas is shown again only
    // every REPAINT_MS while a big message goes on, and at its end.
    if (a.batch_paint && !a.pause) {
        // A new pause starts after each repaint, and its clock times the next REPAINT_MS.
        a.pause = std::make_unique<emulator_ws::CanvasUpdatesPause>(window, true);
        a.paused.start();
    }
    const auto slice_ends = [&] {
        // When the slice is cut, a repaint becomes due only if the pause has lasted REPAINT_MS;
        // false means the message is not done.
        a.repaint_due = a.pause && a.paused.elapsed() >= REPAINT_MS;
        return false;
    };
    // next_target is reset only when moving on, so a slice cut inside an update's targets resumes
    // at the next target of that same update.
    for (; a.next_update < updates.size(); ++a.next_update, a.next_target = 0) {
        if (window.halted() || used_up())
            return slice_ends();
        ++steps;
        const size_t i = a.next_update;
        // Resuming mid-targets is not a first visit, so page pairs are gathered and errors logged
        // once per update.
        const bool first_visit = a.next_target == 0;
        const json& update = updates[i];
        // Page pairs are gathered from every update, even ones later skipped or with no targets
        // here.
        if (first_visit && !a.page_bindings.isEmpty())
            LinkIdPageState::_collect_page_linkid_update(update, a.page_bindings, a.page_pairs);
        if (!update.is_object()) {
            _ws_log(QStringLiteral("[WS ERROR] handling message: update %1 is not an object (skipped)").arg(i));
            continue;
        }
        const QString link_id = emulator_ws::update_link_id(update);
        if (link_id.isEmpty())
            continue;
        const auto found = targets_by_link.constFind(link_id);
        if (found == targets_by_link.constEnd())
            continue;
        // Values first: a bad member skips this update for every target.
        std::vector<std::pair<std::string, QString>> members;
        bool bad = false;
        for (const auto& [name, value] : update.items()) {
            // These members name the update, not properties.
            if (name == "link_id" || name == "LinkID" || name == "id")
                continue;
            const auto t = emulator_ws::member_value_text(value);
            if (!t) {
                bad = true;
                break;
            }
            members.emplace_back(name, *t);
        }
        if (bad) {
            if (first_visit)
                _ws_log(QStringLiteral("[WS ERROR] handling message: update %1 for LinkID %2 holds a number that is "
                                       "not finite (skipped)")
                            .arg(i)
                            .arg(link_id));
            continue;
        }
        // An update holding only its LinkID and id sets nothing.
        if (members.empty())
            continue;
        const std::vector<WidgetRegistry::Entry>& targets = found.value();
        for (; a.next_target < targets.size(); ++a.next_target) {
            // The first target is applied before the time check, so a cut slice always moves on by
            // at least one target.
            if (window.halted() || (a.next_target > 0 && used_up()))
                return slice_ends();
            const WidgetRegistry::Entry& target = targets[a.next_target];
            if (!target.record)
                continue;
            ++steps;
            const QString id = text(target.record, "id");
            // For {"LinkID":"12","color":"red"} with two elements bound to 12, each element gets
            // its own one-action list setting "color" to "red" on that element's id, marked
            // _from_ws.
            auto run = std::make_shared<json>(json::array());
            for (const auto& [name, value] : members)
                run->push_back(json{{"type", "PROPERTY"},
                                    {"property", name},
                                    {"value", value.toStdString()},
                                    {"target", id.toStdString()},
                                    {"_from_ws", true}});
            _ws_log(QStringLiteral("[WS] Applying %1 property updates to LinkID %2 (element id=%3, page=%4)")
                        .arg(run->size())
                        .arg(link_id, id, text(target.record, "_owner_page_id").trimmed()));
            window.execute_actions(run.get(), target.widget, target.record, false, run);
        }
    }
    // A paused message finishes one turn later: repaint_due makes the next call show the canvas
    // and report done.
    if (a.pause) {
        a.repaint_due = true;
        return false;
    }
    return true;
}

void WsInbound::_finish(Applying& a) {
    // Page and subpage LinkIDs gathered from all updates are applied once, at the end, in one
    // ordered call.
    if (a.page_pairs.empty())
        return;
    _ws_log(QStringLiteral("[WS] Applying %1 page/subpage LinkID updates (startup=%2: pages then subpages, "
                           "single reconcile)")
                .arg(a.page_pairs.size())
                .arg(a.startup ? QStringLiteral("True") : QStringLiteral("False")));
    linkid_pages::for_window(_window)->_apply_page_linkid_updates_ordered(a.page_pairs, true);
}

// --- page state requests --------------------------------------------------------

namespace {

// LinkIDs in the order first met, each once, with a trace line for each one
// added and each repeat passed over.
class LinkIdCollector {
public:
    void add(const QString& raw, const QString& from, const QString& feedback) {
        const QString id = raw.trimmed();
        // Blank or whitespace-only LinkIDs are passed over without a trace line.
        if (id.isEmpty())
            return;
        const auto seen = _first.constFind(id);
        // A repeat is logged with where the id was first met, and is not added again.
        if (seen != _first.constEnd()) {
            _ws_log(QStringLiteral("[WS][LinkID-TRACE] request_page_states: skip repeat LinkID '%1' from %2 (first from %3)")
                        .arg(id, from, *seen));
            return;
        }
        _first.insert(id, from);
        ids.push_back(id.toStdString());
        _ws_log(QStringLiteral("[WS][LinkID-TRACE] request_page_states: + LinkID '%1' from %2 (Type Feedback=%3)")
                    .arg(id, from, feedback));
    }
    // Sent as "link_ids", in order of first meeting.
    json ids = json::array();

private:
    QHash<QString, QString> _first;
};

QString page_from(const Record* page) { return QStringLiteral("page '%1'").arg(text(page, "id")); }

QString element_from(const Record* element, const Record* page) {
    return QStringLiteral("element '%1' on page '%2'").arg(text(element, "id"), text(page, "id"));
}

QString feedback_of(const Record* element) {
    // Elements with no "Type Feedback" attribute are logged as Local.
    return text(sub_record(element, "attributes"), "Type Feedback", QStringLiteral("Local"));
}

void collect_page_link_ids(LinkIdCollector& out, Record* page, json* elements) {
    for (Record* e : records_of(elements)) {
        // Children are walked whether or not their parent takes LinkID input; only each element's
        // own LinkID is filtered.
        if (emulator_link::_element_accepts_linkid_inbound(sub_record(e, "attributes")))
            out.add(attr(e, "LinkID"), element_from(e, page), feedback_of(e));
        collect_page_link_ids(out, page, member(e, "children"));
    }
}

}  // namespace

void EmulatorWindow::request_page_elements_state(const QString& page_id) {
    // Nothing is asked while there is no link or it is not valid.
    if (!ws || !ws->is_valid())
        return;
    LinkIdCollector ids;
    if (page_id == QLatin1String("project_start")) {
        // Every page's own LinkID and its top-level elements' LinkIDs, whatever their feedback.
        for (Record* page : records_of(member(object_of(&project_data), "pages"))) {
            ids.add(LinkIdPageState::_page_link_id(page), page_from(page), QStringLiteral("page"));
            for (Record* e : records_of(member(page, "elements")))
                ids.add(attr(e, "LinkID"), element_from(e, page), feedback_of(e));
        }
        _ws_log(QStringLiteral("[WS] Requested page states for %1 LinkIDs globally").arg(ids.ids.size()));
    } else if (Record* page = _page_by_id(page_id)) {
        ids.add(LinkIdPageState::_page_link_id(page), page_from(page), QStringLiteral("page"));
        collect_page_link_ids(ids, page, member(page, "elements"));
        _ws_log(QStringLiteral("[WS] Requested page states for %1 LinkIDs on %2").arg(ids.ids.size()).arg(page_id));
    } else {
        // An unknown page still sends a request, with an empty link_ids array.
        _ws_log(QStringLiteral("[WS] request_page_states: page '%1' not found; asking for no LinkIDs").arg(page_id));
    }
    json m = json::object();
    m["protocol"] = emulator_link::PROTOCOL.toStdString();
    m["action"] = "request_page_states";
    m["page_id"] = page_id.toStdString();
    m["link_ids"] = std::move(ids.ids);
    const QString out = QString::fromStdString(json_text::dump_line(m));
    _ws_log(QStringLiteral("[WS][LinkID-TRACE] request_page_states OUTBOUND JSON:\n") + out);
    ws->send_text_message(out);
}
