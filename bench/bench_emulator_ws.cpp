// How long the emulator window stops answering while a big controller
// message comes in over a real loopback WebSocket: the longest stretch
// between two turns of the event loop (wall time, and the user-interface
// thread's own time in it), from the send until every update has been
// applied. Two messages: 200,000 updates, and updates up to just under the
// link's 16 MiB limit sent as one frame.
//
//     bench_emulator_ws [--rounds N]
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/emulator_bench_env.h"
#include "emulator/emulator_data.h"
#include "emulator/emulator_window.h"
#include "emulator/emulator_ws_link.h"
#include "emulator/emulator_ws_routing.h"
#include "tests/support/loop_gaps.h"

namespace {

using json = nlohmann::ordered_json;

// Each button's LinkID equals its number, so of the LinkIDs 1..1000 that message() cycles through,
// only 1..500 can land on an element.
constexpr int ELEMENTS = 500;

// Builds one page "P" of ELEMENTS buttons, each with LinkID feedback and two states. Positions are
// spread by modular arithmetic: for i = 40, left is 1480 % 1800 = 1480px and top is 2120 % 1100 =
// 1020px.
json project() {
    json elements = json::array();
    for (int i = 1; i <= ELEMENTS; ++i) {
        const std::string id = "e" + std::to_string(i);
        json s0 = {{"left", std::to_string((i * 37) % 1800) + "px"},
                   {"top", std::to_string((i * 53) % 1100) + "px"},
                   {"width", "60px"},
                   {"height", "30px"},
                   {"background-color", "#336699"},
                   {"text", "L" + std::to_string(i)},
                   {"text-color", "#ffffff"},
                   {"font-size", "12"},
                   {"border-width", "1"},
                   {"border-color", "#000000"}};
        // State "1" differs from "0" only in background color, so every update that switches a
        // button's state repaints it without moving it.
        json s1 = s0;
        s1["background-color"] = "#993366";
        elements.push_back({{"id", id},
                            {"type", "button"},
                            {"attributes", {{"id", id}, {"Type Feedback", "LinkID"}, {"LinkID", std::to_string(i)}}},
                            {"states", {{"0", s0}, {"1", s1}}},
                            {"current_state", "0"},
                            {"action1", json::array()},
                            {"action0", json::array()},
                            {"children", json::array()}});
    }
    json page = {{"id", "P"}, {"name", "P"}, {"is_subpage", false}, {"x", 0}, {"y", 0}, {"width", 1920},
                 {"height", 1200}, {"background_color", "#ffffff"}, {"background_image", ""}, {"link_id", ""},
                 {"action1", json::array()}, {"action0", json::array()}, {"elements", std::move(elements)}};
    return {{"name", "Bench"}, {"global_width", 1920}, {"global_height", 1200}, {"start_page", "P"},
            {"pages", json::array({page})}, {"_project_path", nullptr}, {"_font_aliases", json::object()}};
}

// Updates of LinkIDs 1..1000 in turn (half of them reach an element), value
// `v`, until `count` updates or `max_bytes`; the last one reaches element e1.
QString message(int count, qsizetype max_bytes, const char* v) {
    // The text is assembled by hand rather than through json, so that building it stays cheap next
    // to what is measured.
    std::string out = "{\"protocol\": \"vqor_api_v1\", \"updates\": [";
    // Reserves the smaller of the byte cap and about 40 characters per update, plus 64 for the
    // head and the closing update.
    out.reserve(size_t(std::min<qsizetype>(max_bytes, qsizetype(count) * 40)) + 64);
    const std::string value = std::string("\", \"Value\": \"") + v + "\"}";
    for (int i = 0; i < count; ++i) {
        // Cycles the LinkIDs 1..1000. For example, i = 1500 gives LinkID 501, which no element
        // has.
        const std::string link = std::to_string(i % 1000 + 1);
        // Estimates the text length once this update is added. This is the separator, the
        // 12-character `{"LinkID": "` prefix, the LinkID, the value tail, and 42 characters in
        // hand. The closing update and "]}" must still fit under max_bytes.
        const size_t room = out.size() + 2 + 12 + link.size() + value.size() + 2 + 40;
        if (qsizetype(room) > max_bytes)
            break;
        if (i)
            out += ", ";
        out += "{\"LinkID\": \"" + link + value;
    }
    // The closing update always targets LinkID 1 (element e1) with the round's value. main polls
    // e1's current_state to tell when the message has been applied.
    out += ", {\"LinkID\": \"1" + value + "]}";
    return QString::fromStdString(out);
}

// The fake controller: one client, every message sent as one frame however
// big (the worst case for the receiving side).
class Controller : public QObject {
public:
    // Listens on loopback with port 0, so the system picks a free port. Returns that port, or 0 if
    // listening fails, which main treats as fatal.
    quint16 listen() {
        _server = new QWebSocketServer(QStringLiteral("bench"), QWebSocketServer::NonSecureMode, this);
        connect(_server, &QWebSocketServer::newConnection, this, [this] {
            // Every pending connection becomes the peer, so only the newest is used. Each socket
            // is parented to the controller so that stop() can find and delete it.
            while (QWebSocket* s = _server->nextPendingConnection()) {
                s->setParent(this);
                // Raises the outgoing frame size to the link's inbound limit, so even the near-16
                // MiB message leaves as a single frame.
                s->setOutgoingFrameSize(quint64(EmulatorWsLink::MAX_INBOUND_BYTES));
                _peer = s;
            }
        });
        return _server->listen(QHostAddress(QStringLiteral("127.0.0.1")), 0) ? _server->serverPort() : 0;
    }
    // main calls this on the controller thread through a blocking queued call, so _peer is read
    // only on the thread that writes it.
    bool has_peer() const { return _peer; }
    void send(const QString& text) {
        if (_peer)
            _peer->sendTextMessage(text);
    }
    // Must run on the controller thread before that thread quits, since the server and sockets
    // live there.
    void stop() {
        delete _server;
        _server = nullptr;
        qDeleteAll(findChildren<QWebSocket*>());
        _peer = nullptr;
    }

private:
    QWebSocketServer* _server = nullptr;
    QWebSocket* _peer = nullptr;
};

// Takes a copy to sort. For an even count it returns the upper middle value: {3, 1, 2, 4} sorts to
// {1, 2, 3, 4} and gives 3. An empty vector gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    // "--rounds" counts only when a value follows it. A non-numeric value parses as 0 and is
    // clamped to 1 round.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
    emulator_bench::prepare_environment();
    QApplication app(argc, argv);
    // Reports go to the descriptor returned by silence_diagnostics, not to stdout.
    FILE* report = fdopen(emulator_bench::silence_diagnostics(), "w");

    // The controller runs on its own thread, so that its sending is not
    // counted against the window's event loop.
    Controller controller;
    QThread controller_thread;
    // The move must happen before start(), so that listen() and every later queued call run on the
    // controller thread.
    controller.moveToThread(&controller_thread);
    controller_thread.start();
    quint16 port = 0;
    // Blocks until listen() has run on the controller thread and its port has been copied back.
    QMetaObject::invokeMethod(&controller, &Controller::listen, Qt::BlockingQueuedConnection, &port);
    if (!port) {
        std::fprintf(report, "cannot listen on loopback\n");
        return 1;
    }
    auto window = std::make_unique<EmulatorWindow>(project());
    EmulatorWsLink* link =
        emulator_ws::attach_ws_link(window.get(), QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)), 5000);
    window->show();
    window->finalize_layout();
    int arrived = 0;
    QObject::connect(link, &EmulatorWsLink::message_received, [&] { ++arrived; });
    bool peer = false;
    // Pumps the window's events in turns of at most 10 ms until the link reports itself valid and
    // the controller has accepted its socket. Sending before both would lose the message.
    while (!link->is_valid() || !peer) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QMetaObject::invokeMethod(&controller, &Controller::has_peer, Qt::BlockingQueuedConnection, &peer);
    }

    struct Case {
        const char* name;
        int count;
        qsizetype max_bytes;
    } cases[] = {
        {"200,000 updates", 200000, EmulatorWsLink::MAX_INBOUND_BYTES},
        {"near the 16 MiB limit", 1 << 30, EmulatorWsLink::MAX_INBOUND_BYTES - 4096},
    };
    // e1 is the target of each message's closing update, and its state is the completion signal
    // for every round.
    const emulator_data::Record* e1 = window->widgets_by_id.find(QStringLiteral("e1"))->record;
    int flip = 0;
    for (const Case& c : cases) {
        std::vector<double> gaps, cpus, totals;
        qsizetype bytes = 0;
        for (int r = 0; r < rounds; ++r) {
            // The value alternates every round, starting with "1" while e1 is in "0". Without the
            // flip, e1 would already show the value and the wait would end at once.
            flip = 1 - flip;
            const char* v = flip ? "1" : "0";
            const QString text = message(c.count, c.max_bytes, v);
            // This counts QString characters, not the bytes sent over the wire.
            bytes = text.size();
            const int before = arrived;
            // The gap recorder starts just before the send, so the longest gap covers the whole
            // receive-and-apply period.
            loop_gaps::LoopGaps loop(1);
            // Queued to the controller thread, which sends while this thread keeps running its
            // event loop. The text is captured by value for that thread.
            QMetaObject::invokeMethod(&controller, [&controller, text] { controller.send(text); });
            QElapsedTimer total;
            total.start();
            WsInbound* inbound = emulator_ws::inbound_for(window.get());
            // Done only when the message has arrived, the inbound side is no longer busy, and e1
            // shows the new value. WaitForMoreEvents blocks between turns instead of spinning.
            while (arrived == before || inbound->busy() ||
                   emulator_data::text(e1, "current_state") != QLatin1String(v))
                QApplication::processEvents(QEventLoop::WaitForMoreEvents);
            const double total_ms = double(total.nsecsElapsed()) / 1e6;
            gaps.push_back(double(loop.longest_us) / 1000.0);
            cpus.push_back(double(loop.longest_cpu_us) / 1000.0);
            totals.push_back(total_ms);
            std::fprintf(report, "  %-22s round %d: longest gap %7.1f ms (%6.1f ms of the thread), applied in %7.0f ms\n",
                         c.name, r + 1, gaps.back(), cpus.back(), total_ms);
            std::fflush(report);
        }
        std::fprintf(report,
                     "%-22s %9lld chars: longest event-loop gap median %.1f ms, max %.1f ms (thread %.1f ms); "
                     "applied in %.0f ms (median of %d)\n",
                     c.name, (long long)bytes, median(gaps), *std::max_element(gaps.begin(), gaps.end()), median(cpus),
                     median(totals), rounds);
        std::fflush(report);
    }
    // The window and its link are destroyed first. Then the controller's server and sockets are
    // deleted on their own thread, and only then is that thread stopped and joined.
    window->close();
    window.reset();
    QMetaObject::invokeMethod(&controller, &Controller::stop, Qt::BlockingQueuedConnection);
    controller_thread.quit();
    controller_thread.wait();
    return 0;
}
