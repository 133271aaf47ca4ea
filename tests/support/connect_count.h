// How many TCP connects this machine has under way to a port (SYN sent, no
// answer yet): the number of connects a client runs at once, read from the
// kernel's socket tables instead of inferred from times.
#pragma once

#include <QByteArray>
#include <QSet>
#include <QtGlobal>
#include <atomic>
#include <thread>

namespace connect_count {

// The sockets of this machine in SYN-SENT towards `port` (IPv4 and IPv6
// tables), each as its pair of addresses.
QSet<QByteArray> connecting_to_port(quint16 port);

// Samples connecting_to_port on its own thread until stopped or destroyed.
// A socket counts once two samples in a row have seen it: one look at the
// tables is not atomic, and may show a socket just closed beside the one
// just opened in its place.
class Sampler {
public:
    explicit Sampler(quint16 port);
    ~Sampler() { stop(); }
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;
    void stop();
    // The most seen at once so far, and at the last look.
    int most() const { return _most; }
    int now() const { return _now; }

private:
    quint16 _port;
    std::atomic<bool> _stop{false};
    std::atomic<int> _most{0};
    std::atomic<int> _now{0};
    std::thread _thread;
};

}  // namespace connect_count
