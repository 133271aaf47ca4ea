// Bundle transfer to a controller: OpenSSH's sshd on a loopback port with a
// throwaway host key, and a dedicated test user ("qorsvsftp") chrooted with
// internal-sftp into a temporary folder, so that "/com/visuals" is that
// folder's com/visuals. The fake line device stands in for port 7889.
#include <QtTest/QtTest>

#include <QDirIterator>
#include <QJsonObject>

#include <unistd.h>

#include "tests/peers/device_test_util.h"
#include "tests/peers/peer_process.h"
#include "tests/support/test_env.h"
#include "utils/device_address.h"
#include "utils/qor_panel_password.h"
#include "utils/qor_panel_sftp.h"
#include "utils/qor_panel_tcp.h"
#include "utils/qor_panel_upload.h"

namespace tcp = peers::tcp;
using device_test::read_file;
using device_test::write_file;

// Drives bundle uploads and removals over SFTP against a real sshd started by a helper process,
// and checks both the files in the chroot and what the server logged. initTestCase starts the
// server once and reads its port, user, chroot, log path and two host keys from the helper's JSON;
// every later slot relies on those fields and on the bundle written there. Each slot takes a fresh
// known-hosts file, so host-key state never carries over, and reads only the log written after an
// offset it recorded. Worker-based slots check the reported phases and error text, direct calls
// check the exceptions, and a fake TCP device receives the notice that follows a good upload.
class TestDeviceSftp : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void upload_creates_folder_then_notice();
    void worker_failures_data();
    void worker_failures();
    void empty_user_is_root();
    void changed_host_key_refused_before_password();
    void removal();
    void ensure_remote_dir();
    void folder_cannot_be_made();
    void password_stays_secret();

private:
    // Holds the bundle, the known-hosts files and the captured output; it is removed together with
    // the test object.
    QTemporaryDir _work;
    // Runs the server helper for the whole test case; its json() supplies the connection facts
    // read in initTestCase.
    peers::PeerProcess _sshd;
    // Stays 0 until initTestCase reads the server's port, and initTestCase fails if it is still 0.
    quint16 _port = 0;
    // _password is the test user's real password; _host_key and _other_key are public-key lines
    // whose second space-separated field is the key data that the upload test looks for in
    // known_hosts.
    QString _user, _password, _chroot, _log, _host_key, _other_key;
    QString _bundle;
    // The bundle's bytes, written once to _bundle; every successful upload is compared with them
    // byte for byte.
    QByteArray _content;
    // Counter behind new_known_hosts, giving known_hosts-1, known_hosts-2 and so on; the files are
    // not created, so each one starts absent.
    int _known = 0;

    // A fresh known-hosts file, so that each test meets the device first.
    QString new_known_hosts() { return _work.filePath(QStringLiteral("known_hosts-%1").arg(++_known)); }
    // The options every call uses: the server's port, the given known-hosts file and a 10 s
    // timeout, which worker_failures lowers to 1 s for its fake servers.
    qor_panel_sftp::SshOptions ssh_options(const QString& known) const {
        qor_panel_sftp::SshOptions o;
        o.port = _port;
        o.known_hosts_path = known;
        o.timeout_sec = 10.0;
        return o;
    }
    // The host-side path of what the server shows as /com/visuals, where uploads land.
    QString visuals() const { return _chroot + QStringLiteral("/com/visuals"); }
    // Recorded before an action so that log_since returns only what that action caused.
    qint64 log_size() const { return QFileInfo(_log).size(); }
    // Returns empty if the log cannot be opened or the seek fails, so contains() is false and a
    // QTRY check just polls again.
    QByteArray log_since(qint64 offset) const {
        QFile f(_log);
        if (!f.open(QIODevice::ReadOnly) || !f.seek(offset))
            return {};
        return f.readAll();
    }
};

void TestDeviceSftp::initTestCase() {
    // Forgotten ports must never reach a real device.
    qor_panel_sftp::set_ssh_port(peers::unused_tcp_port());
    qor_panel_tcp::set_notify_port(peers::unused_tcp_port());
    // The chrooted test user needs root to set up, so the whole case is skipped otherwise; the
    // ports above are already redirected by then.
    if (::geteuid() != 0)
        QSKIP("sshd with a chrooted test user needs root (CI runs as root)");
    if (!QFileInfo(QStringLiteral("/usr/sbin/sshd")).isExecutable())
        QSKIP("/usr/sbin/sshd is missing (package openssh-server; scripts/install-deps installs it)");
    QVERIFY(_work.isValid());
    // A fresh random password for each run; it goes to the helper through start(), and later
    // checks search files and output for it.
    _password = peers::random_password();
    QVERIFY2(_sshd.start(QStringLiteral("sshd_peer.py"), {_work.path()}, _password.toUtf8()),
             qPrintable(_sshd.error()));
    // The helper's JSON describes the server it started; a missing key reads as 0 or empty and
    // fails the check below.
    const QJsonObject info = _sshd.json();
    _port = quint16(info.value(QStringLiteral("port")).toInt());
    _user = info.value(QStringLiteral("user")).toString();
    _chroot = info.value(QStringLiteral("chroot")).toString();
    _log = info.value(QStringLiteral("log")).toString();
    _host_key = info.value(QStringLiteral("host_key")).toString();
    _other_key = info.value(QStringLiteral("other_key")).toString();
    // On failure the message is the helper's last output line, which is the only clue to why the
    // server did not come up.
    QVERIFY2(_port != 0 && !_user.isEmpty() && QFileInfo(_chroot + QStringLiteral("/com")).isDir(),
             qPrintable(_sshd.line()));
    // Controllers without a password of their own get the device password;
    // here it is never the test user's.
    qor_panel_password::set_device_password(peers::random_password());
    _bundle = _work.filePath(QStringLiteral("export.eqor"));
    // 3 × 32768 + 777 = 99081 bytes: more than three 32 KiB blocks, ending on a partial one.
    _content = device_test::binary_content(3 * 32768 + 777);
    // Written once here; every slot uploads this same file.
    QVERIFY(write_file(_bundle, _content));
}

// visuals must not exist yet: Qt runs slots in declaration order, and this one comes first, so
// this upload has to create the folder.
void TestDeviceSftp::upload_creates_folder_then_notice() {
    QVERIFY(!QFileInfo::exists(visuals()));
    const QString landed = visuals() + QStringLiteral("/Lobby.eqor");
    // The fake device notes the size of the landed file when its connection arrives, then holds
    // the connection open.
    peers::TcpDevice dev(tcp::scenario({{tcp::snapshot(landed), tcp::op("hold")}}));
    QVERIFY2(dev.ok(), qPrintable(dev.error()));
    const QString known = new_known_hosts();
    DeviceUploadOptions o;
    o.ssh = ssh_options(known);
    o.tcp_port = dev.port();
    // A Windows-style local path: only its last part names the remote file, so it lands as
    // Lobby.eqor.
    _DeviceUploadThread w(QStringLiteral("127.0.0.1"), _bundle, QStringLiteral("D:\\out\\Lobby.eqor"), false, _user,
                          _password, o);
    const auto r = device_test::run_worker(w);
    QCOMPARE(r.results, 1);
    QCOMPARE(r.error, QString());
    QVERIFY(r.ok);
    // The notice is the last phase, after the upload.
    QCOMPARE(r.phases, (QStringList{"connect_sftp", "login", "upload", "notify_tcp"}));
    QVERIFY(QFileInfo(visuals()).isDir());
    QCOMPARE(read_file(landed), _content);
    QVERIFY(dev.wait_connections(1));
    QCOMPARE(dev.received(1), QByteArray("{\"type\": \"upload\", \"project\": \"Lobby.eqor\"}\n"));
    // The size the device saw on arrival equals the whole bundle, so the file was complete before
    // the notice went out.
    QCOMPARE(dev.snapshot(1), qint64(_content.size()));
    // The device's key is recorded on first contact.
    const QByteArray recorded = read_file(known);
    // The key data, the second field of the host key line, must be in the new known-hosts file.
    QVERIFY2(recorded.contains(_host_key.section(u' ', 1, 1).toLatin1()), recorded.constData());
    // A non-default port is recorded as "[host]:port", the form OpenSSH known_hosts uses for ports
    // other than 22.
    QVERIFY(recorded.contains(QByteArray("[127.0.0.1]:") + QByteArray::number(_port)));

    // The same key next time is accepted, and the file is replaced.
    const QString smaller = _work.filePath(QStringLiteral("smaller.eqor"));
    QVERIFY(write_file(smaller, QByteArray("small")));
    // A direct call with the same known file: it succeeds only if the stored key matches, and it
    // overwrites the file with 5 bytes.
    qor_panel_sftp::upload_eqor_via_sftp(QStringLiteral("127.0.0.1"), smaller, QStringLiteral("Lobby.eqor"), _user,
                                         _password, {}, ssh_options(known));
    QCOMPARE(read_file(landed), QByteArray("small"));
}

// One row per failure path; the phases show how far the worker got before it stopped.
void TestDeviceSftp::worker_failures_data() {
    QTest::addColumn<QString>("ssh");  // "real", "none" (refused), "silent", "garbage"
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<bool>("tcp_listens");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");  // "@" + a part of the text when only that is fixed
    QTest::addColumn<QStringList>("phases");
    // A failed login is reported inside connect_sftp; the login phase is never reached.
    QTest::newRow("wrong password") << "real" << "wrong" << "Fail.eqor" << true << false << "Authentication failed."
                                    << QStringList{"connect_sftp"};
    // An empty password falls back to the device password, which initTestCase set to a different
    // random value.
    QTest::newRow("device password is not the user's") << "real" << "" << "Fail.eqor" << true << false
                                                        << "Authentication failed." << QStringList{"connect_sftp"};
    // Nothing listens on the port that the none case picks.
    QTest::newRow("connection refused") << "none" << "" << "Fail.eqor" << true << false << "@Connection refused"
                                        << QStringList{"connect_sftp"};
    // The fake server accepts the connection but never sends its banner, so only the 1 s timeout
    // ends the attempt.
    QTest::newRow("silent server") << "silent" << "" << "Fail.eqor" << true << false << "@Timeout" << QStringList{"connect_sftp"};
    // The fake server sends an HTTP status line and then an SSH banner with version 9.9, which the
    // client cannot use.
    QTest::newRow("garbage server") << "garbage" << "" << "Fail.eqor" << true << false
                                    << "@No version of SSH protocol usable"
                                    << QStringList{"connect_sftp"};
    // The last part of "x/." is a dot, so the name is refused before any phase begins.
    QTest::newRow("name is a dot") << "real" << _password << "x/." << true << false << "remote_filename is invalid"
                                   << QStringList{};
    // The upload succeeds but nothing takes the notice: r.ok stays true while r.error carries the
    // notice's error.
    QTest::newRow("nobody on port 7889") << "real" << _password << "Notice.eqor" << false << true
                                         << "Connection refused"
                                         << QStringList{"connect_sftp", "login", "upload", "notify_tcp"};
}

void TestDeviceSftp::worker_failures() {
    QFETCH(QString, ssh);
    QFETCH(QString, password);
    QFETCH(QString, remote);
    QFETCH(bool, tcp_listens);
    QFETCH(bool, ok);
    QFETCH(QString, error);
    QFETCH(QStringList, phases);
    std::unique_ptr<peers::TcpDevice> fake_ssh;
    DeviceUploadOptions o;
    o.ssh = ssh_options(new_known_hosts());
    // An unused port, so the connect is refused.
    if (ssh == u"none") {
        o.ssh.port = peers::unused_tcp_port();
    } else if (ssh != u"real") {
        // The silent plan only holds; the garbage plan sends its text and then holds, so neither
        // closes before the client gives up.
        const QJsonArray plan = ssh == u"silent" ? QJsonArray{tcp::op("hold")}
                                                 : QJsonArray{tcp::send("HTTP/1.0 400 Bad Request\r\nSSH-9.9-x\r\n"),
                                                              tcp::op("hold")};
        fake_ssh = std::make_unique<peers::TcpDevice>(tcp::scenario({plan}));
        QVERIFY2(fake_ssh->ok(), qPrintable(fake_ssh->error()));
        o.ssh.port = fake_ssh->port();
        // Keeps the silent and garbage rows to about a second instead of the default 10 s.
        o.ssh.timeout_sec = 1.0;
    }
    peers::TcpDevice dev(tcp::scenario({{tcp::op("hold")}}));
    QVERIFY2(dev.ok(), qPrintable(dev.error()));
    // Without a listener the notice goes to an unused port and is refused.
    o.tcp_port = tcp_listens ? dev.port() : peers::unused_tcp_port();
    _DeviceUploadThread w(QStringLiteral("127.0.0.1"), _bundle, remote, false, _user, password, o);
    const auto r = device_test::run_worker(w);
    QCOMPARE(r.results, 1);
    QCOMPARE(r.ok, ok);
    // An error starting with "@" must only contain the rest; other errors must match exactly.
    if (error.startsWith(u'@'))
        QVERIFY2(!r.error.isEmpty() && r.error.contains(error.mid(1)), qPrintable(r.error));
    else
        QCOMPARE(r.error, error);
    QCOMPARE(r.phases, phases);
    // A failed row must leave no file and send no notice; the device waits 300 ms for a connection
    // that must not come.
    if (!ok) {
        QVERIFY(!dev.wait_connections(1, 300));
        QVERIFY(!QFileInfo::exists(visuals() + u'/' + remote));
    } else {
        QCOMPARE(read_file(visuals() + u'/' + remote), _content);
    }
}

// A user name of blanks only is treated as no user and sent as root; the server refuses root, and
// its log must never show the test user.
void TestDeviceSftp::empty_user_is_root() {
    const qint64 offset = log_size();
    DeviceUploadOptions o;
    o.ssh = ssh_options(new_known_hosts());
    _DeviceUploadThread w(QStringLiteral("127.0.0.1"), _bundle, QStringLiteral("Root.eqor"), false, QStringLiteral("  "),
                          _password, o);
    const auto r = device_test::run_worker(w);
    QCOMPARE(r.results, 1);
    QVERIFY(!r.ok);  // the test server lets only its test user in
    // sshd writes its log on its own schedule, so the check polls for up to 5 s.
    QTRY_VERIFY_WITH_TIMEOUT(log_since(offset).contains("User root from 127.0.0.1 not allowed"), 5000);
    QVERIFY(!log_since(offset).contains(_user.toUtf8()));
}

void TestDeviceSftp::changed_host_key_refused_before_password() {
    // The address was met before with another key.
    const QString known = new_known_hosts();
    const QByteArray seeded = QByteArray("[127.0.0.1]:") + QByteArray::number(_port) + ' ' + _other_key.toLatin1() + '\n';
    QVERIFY(write_file(known, seeded));
    const qint64 offset = log_size();
    try {
        qor_panel_sftp::upload_eqor_via_sftp(QStringLiteral("127.0.0.1"), _bundle, QStringLiteral("Changed.eqor"), _user,
                                             _password, {}, ssh_options(known));
        QFAIL("uploaded to a device with a changed key");
    } catch (const qor_panel_sftp::HostKeyError& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("host key")), e.what());
    }
    // Removal is checked in the same way as the upload.
    try {
        qor_panel_sftp::delete_project_via_sftp(QStringLiteral("127.0.0.1"), QStringLiteral("Changed.eqor"), _user,
                                                _password, ssh_options(known));
        QFAIL("removal on a device with a changed key");
    } catch (const qor_panel_sftp::HostKeyError&) {
    }
    // sshd saw both connections end without any authentication request.
    QTRY_VERIFY_WITH_TIMEOUT(log_since(offset).count("Connection closed by 127.0.0.1") +
                                     log_since(offset).count("Disconnected from 127.0.0.1") >=
                                 2,
                             5000);
    // Read once after both connections have closed, so the checks below see the whole exchange.
    const QByteArray log = log_since(offset);
    QVERIFY2(!log.contains("userauth-request"), log.constData());
    QVERIFY(!log.contains("password for") && !log.contains("method password"));
    // The conflicting entry is neither replaced nor added to.
    QCOMPARE(read_file(known), seeded);  // the recorded key is kept
    QVERIFY(!QFileInfo::exists(visuals() + QStringLiteral("/Changed.eqor")));

    // The control case: a good login does show in the log.
    const qint64 good = log_size();
    qor_panel_sftp::upload_eqor_via_sftp(QStringLiteral("127.0.0.1"), _bundle, QStringLiteral("Changed.eqor"), _user,
                                         _password, {}, ssh_options(new_known_hosts()));
    QTRY_VERIFY_WITH_TIMEOUT(log_since(good).contains("Accepted password for " + _user.toUtf8()), 5000);
    // Shows that this log does record userauth-request when a login happens, so its absence above
    // means no login was tried.
    QVERIFY(log_since(good).contains("userauth-request"));
}

// Removal reduces the name to its last part, uses the device password when none is given, and
// reports a missing file with its own exception.
void TestDeviceSftp::removal() {
    const QString known = new_known_hosts();
    qor_panel_sftp::upload_eqor_via_sftp(QStringLiteral("127.0.0.1"), _bundle, QStringLiteral("Gone.eqor"), _user,
                                         _password, {}, ssh_options(known));
    // The file must exist first, or the removal below would prove nothing.
    QVERIFY(QFileInfo::exists(visuals() + QStringLiteral("/Gone.eqor")));
    // An empty password means the device password.
    qor_panel_password::set_device_password(_password);
    // "C:\x\Gone.eqor" is reduced to Gone.eqor, and the empty password is replaced by the device
    // password set just above.
    qor_panel_sftp::delete_project_via_sftp(QStringLiteral("127.0.0.1"), QStringLiteral("C:\\x\\Gone.eqor"), _user,
                                            QString(), ssh_options(known));
    // Back to a random value, so later slots again see a device password that is not the user's.
    qor_panel_password::set_device_password(peers::random_password());
    QVERIFY(!QFileInfo::exists(visuals() + QStringLiteral("/Gone.eqor")));
    // Told apart from other failures: the caller ignores it.
    QVERIFY_THROWS_EXCEPTION(qor_panel_sftp::RemoteFileNotFoundError,
                             qor_panel_sftp::delete_project_via_sftp(QStringLiteral("127.0.0.1"),
                                                                     QStringLiteral("Gone.eqor"), _user, _password,
                                                                     ssh_options(known)));
    // "user@host" and names never reach the client's own parsing or a resolver.
    QVERIFY_THROWS_EXCEPTION(device_address::InvalidAddressError,
                             qor_panel_sftp::delete_project_via_sftp(QStringLiteral("root@127.0.0.1"),
                                                                     QStringLiteral("Gone.eqor"), _user, _password,
                                                                     ssh_options(known)));
    // "dir/" has nothing after its last slash, so the name is empty and refused before connecting.
    try {
        qor_panel_sftp::delete_project_via_sftp(QStringLiteral("127.0.0.1"), QStringLiteral("dir/"), _user, _password,
                                                ssh_options(known));
        QFAIL("no error");
    } catch (const qor_panel_net::DeviceError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("project_filename is empty"));
    }
    try {
        qor_panel_sftp::delete_project_via_sftp(QStringLiteral("127.0.0.1"), QStringLiteral("Gone.eqor"), _user,
                                                QStringLiteral("wrong"), ssh_options(known));
        QFAIL("no error");
    } catch (const qor_panel_sftp::RemoteFileNotFoundError&) {
        QFAIL("a refused login read as a missing file");
    } catch (const qor_panel_sftp::SshError&) {
    }
}

// Checks the recursive folder creation on one open SFTP session; connect and open_sftp must both
// run before sftp() is used.
void TestDeviceSftp::ensure_remote_dir() {
    qor_panel_sftp::SftpConnection c;
    c.connect(QStringLiteral("127.0.0.1"), _user, _password, ssh_options(new_known_hosts()));
    c.open_sftp();
    // Backslashes, no leading slash, trailing slashes: "/com/deep/er".
    qor_panel_sftp::_ensure_remote_dir(c.sftp(), QStringLiteral("com\\deep\\er//"));
    // The path was normalized: backslashes became separators, a leading slash was added and the
    // trailing slashes were dropped.
    QVERIFY(QFileInfo(_chroot + QStringLiteral("/com/deep/er")).isDir());
    qor_panel_sftp::_ensure_remote_dir(c.sftp(), QStringLiteral("/com/deep/er"));  // all there: nothing to do
    // The chroot's top is not the user's: creating there is refused and raised.
    try {
        qor_panel_sftp::_ensure_remote_dir(c.sftp(), QStringLiteral("/nope/visuals"));
        QFAIL("no error");
    } catch (const qor_panel_sftp::SshError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Permission denied"));
    }
    // The failed creation leaves nothing behind at the top of the chroot.
    QVERIFY(!QFileInfo::exists(_chroot + QStringLiteral("/nope")));
}

// Without com the upload fails while making the folder, after login but before any data or notice.
void TestDeviceSftp::folder_cannot_be_made() {
    // Without "/com" the test user cannot create it in the chroot's root-owned top.
    const QString com = _chroot + QStringLiteral("/com");
    const QString aside = _chroot + QStringLiteral("/com.aside");
    // Moves com aside so the folder has to be created at the root-owned top.
    QVERIFY(QDir().rename(com, aside));
    peers::TcpDevice dev(tcp::scenario({{tcp::op("hold")}}));
    QVERIFY2(dev.ok(), qPrintable(dev.error()));
    DeviceUploadOptions o;
    o.ssh = ssh_options(new_known_hosts());
    o.tcp_port = dev.port();
    _DeviceUploadThread w(QStringLiteral("127.0.0.1"), _bundle, QStringLiteral("NoFolder.eqor"), false, _user,
                          _password, o);
    const auto r = device_test::run_worker(w);
    // Put back right after the worker and before any check that could end the slot, so later slots
    // still find com.
    QVERIFY(QDir().rename(aside, com));
    QCOMPARE(r.results, 1);
    QVERIFY(!r.ok);
    QCOMPARE(r.error, QStringLiteral("Permission denied"));
    // The phases stop at login: the folder failed before the upload began.
    QCOMPARE(r.phases, (QStringList{"connect_sftp", "login"}));
    // No notice follows a failed upload.
    QVERIFY(!dev.wait_connections(1, 300));
}

// Neither the output nor any file the client writes may contain the password, whether the login
// succeeds or fails.
void TestDeviceSftp::password_stays_secret() {
    const QString captured = _work.filePath(QStringLiteral("output.txt"));
    const QString known = new_known_hosts();
    {
        // Output is captured until this scope closes, which has to happen before the captured file
        // is read.
        device_test::CaptureOutput capture(captured);
        try {
            qor_panel_sftp::upload_eqor_via_sftp(QStringLiteral("127.0.0.1"), _bundle, QStringLiteral("S.eqor"), _user,
                                                 _password, {}, ssh_options(known));
            // The same upload with a wrong password throws; the handler prints its message inside
            // the capture so that it is checked too.
            qor_panel_sftp::upload_eqor_via_sftp(QStringLiteral("127.0.0.1"), _bundle, QStringLiteral("S.eqor"), _user,
                                                 _password + u'x', {}, ssh_options(known));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
    }
    const QByteArray out = read_file(captured);
    QVERIFY(!out.contains(_password.toUtf8()));
    // Confirms the first upload really ran with the password, so the checks are not passing on
    // output that never used it.
    QVERIFY(QFileInfo::exists(visuals() + QStringLiteral("/S.eqor")));
    QVERIFY(!read_file(known).contains(_password.toUtf8()));
    // Searches every file under the test home, hidden ones included, for the password.
    QDirIterator it(test_env::home(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        QVERIFY2(!read_file(f).contains(_password.toUtf8()), qPrintable(f));
    }
}

QORSV_TEST_GUILESS_MAIN(TestDeviceSftp)
#include "test_device_sftp.moc"
