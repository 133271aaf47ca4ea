// Discovery against fake devices on loopback: the datagram's bytes, the reply
// and name rules, and the adaptive listening time. The target is always a
// loopback port; nothing is ever broadcast.
#include <QtTest/QtTest>

#include <QElapsedTimer>
#include <QUdpSocket>
#include <QTemporaryDir>

#include "tests/peers/peer_process.h"
#include "tests/support/test_env.h"
#include "utils/device_address.h"
#include "utils/qor_panel_udp.h"

using qor_panel_udp::FoundDevice;

namespace {

struct Reply {
    double delay;
    QByteArray text;  // sent as is
};

// A responder answering every datagram with `replies`; records what it got.
class UdpDevice {
public:
    explicit UdpDevice(const std::vector<Reply>& replies) {
        QJsonArray arr;
        for (const auto& r : replies)
            arr.append(QJsonObject{{"delay", r.delay}, {"hex", QString::fromLatin1(r.text.toHex())}});
        QFile f(_dir.filePath(QStringLiteral("scenario.json")));
        f.open(QIODevice::WriteOnly);
        f.write(QJsonDocument(arr).toJson());
        f.close();
        _ok = _proc.start(QStringLiteral("udp_device.py"), {f.fileName(), record_path()});
    }
    bool ok() const { return _ok && _proc.port() != 0; }
    QString error() const { return _proc.error(); }
    qor_panel_udp::DiscoveryTarget target() const { return {QStringLiteral("127.0.0.1"), _proc.port()}; }
    QString record_path() const { return _dir.filePath(QStringLiteral("received.txt")); }
    QStringList received_hex() const {
        QFile f(record_path());
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromLatin1(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir _dir;
    peers::PeerProcess _proc;
    bool _ok = false;
};

// A loopback UDP port with nobody behind it.
quint16 unused_udp_port() {
    QUdpSocket s;
    s.bind(QHostAddress::LocalHost, 0);
    return s.localPort();
}

double seconds(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e9; }

}  // namespace

class TestDeviceUdp : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void datagram_bytes_and_two_devices();
    void reply_rules();
    void repeated_address();
    void no_device();
    void early_reply_still_listens_min();
    void quiet_gap_ends_listening();
    void deadline_ends_listening();
    void default_target_used();
    void bad_target();
};

void TestDeviceUdp::initTestCase() {
    // Whatever a test forgets, the module's default must never reach the network.
    qor_panel_udp::set_discovery_target({QStringLiteral("127.0.0.1"), unused_udp_port()});
}

void TestDeviceUdp::datagram_bytes_and_two_devices() {
    UdpDevice dev({{0.0, R"({"ip_address": "192.0.2.20", "name": "QOR-E"})"},
                   {0.05, R"({"ip_address": "192.0.2.30", "device_name": " Ctrl-A "})"}});
    QVERIFY2(dev.ok(), qPrintable(dev.error()));
    QList<QPair<QString, QString>> calls;
    const auto found = qor_panel_udp::discover_panel_devices(
        dev.target(), 2.5, [&](const QString& ip, const QString& name) { calls.append({ip, name}); });
    QCOMPARE(dev.received_hex(), QStringList{QString::fromLatin1(QByteArray("WHO ARE YOU QOR-E").toHex())});
    const QList<QPair<QString, QString>> expected_calls{{"192.0.2.20", "QOR-E"}, {"192.0.2.30", "Ctrl-A"}};
    QCOMPARE(calls, expected_calls);
    const std::vector<FoundDevice> expected{{"192.0.2.20", "QOR-E"}, {"192.0.2.30", "Ctrl-A"}};
    QCOMPARE(found, expected);
    QVERIFY(qor_panel_udp::is_qor_e_panel_device(found[0].name));
    QVERIFY(!qor_panel_udp::is_qor_e_panel_device(found[1].name));
}

void TestDeviceUdp::reply_rules() {
    UdpDevice dev({{0.0, R"({"ip_address": "192.0.2.40", "name": "   ", "hostname": "box"})"},
                   {0.0, R"({"ip_address": "192.0.2.41"})"},
                   {0.0, R"({"ip_address": 3232235796, "name": "number"})"},
                   {0.0, "no json at all"},
                   {0.0, "\xff\xfe\x00garbage"},
                   {0.0, R"(["ip_address", "1.2.3.4"])"},
                   {0.0, R"({"ip_address": "evil.example", "name": "name"})"},
                   {0.0, R"({"ip_address": "192.0.2.300"})"},
                   {0.0, R"({"ip_address": "0203.000.113.042", "name": "zeros"})"},
                   {0.0, ""},
                   {0.0, R"({"ip_address": "203.0.113.42", "name": "again"})"}});
    QVERIFY2(dev.ok(), qPrintable(dev.error()));
    int calls = 0;
    const auto found = qor_panel_udp::discover_panel_devices(dev.target(), 2.5,
                                                             [&](const QString&, const QString&) { ++calls; });
    // "0203.000.113.042" and "203.0.113.42" are one device, stored in plain decimal.
    const std::vector<FoundDevice> expected{{"192.0.2.40", "box"}, {"192.0.2.41", "QOR-E"}, {"203.0.113.42", "again"}};
    QCOMPARE(found, expected);
    QCOMPARE(calls, 3);
}

void TestDeviceUdp::repeated_address() {
    UdpDevice dev({{0.0, R"({"ip_address": "192.0.2.50", "name": "A"})"},
                   {0.05, R"({"ip_address": " 192.0.2.50 ", "name": "B"})"}});
    QVERIFY2(dev.ok(), qPrintable(dev.error()));
    QList<QPair<QString, QString>> calls;
    const auto found = qor_panel_udp::discover_panel_devices(
        dev.target(), 2.5, [&](const QString& ip, const QString& name) { calls.append({ip, name}); });
    const QList<QPair<QString, QString>> expected_calls{{"192.0.2.50", "A"}};
    QCOMPARE(calls, expected_calls);
    const std::vector<FoundDevice> expected{{"192.0.2.50", "B"}};
    QCOMPARE(found, expected);
}

void TestDeviceUdp::no_device() {
    QElapsedTimer t;
    t.start();
    const auto found = qor_panel_udp::discover_panel_devices({QStringLiteral("127.0.0.1"), unused_udp_port()}, 2.5);
    const double s = seconds(t);
    qInfo("listened for %.2f s", s);
    QVERIFY(found.empty());
    QVERIFY2(s >= 0.45, qPrintable(QString::number(s)));  // two receive time-outs at least
    // A device that answers only after 1.8 s is not waited for: two quiet
    // receive time-outs (about 0.5 s) end listening, far short of the deadline.
    UdpDevice late({{1.8, R"({"ip_address": "192.0.2.70"})"}});
    QVERIFY2(late.ok(), qPrintable(late.error()));
    QVERIFY(qor_panel_udp::discover_panel_devices(late.target(), 2.5).empty());
    QCOMPARE(late.received_hex().size(), 1);
}

void TestDeviceUdp::early_reply_still_listens_min() {
    // One answer at once, then quiet: the 0.25 s gap alone would end at about
    // 0.25 s, but listening lasts at least 0.4 s, so it ends at the next
    // time-out, about 0.5 s; a late answer at 0.35 s is still taken.
    // One more at 1.8 s, after that time-out and before the deadline, is not taken.
    UdpDevice dev({{0.0, R"({"ip_address": "203.0.113.11"})"},
                   {0.35, R"({"ip_address": "203.0.113.12"})"},
                   {1.8, R"({"ip_address": "203.0.113.13"})"}});
    QVERIFY2(dev.ok(), qPrintable(dev.error()));
    QElapsedTimer t;
    t.start();
    const auto found = qor_panel_udp::discover_panel_devices(dev.target(), 2.5);
    const double s = seconds(t);
    qInfo("listened for %.2f s", s);
    const std::vector<FoundDevice> expected{{"203.0.113.11", "QOR-E"}, {"203.0.113.12", "QOR-E"}};
    QCOMPARE(found, expected);
    QVERIFY2(s >= 0.4, qPrintable(QString::number(s)));
}

void TestDeviceUdp::quiet_gap_ends_listening() {
    // Replies 0.15 s apart until 0.6 s: no gap of 0.25 s until the last one;
    // a late one at 2.0 s, before the deadline, comes after listening ended.
    std::vector<Reply> replies;
    for (int i = 0; i < 5; ++i)
        replies.push_back({0.15 * i, QStringLiteral(R"({"ip_address": "10.0.0.%1"})").arg(i + 1).toUtf8()});
    replies.push_back({2.0, R"({"ip_address": "10.0.0.99"})"});
    UdpDevice dev(replies);
    QVERIFY2(dev.ok(), qPrintable(dev.error()));
    QElapsedTimer t;
    t.start();
    const auto found = qor_panel_udp::discover_panel_devices(dev.target(), 2.5);
    const double s = seconds(t);
    qInfo("listened for %.2f s", s);
    QCOMPARE(found.size(), size_t(5));
    QVERIFY2(s >= 0.8, qPrintable(QString::number(s)));  // the last reply and one quiet gap at least
}

void TestDeviceUdp::deadline_ends_listening() {
    // A device that keeps talking: listening ends at the deadline.
    std::vector<Reply> replies;
    for (int i = 0; i < 40; ++i)
        replies.push_back({0.1 * i, QStringLiteral(R"({"ip_address": "10.0.1.%1"})").arg(i + 1).toUtf8()});
    UdpDevice dev(replies);
    QVERIFY2(dev.ok(), qPrintable(dev.error()));
    QElapsedTimer t;
    t.start();
    const auto found = qor_panel_udp::discover_panel_devices(dev.target(), 1.0);
    const double s = seconds(t);
    qInfo("listened for %.2f s, %d replies", s, int(found.size()));
    QVERIFY2(s >= 1.0, qPrintable(QString::number(s)));  // never before the deadline
    // Ended while the device still talked (40 replies over 4 s): by the deadline.
    QVERIFY2(found.size() >= 1 && found.size() < 40, qPrintable(QString::number(found.size())));
}

void TestDeviceUdp::default_target_used() {
    UdpDevice dev({{0.0, R"({"ip_address": "192.0.2.60"})"}});
    QVERIFY2(dev.ok(), qPrintable(dev.error()));
    const auto saved = qor_panel_udp::discovery_target();
    qor_panel_udp::set_discovery_target(dev.target());
    const auto found = qor_panel_udp::discover_panel_devices();
    qor_panel_udp::set_discovery_target(saved);
    const std::vector<FoundDevice> expected{{"192.0.2.60", "QOR-E"}};
    QCOMPARE(found, expected);
}

void TestDeviceUdp::bad_target() {
    // A name is never looked up, and a send that fails is raised.
    QVERIFY_THROWS_EXCEPTION(device_address::InvalidAddressError,
                             qor_panel_udp::discover_panel_devices({QStringLiteral("localhost"), 7888}, 0.5));
    QVERIFY_THROWS_EXCEPTION(qor_panel_net::SocketError,
                             qor_panel_udp::discover_panel_devices({QStringLiteral("127.0.0.1"), 0}, 0.5));
}

QORSV_TEST_GUILESS_MAIN(TestDeviceUdp)
#include "test_device_udp.moc"
