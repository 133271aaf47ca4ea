// Reading a controller's bundle list of 1 MiB from a fake device on loopback,
// sent in one go and in 64 KiB pieces, with and without its closing line feed
// (the device keeps the connection open, so only the reader's rules end it).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "utils/qor_panel_tcp.h"

namespace {

std::string bundle_list(size_t bytes, bool line_feed) {
    std::string s = R"({"type": "projects", "projects": [)";
    for (int i = 0; s.size() < bytes; ++i) {
        if (i) s += ", ";
        s += R"({"project": "bundle_)" + std::to_string(i) + R"(.eqor", "md5": "0123456789abcdef0123456789abcdef"})";
    }
    s += "]}";
    if (line_feed) s += '\n';
    return s;
}

// Answers every connection with `reply` after the client's half-close and
// then waits for the client to close.
class FakeController {
public:
    FakeController(std::string reply, size_t piece) : _reply(std::move(reply)), _piece(piece) {
        _listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(_listen, 8);
        socklen_t len = sizeof a;
        ::getsockname(_listen, reinterpret_cast<sockaddr*>(&a), &len);
        _port = ntohs(a.sin_port);
        _thread = std::thread([this] { serve(); });
    }
    ~FakeController() {
        _stop = true;
        ::shutdown(_listen, SHUT_RDWR);
        _thread.join();
        ::close(_listen);
    }
    quint16 port() const { return _port; }

private:
    void serve() {
        while (!_stop) {
            pollfd p{_listen, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const int fd = ::accept4(_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            char buf[4096];
            while (::read(fd, buf, sizeof buf) > 0) {}  // the request, up to the half-close
            for (size_t at = 0; at < _reply.size(); at += _piece) {
                const size_t n = std::min(_piece, _reply.size() - at);
                if (::send(fd, _reply.data() + at, n, MSG_NOSIGNAL) < 0) break;
            }
            while (::read(fd, buf, sizeof buf) > 0) {}  // until the client closes
            ::close(fd);
        }
    }

    std::string _reply;
    size_t _piece;
    int _listen = -1;
    quint16 _port = 0;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

// Arguments: piece size in KiB (0: all at once), 1 with the closing line feed.
void BM_fetch_1mib_bundle_list(benchmark::State& state) {
    const size_t piece = state.range(0) ? size_t(state.range(0)) << 10 : size_t(1) << 30;
    FakeController device(bundle_list(size_t(1) << 20, state.range(1) != 0), piece);
    size_t entries = 0;
    for (auto _ : state) {
        const auto list = qor_panel_tcp::fetch_controller_projects_tcp(QStringLiteral("127.0.0.1"), 4.0, device.port());
        entries = list.size();
        benchmark::DoNotOptimize(entries);
    }
    state.counters["entries"] = double(entries);
    state.SetBytesProcessed(int64_t(state.iterations()) * (int64_t(1) << 20));
}

}  // namespace

BENCHMARK(BM_fetch_1mib_bundle_list)
    ->Args({0, 1})
    ->Args({64, 1})
    ->Args({64, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
