// Device addresses, remote file names, device-name rules, the exact request
// lines and the reply readers: everything of the device transports that
// needs no peer.
#include <QtTest/QtTest>

#include "tests/support/test_env.h"
#include "utils/device_address.h"
#include "utils/qor_panel_ftp.h"
#include "utils/qor_panel_net.h"
#include "utils/qor_panel_password.h"
#include "utils/qor_panel_sftp.h"
#include "utils/qor_panel_tcp.h"
#include "utils/qor_panel_udp.h"

// Data-driven slots: each _data slot fills a table and its partner runs once per row.
class TestDeviceNames : public QObject {
    Q_OBJECT
private slots:
    void address_data();
    void address();
    void remote_name_data();
    void remote_name();
    void panel_names_data();
    void panel_names();
    void reply_name_data();
    void reply_name();
    void reply_datagram_data();
    void reply_datagram();
    void request_lines();
    void json_lines();
    void projects_list();
    void projects_list_deep_md5();
    void projects_list_missing_data();
    void projects_list_missing();
    void defaults();
};

void TestDeviceNames::address_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("normalized");  // empty: refused
    QTest::newRow("plain") << "192.0.2.20" << "192.0.2.20";
    QTest::newRow("blanks around") << " 198.51.100.5\t" << "198.51.100.5";
    QTest::newRow("leading zeros") << "0203.000.113.007" << "203.0.113.7";
    QTest::newRow("many zeros") << "0000000000000000000001.2.3.4" << "1.2.3.4";
    QTest::newRow("broadcast") << "255.255.255.255" << "255.255.255.255";
    QTest::newRow("zero") << "0.0.0.0" << "0.0.0.0";
    QTest::newRow("part too big") << "192.0.2.300" << "";
    QTest::newRow("256") << "256.1.1.1" << "";
    QTest::newRow("three parts") << "1.2.3" << "";
    QTest::newRow("five parts") << "1.2.3.4.5" << "";
    QTest::newRow("letters") << "a.b.c.d" << "";
    QTest::newRow("empty part") << "1..2.3" << "";
    QTest::newRow("trailing dot") << "1.2.3.4." << "";
    QTest::newRow("blank inside") << "1. 2.3.4" << "";
    QTest::newRow("sign") << "+1.2.3.4" << "";
    QTest::newRow("hex") << "0x7f.0.0.1" << "";
    QTest::newRow("user at host") << "root@1.2.3.4" << "";
    QTest::newRow("name") << "localhost" << "";
    QTest::newRow("prefix length") << "1.2.3.4/24" << "";
    QTest::newRow("port") << "1.2.3.4:22" << "";
    QTest::newRow("ipv6") << "::1" << "";
    QTest::newRow("arabic-indic digits") << QString::fromUtf8("\u0661.\u0662.\u0663.\u0664") << "";
    QTest::newRow("fullwidth digits") << QString::fromUtf8("\uff11.2.3.4") << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("huge number") << "99999999999999999999.1.1.1" << "";
}

// All three entry points must agree per row: is_valid_ipv4, the optional from normalize_ipv4, and
// require_ipv4, which returns the normalized text or throws InvalidAddressError.
void TestDeviceNames::address() {
    QFETCH(QString, text);
    QFETCH(QString, normalized);
    const auto n = device_address::normalize_ipv4(text);
    QCOMPARE(device_address::is_valid_ipv4(text), !normalized.isEmpty());
    // value_or(QString()) maps a refusal to the empty text that the table uses for refused rows.
    QCOMPARE(n.value_or(QString()), normalized);
    if (normalized.isEmpty())
        QVERIFY_THROWS_EXCEPTION(device_address::InvalidAddressError, device_address::require_ipv4(text));
    else
        QCOMPARE(device_address::require_ipv4(text), normalized);
}

// The last component after either slash or backslash is kept and trimmed once, inner blanks stay;
// a name that ends in a separator is empty, while ".", "..", and control characters (DEL and C1
// included) make it invalid.
void TestDeviceNames::remote_name_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");  // "!" + error text when refused
    QTest::newRow("plain") << "Lobby.eqor" << "Lobby.eqor";
    QTest::newRow("windows path") << "C:\\Users\\me\\Export\\Lobby.eqor" << "Lobby.eqor";
    QTest::newRow("posix path") << "/tmp/x/Lobby.eqor" << "Lobby.eqor";
    QTest::newRow("mixed") << "a/b\\c.eqor" << "c.eqor";
    QTest::newRow("blanks trimmed once") << "  Lobby.eqor " << "Lobby.eqor";
    QTest::newRow("inner blank kept") << "My Lobby .eqor" << "My Lobby .eqor";
    QTest::newRow("non-ascii") << QString::fromUtf8("Холл.eqor") << QString::fromUtf8("Холл.eqor");
    QTest::newRow("ends in slash") << "folder/" << "!remote_filename is empty";
    QTest::newRow("ends in backslash") << "folder\\" << "!remote_filename is empty";
    QTest::newRow("empty") << "" << "!remote_filename is empty";
    QTest::newRow("blank") << "   " << "!remote_filename is empty";
    QTest::newRow("dot") << "." << "!remote_filename is invalid";
    QTest::newRow("dot dot") << "x/.." << "!remote_filename is invalid";
    QTest::newRow("line feed") << "a\nb.eqor" << "!remote_filename is invalid";
    QTest::newRow("nul") << QString::fromUtf8("a\0b", 3) << "!remote_filename is invalid";
    QTest::newRow("delete char") << "a\x7f.eqor" << "!remote_filename is invalid";
    QTest::newRow("c1 control") << QString::fromUtf8("a\u0085.eqor") << "!remote_filename is invalid";
}

void TestDeviceNames::remote_name() {
    QFETCH(QString, name);
    QFETCH(QString, expected);
    // Refused rows carry the expected error text after a leading "!".
    if (expected.startsWith(u'!')) {
        try {
            qor_panel_net::remote_file_name(name);
            QFAIL("accepted");
        } catch (const qor_panel_net::DeviceError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), expected.mid(1));
        }
        // Removal words its refusal after its own parameter.
        QString project = expected.mid(1);
        project.replace(QLatin1String("remote_filename"), QLatin1String("project_filename"));
        try {
            // Only the empty-case message is passed, yet invalid names are expected to say
            // project_filename too, so both refusals are worded from this argument.
            qor_panel_net::remote_file_name(name, "project_filename is empty");
            QFAIL("accepted");
        } catch (const qor_panel_net::DeviceError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), project);
        }
    } else {
        QCOMPARE(qor_panel_net::remote_file_name(name), expected);
    }
}

// Names are trimmed, and empty or blank becomes "QOR-E"; a panel is a trimmed, case-insensitive
// match of "QOR-E" only, so "QOR-E2" and "QOR E" are not panels.
void TestDeviceNames::panel_names_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("normalized");
    QTest::addColumn<bool>("panel");
    QTest::newRow("default") << "QOR-E" << "QOR-E" << true;
    QTest::newRow("lower") << "qor-e" << "qor-e" << true;
    QTest::newRow("trailing blank") << "QOR-E " << "QOR-E" << true;
    QTest::newRow("mixed case") << "Qor-E" << "Qor-E" << true;
    QTest::newRow("empty") << "" << "QOR-E" << true;
    QTest::newRow("blank") << "   " << "QOR-E" << true;
    QTest::newRow("suffix") << "QOR-E2" << "QOR-E2" << false;
    QTest::newRow("blank for hyphen") << "QOR E" << "QOR E" << false;
    QTest::newRow("controller") << " Ctrl-A " << "Ctrl-A" << false;
}

void TestDeviceNames::panel_names() {
    QFETCH(QString, name);
    QFETCH(QString, normalized);
    QFETCH(bool, panel);
    QCOMPARE(qor_panel_udp::normalize_panel_device_name(name), normalized);
    QCOMPARE(qor_panel_udp::is_qor_e_panel_device(name), panel);
    // Called without an argument it yields the default panel name.
    QCOMPARE(qor_panel_udp::normalize_panel_device_name(), QStringLiteral("QOR-E"));
}

// The first of name, device_name and hostname that is a string and not blank wins, trimmed;
// non-string values are skipped, and with none the result is empty.
void TestDeviceNames::reply_name_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("name");
    QTest::newRow("name") << QByteArray(R"({"name": " A "})") << "A";
    QTest::newRow("device_name") << QByteArray(R"({"name": "", "device_name": "Ctrl-A"})") << "Ctrl-A";
    QTest::newRow("hostname") << QByteArray(R"({"name": "   ", "hostname": "box"})") << "box";
    QTest::newRow("not text") << QByteArray(R"({"name": 5, "device_name": null, "hostname": "h"})") << "h";
    QTest::newRow("none") << QByteArray(R"({"ip_address": "1.2.3.4"})") << "";
}

void TestDeviceNames::reply_name() {
    QFETCH(QByteArray, json);
    QFETCH(QString, name);
    QCOMPARE(qor_panel_udp::_parse_device_name(nlohmann::ordered_json::parse(json.toStdString())), name);
}

// A datagram is accepted only when it is a JSON object whose ip_address is a string that
// normalizes as IPv4; blanks around the whole datagram are tolerated and invalid UTF-8 in the name
// becomes U+FFFD.
void TestDeviceNames::reply_datagram_data() {
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("ip");  // empty: skipped
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << QByteArray(R"({"ip_address": "192.0.2.20", "name": "QOR-E"})") << "192.0.2.20" << "QOR-E";
    QTest::newRow("blanks around") << QByteArray("\r\n  {\"ip_address\": \" 198.51.100.7 \"}\n") << "198.51.100.7" << "";
    QTest::newRow("leading zeros") << QByteArray(R"({"ip_address": "0198.051.100.001"})") << "198.51.100.1" << "";
    QTest::newRow("invalid utf-8 in name")
        << QByteArray("{\"ip_address\": \"1.2.3.4\", \"name\": \"A\xff\"}") << "1.2.3.4" << QString::fromUtf8("A\uFFFD");
    QTest::newRow("number") << QByteArray(R"({"ip_address": 3232235796})") << "" << "";
    QTest::newRow("blank") << QByteArray(R"({"ip_address": "  "})") << "" << "";
    QTest::newRow("missing") << QByteArray(R"({"name": "x"})") << "" << "";
    QTest::newRow("host name") << QByteArray(R"({"ip_address": "evil.example"})") << "" << "";
    QTest::newRow("user at host") << QByteArray(R"({"ip_address": "-oProxyCommand=x@1.2.3.4"})") << "" << "";
    QTest::newRow("out of range") << QByteArray(R"({"ip_address": "192.0.2.300"})") << "" << "";
    QTest::newRow("array") << QByteArray(R"([{"ip_address": "1.2.3.4"}])") << "" << "";
    QTest::newRow("no json") << QByteArray("hello") << "" << "";
    QTest::newRow("empty") << QByteArray("") << "" << "";
}

void TestDeviceNames::reply_datagram() {
    QFETCH(QByteArray, datagram);
    QFETCH(QString, ip);
    QFETCH(QString, name);
    QString got_ip, got_name;
    // The return value is true exactly for rows with an expected ip; the outputs are checked only
    // then.
    QCOMPARE(qor_panel_udp::_parse_reply(datagram, got_ip, got_name), !ip.isEmpty());
    if (!ip.isEmpty()) {
        QCOMPARE(got_ip, ip);
        QCOMPARE(got_name, name);
    }
}

// Each line is compared byte for byte: newline-terminated JSON with a space after each colon and
// comma, non-ASCII kept as UTF-8, quote and newline escaped.
void TestDeviceNames::request_lines() {
    using namespace qor_panel_tcp;
    QCOMPARE(update_request_line(), QByteArray("{\"type\": \"update\"}\n"));
    QCOMPARE(delete_request_line(QStringLiteral("6.eqor")), QByteArray("{\"type\": \"delete\", \"project\": \"6.eqor\"}\n"));
    QCOMPARE(upload_request_line(QString::fromUtf8("Холл.eqor")),
             QByteArray("{\"type\": \"upload\", \"project\": \"Холл.eqor\"}\n"));
    QCOMPARE(upload_request_line(QStringLiteral("a\"b\n")), QByteArray("{\"type\": \"upload\", \"project\": \"a\\\"b\\n\"}\n"));
    QCOMPARE(check_device_line(), QByteArray("check device\n"));
    // The notice line is plain text, wording and quoting included.
    QCOMPARE(download_notice_line(QStringLiteral("Lobby.eqor")), QByteArray("new porject downloaded 'Lobby.eqor'\n"));
}

// Only lines that parse as JSON objects survive: CRLF and blank lines, non-JSON text, an array, a
// bare number and the truncated last line are dropped, so two remain.
void TestDeviceNames::json_lines() {
    const QString text = QStringLiteral("{\"type\": \"status\"}\r\n\r\n  \nnot json\n[1, 2]\n7\n  {\"ok\": true}  \n{\"broken\": ");
    const auto objs = qor_panel_tcp::parse_json_lines(text);
    QCOMPARE(objs.size(), size_t(2));
    QCOMPARE(objs[0].at("type").get<std::string>(), std::string("status"));
    QCOMPARE(objs[1].at("ok").get<bool>(), true);
}

// Only the first line of type "projects" counts; the earlier status line and the later projects
// line are ignored.
void TestDeviceNames::projects_list() {
    using qor_panel_tcp::ControllerProject;
    const QString text = QStringLiteral(
        "{\"type\": \"status\", \"projects\": [{\"project\": \"x.eqor\"}]}\n"
        "{\"type\": \"projects\", \"projects\": [{\"project\": \" a.eqor \"}, {\"project\": \"\"}, {\"md5\": \"ff\"}, 7,"
        " {\"project\": \"6.eqor\", \"md5\": \" ab12 \"}, {\"project\": \"n.eqor\", \"md5\": 123},"
        " {\"project\": \"z.eqor\", \"md5\": null}, {\"project\": 5}]}\n"
        "{\"type\": \"projects\", \"projects\": [{\"project\": \"later.eqor\"}]}\n");
    // Entries that are not objects or lack a non-empty string project are skipped; project and md5
    // are trimmed, a numeric md5 becomes its text "123", and null gives an empty md5.
    const std::vector<ControllerProject> expected{{"a.eqor", ""}, {"6.eqor", "ab12"}, {"n.eqor", "123"}, {"z.eqor", ""}};
    QCOMPARE(qor_panel_tcp::parse_projects_from_tcp_response(text), expected);
    // An empty projects array is a valid, empty result, not the missing-list error.
    QVERIFY(qor_panel_tcp::parse_projects_from_tcp_response(
                QStringLiteral("{\"type\": \"projects\", \"projects\": []}"))
                .empty());
}

void TestDeviceNames::projects_list_deep_md5() {
    // A hostile "md5" nested far deeper than any real reply: read, not a stack overflow.
    const int depth = 100000;
    const QString text = QStringLiteral("{\"type\": \"projects\", \"projects\": [{\"project\": \"a.eqor\", \"md5\": ") +
                         QString(depth, u'[') + QString(depth, u']') + QStringLiteral("}]}\n");
    // The nested md5 is turned into text rather than refused; only a leading "[[[" and a "[...]"
    // marker are required, so the depth where it is cut is not fixed.
    const auto list = qor_panel_tcp::parse_projects_from_tcp_response(text);
    QCOMPARE(list.size(), size_t(1));
    QCOMPARE(list[0].project, QStringLiteral("a.eqor"));
    QVERIFY(list[0].md5.startsWith(QStringLiteral("[[[")));
    QVERIFY(list[0].md5.contains(QStringLiteral("[...]")));
}

// Each row must throw ProtocolError with the same message: no text, text that is not JSON, only
// other types, projects not an array, or type not a string.
void TestDeviceNames::projects_list_missing_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("garbage") << "\xff\xfe garbage\n<html>";
    QTest::newRow("other type") << "{\"type\": \"status\", \"projects\": []}";
    QTest::newRow("not an array") << "{\"type\": \"projects\", \"projects\": {}}";
    QTest::newRow("type not text") << "{\"type\": 1, \"projects\": []}";
}

void TestDeviceNames::projects_list_missing() {
    QFETCH(QString, text);
    try {
        qor_panel_tcp::parse_projects_from_tcp_response(text);
        QFAIL("no error");
    } catch (const qor_panel_tcp::ProtocolError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("projects list not found in response"));
    }
}

void TestDeviceNames::defaults() {
    // What the devices listen on; tests move them only through the setters.
    QCOMPARE(qor_panel_udp::discovery_target().address, QStringLiteral("255.255.255.255"));
    // The discovery target defaults to broadcast on port 7888 and the notify port to 7889.
    QCOMPARE(qor_panel_udp::discovery_target().port, quint16(7888));
    QCOMPARE(qor_panel_udp::DISCOVERY_PAYLOAD.size(), size_t(17));
    QCOMPARE(qor_panel_tcp::notify_port(), quint16(7889));
    QCOMPARE(qor_panel_ftp::ftp_port(), quint16(2121));
    QCOMPARE(qor_panel_sftp::ssh_port(), quint16(22));
    QCOMPARE(QString::fromLatin1(qor_panel_sftp::REMOTE_VISUALS_DIR), QStringLiteral("/com/visuals"));
    QCOMPARE(qor_panel_password::device_password(), QStringLiteral("mivodrun"));
    // password_or_default prefers its own non-empty argument and otherwise falls back to the
    // process-wide password.
    qor_panel_password::set_device_password(QStringLiteral("other"));
    QCOMPARE(qor_panel_password::password_or_default(QString()), QStringLiteral("other"));
    QCOMPARE(qor_panel_password::password_or_default(QStringLiteral("own")), QStringLiteral("own"));
    // Setting an empty password restores the built-in default, so later slots see the default
    // again.
    qor_panel_password::set_device_password(QString());
    QCOMPARE(qor_panel_password::device_password(), QStringLiteral("mivodrun"));
    // The known-hosts file lies under the isolated test home, not the user's real one.
    QVERIFY(qor_panel_sftp::known_hosts_path().startsWith(test_env::home()));
}

QORSV_TEST_GUILESS_MAIN(TestDeviceNames)
#include "test_device_names.moc"
