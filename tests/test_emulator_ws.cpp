// Emulator WebSocket link against a fake controller on loopback: connect and
// the first request, values routed to elements, presses sending "update",
// bad input, deep nesting, heavy messages, oversized frames, and the server
// going away and coming back.
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtTest/QtTest>
#include <cstdio>
#include <unistd.h>

#include "emulator/emulator_window.h"
#include "emulator/emulator_ws_routing.h"
#include "utils/json_depth.h"
#include "tests/support/emulator_fixture.h"
#include "tests/support/loop_gaps.h"
#include "tests/support/test_env.h"

using namespace emulator_fixture;

namespace {

// The short retry delay keeps the reconnect tests quick. It matches the "0.2s" in the log, and
// server_gone_and_back waits three times this long for attempts that must not come.
constexpr int RETRY_MS = 200;

// Records every text frame byte for byte; sends scripted texts to all clients.
class FakeController : public QObject {
public:
    // Port 0 lets the system pick a free port, which port() then reports. Passing a port reuses a
    // known one, as server_gone_and_back does. `listening` records whether the listen succeeded.
    explicit FakeController(quint16 port = 0) {
        server = new QWebSocketServer(QStringLiteral("fake"), QWebSocketServer::NonSecureMode, this);
        listening = server->listen(QHostAddress(QStringLiteral("127.0.0.1")), port);
        connect(server, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket* s = server->nextPendingConnection()) {
                s->setParent(this);  // the server does not own what it hands out
                clients << s;
                // Frames are appended in arrival order. The tests compare both the count and the
                // exact text.
                connect(s, &QWebSocket::textMessageReceived, this, [this](const QString& t) { received << t; });
            }
        });
    }
    quint16 port() const { return server->serverPort(); }
    // Clients that were closed stay in the list and are skipped here, so after a reconnect only
    // the live socket receives the message.
    void send(const QString& text) {
        for (QWebSocket* c : clients)
            if (c->isValid())
                c->sendTextMessage(text);
    }
    // The sockets stay in `clients` after closing. reconnect_never_comes_early relies on this when
    // it counts a second entry as the retry.
    void close() {
        for (QWebSocket* c : clients)
            c->close();
        server->close();
    }
    QWebSocketServer* server;
    bool listening = false;
    QList<QWebSocket*> clients;
    QStringList received;
};

// Captures what the process writes to standard error (or another stream).
class StderrCapture {
public:
    // The C streams are flushed before the swap, so earlier output does not land in the capture.
    // The original descriptor is duplicated so that restore() can put it back, and the temporary
    // file then takes its place.
    explicit StderrCapture(int fd = 2) : _fd(fd) {
        flush();
        _saved = dup(fd);
        _file.open();
        dup2(_file.handle(), fd);
    }
    ~StderrCapture() { restore(); }
    // The file is reopened by name and read whole, so each call sees everything written since the
    // capture began.
    QString text() {
        flush();
        QFile f(_file.fileName());
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    }
    // The count covers the whole capture so far, not only the text written since the last call.
    int count(const QString& needle) { return int(text().count(needle)); }
    // Only the first call restores the descriptor; `_saved` set to -1 makes later calls and the
    // destructor do nothing. Flushing first sends output still buffered into the file.
    void restore() {
        if (_saved < 0)
            return;
        flush();
        dup2(_saved, _fd);
        close(_saved);
        _saved = -1;
    }

private:
    static void flush() {
        std::fflush(stdout);
        std::fflush(stderr);
    }
    QTemporaryFile _file;
    int _fd;
    // -1 means no descriptor is being held for restoring.
    int _saved = -1;
};

// A feedback button bound to `link`. Passing "Local" as `fb` makes an element that the tests
// expect never to take controller values.
json feedback(const std::string& id, const std::string& link, const std::string& fb = "LinkID") {
    return element(id, "button", two_states(), {{"LinkID", link}, {"Type Feedback", fb}});
}

QString url_for(quint16 port) { return QStringLiteral("ws://127.0.0.1:%1").arg(port); }

// The body goes in as given, between the brackets of "updates". This lets tests send non-object
// entries and malformed lists.
QString updates_msg(const QString& body) {
    return QStringLiteral("{\"protocol\": \"vqor_api_v1\", \"updates\": [%1]}").arg(body);
}

struct Window {
    std::unique_ptr<EmulatorWindow> window;
    EmulatorWsLink* link = nullptr;
    // The logical-pixel variable is set before the window is built, so these windows also lay out
    // at scale 1.
    Window(const json& data, quint16 port, int retry_ms = RETRY_MS) {
        qputenv("QORSV_EMULATOR_LOGICAL_PX", "1");
        window = std::make_unique<EmulatorWindow>(data);
        link = emulator_ws::attach_ws_link(window.get(), QUrl(url_for(port)), retry_ms);
        window->show();
        window->finalize_layout();
    }
    EmulatorWindow* operator->() { return window.get(); }
    // Returns nullptr for an id that is not currently built, such as an element of a hidden sub
    // page.
    emulator_data::Record* record(const char* id) {
        const auto* e = window->widgets_by_id.find(QString::fromLatin1(id));
        return e ? e->record : nullptr;
    }
    QString attr(const char* id, const char* key) { return emulator_data::attr(record(id), key); }
};

// fb5's LinkID " 5 " has spaces and still matches 5. holder is Local on "0" and wraps nested on 7.
// Page P1 itself is bound to 10. Sub page S repeats LinkID 5 through sub5. The start request lists
// ["10", "5", "0", "6"]: only P1's own id and its top-level elements appear, so nested's 7 does
// not.
json routing_project() {
    json nested = feedback("nested", "7");
    json holder = feedback("holder", "0", "Local");
    holder["children"] = json::array({nested});
    json p1 = page("P1", json::array({feedback("fb5", " 5 "), feedback("local5", "5", "Local"), holder,
                                      feedback("fb6", "6")}));
    p1["link_id"] = "10";
    json sub = page("S", json::array({feedback("sub5", "5")}), true);
    return project(json::array({p1, sub}), "P1");
}

// `depth` arrays inside one another around `inner`.
QString nested_arrays(int depth, const QString& inner = QString()) {
    // For example, depth 3 with inner "1" gives "[[[1]]]".
    return QString(depth, QLatin1Char('[')) + inner + QString(depth, QLatin1Char(']'));
}

// Depth 2 gives {"a": {"a": 1}}. Each level adds the 6 characters of the opening plus one closing
// brace, hence 7 per level, plus 1 for the inner "1".
QString nested_objects(int depth) {
    QString out;
    out.reserve(depth * 7 + 1);
    for (int i = 0; i < depth; ++i)
        out += QStringLiteral("{\"a\": ");
    return out + QLatin1Char('1') + QString(depth, QLatin1Char('}'));
}

// A page of `count` LinkID elements e1..e<count> on LinkIDs 1..count.
json many_linkid_elements(int count) {
    json elements = json::array();
    for (int i = 1; i <= count; ++i)
        elements.push_back(feedback("e" + std::to_string(i), std::to_string(i)));
    return project(json::array({page("P", elements)}));
}

// `rounds` updates of every LinkID 1..count, values alternating and ending on "1".
QString many_updates(int count, int rounds) {
    // A round r gets value 1 when rounds-1-r is even. With 60 rounds, round 0 sends 0, round 1
    // sends 1, and the last round (59) sends 1, so every element ends on "1".
    QStringList parts;
    parts.reserve(count * rounds);
    for (int r = 0; r < rounds; ++r)
        for (int i = 1; i <= count; ++i)
            parts << QStringLiteral("{\"LinkID\": \"%1\", \"Value\": \"%2\"}").arg(i).arg((rounds - 1 - r) % 2 ? 0 : 1);
    return updates_msg(parts.join(QStringLiteral(", ")));
}

// `count` updates of LinkIDs that no element has, then one that sets LinkID 1 to `last`.
QString unbound_updates(int count, const QString& last) {
    // The ids cycle through 1000 to 1999, which none of the test projects bind, so only the last
    // entry changes anything. The reserve allows about 36 characters per entry.
    QString body;
    body.reserve(qsizetype(count) * 36 + 64);
    for (int i = 0; i < count; ++i)
        body += QStringLiteral("{\"LinkID\": \"%1\", \"Value\": \"1\"}, ").arg(1000 + i % 1000);
    body += QStringLiteral("{\"LinkID\": \"1\", \"Value\": \"%1\"}").arg(last);
    return updates_msg(body);
}

using loop_gaps::LoopGaps;
using loop_gaps::thread_cpu_us;

}  // namespace

class TestEmulatorWs : public QObject {
    Q_OBJECT

private slots:
    void url_from_project() {
        json p = project(json::array());
        QCOMPARE(emulator_ws::ws_url_for_project(p).toString(), QStringLiteral("ws://127.0.0.1:9001"));
        p["websocket_port"] = 9123;
        p["websocket_ip"] = "127.0.0.5";
        QCOMPARE(emulator_ws::ws_url_for_project(p).toString(), QStringLiteral("ws://127.0.0.5:9123"));
        p.erase("websocket_ip");
        p["websocket_port"] = 0;
        p["panel_id"] = 4;
        QCOMPARE(emulator_ws::ws_url_for_project(p).toString(), QStringLiteral("ws://127.0.0.1:9004"));
    }

    // Values become text the way the cases show: 2.50 becomes "2.5", 1e3 becomes "1000.0",
    // booleans become "True" and "False", null becomes "None", and arrays use single-quoted
    // strings. Infinity gives no text at all.
    void member_texts() {
        struct Case { const char* json; const char* text; } cases[] = {
            {"\"Hi\"", "Hi"}, {"5", "5"}, {"-12", "-12"}, {"1.0", "1.0"}, {"2.50", "2.5"},
            {"0.30000000000000004", "0.30000000000000004"}, {"1e3", "1000.0"}, {"true", "True"},
            {"false", "False"}, {"null", "None"}, {"[1, \"a\"]", "[1, 'a']"},
        };
        for (const auto& c : cases)
            QCOMPARE(emulator_ws::member_value_text(json::parse(c.json)).value_or("<none>"), QString::fromUtf8(c.text));
        QVERIFY(!emulator_ws::member_value_text(json(std::numeric_limits<double>::infinity())));
        // A "link_id" key takes precedence even when it is empty, so the "5" is ignored. LinkID 0,
        // false and null all give no id. A string id is trimmed, and a numeric link_id of 12
        // becomes "12".
        QCOMPARE(emulator_ws::update_link_id(json::parse(R"({"link_id": "", "LinkID": "5"})")), QString());
        QCOMPARE(emulator_ws::update_link_id(json::parse(R"({"LinkID": 0})")), QString());
        QCOMPARE(emulator_ws::update_link_id(json::parse(R"({"LinkID": false})")), QString());
        QCOMPARE(emulator_ws::update_link_id(json::parse(R"({"LinkID": null})")), QString());
        QCOMPARE(emulator_ws::update_link_id(json::parse(R"({"LinkID": " 5 "})")), QStringLiteral("5"));
        QCOMPARE(emulator_ws::update_link_id(json::parse(R"({"link_id": 12, "LinkID": "5"})")), QStringLiteral("12"));
    }

    void connect_asks_for_start_states() {
        FakeController controller;
        QVERIFY(controller.listening);
        Window w(routing_project(), controller.port());
        // The connection is made on the event loop, so the check retries until the start-up
        // request arrives.
        QTRY_COMPARE(controller.received.size(), 1);
        QVERIFY(w.link->is_valid());
        // Page link ids and top-level LinkIDs in project order, whatever the feedback.
        QCOMPARE(controller.received.first(),
                 QStringLiteral("{\"protocol\": \"vqor_api_v1\", \"action\": \"request_page_states\", \"page_id\": "
                                "\"project_start\", \"link_ids\": [\"10\", \"5\", \"0\", \"6\"]}"));
        QTest::qWait(100);
        QCOMPARE(controller.received.size(), 1);  // page requests made before the link was up stay unsent
    }

    void request_diagnostics_and_startup_batch() {
        FakeController controller;
        // The capture begins before the window exists, so the start-up request and its trace lines
        // land in it.
        StderrCapture err;
        json data = routing_project();
        data["pages"][1]["link_id"] = "9";  // sub-page S, bound to 9
        Window w(data, controller.port());
        QTRY_COMPARE(controller.received.size(), 1);
        const QString start = controller.received.first();
        // The count is 5: P1's 10, the top-level 5, 0 and 6, and the 9 set just above for S. The
        // second 5, from sub5, is skipped as a repeat.
        QVERIFY(err.text().contains(QStringLiteral("[WS] Requested page states for 5 LinkIDs globally\n")));
        QVERIFY(err.text().contains(QStringLiteral("[WS][LinkID-TRACE] request_page_states OUTBOUND JSON:\n") + start +
                                    QLatin1Char('\n')));
        // Each LinkID added once; the repeat of 5 (sub5 on S) is traced as skipped.
        QVERIFY(err.text().contains(QStringLiteral("+ LinkID '10' from page 'P1'")));
        QVERIFY(err.text().contains(QStringLiteral("skip repeat LinkID '5' from element 'sub5' on page 'S'")));
        w->load_page("P1", false);
        QTRY_COMPARE(controller.received.size(), 2);
        // Loading P1 asks for its own 4 ids only: 10, 5, 0 and 6.
        QVERIFY(err.text().contains(QStringLiteral("[WS] Requested page states for 4 LinkIDs on P1\n")));
        // An unknown page still sends a request, with an empty id list, and logs that the page was
        // not found.
        w->request_page_elements_state(QStringLiteral("nowhere"));
        QTRY_COMPARE(controller.received.size(), 3);
        QCOMPARE(controller.received.last(),
                 QStringLiteral("{\"protocol\": \"vqor_api_v1\", \"action\": \"request_page_states\", \"page_id\": "
                                "\"nowhere\", \"link_ids\": []}"));
        QVERIFY(err.text().contains(QStringLiteral("[WS] request_page_states: page 'nowhere' not found")));
        // The first message with "updates" is the start-up batch; one without "updates" does not count.
        QVERIFY(w->_linkid_startup_pending);
        controller.send(QStringLiteral("{\"protocol\": \"vqor_api_v1\"}"));
        QTRY_VERIFY(err.text().contains(QStringLiteral("no 'updates' key")));
        QVERIFY(w->_linkid_startup_pending);
        // LinkID 9 is S's page id. Value 1 opens it as an overlay and clears the start-up flag;
        // Value 0 closes it again.
        controller.send(updates_msg(QStringLiteral("{\"LinkID\": \"9\", \"Value\": \"1\"}")));
        QTRY_VERIFY(w->overlay_for("S"));
        QVERIFY(!w->_linkid_startup_pending);
        controller.send(updates_msg(QStringLiteral("{\"LinkID\": \"9\", \"Value\": \"0\"}")));
        QTRY_VERIFY(!w->overlay_for("S"));
        const QString log = err.text();
        const QString line = QStringLiteral("[WS] Applying 1 page/subpage LinkID updates (startup=%1: pages then "
                                            "subpages, single reconcile)\n");
        // The start-up batch is logged with startup=True exactly once, before the one later batch
        // logged with startup=False.
        QCOMPARE(log.count(line.arg(QStringLiteral("True"))), 1);
        QCOMPARE(log.count(line.arg(QStringLiteral("False"))), 1);
        QVERIFY(log.indexOf(line.arg(QStringLiteral("True"))) < log.indexOf(line.arg(QStringLiteral("False"))));
    }

    void value_step_trace_block() {
        FakeController controller;
        json step1 = step("Value", "1");
        // The spaces around 12 show up raw in the traced step and trimmed in the decision line.
        step1["link_id"] = " 12 ";
        json btn = element("btn", "button", two_states(), {{"LinkID", "0"}, {"Visible", "1"}}, json::array({step1}),
                           json::array({step("Value", "0", "btn")}));
        Window w(project(json::array({page("P", json::array({btn}))})), controller.port());
        QTRY_COMPARE(controller.received.size(), 1);
        auto* e = w->widgets_by_id.find("btn");
        // The capture starts after the start-up request, so it holds only what the press logs.
        StderrCapture err;
        w->on_element_pressed(e->widget, e->record);
        QTRY_COMPARE(controller.received.size(), 2);
        // The trace block opens and closes with this rule: the tag followed by 60 "=" signs.
        const QString rule = QStringLiteral("[WS][LinkID-TRACE] ") + QString(60, QLatin1Char('='));
        const QString block =
            rule + QStringLiteral("\n"
                   "[WS][LinkID-TRACE] Value step: {\"target\": \"\", \"property\": \"Value\", \"value\": \"1\", "
                   "\"link_id\": \" 12 \", \"type\": null, \"_from_ws\": null}\n"
                   "[WS][LinkID-TRACE] target_id='' resolved_element_id='btn'\n"
                   "[WS][LinkID-TRACE] source_id='btn' same_record=True same_id=True\n"
                   "[WS][LinkID-TRACE] source attrs: LinkID='0' Type Feedback='Local' Type=<missing> Value='1' "
                   "Enable=<missing> Visible='1'\n"
                   "[WS][LinkID-TRACE] target attrs: LinkID='0' Type Feedback='Local' Type=<missing> Value='1' "
                   "Enable=<missing> Visible='1'\n"
                   "[WS][LinkID-TRACE] value='1'\n"
                   "[WS][LinkID-TRACE] action link_id (trimmed)='12'\n"
                   "[WS][LinkID-TRACE] source: Type Feedback LinkID with non-empty LinkID=False (raw LinkID='0')\n"
                   "[WS][LinkID-TRACE] target: Type Feedback LinkID with non-empty LinkID=False (raw LinkID='0')\n"
                   "[WS][LinkID-TRACE] decision: link_id='12' via action link_id\n"
                   "[WS][LinkID-TRACE] gates: ws_valid=True from_ws=False will_send=True\n") +
            rule + QLatin1Char('\n');
        QVERIFY2(err.text().contains(block), qPrintable(err.text()));
        // Nothing sent: the reasons that hold, joined.
        controller.close();
        QTRY_VERIFY(!w.link->is_valid());
        w->on_element_released(e->widget, e->record, true);
        QTRY_VERIFY(err.text().contains(
            QStringLiteral("[WS][LinkID-TRACE] NO OUTBOUND SEND: computed link_id is empty (no override / no LinkID "
                           "branch matched); WebSocket invalid or disconnected\n") + rule + QLatin1Char('\n')));
    }

    void values_reach_visible_linkid_elements() {
        FakeController controller;
        Window w(routing_project(), controller.port());
        QTRY_COMPARE(controller.received.size(), 1);
        const QString local_before = w.attr("local5", "Value");
        // A numeric LinkID 5 matches fb5's " 5 ". The "text" member goes into the styles of state
        // "1". The empty "link_id" on the second entry keeps LinkID 6 from matching.
        controller.send(updates_msg(QStringLiteral(
            "{\"LinkID\": 5, \"Value\": 1, \"text\": \"Hi\", \"id\": \"x\"}, "
            "{\"link_id\": \"\", \"LinkID\": \"6\", \"Value\": \"1\"}, "
            "{\"LinkID\": \"7\", \"Value\": \"1\"}")));
        QTRY_COMPARE(w.attr("fb5", "Value"), QStringLiteral("1"));
        QCOMPARE(w->widgets_by_id.find("fb5")->record->at("current_state"), "1");
        QTRY_COMPARE(emulator_data::text(emulator_data::state_styles(w.record("fb5"), "1"), "text"), QStringLiteral("Hi"));
        QTRY_COMPARE(w.attr("nested", "Value"), QStringLiteral("1"));  // nested children take values too
        QTest::qWait(50);
        QCOMPARE(w.attr("local5", "Value"), local_before);  // Local feedback never takes controller values
        QCOMPARE(w.attr("fb6", "Value"), QString());     // an empty "link_id" wins over "LinkID"
        // Inbound values never go back out.
        QCOMPARE(controller.received.size(), 1);
    }

    // All 40 elements switch from "off" to "on" in one message. The checks show that the canvas is
    // repainted afterwards, that updates are enabled again on every widget, and that a repeat of
    // the same values paints nothing.
    void big_message_repaints_once_and_only_on_change() {
        json elements = json::array();
        for (int i = 0; i < 40; ++i) {
            json e = feedback("e" + std::to_string(i), std::to_string(i + 1));
            e["states"]["0"]["text"] = "off";
            e["states"]["1"]["text"] = "on";
            elements.push_back(e);
        }
        Emulator emu(project(json::array({page("P", elements)})));
        QString on;
        for (int i = 0; i < 40; ++i)
            on += QStringLiteral("%1{\"LinkID\": \"%2\", \"Value\": \"1\"}").arg(i ? QStringLiteral(", ") : QString()).arg(i + 1);
        struct Paints : QObject {
            int n = 0;
            bool eventFilter(QObject*, QEvent* e) override {
                n += e->type() == QEvent::Paint;
                return false;
            }
        } paints;
        // Paints from the first layout are let through before the counter is attached.
        QTest::qWait(50);
        emu->canvas->installEventFilter(&paints);
        // The message is handed straight to the inbound handler; this window has no socket.
        emulator_ws::on_ws_message(*emu.window, updates_msg(on));
        QTRY_VERIFY(!emulator_ws::inbound_for(emu.window.get())->busy());
        for (int i = 0; i < 40; ++i)
            QCOMPARE(emu.state(QStringLiteral("e%1").arg(i)), QStringLiteral("1"));
        // updates are back on everywhere below the canvas
        QVERIFY(emu->canvas->updatesEnabled());
        for (QWidget* w : emu->canvas->findChildren<QWidget*>())
            QVERIFY(w->updatesEnabled());
        QTRY_VERIFY(paints.n > 0);
        // Paints still due from the first message are let pass before the counter is reset.
        QTest::qWait(50);
        paints.n = 0;
        // the same values again: nothing is shown differently, nothing repaints
        emulator_ws::on_ws_message(*emu.window, updates_msg(on));
        QTRY_VERIFY(!emulator_ws::inbound_for(emu.window.get())->busy());
        QTest::qWait(100);
        QCOMPARE(paints.n, 0);
        QVERIFY(emu->canvas->updatesEnabled());
        for (QWidget* w : emu->canvas->findChildren<QWidget*>())
            QVERIFY(w->updatesEnabled());
        // and later single changes still reach the screen
        emulator_ws::on_ws_message(*emu.window, updates_msg(QStringLiteral("{\"LinkID\": \"1\", \"Value\": \"0\"}")));
        // A one-update message takes effect before on_ws_message returns, which is why this check
        // needs no retry.
        QCOMPARE(emu.state("e0"), QStringLiteral("0"));
        QTRY_VERIFY(paints.n > 0);
    }

    void sub_page_elements_only_while_open() {
        FakeController controller;
        Window w(routing_project(), controller.port());
        QTRY_COMPARE(controller.received.size(), 1);
        // Opening S requests its own ids: only sub5's 5.
        w->show_subpage("S");
        QTRY_COMPARE(controller.received.size(), 2);
        QCOMPARE(controller.received.last(),
                 QStringLiteral("{\"protocol\": \"vqor_api_v1\", \"action\": \"request_page_states\", \"page_id\": "
                                "\"S\", \"link_ids\": [\"5\"]}"));
        controller.send(updates_msg(QStringLiteral("{\"LinkID\": \"5\", \"Value\": \"1\"}")));
        QTRY_COMPARE(w.attr("sub5", "Value"), QStringLiteral("1"));
        // With S hidden, sub5 is no longer built, and only fb5 takes the following value for
        // LinkID 5.
        w->hide_subpage("S");
        controller.send(updates_msg(QStringLiteral("{\"LinkID\": \"5\", \"Value\": \"0\"}")));
        QTRY_COMPARE(w.attr("fb5", "Value"), QStringLiteral("0"));
        QVERIFY(!w->widgets_by_id.find("sub5"));
    }

    // Pressing runs a Value step whose link_id is 12. The update sent names the link id and the
    // value both at top level and in an "updates" entry.
    void press_sends_update() {
        FakeController controller;
        json step1 = step("Value", "1");
        step1["link_id"] = "12";
        json ctrl = element("btn", "button", two_states(), {{"LinkID", "0"}}, json::array({step1}),
                            json::array({step("Value", "\u00e9", "btn")}));
        ctrl["attributes"]["LinkID"] = "0";
        json out = feedback("out", "33");
        out["action0"] = json::array();
        json p = page("P", json::array({ctrl, out}));
        Window w(project(json::array({p})), controller.port());
        QTRY_COMPARE(controller.received.size(), 1);
        auto* e = w->widgets_by_id.find("btn");
        w->on_element_pressed(e->widget, e->record);
        QTRY_COMPARE(controller.received.size(), 2);
        QCOMPARE(controller.received.at(1),
                 QStringLiteral("{\"protocol\": \"vqor_api_v1\", \"action\": \"update\", \"link_id\": \"12\", "
                                "\"value\": \"1\", \"updates\": [{\"LinkID\": \"12\", \"Value\": \"1\"}]}"));
        // A Local element with the default LinkID "0" sends nothing.
        w->on_element_released(e->widget, e->record, true);
        QTest::qWait(50);
        QCOMPARE(controller.received.size(), 2);
    }

    // Each case logs exactly one error: text that is not JSON, a top-level array, "updates" as an
    // object, an entry that is not an object, and a Value that overflows to infinity.
    void bad_input_is_skipped_and_link_stays() {
        FakeController controller;
        Window w(routing_project(), controller.port());
        QTRY_COMPARE(controller.received.size(), 1);
        const QStringList bad = {
            QStringLiteral("not json"),
            QStringLiteral("[1, 2]"),
            QStringLiteral("{\"protocol\": \"vqor_api_v1\", \"updates\": {\"LinkID\": \"5\"}}"),
            updates_msg(QStringLiteral("7")),
            updates_msg(QStringLiteral("{\"LinkID\": \"5\", \"Value\": 1e999}")),
        };
        for (const QString& text : bad) {
            StderrCapture err;
            emulator_ws::on_ws_message(*w.window, text);
            QCOMPARE(err.count(QStringLiteral("[WS ERROR]")), 1);
        }
        {
            StderrCapture err;
            // A different protocol and a message without "updates" are skipped with a log line
            // rather than an error.
            emulator_ws::on_ws_message(*w.window, QStringLiteral("{\"protocol\": \"other\", \"updates\": []}"));
            emulator_ws::on_ws_message(*w.window, QStringLiteral("{\"protocol\": \"vqor_api_v1\"}"));
            QCOMPARE(err.count(QStringLiteral("[WS ERROR]")), 0);
            QVERIFY(err.text().contains(QStringLiteral("ignored (protocol \"other\", need vqor_api_v1)")));
            QVERIFY(err.text().contains(QStringLiteral("no 'updates' key")));
        }
        QTest::qWait(50);
        // None of the skipped messages changed fb5.
        QCOMPARE(w.attr("fb5", "Value"), QString());
        // The bad entry is skipped; the good ones of the same message apply.
        controller.send(updates_msg(QStringLiteral("7, {\"LinkID\": \"5\", \"Value\": \"1\"}")));
        QTRY_COMPARE(w.attr("fb5", "Value"), QStringLiteral("1"));
        QVERIFY(w.link->is_valid());
    }

    void nesting_scan_table() {
        // nests_deeper_than is true only when the depth exceeds the limit: exactly `limit` levels
        // are allowed and one more is refused.
        const int limit = WsInbound::MAX_NESTING_DEPTH;
        const QString long_text = QString(100, QLatin1Char('x'));
        struct Case {
            QString text;
            bool deeper;
        } cases[] = {
            {nested_arrays(limit), false},
            {nested_arrays(limit + 1), true},
            {nested_objects(limit), false},
            {nested_objects(limit + 1), true},
            {QStringLiteral("[") + long_text + nested_arrays(limit + 1) + QStringLiteral("]"), true},  // across blocks
            // brackets in strings, escaped quotes and backslashes do not count
            {QStringLiteral("[\"") + QString(200, QLatin1Char('[')) + QStringLiteral("\"]"), false},
            {QStringLiteral("[\"\\\"") + QString(200, QLatin1Char('{')) + QStringLiteral("\"]"), false},
            {QStringLiteral("[\"\\\\\"") + nested_arrays(limit) + QStringLiteral("]"), true},
            {QStringLiteral("[") + QString(limit, QLatin1Char(']')) + nested_arrays(limit) + QStringLiteral("]"), false},
            {nested_arrays(limit / 2) + nested_arrays(limit / 2 + 2), false},  // siblings, not inside one another
            {QString(), false},
        };
        for (const Case& c : cases) {
            const QByteArray utf8 = c.text.toUtf8();
            QVERIFY2(json_depth::nests_deeper_than(utf8.constData(), size_t(utf8.size()), limit) == c.deeper,
                     qPrintable(c.text.left(120)));
        }
    }

    // Nested deeper than the bound: refused before it is parsed or printed,
    // with one error line; the link stays and the next message applies.
    void deep_nesting_is_refused() {
        FakeController controller;
        Window w(routing_project(), controller.port());
        QTRY_COMPARE(controller.received.size(), 1);
        const int deep = 100000;
        struct Case {
            const char* name;
            QString text;
        } cases[] = {
            {"array", nested_arrays(deep)},
            {"object", nested_objects(deep)},
            {"in Value", updates_msg(QStringLiteral("{\"LinkID\": \"5\", \"Value\": %1}").arg(nested_arrays(deep)))},
            {"as updates",
             QStringLiteral("{\"protocol\": \"vqor_api_v1\", \"updates\": %1}").arg(nested_arrays(deep, QStringLiteral("{}")))},
            {"one level over",
             updates_msg(QStringLiteral("{\"LinkID\": \"5\", \"Value\": %1}")
                             .arg(nested_arrays(WsInbound::MAX_NESTING_DEPTH - 2, QStringLiteral("1"))))},
        };
        int value = 0;
        for (const Case& c : cases) {
            StderrCapture err;
            QElapsedTimer took;
            took.start();
            controller.send(c.text);
            QTRY_VERIFY2(err.text().contains(QStringLiteral("[WS ERROR] JSON nested deeper than")), c.name);
            qInfo("%s: %lld chars refused after %lld ms", c.name, qlonglong(c.text.size()), took.elapsed());
            QVERIFY(err.text().contains(QStringLiteral("[WS] server -> client (nested too deep, %1 chars): ").arg(c.text.size())));
            // refused by the scan: never parsed, never printed
            QVERIFY2(!err.text().contains(QStringLiteral("JSON decode")), c.name);
            QVERIFY2(!err.text().contains(QStringLiteral("[WS] server -> client (%1 chars)").arg(c.text.size())), c.name);
            // the preview is bounded
            QVERIFY2(err.text().size() < 4200 + 200, c.name);
            // Each round writes a new value, so the retry cannot pass on a value left by an
            // earlier round.
            const QString next = QString::number(++value);
            controller.send(updates_msg(QStringLiteral("{\"LinkID\": \"5\", \"Value\": \"%1\"}").arg(next)));
            QTRY_COMPARE(w.attr("fb5", "Value"), next);
            QVERIFY(w.link->is_valid());
            QCOMPARE(err.count(QStringLiteral("[WS ERROR]")), 1);
        }
        // At the bound the message is read as usual.
        StderrCapture err;
        // Here the Value adds limit - 3 levels, so with the envelope's 3 the total is exactly the
        // limit, and the message is applied.
        const QString at_bound = updates_msg(QStringLiteral("{\"LinkID\": \"5\", \"Value\": %1}")
                                                 .arg(nested_arrays(WsInbound::MAX_NESTING_DEPTH - 3, QStringLiteral("1"))));
        controller.send(at_bound);
        QTRY_VERIFY(err.text().contains(QStringLiteral("[WS] Applying 1 property updates to LinkID 5")));
        QCOMPARE(err.count(QStringLiteral("[WS ERROR]")), 0);
        QVERIFY(w.link->is_valid());
    }

    // A big message is printed only as far as the log shows it.
    void big_message_log_is_bounded() {
        Emulator emu(many_linkid_elements(1));
        // LinkID 99 is bound by no element; the message serves only to measure the log.
        const QString big = updates_msg(QStringLiteral("{\"LinkID\": \"99\", \"Value\": \"%1\"}")
                                            .arg(QString(100000, QLatin1Char('x'))));
        StderrCapture err;
        emulator_ws::on_ws_message(*emu.window, big);
        QTRY_VERIFY(!emulator_ws::inbound_for(emu.window.get())->busy());
        // (the link's own course may log beside it while the text is read)
        const QString log = err.text();
        const qsizetype at =
            log.indexOf(QStringLiteral("[WS] server -> client (%1 chars)\n{\n  \"protocol\": \"vqor_api_v1\",\n").arg(big.size()));
        const qsizetype cut = log.indexOf(QStringLiteral("\n... [truncated pretty log; full JSON ~%1 chars]\n").arg(big.size()), at);
        QVERIFY(at >= 0);
        QVERIFY(cut > at);
        // The pretty-printed part stops within about 12100 characters after its header, where a
        // truncation note gives the full size.
        QVERIFY(cut - at < 12000 + 100);
        // a small message is printed whole
        StderrCapture small;
        emulator_ws::on_ws_message(*emu.window, updates_msg(QStringLiteral("{\"LinkID\": \"1\", \"Value\": \"\u00e9\"}")));
        // The count of 71 is the QString length of the message, so the é counts as one character.
        QVERIFY(small.text().contains(QStringLiteral("[WS] server -> client (71 chars)\n{\n  \"protocol\": \"vqor_api_v1\",\n"
                                                     "  \"updates\": [\n    {\n      \"LinkID\": \"1\",\n"
                                                     "      \"Value\": \"\u00e9\"\n    }\n  ]\n}\n")));
    }

    // Many updates in one message are applied in slices: the event loop runs
    // between them, the canvas is painted now and then while they go on,
    // every update takes effect in order, and a message that comes meanwhile
    // waits behind the rest.
    void many_updates_keep_the_window_answering() {
        FakeController controller;
        // 100 elements, each updated in each of 60 rounds, make 6000 updates in one message.
        Window w(many_linkid_elements(100), controller.port());
        QTRY_COMPARE(controller.received.size(), 1);
        WsInbound* inbound = emulator_ws::inbound_for(w.window.get());
        // Paints of the canvas after the first value has been applied and before the message is done.
        struct Paints : QObject {
            std::function<bool()> under_way;
            int n = 0;
            bool eventFilter(QObject*, QEvent* e) override {
                n += e->type() == QEvent::Paint && under_way();
                return false;
            }
        } paints;
        // A paint counts only when the first update has landed and the message is still in
        // progress.
        paints.under_way = [&] { return inbound->busy() && !w.attr("e1", "Value").isEmpty(); };
        w->canvas->installEventFilter(&paints);
        // Both stdout and stderr are captured, so the thousands of log lines stay out of the test
        // output. stderr is also counted below.
        StderrCapture out(1), err;
        const QString big = many_updates(100, 60);
        QElapsedTimer took;
        took.start();
        LoopGaps gaps(5);
        controller.send(big);
        // The second message comes while the first is still being applied; it must take effect
        // after the whole first message.
        controller.send(updates_msg(QStringLiteral("{\"LinkID\": \"1\", \"Value\": \"0\"}")));
        QTRY_VERIFY(inbound->busy());
        // a user's click while the message is being applied
        QElapsedTimer click;
        qint64 click_wait = -1;
        const qint64 click_cpu = thread_cpu_us();
        qint64 click_wait_cpu = -1;
        bool click_while_busy = false;
        // The zero-delay timer stands in for a user's click. It fires only when the event loop
        // gets control, so click_wait measures how long input waits between slices.
        QTimer::singleShot(0, &gaps, [&] {
            click_wait = click.elapsed();
            click_wait_cpu = (thread_cpu_us() - click_cpu) / 1000;
            click_while_busy = inbound->busy();
        });
        click.start();
        const int ticks_before = gaps.ticks;
        QTRY_VERIFY_WITH_TIMEOUT(!inbound->busy(), 120000);
        const int ticks_during = gaps.ticks - ticks_before;
        gaps.timer.stop();
        w->canvas->removeEventFilter(&paints);
        out.restore();
        err.restore();
        qInfo("6000 updates in %lld ms: event loop ran %d times, longest gap %lld ms (%lld ms of the thread's time), "
              "click answered after %lld ms (%lld ms), canvas painted %d times meanwhile",
              took.elapsed(), ticks_during, gaps.longest_us / 1000, gaps.longest_cpu_us / 1000, click_wait, click_wait_cpu,
              paints.n);
        // At least three loop passes and at least one paint must fall inside the message.
        QVERIFY(ticks_during >= 3);
        QVERIFY(paints.n > 0);
        // Times vary with the machine's load (the line above prints them): the
        // click must come between slices.
        QVERIFY(click_wait >= 0);
        QVERIFY(click_while_busy);
        QCOMPARE(w.attr("e1", "Value"), QStringLiteral("0"));  // the later message came last
        for (int i = 2; i <= 100; ++i)
            QCOMPARE(w.attr(qPrintable(QStringLiteral("e%1").arg(i)), "Value"), QStringLiteral("1"));
        // The count is 6001: one line for each of the 6000 entries plus one for the later message.
        QCOMPARE(err.count(QStringLiteral("[WS] Applying 1 property updates")), 6001);
        QCOMPARE(err.count(QStringLiteral("[WS ERROR]")), 0);
        QVERIFY(w.link->is_valid());
    }

    void closing_while_a_message_is_applied() {
        FakeController controller;
        auto w = std::make_unique<Window>(many_linkid_elements(100), controller.port());
        QTRY_COMPARE(controller.received.size(), 1);
        StderrCapture out(1), err;
        controller.send(many_updates(100, 60));
        WsInbound* inbound = emulator_ws::inbound_for(w->window.get());
        QTRY_VERIFY(inbound->busy());
        QTRY_VERIFY(err.count(QStringLiteral("[WS] Applying")) > 0);
        (*w)->close();
        QTRY_VERIFY(!inbound->busy());
        const int applied = err.count(QStringLiteral("[WS] Applying"));
        QVERIFY(applied < 6000);
        w->window.reset();  // the window goes too
        // Destroying the window also ends its connection, which the server sees as an invalid
        // socket.
        QTRY_VERIFY(!controller.clients.first()->isValid());
        QCOMPARE(err.count(QStringLiteral("[WS] Applying")), applied);
    }

    // A big text is read while the event loop goes on: a timer started as it
    // arrives ticks before the message starts (the start-up flag clears
    // then); a small message sent after it still comes after it, in effect
    // and in the log.
    void big_message_is_read_while_the_loop_runs() {
        FakeController controller;
        Window w(many_linkid_elements(10), controller.port());
        QTRY_COMPARE(controller.received.size(), 1);
        // One frame, as a controller that does not split its messages sends it.
        controller.clients.first()->setOutgoingFrameSize(quint64(EmulatorWsLink::MAX_INBOUND_BYTES));
        StderrCapture out(1), err;
        const QString big = unbound_updates(200000, QStringLiteral("1"));
        const QString small = updates_msg(QStringLiteral("{\"LinkID\": \"1\", \"Value\": \"0\"}"));
        QTimer ticker;
        int ticks_before_start = 0;
        // The tick adds 1 while the start-up flag is still set, counting the loop passes that
        // happen before the big message starts being applied.
        connect(&ticker, &QTimer::timeout, &ticker, [&] { ticks_before_start += w->_linkid_startup_pending; });
        QElapsedTimer took;
        bool pending_at_arrival = false;
        // Only the big text, recognised by its length, starts the timers.
        connect(w.link, &EmulatorWsLink::message_received, &ticker, [&](const QString& text) {
            if (text.size() != big.size())
                return;
            pending_at_arrival = w->_linkid_startup_pending;
            took.start();
            ticker.start(1);
        });
        controller.send(big);
        controller.send(small);
        QTRY_VERIFY_WITH_TIMEOUT(took.isValid() && !w->_linkid_startup_pending, 60000);
        const qint64 read_ms = took.elapsed();
        // Only two entries change anything: the big message's final LinkID 1 entry and the small
        // message. The 200000 unbound entries log no apply line.
        QTRY_VERIFY_WITH_TIMEOUT(err.count(QStringLiteral("[WS] Applying 1 property updates")) == 2, 60000);
        QTRY_VERIFY(!emulator_ws::inbound_for(w.window.get())->busy());
        ticker.stop();
        const QString log = err.text();
        out.restore();
        err.restore();
        qInfo("%lld chars read in about %lld ms; the event loop ran %d times meanwhile", qlonglong(big.size()), read_ms,
              ticks_before_start);
        QVERIFY(pending_at_arrival);  // still unread when the link handed it on
        QVERIFY(ticks_before_start > 0);
        QCOMPARE(w.attr("e1", "Value"), QStringLiteral("0"));
        const QString apply = QStringLiteral("[WS] Applying 1 property updates to LinkID 1 (element id=e1");
        const qsizetype big_in = log.indexOf(QStringLiteral("[WS] server -> client (%1 chars)\n").arg(big.size()));
        const qsizetype big_applied = log.indexOf(apply);
        const qsizetype small_in = log.indexOf(QStringLiteral("[WS] server -> client (%1 chars)\n").arg(small.size()));
        const qsizetype small_applied = log.indexOf(apply, big_applied + 1);
        // The log order checks that the small message was taken in only after the big one was
        // applied, and applied after that.
        QVERIFY(big_in >= 0);
        QVERIFY(big_in < big_applied);
        QVERIFY(big_applied < small_in);
        QVERIFY(small_in < small_applied);
        QCOMPARE(log.count(QStringLiteral("[WS] server -> client (")), 2);
        QCOMPARE(err.count(QStringLiteral("[WS ERROR]")), 0);
    }

    // Closing the window, or destroying it without closing, while a big text
    // is being read: nothing of it is logged or applied, and the reading
    // stops with the window (sanitizer builds check the rest).
    void closing_while_a_big_message_is_read() {
        const QString big = unbound_updates(200000, QStringLiteral("1"));
        for (const bool close_first : {true, false}) {
            FakeController controller;
            auto w = std::make_unique<Window>(many_linkid_elements(10), controller.port());
            QTRY_COMPARE(controller.received.size(), 1);
            StderrCapture out(1), err;
            bool arrived = false, unread_at_close = false;
            EmulatorWindow* window = w->window.get();
            // The close or delete is queued after the link hands over the text, so it lands while
            // the text is still unread. unread_at_close confirms this.
            connect(w->link, &EmulatorWsLink::message_received, window, [&] {
                QTimer::singleShot(0, window, [&] {
                    arrived = true;
                    unread_at_close = window->_linkid_startup_pending;
                    if (close_first)
                        window->close();
                    else
                        window->deleteLater();
                });
            });
            WsInbound* inbound = emulator_ws::inbound_for(window);
            controller.send(big);
            if (close_first) {
                QTRY_VERIFY_WITH_TIMEOUT(arrived, 60000);
                QVERIFY(!inbound->busy());
                // In this branch the window is only closed, so it is destroyed here.
                w->window.reset();
            } else {
                QPointer<EmulatorWindow> gone(window);
                QTRY_VERIFY_WITH_TIMEOUT(!gone, 60000);
                (void)w->window.release();  // deleted already
            }
            QVERIFY(unread_at_close);
            QVERIFY(!err.text().contains(QStringLiteral("[WS] server -> client (%1 chars)").arg(big.size())));
            QCOMPARE(err.count(QStringLiteral("[WS] Applying")), 0);
        }
    }

    // The retry comes no sooner than its delay after the controller dropped the link.
    void reconnect_never_comes_early() {
        // The default delay is tried as well as two 1 s runs. Each timeout allows 5 s beyond the
        // delay.
        for (int delay : {1000, 1000, EmulatorWsLink::RECONNECT_DELAY_MS}) {
            FakeController controller;
            Window w(routing_project(), controller.port(), delay);
            QTRY_COMPARE(controller.received.size(), 1);
            QElapsedTimer since_close;
            since_close.start();
            // The server drops the link, and the retry shows up as a second entry in `clients`.
            controller.clients.first()->close();
            QTRY_VERIFY_WITH_TIMEOUT(controller.clients.size() == 2, delay + 5000);
            const qint64 waited = since_close.elapsed();
            qInfo("retry after %lld ms (delay %d ms)", waited, delay);
            QVERIFY2(waited >= delay, qPrintable(QString::number(waited)));
        }
    }

    void oversized_frame_is_refused() {
        FakeController controller;
        Window w(routing_project(), controller.port());
        QTRY_COMPARE(controller.received.size(), 1);
        // The Value alone is MAX_INBOUND_BYTES characters, so with the envelope the frame is over
        // the limit.
        QString huge = updates_msg(QStringLiteral("{\"LinkID\": \"5\", \"Value\": \"%1\"}")
                                       .arg(QString(int(EmulatorWsLink::MAX_INBOUND_BYTES), QLatin1Char('x'))));
        controller.send(huge);
        QTRY_VERIFY_WITH_TIMEOUT(!w.link->is_valid(), 10000);
        QCOMPARE(w.attr("fb5", "Value"), QString());
        // The link comes back and works again.
        QTRY_VERIFY_WITH_TIMEOUT(controller.received.size() >= 2, 10000);
        QTRY_VERIFY(w.link->is_valid());
        controller.send(updates_msg(QStringLiteral("{\"LinkID\": \"5\", \"Value\": \"1\"}")));
        QTRY_COMPARE(w.attr("fb5", "Value"), QStringLiteral("1"));
    }

    void server_gone_and_back() {
        quint16 port;
        {
            // The probe only finds a free port and then goes away, so the first connection
            // attempts are refused.
            FakeController probe;
            port = probe.port();
        }
        StderrCapture err;
        Window w(routing_project(), port);
        QTRY_VERIFY(err.text().contains(QStringLiteral("[WS] client: error ConnectionRefusedError")));
        QTRY_VERIFY(err.text().contains(QStringLiteral("[WS] will retry connection in 0.2s")));
        auto controller = std::make_unique<FakeController>(port);
        QVERIFY(controller->listening);
        QTRY_COMPARE(controller->received.size(), 1);
        QVERIFY(err.text().contains(QStringLiteral("[WS] client: reconnect attempt")));
        controller->close();
        controller.reset();
        QTRY_VERIFY(!w.link->is_valid());
        // Losing the server schedules another attempt, and the new server on the same port gets
        // the full start-up request again.
        QTRY_VERIFY(w.link->reconnect_pending());
        controller = std::make_unique<FakeController>(port);
        QTRY_COMPARE(controller->received.size(), 1);
        QVERIFY(controller->received.first().contains(QLatin1String("\"page_id\": \"project_start\"")));
        // Closing the window: no further attempt.
        controller->close();
        controller.reset();
        QTRY_VERIFY(w.link->reconnect_pending());
        // Closing the window cancels the scheduled attempt. Three retry periods pass with no new
        // attempt logged.
        w->close();
        QVERIFY(!w.link->reconnect_pending());
        const int attempts = err.count(QStringLiteral("reconnect attempt"));
        QTest::qWait(RETRY_MS * 3);
        QCOMPARE(err.count(QStringLiteral("reconnect attempt")), attempts);
    }

    void default_delay_is_five_seconds() {
        // This link never connects during the test, so a retry gets scheduled; shutting down
        // clears it.
        EmulatorWsLink link(QUrl(QStringLiteral("ws://127.0.0.1:1")));
        QCOMPARE(EmulatorWsLink::RECONNECT_DELAY_MS, 5000);
        QTRY_VERIFY(link.reconnect_pending());
        link.shut_down();
        QVERIFY(!link.reconnect_pending());
    }
};

QORSV_TEST_MAIN(TestEmulatorWs)
#include "test_emulator_ws.moc"
