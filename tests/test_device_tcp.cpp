// The TCP line protocol against a fake device on loopback: the exact bytes of
// every line, half-close, when a reply counts as complete, the idle and
// deadline rules, the combined removal with its fallback, one-way notices and
// the reachability probes.
#include <QtTest/QtTest>

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/peers/peer_process.h"
#include "tests/support/connect_count.h"
#include "tests/support/test_env.h"
#include "utils/device_address.h"
#include "utils/qor_panel_net.h"
#include "utils/qor_panel_tcp.h"

using qor_panel_tcp::ControllerProject;
namespace tcp = peers::tcp;

namespace {

// Tests the device TCP client against fake devices on loopback, each scripted as one JSON step
// list per connection. run_op maps every operation to its client call, so the data-driven slots
// can check the exact line sent, the refusal of bad names and the connection errors for each
// operation. ReplyReader is tested directly for when a reply counts as complete and how often it
// parses; exchange_json_tcp is tested end to end against quiet gaps, deadlines and the size bound.
// FullListener builds loopback listeners on which a connect never completes, which the
// parallel-probe slot uses to count how many probes run at once.
const QString kHost = QStringLiteral("127.0.0.1");
// One projects line with a single entry; kProjects below is what the client must parse from it.
const QString kProjectsLine =
    QStringLiteral("{\"type\": \"projects\", \"projects\": [{\"project\": \"a.eqor\", \"md5\": \"ab12\"}]}\n");
const std::vector<ControllerProject> kProjects{{"a.eqor", "ab12"}};

// Elapsed nanoseconds as seconds, e.g. 750000000 ns gives 0.75.
double seconds(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e9; }

// Registered as a metatype below so it can be a column in the data tables.
enum class Op { Fetch, Delete, Combined, Upload, Check, Downloaded };

// Runs one protocol operation; the list for those that return one.
std::vector<ControllerProject> run_op(Op op, const QString& host, const QString& name, quint16 port) {
    using namespace qor_panel_tcp;
    // Requests that expect a reply use JSON_IO_TIMEOUT_SEC and the one-way notices use
    // NOTIFY_TIMEOUT_SEC; only Fetch and Combined return a list, the others return an empty one.
    switch (op) {
    case Op::Fetch: return fetch_controller_projects_tcp(host, JSON_IO_TIMEOUT_SEC, port);
    case Op::Delete: delete_controller_project_tcp(host, name, JSON_IO_TIMEOUT_SEC, port); break;
    case Op::Combined: return delete_and_fetch_controller_projects_tcp(host, name, JSON_IO_TIMEOUT_SEC, port);
    case Op::Upload: notify_project_upload_json_tcp(host, name, NOTIFY_TIMEOUT_SEC, port); break;
    case Op::Check: send_check_device_tcp(host, NOTIFY_TIMEOUT_SEC, port); break;
    case Op::Downloaded: notify_project_downloaded_tcp(host, name, NOTIFY_TIMEOUT_SEC, port); break;
    }
    return {};
}

// A listener on 127.0.0.N whose accept queue is full, so that further
// connection attempts hang until the client gives up.
class FullListener {
public:
    FullListener(int last_octet, quint16 port) {
        _addr.sin_family = AF_INET;
        _addr.sin_port = htons(port);
        _addr.sin_addr.s_addr = htonl((127u << 24) | unsigned(last_octet));
        _listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // On a bind or listen failure the constructor returns with _ok still false, which callers
        // check.
        if (::bind(_listen, reinterpret_cast<sockaddr*>(&_addr), sizeof _addr) != 0 || ::listen(_listen, 0) != 0)
            return;
        // With port 0 the kernel chooses the port, and getsockname reads it back so the other
        // listeners can share it.
        socklen_t len = sizeof _addr;
        ::getsockname(_listen, reinterpret_cast<sockaddr*>(&_addr), &len);
        _filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The filler's connect takes the one place that backlog 0 leaves, and nothing ever accepts
        // it, so later connects hang.
        _ok = ::connect(_filler, reinterpret_cast<sockaddr*>(&_addr), sizeof _addr) == 0;
    }
    ~FullListener() {
        if (_filler >= 0)
            ::close(_filler);
        if (_listen >= 0)
            ::close(_listen);
    }
    bool ok() const { return _ok; }
    quint16 port() const { return ntohs(_addr.sin_port); }
    QString host() const {
        char buf[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &_addr.sin_addr, buf, sizeof buf);
        return QString::fromLatin1(buf);
    }

private:
    sockaddr_in _addr{};
    int _listen = -1;
    int _filler = -1;
    bool _ok = false;
};

}  // namespace

// Lets QFETCH and addColumn use Op.
Q_DECLARE_METATYPE(Op)

class TestDeviceTcp : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void exact_lines_data();
    void exact_lines();
    void empty_names_data();
    void empty_names();
    void reply_reading_data();
    void reply_reading();
    void reply_reader_data();
    void reply_reader();
    void big_reply_is_parsed_once();
    void trickle_ends_at_deadline();
    void flood_stops_at_the_size_bound();
    void silent_device_until_deadline();
    void fetch_failures_data();
    void fetch_failures();
    void combined_on_one_connection();
    void combined_fallback_data();
    void combined_fallback();
    void send_after_close_is_no_signal();
    void reachability();
    void parallel_probes_at_most_twelve();
};

// Sets the default notice port for this process to an unused one.
void TestDeviceTcp::initTestCase() {
    // A call that forgets its port must still not leave loopback.
    qor_panel_tcp::set_notify_port(peers::unused_tcp_port());
}

void TestDeviceTcp::exact_lines_data() {
    QTest::addColumn<Op>("op");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("line");
    // Requests with a reply: the device answers only after the client's
    // half-close, so a reply at all proves the half-close.
    QTest::newRow("update") << Op::Fetch << kHost << QString() << QByteArray("{\"type\": \"update\"}\n");
    // Blanks around the name are trimmed before it goes into the line.
    QTest::newRow("delete, trimmed name") << Op::Delete << kHost << " 6.eqor "
                                          << QByteArray("{\"type\": \"delete\", \"project\": \"6.eqor\"}\n");
    QTest::newRow("address trimmed, plain decimal")
        << Op::Fetch << " 127.000.000.001 " << QString() << QByteArray("{\"type\": \"update\"}\n");
    // One-way notices: the device never answers and reads until the client closes.
    QTest::newRow("upload, non-ASCII raw") << Op::Upload << kHost << QString::fromUtf8("Холл.eqor")
                                           << QByteArray("{\"type\": \"upload\", \"project\": \"Холл.eqor\"}\n");
    // A quote in the name is escaped with a backslash inside the JSON text.
    QTest::newRow("upload, quote escaped") << Op::Upload << kHost << "a\"b.eqor"
                                           << QByteArray("{\"type\": \"upload\", \"project\": \"a\\\"b.eqor\"}\n");
    QTest::newRow("check device") << Op::Check << kHost << QString() << QByteArray("check device\n");
    // The downloaded notice is plain text with the name in single quotes, not JSON.
    QTest::newRow("downloaded") << Op::Downloaded << kHost << "Lobby.eqor"
                                << QByteArray("new porject downloaded 'Lobby.eqor'\n");
    QTest::newRow("downloaded, trimmed") << Op::Downloaded << kHost << "  Lobby.eqor\t"
                                         << QByteArray("new porject downloaded 'Lobby.eqor'\n");
}

void TestDeviceTcp::exact_lines() {
    QFETCH(Op, op);
    QFETCH(QString, host);
    QFETCH(QString, name);
    QFETCH(QByteArray, line);
    // A notice gets a device that only holds; a request gets one that waits for the client's
    // half-close, answers with the projects line plus an ok line, and closes.
    const bool notice = op == Op::Upload || op == Op::Check || op == Op::Downloaded;
    const QJsonArray plan = notice ? QJsonArray{tcp::op("hold")}
                                   : QJsonArray{tcp::op("read_eof"), tcp::send(kProjectsLine + "{\"ok\": true}\n"),
                                                tcp::op("close")};
    peers::TcpDevice dev(tcp::scenario({plan}));
    QVERIFY2(dev.ok(), qPrintable(dev.error()));
    const auto list = run_op(op, host, name, dev.port());
    if (op == Op::Fetch)
        QCOMPARE(list, kProjects);
    QVERIFY(dev.wait_connections(1));
    QCOMPARE(dev.received(1), line);
    // The client closed its side, so the device counts the connection as finished.
    QCOMPARE(dev.finished_connections(), 1);
}

void TestDeviceTcp::empty_names_data() {
    QTest::addColumn<Op>("op");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");
    QTest::newRow("delete empty") << Op::Delete << "" << "project_filename is empty";
    QTest::newRow("delete blank") << Op::Delete << "   " << "project_filename is empty";
    QTest::newRow("combined blank") << Op::Combined << " " << "project_filename is empty";
    QTest::newRow("upload empty") << Op::Upload << "" << "project_filename is empty";
    // The downloaded notice names its field remote_filename, unlike the other operations.
    QTest::newRow("downloaded blank") << Op::Downloaded << "\t" << "remote_filename is empty";
    // The plain line has no escapes: a line feed would smuggle in a second line.
    QTest::newRow("downloaded line feed") << Op::Downloaded << "a.eqor\ncheck device" << "remote_filename is invalid";
}

void TestDeviceTcp::empty_names() {
    QFETCH(Op, op);
    QFETCH(QString, name);
    QFETCH(QString, error);
    peers::TcpDevice dev(tcp::scenario({{tcp::op("hold")}}));
    QVERIFY2(dev.ok(), qPrintable(dev.error()));
    try {
        // Every row must throw InvalidNameError with exactly the expected text.
        run_op(op, kHost, name, dev.port());
        QFAIL("no error");
    } catch (const qor_panel_tcp::InvalidNameError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), error);
    }
    // Refused before connecting: the device never sees a connection.
    QVERIFY(!dev.wait_connections(1, 200));
}

void TestDeviceTcp::reply_reading_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QJsonArray>("steps");  // after the client's half-close
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<double>("min_sec");  // the read lasts at least this long, -1: not checked
    const QString late = QStringLiteral("{\"late\": 1}\n");
    // The late line comes after the projects line has completed the update reply, so it is not
    // read.
    QTest::newRow("update stops at the projects line")
        << "update"
        << QJsonArray{tcp::send("{\"type\": \"status\"}\n"), tcp::sleep(0.05),
                      tcp::send("{\"type\": \"projects\", \"projects\": []}\n"), tcp::sleep(0.05), tcp::send(late),
                      tcp::sleep(1.0)}
        << QByteArray("{\"type\": \"status\"}\n{\"type\": \"projects\", \"projects\": []}\n") << -1.0;
    // Only an ok of true completes a delete; an ok of 1 keeps the read going.
    QTest::newRow("ok 1 does not complete a delete")
        << "delete"
        << QJsonArray{tcp::send("{\"ok\": 1}\n"), tcp::sleep(0.05), tcp::send("{\"ok\": true}\n"), tcp::sleep(0.05),
                      tcp::send(late), tcp::sleep(1.0)}
        << QByteArray("{\"ok\": 1}\n{\"ok\": true}\n") << -1.0;
    // Neither garbage nor [1] is an object, so only {"a": 1} completes the reply.
    QTest::newRow("other types complete on any object")
        << "ping"
        << QJsonArray{tcp::send("garbage\n[1]\n"), tcp::sleep(0.05), tcp::send("{\"a\": 1}\r\n"), tcp::sleep(0.05),
                      tcp::send(late), tcp::sleep(1.0)}
        << QByteArray("garbage\n[1]\n{\"a\": 1}\r\n") << -1.0;
    // The quiet gap ends the read, not the 4 s deadline: what comes 2 s later is not read.
    QTest::newRow("quiet after a partial reply")
        << "update" << QJsonArray{tcp::send("{\"type\": \"sta"), tcp::sleep(2.0), tcp::send(late), tcp::sleep(3.0)}
        << QByteArray("{\"type\": \"sta") << 0.18;
    QTest::newRow("ok 1 then quiet")
        << "delete" << QJsonArray{tcp::send("{\"ok\": 1}\n"), tcp::sleep(2.0), tcp::send(late), tcp::sleep(3.0)}
        << QByteArray("{\"ok\": 1}\n") << 0.18;
    // A device that closes returns what it sent so far, even though the reply is not complete.
    QTest::newRow("closed before complete")
        << "update" << QJsonArray{tcp::send("{\"type\": \"status\"}\n"), tcp::op("close")}
        << QByteArray("{\"type\": \"status\"}\n") << -1.0;
    // The bad bytes reach the client unchanged; fromUtf8 on both sides turns them into replacement
    // characters, so the compare holds.
    QTest::newRow("invalid UTF-8 kept as replacement")
        << "update"
        << QJsonArray{tcp::send_hex("\xff\xfe\n"), tcp::send("{\"type\": \"projects\", \"projects\": []}\n"),
                      tcp::sleep(1.0)}
        << QByteArray("\xff\xfe\n{\"type\": \"projects\", \"projects\": []}\n") << -1.0;
}

void TestDeviceTcp::reply_reading() {
    QFETCH(QString, type);
    QFETCH(QJsonArray, steps);
    QFETCH(QByteArray, expected);
    QFETCH(double, min_sec);
    // The device keeps its end open after its steps: only the client's rules end the read.
    QJsonArray plan{tcp::op("read_eof")};
    for (const auto& s : steps)
        plan.append(s);
    peers::TcpDevice dev(tcp::scenario({plan}));
    QVERIFY2(dev.ok(), qPrintable(dev.error()));
    qor_panel_tcp::ordered_json request = qor_panel_tcp::ordered_json::object();
    request["type"] = type.toStdString();
    QElapsedTimer t;
    t.start();
    // A 4 s deadline: any row that ends sooner was ended by a quiet gap or by completion.
    const QString reply = qor_panel_tcp::exchange_json_tcp(kHost, request, 4.0, dev.port());
    const double s = seconds(t);
    qInfo("read for %.2f s", s);
    QCOMPARE(reply, QString::fromUtf8(expected));
    // A time-out never ends a read early, however loaded the machine.
    if (min_sec >= 0)
        QVERIFY2(s >= min_sec, qPrintable(QString::number(s)));
}

// Completion while the bytes come in, fed whole, in 7-byte pieces and byte by
// byte: each line is parsed at most twice (unended, then ended).
void TestDeviceTcp::reply_reader_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("complete");
    QTest::newRow("projects on the second line") << "update"
                                                 << QByteArray("{\"type\": \"status\"}\n{\"type\": \"projects\"}\n") << true;
    // A closed object without a line feed still completes; the trailing blanks do not matter.
    QTest::newRow("unended last line") << "update" << QByteArray("{\"type\": \"projects\", \"projects\": []}  ") << true;
    QTest::newRow("braces and quotes inside texts")
        << "update" << QByteArray("{\"a\": \"}{\\\"}\", \"type\": \"projects\"}") << true;
    // The object has to begin the line; text before it stops it from counting.
    QTest::newRow("something before the object") << "update" << QByteArray("x {\"type\": \"projects\"}") << false;
    QTest::newRow("still open") << "update" << QByteArray("{\"type\": \"projects\", \"projects\": [{") << false;
    QTest::newRow("ok 1 does not complete a delete") << "delete" << QByteArray("{\"ok\": 1}\n{\"ok\": 1}") << false;
    QTest::newRow("ok true, carriage return") << "delete" << QByteArray("{\"ok\": true}\r\n") << true;
    QTest::newRow("other types: any object") << "ping" << QByteArray("garbage\n[1]\n\"x\"\n{}") << true;
    // An array holding an object and a string that looks like one are both not objects.
    QTest::newRow("other types: no object") << "ping" << QByteArray("garbage\n[{}]\n\"{}\"") << false;
    QTest::newRow("invalid UTF-8 inside a text")
        << "update" << QByteArray("{\"type\": \"projects\", \"n\": \"\xff\xfe\"}\n") << true;
}

void TestDeviceTcp::reply_reader() {
    QFETCH(QString, type);
    QFETCH(QByteArray, reply);
    QFETCH(bool, complete);
    // A reply with two line feeds has three lines, allowing at most six parses.
    const int lines = int(reply.count('\n')) + 1;
    // The same reply fed whole, in 7-byte pieces and byte by byte; a new reader for each size.
    for (const qsizetype step : {reply.size(), qsizetype(7), qsizetype(1)}) {
        qor_panel_tcp::ReplyReader reader(type);
        QByteArray data;
        for (qsizetype at = 0; at < reply.size() && !reader.complete(); at += step) {
            data += reply.mid(at, step);
            // The reader always gets all the bytes so far, not only the new piece, and the feeding
            // stops once it is complete.
            reader.feed(data);
        }
        QCOMPARE(reader.complete(), complete);
        QVERIFY2(reader.parses() <= 2 * lines, qPrintable(QString::number(reader.parses())));
    }
}

void TestDeviceTcp::big_reply_is_parsed_once() {
    // A 1 MiB bundle list in 64 KiB chunks: one parse when it has arrived.
    QByteArray reply = "{\"type\": \"projects\", \"projects\": [";
    // Entries are added until the text reaches 1 MiB, and only then is the list closed.
    for (int i = 0; reply.size() < (1 << 20); ++i)
        reply += (i ? ", " : "") + QByteArray("{\"project\": \"bundle_") + QByteArray::number(i) +
                 ".eqor\", \"md5\": \"0123456789abcdef0123456789abcdef\"}";
    reply += "]}\n";
    qor_panel_tcp::ReplyReader reader(QStringLiteral("update"));
    QByteArray data;
    for (qsizetype at = 0; at < reply.size(); at += qor_panel_tcp::JSON_READ_CHUNK) {
        data += reply.mid(at, qor_panel_tcp::JSON_READ_CHUNK);
        // feed reports completion only on the last chunk, when all the data has arrived.
        QCOMPARE(reader.feed(data), data.size() == reply.size());
    }
    // None of the unfinished prefixes cost a parse.
    QCOMPARE(reader.parses(), 1);
}

void TestDeviceTcp::trickle_ends_at_deadline() {
    // Data every 0.1 s never leaves a quiet gap and never completes: the deadline ends the read.
    QJsonArray plan{tcp::op("read_eof")};
    // 30 pieces 0.1 s apart keep data coming for about 3 s, far past the 1 s deadline.
    for (int i = 0; i < 30; ++i)
        plan << tcp::send(QStringLiteral("x")) << tcp::sleep(0.1);
    peers::TcpDevice dev(tcp::scenario({plan}));
    QVERIFY2(dev.ok(), qPrintable(dev.error()));
    qor_panel_tcp::ordered_json request = qor_panel_tcp::ordered_json::object();
    request["type"] = "update";
    QElapsedTimer t;
    t.start();
    const QString reply = qor_panel_tcp::exchange_json_tcp(kHost, request, 1.0, dev.port());
    const double s = seconds(t);
    qInfo("read for %.2f s", s);
    // The read also lasts at least the deadline.
    QVERIFY2(s >= 1.0, qPrintable(QString::number(s)));  // never before the deadline
    // Ended while the device still sent (30 pieces over 3 s): by the deadline.
    QVERIFY2(reply.size() >= 1 && reply.size() < 30 && reply.count(u'x') == reply.size(), qPrintable(reply));
}

void TestDeviceTcp::flood_stops_at_the_size_bound() {
    // A peer that never stops sending: reading ends at the bound, not the deadline.
    QJsonArray plan{tcp::op("read_eof")};
    // Twelve sends of 1 MiB each, then a sleep far longer than the test.
    const QString mib(1 << 20, QLatin1Char('y'));
    for (int i = 0; i < 12; ++i)
        plan << tcp::send(mib);
    plan << tcp::sleep(3600.0);
    peers::TcpDevice dev(tcp::scenario({plan}));
    QVERIFY2(dev.ok(), qPrintable(dev.error()));
    qor_panel_tcp::ordered_json request = qor_panel_tcp::ordered_json::object();
    request["type"] = "update";
    QElapsedTimer t;
    t.start();
    // Neither the device nor the deadline ends the read within the test's
    // life: returning at all shows that the bound ended it.
    const QString reply = qor_panel_tcp::exchange_json_tcp(kHost, request, 3600.0, dev.port());
    qInfo("read for %.2f s", seconds(t));
    QVERIFY(reply.size() >= qor_panel_tcp::JSON_MAX_REPLY_BYTES);
    // Reading stops within one chunk beyond the bound.
    QVERIFY(reply.size() < qor_panel_tcp::JSON_MAX_REPLY_BYTES + qor_panel_tcp::JSON_READ_CHUNK);
}

void TestDeviceTcp::silent_device_until_deadline() {
    // The projects list comes only at 8 s, well after the 4 s deadline.
    peers::TcpDevice dev(tcp::scenario({{tcp::op("read_eof"), tcp::sleep(8.0),
                                         tcp::send("{\"type\": \"projects\", \"projects\": []}\n"), tcp::sleep(2.0)}}));
    QVERIFY2(dev.ok(), qPrintable(dev.error()));
    QElapsedTimer t;
    t.start();
    try {
        qor_panel_tcp::fetch_controller_projects_tcp(kHost, qor_panel_tcp::JSON_IO_TIMEOUT_SEC, dev.port());
        QFAIL("no error");
    } catch (const qor_panel_tcp::ProtocolError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("projects list not found in response"));
    }
    const double s = seconds(t);
    qInfo("failed after %.2f s", s);
    // Only the deadline ends this read; the list that arrives later is never seen.
    QVERIFY2(s >= 3.95, qPrintable(QString::number(s)));  // never before the deadline
}

void TestDeviceTcp::fetch_failures_data() {
    // Each row is one step list for a single connection.
    QTest::addColumn<QJsonArray>("plan");  // empty: nothing listens
    QTest::addColumn<Op>("op");
    QTest::addColumn<QString>("error");
    const QString not_found = QStringLiteral("projects list not found in response");
    // Binary junk produces the same not-found error as a valid line without a list.
    QTest::newRow("garbage") << QJsonArray{tcp::op("read_eof"), tcp::send_hex("\x00\xff<html>\r\n\x1b[0m"),
                                           tcp::op("close")}
                             << Op::Fetch << not_found;
    QTest::newRow("status only") << QJsonArray{tcp::op("read_eof"), tcp::send("{\"type\": \"status\"}\n"),
                                               tcp::op("close")}
                                 << Op::Fetch << not_found;
    QTest::newRow("projects not an array")
        << QJsonArray{tcp::op("read_eof"), tcp::send("{\"type\": \"projects\", \"projects\": {}}\n"), tcp::op("close")}
        << Op::Fetch << not_found;
    // The device reads the request line and closes without answering.
    QTest::newRow("closed after reading") << QJsonArray{tcp::op("read_line"), tcp::op("close")} << Op::Fetch
                                          << not_found;
    // A reset while the client waits is reported with the system's text for ECONNRESET.
    QTest::newRow("reset while reading") << QJsonArray{tcp::op("read_eof"), tcp::op("reset")} << Op::Fetch
                                         << "Connection reset by peer";
    // With an empty plan the op goes to an unused port, so each operation's connect error can be
    // compared.
    QTest::newRow("refused, fetch") << QJsonArray{} << Op::Fetch << "Connection refused";
    QTest::newRow("refused, delete") << QJsonArray{} << Op::Delete << "Connection refused";
    QTest::newRow("refused, combined") << QJsonArray{} << Op::Combined << "Connection refused";
    QTest::newRow("refused, check") << QJsonArray{} << Op::Check << "Connection refused";
    QTest::newRow("refused, downloaded") << QJsonArray{} << Op::Downloaded << "Connection refused";
    QTest::newRow("refused, upload") << QJsonArray{} << Op::Upload << "Connection refused";
}

void TestDeviceTcp::fetch_failures() {
    QFETCH(QJsonArray, plan);
    QFETCH(Op, op);
    QFETCH(QString, error);
    // Stays null for the refused rows, where nothing may listen.
    std::unique_ptr<peers::TcpDevice> dev;
    quint16 port = peers::unused_tcp_port();
    if (!plan.isEmpty()) {
        dev = std::make_unique<peers::TcpDevice>(tcp::scenario({plan}));
        QVERIFY2(dev->ok(), qPrintable(dev->error()));
        port = dev->port();
    }
    try {
        run_op(op, kHost, QStringLiteral("a.eqor"), port);
        QFAIL("no error");
    } catch (const qor_panel_net::DeviceError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), error);
    }
}

void TestDeviceTcp::combined_on_one_connection() {
    // The device answers the delete line, then reads to end of file and gets the update line on
    // the same connection before sending the list.
    peers::TcpDevice dev(tcp::scenario({{tcp::op("read_line"), tcp::send("{\"ok\": true}\n"), tcp::op("read_eof"),
                                         tcp::send(kProjectsLine), tcp::op("close")}}));
    QVERIFY2(dev.ok(), qPrintable(dev.error()));
    QCOMPARE(qor_panel_tcp::delete_and_fetch_controller_projects_tcp(kHost, QStringLiteral(" 6.eqor "), 4.0, dev.port()),
             kProjects);
    QVERIFY(dev.wait_connections(1));
    // Both lines travel on one connection, the delete with its name trimmed.
    QCOMPARE(dev.received(1), QByteArray("{\"type\": \"delete\", \"project\": \"6.eqor\"}\n{\"type\": \"update\"}\n"));
    // No second connection follows within 200 ms.
    QVERIFY(!dev.wait_connections(2, 200));
}

void TestDeviceTcp::combined_fallback_data() {
    QTest::addColumn<QJsonArray>("first");
    QTest::newRow("closes after the delete line") << QJsonArray{tcp::op("read_line"), tcp::op("close")};
    QTest::newRow("resets after the delete line") << QJsonArray{tcp::op("read_line"), tcp::op("reset")};
    QTest::newRow("no list on the shared connection")
        << QJsonArray{tcp::op("read_line"), tcp::send("{\"ok\": true}\n"), tcp::op("read_eof"),
                      tcp::send("{\"type\": \"status\"}\n"), tcp::op("close")};
}

void TestDeviceTcp::combined_fallback() {
    QFETCH(QJsonArray, first);
    // One list per connection in order: the broken first one, then a lone delete, then a lone
    // update.
    peers::TcpDevice dev(tcp::scenario({first,
                                        {tcp::op("read_eof"), tcp::send("{\"ok\": true}\n"), tcp::op("close")},
                                        {tcp::op("read_eof"), tcp::send(kProjectsLine), tcp::op("close")}}));
    QVERIFY2(dev.ok(), qPrintable(dev.error()));
    QCOMPARE(qor_panel_tcp::delete_and_fetch_controller_projects_tcp(kHost, QStringLiteral("6.eqor"), 4.0, dev.port()),
             kProjects);
    QVERIFY(dev.wait_connections(3));
    const QByteArray del("{\"type\": \"delete\", \"project\": \"6.eqor\"}\n");
    // Only the start is checked: in the last row the first connection also carries the update
    // line.
    QVERIFY(dev.received(1).startsWith(del));
    // The removal goes out a second time on its own connection, then the list on a third.
    QCOMPARE(dev.received(2), del);
    QCOMPARE(dev.received(3), QByteArray("{\"type\": \"update\"}\n"));
    QVERIFY(!dev.wait_connections(4, 200));
}

void TestDeviceTcp::send_after_close_is_no_signal() {
    // With the default action a SIGPIPE would end this process.
    struct sigaction dfl {}, old{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGPIPE, &dfl, &old);
    // The device closes at once, so sends soon fail.
    peers::TcpDevice dev(tcp::scenario({{tcp::op("close")}}));
    QVERIFY2(dev.ok(), qPrintable(dev.error()));
    auto sock = qor_panel_net::connect_tcp(kHost, dev.port(), 2.0);
    QVERIFY(dev.wait_connections(1));
    bool raised = false;
    // The first writes can still succeed into the socket buffer; within 50 tries of 4096 bytes, 10
    // ms apart, one must fail.
    for (int i = 0; i < 50 && !raised; ++i) {
        try {
            qor_panel_net::send_all(sock.fd(), QByteArray(4096, 'x'), 1.0);
            QTest::qWait(10);
        } catch (const qor_panel_net::SocketError& e) {
            raised = true;
            // Either error is accepted, depending on whether the kernel has already seen the
            // peer's reset.
            QVERIFY2(e.error_code() == EPIPE || e.error_code() == ECONNRESET, e.what());
        }
    }
    // Restored before the last check so a failure does not leave the default action in place.
    sigaction(SIGPIPE, &old, nullptr);
    QVERIFY(raised);
}

void TestDeviceTcp::reachability() {
    peers::TcpDevice dev(tcp::scenario({{tcp::op("read_eof")}}));
    QVERIFY2(dev.ok(), qPrintable(dev.error()));
    // The blanks around the address are trimmed before connecting.
    QVERIFY(qor_panel_tcp::is_device_tcp_reachable(QStringLiteral(" 127.0.0.1 "), 0.75, dev.port()));
    QVERIFY(dev.wait_connections(1));
    QCOMPARE(dev.received(1), QByteArray());  // a probe sends nothing
    QVERIFY(!qor_panel_tcp::is_device_tcp_reachable(kHost, 0.75, peers::unused_tcp_port()));
    // Names are never looked up.
    QVERIFY(!qor_panel_tcp::is_device_tcp_reachable(QStringLiteral("localhost"), 0.75, dev.port()));

    // Blanks trimmed, empties and repeats dropped, first-seen order kept;
    // nothing listens on 127.0.0.2 at the device's port.
    const auto result = qor_panel_tcp::check_hosts_tcp_reachable_parallel(
        {QStringLiteral(" 127.0.0.2"), QStringLiteral("127.0.0.1"), QString(), QStringLiteral("127.0.0.2"),
         QStringLiteral(" "), QStringLiteral("127.0.0.1\t"), QStringLiteral("localhost")},
        0.75, 12, dev.port());
    const std::vector<std::pair<QString, bool>> expected{{"127.0.0.2", false}, {"127.0.0.1", true}, {"localhost", false}};
    QCOMPARE(result, expected);
    // Only blank inputs give an empty result.
    QVERIFY(qor_panel_tcp::check_hosts_tcp_reachable_parallel({QString(), QStringLiteral("  ")}, 0.75, 12, dev.port())
                .empty());
}

void TestDeviceTcp::parallel_probes_at_most_twelve() {
    // Every probe to a full listener hangs for its whole 0.75 s: twelve fit
    // in one round, a thirteenth needs a second.
    std::vector<std::unique_ptr<FullListener>> listeners;
    // Port 0 lets the kernel choose the port; every other listener binds to that port on another
    // address.
    listeners.push_back(std::make_unique<FullListener>(2, 0));
    QVERIFY(listeners[0]->ok());
    const quint16 port = listeners[0]->port();
    QStringList hosts{listeners[0]->host()};
    for (int i = 3; i <= 14; ++i) {
        listeners.push_back(std::make_unique<FullListener>(i, port));
        QVERIFY2(listeners.back()->ok(), qPrintable(QString::number(i)));
        hosts << listeners.back()->host();
    }
    QCOMPARE(hosts.size(), 13);

    // How many connects are under way at once, from the kernel's tables.
    QElapsedTimer t;
    t.start();
    // Samples the connect attempts to this port for as long as the call runs.
    auto sampler = std::make_unique<connect_count::Sampler>(port);
    auto result = qor_panel_tcp::check_hosts_tcp_reachable_parallel(hosts.mid(0, 12), 0.75, 12, port);
    sampler->stop();
    const double twelve = seconds(t);
    QCOMPARE(result.size(), size_t(12));
    for (const auto& [host, online] : result)
        QVERIFY2(!online, qPrintable(host));
    qInfo("twelve probes: %.2f s, at most %d at once", twelve, sampler->most());
    QCOMPARE(sampler->most(), 12);  // one round
    // One round of 0.75 s, with 0.01 s of slack for timing.
    QVERIFY2(twelve >= 0.74, qPrintable(QString::number(twelve)));  // each waited its whole time

    t.restart();
    sampler = std::make_unique<connect_count::Sampler>(port);
    result = qor_panel_tcp::check_hosts_tcp_reachable_parallel(hosts, 0.75, 12, port);
    sampler->stop();
    const double thirteen = seconds(t);
    QCOMPARE(result.size(), size_t(13));
    // The thirteenth host's result comes last, in input order.
    QCOMPARE(result.back().first, hosts.back());
    qInfo("thirteen probes: %.2f s, at most %d at once", thirteen, sampler->most());
    QCOMPARE(sampler->most(), 12);  // never more than twelve
    // Two rounds of 0.75 s need at least 1.5 s, checked as 1.49 for slack.
    QVERIFY2(thirteen >= 1.49, qPrintable(QString::number(thirteen)));  // so a second round
}

QORSV_TEST_GUILESS_MAIN(TestDeviceTcp)
#include "test_device_tcp.moc"
