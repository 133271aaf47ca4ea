// Bundle upload to a panel: pyftpdlib on loopback as the panel's FTP server
// and the fake line device as its port 7889, driven through the upload
// worker; failure results, the FTP dialogue and where the password may not go.
#include <QtTest/QtTest>

#include <QDirIterator>
#include <QLoggingCategory>

#include "tests/peers/device_test_util.h"
#include "tests/peers/peer_process.h"
#include "tests/support/test_env.h"
#include "utils/qor_panel_ftp.h"
#include "utils/qor_panel_password.h"
#include "utils/qor_panel_tcp.h"
#include "utils/qor_panel_upload.h"

namespace tcp = peers::tcp;

using device_test::read_file;
using device_test::write_file;

// One pyftpdlib server and one bundle are set up once in initTestCase and shared by every test;
// init only empties the login folder, so tests may run in any order but see the same server,
// password and bundle content.
class TestDeviceFtp : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void upload_lands_then_notice();
    void worker_failures_data();
    void worker_failures();
    void same_name_replaced();
    void password_stays_secret();

private:
    // Holds the FTP login folder, the local bundles and the captured output, so everything the
    // tests write is removed with it.
    QTemporaryDir _work;
    QString _home;  // the FTP login folder
    QString _password;
    // The FTP server process; its port is read by options() and by the tests that build FtpOptions
    // themselves.
    peers::PeerProcess _ftp;
    QString _bundle;  // a local bundle
    // The bytes written to _bundle; uploads are checked against them byte for byte.
    QByteArray _content;

    // Points the FTP connection at the local server and the notice at tcp_port. The FTP password
    // is left at its default, which the failure data notes as meaning the device password set in
    // initTestCase.
    DeviceUploadOptions options(quint16 tcp_port) const {
        DeviceUploadOptions o;
        o.ftp.port = _ftp.port();
        o.tcp_port = tcp_port;
        return o;
    }
};

void TestDeviceFtp::initTestCase() {
    // Forgotten ports must never reach a real device.
    qor_panel_ftp::set_ftp_port(peers::unused_tcp_port());
    qor_panel_tcp::set_notify_port(peers::unused_tcp_port());
    // Checks that python3 can import pyftpdlib, waiting up to 20 seconds, so a machine without it
    // skips the suite instead of failing every test.
    QProcess probe;
    probe.start(peers::python3(), {QStringLiteral("-c"), QStringLiteral("import pyftpdlib")});
    if (!probe.waitForFinished(20000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        QSKIP("pyftpdlib is missing for /usr/bin/python3 (package python3-pyftpdlib; scripts/install-deps installs it)");
    QVERIFY(_work.isValid());
    // The server is started with this folder as its only argument, so an upload with no folder
    // change lands directly in it.
    _home = _work.filePath(QStringLiteral("panel"));
    QVERIFY(QDir().mkpath(_home));
    _password = peers::random_password();
    // The password goes to the server separately from the argument list, and the same string
    // becomes the device password just below.
    QVERIFY2(_ftp.start(QStringLiteral("ftp_server.py"), {_home}, _password.toUtf8()),
             qPrintable(_ftp.error()));
    QVERIFY(_ftp.port() != 0);
    // The panel's password is the device password.
    qor_panel_password::set_device_password(_password);
    _bundle = _work.filePath(QStringLiteral("export.eqor"));
    // 3 * 65536 + 1234 = 197842 bytes, so the transfer spans more than three 64 KiB blocks and
    // ends on a partial one.
    _content = device_test::binary_content(3 * 65536 + 1234);
    QVERIFY(write_file(_bundle, _content));
}

void TestDeviceFtp::init() {
    QDir home(_home);
    // Removes plain and hidden files but not subfolders, so each test starts with an empty listing
    // of files.
    for (const QString& f : home.entryList(QDir::Files | QDir::Hidden))
        home.remove(f);
}

void TestDeviceFtp::upload_lands_then_notice() {
    const QString landed = QDir(_home).filePath(QStringLiteral("Lobby.eqor"));
    // The device notes whether the bundle is complete when the notice arrives.
    peers::TcpDevice dev(tcp::scenario({{tcp::snapshot(landed), tcp::op("hold")}}));
    QVERIFY2(dev.ok(), qPrintable(dev.error()));
    QStringList trace;
    QMutex trace_mutex;
    // The mutex guards trace in case the sink is called from the worker rather than from the test
    // thread.
    qor_panel_ftp::set_trace_sink([&](const QString& line) {
        QMutexLocker lock(&trace_mutex);
        trace << line;
    });
    // The host has blanks around it and the remote name is a Windows path. The checks below expect
    // a trimmed host and only the base name Lobby.eqor on the server.
    _DeviceUploadThread w(QStringLiteral(" 127.0.0.1 "), _bundle, QStringLiteral("C:\\Users\\me\\Export\\Lobby.eqor"),
                          true, QString(), QString(), options(dev.port()));
    const auto r = device_test::run_worker(w);
    // trace and trace_mutex are locals captured by reference, so the sink must be cleared before
    // the function returns.
    qor_panel_ftp::set_trace_sink({});

    QCOMPARE(r.results, 1);
    QCOMPARE(r.error, QString());
    QVERIFY(r.ok);
    QCOMPARE(r.phases, (QStringList{"connect", "login", "upload", "notify_tcp"}));
    // In the login folder, byte for byte, and nothing else.
    QCOMPARE(QDir(_home).entryList(QDir::Files), QStringList{"Lobby.eqor"});
    QCOMPARE(read_file(landed), _content);
    QVERIFY(dev.wait_connections(1));
    // The notice is compared byte for byte, spelling and newline included, so any change to the
    // worker's notice text fails here.
    QCOMPARE(dev.received(1), QByteArray("new porject downloaded 'Lobby.eqor'\n"));
    // The snapshot equals the full size, so the whole bundle was stored before the notice
    // connection arrived.
    QCOMPARE(dev.snapshot(1), qint64(_content.size()));

    // Binary, passive, stored without a folder change, ended with QUIT.
    const QStringList sent = trace.filter(QRegularExpression(QStringLiteral("^> ")));
    QVERIFY2(sent.contains(QStringLiteral("> USER root")), qPrintable(sent.join(u'|')));
    QVERIFY(sent.contains(QStringLiteral("> PASS ****")));
    QVERIFY(sent.contains(QStringLiteral("> TYPE I")));
    QVERIFY(sent.contains(QStringLiteral("> PASV")));
    QVERIFY(sent.contains(QStringLiteral("> STOR Lobby.eqor")));
    QVERIFY(sent.filter(QRegularExpression(QStringLiteral("^> (CWD|MKD|EPSV)"))).isEmpty());
    QCOMPARE(sent.last(), QStringLiteral("> QUIT"));
    // The whole trace, server replies included, is searched, not only the commands.
    QVERIFY(!trace.join(u'\n').contains(_password));
}

void TestDeviceFtp::worker_failures_data() {
    QTest::addColumn<QString>("ftp");  // "real", "none" (refused), "silent", "garbage"
    QTest::addColumn<QString>("password");  // empty: the device password
    QTest::addColumn<QString>("local");     // empty: the bundle
    QTest::addColumn<QString>("remote");
    QTest::addColumn<bool>("tcp_listens");
    QTest::addColumn<bool>("ok");
    // For example "@Got a 123" passes any error that begins with "Got a 123".
    QTest::addColumn<QString>("error");  // "@" + start of the text when only that is fixed
    QTest::addColumn<QStringList>("phases");
    const QStringList all{"connect", "login", "upload", "notify_tcp"};
    QTest::newRow("login refused") << "real" << "wrong" << "" << "Lobby.eqor" << true << false
                                   << "530 Authentication failed." << QStringList{"connect", "login"};
    QTest::newRow("connection refused") << "none" << "" << "" << "Lobby.eqor" << true << false << "Connection refused"
                                        << QStringList{"connect"};
    QTest::newRow("silent server") << "silent" << "" << "" << "Lobby.eqor" << true << false << "timed out"
                                   << QStringList{"connect"};
    // The fake server answers the greeting with lines that are not a valid greeting; only the
    // start of the resulting error is fixed.
    QTest::newRow("garbage replies") << "garbage" << "" << "" << "Lobby.eqor" << true << false << "@Got a 123"
                                     << QStringList{"connect"};
    QTest::newRow("missing local file") << "real" << "" << "/nonexistent/x.eqor" << "Lobby.eqor" << true << false
                                        << "/nonexistent/x.eqor" << QStringList{};
    // A name ending in a slash leaves no base name. The empty phase list shows the check happens
    // before any connection.
    QTest::newRow("name ends in a slash") << "real" << "" << "" << "Export/" << true << false
                                          << "remote_filename is empty" << QStringList{};
    // A notice that cannot be delivered still gives ok true with all four phases, but its error
    // text is reported.
    QTest::newRow("nobody on port 7889") << "real" << "" << "" << "Lobby.eqor" << false << true
                                         << "Connection refused" << all;
}

void TestDeviceFtp::worker_failures() {
    QFETCH(QString, ftp);
    QFETCH(QString, password);
    QFETCH(QString, local);
    QFETCH(QString, remote);
    QFETCH(bool, tcp_listens);
    QFETCH(bool, ok);
    QFETCH(QString, error);
    QFETCH(QStringList, phases);

    std::unique_ptr<peers::TcpDevice> fake_ftp;
    DeviceUploadOptions o = options(0);
    o.ftp.password = password;
    // An unused port makes the FTP connect fail with "Connection refused".
    if (ftp == u"none") {
        o.ftp.port = peers::unused_tcp_port();
    } else if (ftp != u"real") {
        // "silent" accepts and says nothing; "garbage" sends two lines and then holds. Both rely
        // on the one-second timeout set below to end the row quickly.
        const QJsonArray plan = ftp == u"silent" ? QJsonArray{tcp::op("hold")}
                                                 : QJsonArray{tcp::send("hello there\r\n123 not a greeting\r\n"), tcp::op("hold")};
        fake_ftp = std::make_unique<peers::TcpDevice>(tcp::scenario({plan}));
        QVERIFY2(fake_ftp->ok(), qPrintable(fake_ftp->error()));
        o.ftp.port = fake_ftp->port();
        o.ftp.timeout_sec = 1.0;
    }
    peers::TcpDevice dev(tcp::scenario({{tcp::op("hold")}}));
    QVERIFY2(dev.ok(), qPrintable(dev.error()));
    // Without a listener the notice goes to an unused port and is refused.
    o.tcp_port = tcp_listens ? dev.port() : peers::unused_tcp_port();

    _DeviceUploadThread w(QStringLiteral("127.0.0.1"), local.isEmpty() ? _bundle : local, remote, true, QString(),
                          QString(), o);
    const auto r = device_test::run_worker(w);
    QCOMPARE(r.results, 1);
    QCOMPARE(r.ok, ok);
    if (error.startsWith(u'@'))
        QVERIFY2(!r.error.isEmpty() && r.error.startsWith(error.mid(1)), qPrintable(r.error));
    else
        QCOMPARE(r.error, error);
    QCOMPARE(r.phases, phases);
    if (!ok) {
        // A failed transfer sends no notice.
        QVERIFY(!dev.wait_connections(1, 300));
        // Also proves that a refused login or a broken dialogue leaves no partial file behind.
        QVERIFY(QDir(_home).entryList(QDir::Files).isEmpty());
    }
}

// Calls the FTP upload directly, without the worker, so the phases stop at upload and no notice is
// sent.
void TestDeviceFtp::same_name_replaced() {
    QStringList phases;
    const QString first = _work.filePath(QStringLiteral("first.eqor"));
    QVERIFY(write_file(first, QByteArray("an older, longer bundle than the next one")));
    qor_panel_ftp::FtpOptions o;
    o.port = _ftp.port();
    qor_panel_ftp::upload_eqor_via_ftp(QStringLiteral("127.0.0.1"), first, QStringLiteral("6.eqor"),
                                       [&](const QString& p) { phases << p; }, o);
    QCOMPARE(phases, (QStringList{"connect", "login", "upload"}));
    const QString second = _work.filePath(QStringLiteral("second.eqor"));
    QVERIFY(write_file(second, QByteArray()));  // an empty file is a file too
    qor_panel_ftp::upload_eqor_via_ftp(QStringLiteral("127.0.0.1"), second, QStringLiteral("6.eqor"), {}, o);
    // The empty second upload leaves an empty file, so a same-name upload replaces the old content
    // rather than writing over its start.
    QCOMPARE(read_file(QDir(_home).filePath(QStringLiteral("6.eqor"))), QByteArray());
    // Blanks, non-ASCII and URL signs reach the server as the plain name.
    const QString odd = QString::fromUtf8("Мой проект #1?;type=a%20.eqor");
    qor_panel_ftp::upload_eqor_via_ftp(QStringLiteral("127.0.0.1"), first, odd, {}, o);
    // The file is looked up on disk under the exact same name, so any escaping or change of the
    // name fails the comparison.
    QCOMPARE(read_file(QDir(_home).filePath(odd)), read_file(first));
    // A folder is not a bundle.
    QVERIFY_THROWS_EXCEPTION(qor_panel_net::LocalFileNotFoundError,
                             qor_panel_ftp::upload_eqor_via_ftp(QStringLiteral("127.0.0.1"), _work.path(),
                                                                QStringLiteral("6.eqor"), {}, o));
    // A host name is never looked up.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             qor_panel_ftp::upload_eqor_via_ftp(QStringLiteral("localhost"), second,
                                                                QStringLiteral("6.eqor"), {}, o));
}

void TestDeviceFtp::password_stays_secret() {
    // With the FTP dialogue switched on and going to the log, a good upload
    // and a refused one write nothing that holds either password.
    QLoggingCategory::setFilterRules(QStringLiteral("qorsv.device.ftp.debug=true"));
    const QString wrong = peers::random_password();
    const QString captured = _work.filePath(QStringLiteral("output.txt"));
    bool good = false, refused = false;
    {
        // Output is captured only while this object lives, so the block closes before the captured
        // file is read.
        device_test::CaptureOutput capture(captured);
        qor_panel_ftp::FtpOptions o;
        o.port = _ftp.port();
        try {
            // Any exception is swallowed here so that a failure shows up as good == false below,
            // after the filter rules have been reset.
            qor_panel_ftp::upload_eqor_via_ftp(QStringLiteral("127.0.0.1"), _bundle, QStringLiteral("a.eqor"), {}, o);
            good = true;
        } catch (const std::exception&) {
        }
        o.password = wrong;
        try {
            // Only an FtpError counts as the refusal; any other exception escapes the test.
            qor_panel_ftp::upload_eqor_via_ftp(QStringLiteral("127.0.0.1"), _bundle, QStringLiteral("b.eqor"), {}, o);
        } catch (const qor_panel_ftp::FtpError&) {
            refused = true;
        }
    }
    // Resets the filter rules so debug output from this test does not carry into later runs.
    QLoggingCategory::setFilterRules(QString());
    QVERIFY(good);
    QVERIFY(refused);
    const QByteArray out = read_file(captured);
    QVERIFY2(out.contains("PASS ****"), out.constData());  // the dialogue did go out
    QVERIFY(!out.contains(_password.toUtf8()));
    QVERIFY(!out.contains(wrong.toUtf8()));

    // Nor does anything the editor keeps under its home (settings included).
    QDirIterator it(test_env::home(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        QVERIFY2(!read_file(f).contains(_password.toUtf8()), qPrintable(f));
    }
}

// Runs the suite without a GUI application, which the moc include below needs for the Q_OBJECT
// class.
QORSV_TEST_GUILESS_MAIN(TestDeviceFtp)
#include "test_device_ftp.moc"
