// Counting connects under way from /proc/net/tcp and /proc/net/tcp6.
#include "tests/support/connect_count.h"

#include <QFile>
#include <QList>
#include <chrono>

namespace connect_count {

namespace {

// Compared as text against the state column, which the kernel writes as two hex digits.
constexpr char SYN_SENT[] = "02";

void collect(const char* table, quint16 port, QSet<QByteArray>& out) {
    // A table that cannot be opened, as on a machine without IPv6, adds nothing.
    QFile f(QString::fromLatin1(table));
    if (!f.open(QIODevice::ReadOnly))
        return;
    // Ports appear as four uppercase hex digits after the colon: port 8080 gives ":1F90", port 80
    // gives ":0050".
    const QByteArray want = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    bool header = true;
    // "sl local_address rem_address st ...", each address as HEX:PORT.
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (header) {
            header = false;
            continue;
        }
        // simplified trims the leading padding and collapses runs of spaces, so fields[1] is the
        // local address, fields[2] the remote one and fields[3] the state; blank lines have too
        // few fields.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 4 && fields[3] == SYN_SENT && fields[2].endsWith(want))
            out.insert(fields[1] + ' ' + fields[2]);
    }
}

}  // namespace

QSet<QByteArray> connecting_to_port(quint16 port) {
    QSet<QByteArray> out;
    collect("/proc/net/tcp", port, out);
    collect("/proc/net/tcp6", port, out);
    return out;
}

Sampler::Sampler(quint16 port) : _port(port) {
    _thread = std::thread([this] {
        QSet<QByteArray> before;
        while (!_stop) {
            QSet<QByteArray> seen = connecting_to_port(_port);
            // intersect works in place, so a copy of seen is used to keep it for the next round;
            // the first sample always counts 0.
            const int n = int(QSet<QByteArray>(seen).intersect(before).size());
            _now = n;
            if (n > _most)
                _most = n;
            before = std::move(seen);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
}

void Sampler::stop() {
    _stop = true;
    // The joinable check makes a second stop, such as the destructor's after an explicit one, do
    // nothing.
    if (_thread.joinable())
        _thread.join();
}

}  // namespace connect_count
