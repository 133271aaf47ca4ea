// The device manager and the controller-projects dialog against loopback
// peers: the UDP responder, fake line devices, pyftpdlib as a panel and a
// chrooted sshd as a controller, with a real secret service (a private
// gnome-keyring) holding the passwords. Devices sit at distinct 127.0.0.x.
#include <QtTest/QtTest>

#include <QDirIterator>
#include <QFontDatabase>
#include <QHeaderView>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTableWidget>
#include <QToolButton>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "controllers/main_controller.h"
#include "models/project.h"
#include "tests/peers/device_test_util.h"
#include "tests/peers/peer_process.h"
#include "tests/support/connect_count.h"
#include "tests/support/controller_fixture.h"
#include "tests/support/keyring_session.h"
#include "utils/app_style.h"
#include "utils/device_credentials.h"
#include "utils/device_list.h"
#include "utils/i18n.h"
#include "utils/qor_panel_ftp.h"
#include "utils/qor_panel_password.h"
#include "utils/qor_panel_sftp.h"
#include "utils/qor_panel_tcp.h"
#include "utils/qor_panel_udp.h"
#include "views/controller_projects_dialog.h"
#include "views/device_panel_dialog.h"
#include "views/main_window.h"
#include "views/prompts.h"
#include "views/qor_e_device_edit_dialog.h"

namespace tcp = peers::tcp;
using device_list::DeviceRecord;

// Looks a catalogue key up through i18n::tr with optional placeholder arguments. initTestCase
// selects the English catalogue, so this yields the exact English text that the dialogs are
// expected to show.
static QString en(const char* key, const i18n::Args& args = {}) { return i18n::tr(QString::fromLatin1(key), args); }

// Uses the same organisation and application names as store_list and stored_list, so it opens the
// same settings store that the dialogs read and write.
static QSettings settings() { return QSettings(QStringLiteral("QORV"), QStringLiteral("Plenorix")); }
// Replaces the whole device list with raw JSON text, which may be deliberately malformed. sync
// flushes it to permanent storage before a dialog built next reads the list.
static void store_list(const QString& json) {
    QSettings s(QStringLiteral("QORV"), QStringLiteral("Plenorix"));
    s.setValue(QString::fromLatin1(device_list::SETTINGS_KEY), json);
    s.sync();
}
// Returns the list text exactly as the dialog last wrote it, or an empty string when the key is
// absent. Tests compare it character for character.
static QString stored_list() {
    QSettings s(QStringLiteral("QORV"), QStringLiteral("Plenorix"));
    return s.value(QString::fromLatin1(device_list::SETTINGS_KEY)).toString();
}

// The entry qtkeychain filed for a key, read back through secret-tool.
static std::optional<QString> keyring_entry(const QString& key) {
    // Looks the entry up by two attribute pairs: server set to the credential service name and
    // user set to the key. An empty optional means the keyring holds nothing for that key, which
    // is how the tests check that an entry was removed.
    return keyring_session::lookup({QStringLiteral("server"), QString::fromLatin1(device_credentials::SERVICE),
                                    QStringLiteral("user"), key});
}

// Files under the test home (settings, log, keyring folder) holding `secret`.
static QStringList files_holding(const QString& secret) {
    // Collects the path of each file that contains the secret, so an empty result means the secret
    // reached no file under the test home.
    QStringList hits;
    // Hidden and system files are included and subdirectories are walked, so dotfiles such as the
    // keyring folder and settings are searched too.
    QDirIterator it(test_env::home(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QByteArray data = device_test::read_file(path);
        // Matches both the UTF-8 bytes and the raw UTF-16 code units in host byte order, two bytes
        // per QChar. A 10-character password is therefore searched as 10 UTF-8 bytes and as 20
        // UTF-16 bytes, which catches a secret stored in either encoding.
        if (data.contains(secret.toUtf8()) || data.contains(QByteArray(reinterpret_cast<const char*>(secret.utf16()),
                                                                     secret.size() * 2)))
            hits << path;
    }
    return hits;
}

// Returns the tool button in a table cell, or null if the cell holds no tool button. The tests use
// column 3 for the check notice, 4 for upload and 5 for delete.
static QToolButton* row_button(DevicePanelDialog& d, int row, int col) {
    return qobject_cast<QToolButton*>(d.table()->cellWidget(row, col));
}

// Polls every 20 ms until discovery has stopped and the refresh button is enabled again. Both
// conditions are checked because refresh also stays disabled while other work runs.
static bool wait_discovery(DevicePanelDialog& d, int ms = 15000) {
    QDeadlineTimer t(ms);
    while (d.discovery_running() || !d.refresh_button()->isEnabled()) {
        // Returns false on timeout instead of failing here, so each caller decides with QVERIFY.
        // The default is 15 s; the 250-address probe test passes 60 s.
        if (t.hasExpired()) return false;
        QTest::qWait(20);
    }
    // Delivers events queued as discovery finished, so row states and the status label are current
    // when the caller inspects them.
    QCoreApplication::processEvents();
    return true;
}

// Fires one action of a context menu that the dialog built but never executed. Index 1 is the edit
// action and index 2 the remove action throughout these tests.
static void trigger(QMenu* menu, int index) {
    QVERIFY(menu);
    menu->actions().at(index)->trigger();
    // The menu is handed out by the dialog and never shown, so it is released here once its action
    // has run.
    menu->deleteLater();
}

// The controller's SSH side: sshd on 127.0.0.1 with its own user and password.
struct SshController {
    QTemporaryDir work;
    peers::PeerProcess sshd;
    // A fresh random password per controller, handed to the peer script at start and later typed
    // into the dialog's password field.
    QString password = peers::random_password();
    QString user, chroot;
    // Starts only when running as root. It then reads the port, user and chroot from the peer's
    // JSON, points SFTP at that port and reports success only if a user came back.
    bool start() {
        if (::geteuid() != 0 || !sshd.start(QStringLiteral("sshd_peer.py"), {work.path()}, password.toUtf8()))
            return false;
        const QJsonObject info = sshd.json();
        // Redirects every later SFTP connection to this sshd. SFTP then stays on that port until
        // another test sets it again.
        qor_panel_sftp::set_ssh_port(quint16(info.value(QStringLiteral("port")).toInt()));
        user = info.value(QStringLiteral("user")).toString();
        chroot = info.value(QStringLiteral("chroot")).toString();
        return !user.isEmpty();
    }
    // Why start() failed.
    QByteArray error() const {
        // Reports the missing root privilege before anything the peer said, since start() skips
        // launching the peer in that case.
        return ::geteuid() != 0 ? QByteArray("sshd with a chrooted test user needs root") : sshd.error().toUtf8();
    }
};

class TestDeviceManager : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void stored_list_forms_data();
    void stored_list_forms();
    void discovery_stores_exact_list_and_marks_online();
    void older_list_passwords_move_into_store();
    void add_edit_remove_keep_one_entry_per_address();
    void upload_to_panel_and_controller();
    void controller_bundles_listed_and_removed();
    void failed_removal_stays_visible();
    void many_silent_addresses_probe_in_bounded_time();
    void check_notice_and_workers_outliving_the_dialog();
    void texts_fit_in_both_languages_data();
    void texts_fit_in_both_languages();

private:
    // Scratch directory for the UDP reply file and its record, the known_hosts file and the
    // captured program output.
    QTemporaryDir _work;
    // UDP discovery responder. It is stopped and restarted with new replies by discover_with.
    peers::PeerProcess _udp;
    // Port used as the discovery target when no responder should answer. It is drawn from the TCP
    // port helper and reset as the target by init before every test.
    quint16 _silent_udp = 0;

    // Restarts the responder with the given replies and aims discovery at it.
    void discover_with(const QJsonArray& replies);
};

void TestDeviceManager::initTestCase() {
    // Pins the catalogue to English so that en() texts match the labels.
    controller_fixture::use_english_catalogue();
    QVERIFY(_work.isValid());
    // Forgotten ports must never reach a real device; discovery stays on loopback.
    qor_panel_tcp::set_notify_port(peers::unused_tcp_port());
    qor_panel_ftp::set_ftp_port(peers::unused_tcp_port());
    qor_panel_sftp::set_ssh_port(peers::unused_tcp_port());
    // Host keys seen during the SFTP tests are recorded in the test's own scratch directory.
    qor_panel_sftp::set_known_hosts_path(_work.filePath(QStringLiteral("known_hosts")));
    // Keeps the silent port so init can put discovery back on it after a test used a responder.
    _silent_udp = peers::unused_tcp_port();
    qor_panel_udp::set_discovery_target({QStringLiteral("127.0.0.1"), _silent_udp});
    // The keyring really answers (no session-only fallback).
    device_credentials::CredentialStore::instance().write(QStringLiteral("probe"), QStringLiteral("x"));
    QVERIFY2(device_credentials::CredentialStore::instance().available(), "the private secret service did not answer");
    // Reads the probe back through secret-tool, independently of qtkeychain, to prove the value
    // really landed in the keyring.
    QCOMPARE(keyring_entry(QStringLiteral("probe")).value_or(QString()), QStringLiteral("x"));
    // Removes the probe so it shows up in no later keyring lookup.
    device_credentials::CredentialStore::instance().remove(QStringLiteral("probe"));
}

void TestDeviceManager::init() {
    // Each test starts from an empty list and silent discovery, so rows come only from what the
    // test itself stores or discovers.
    store_list(QStringLiteral("[]"));
    qor_panel_udp::set_discovery_target({QStringLiteral("127.0.0.1"), _silent_udp});
}

void TestDeviceManager::discover_with(const QJsonArray& replies) {
    // Stops any earlier responder first, so only the new replies are served.
    _udp.stop();
    QFile f(_work.filePath(QStringLiteral("udp.json")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Each reply is an object with a "delay" in seconds and a "text" that is sent as the datagram.
    f.write(QJsonDocument(replies).toJson());
    f.close();
    // The second path is where udp_device.py records what it received. A failed start reports the
    // peer's own error text.
    QVERIFY2(_udp.start(QStringLiteral("udp_device.py"), {f.fileName(), _work.filePath(QStringLiteral("udp.rec"))}),
             qPrintable(_udp.error()));
    qor_panel_udp::set_discovery_target({QStringLiteral("127.0.0.1"), _udp.port()});
}

void TestDeviceManager::stored_list_forms_data() {
    // "stored" is a QVariant so that a missing key, an invalid QVariant, can be one of the rows.
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("rewritten");
    // Bare addresses get the default name QOR-E and user root, and padded fields are trimmed. The
    // object without "ip", the number 7 and the blank string "  " are dropped, which leaves two
    // entries.
    QTest::newRow("older forms") << QVariant(QStringLiteral(
        R"(["127.0.0.5", {"ip": " 127.0.0.6 ", "name": "", "ssh_user": " admin "}, {"name": "x"}, 7, "  "])"))
                                 << QStringLiteral(R"([{"ip": "127.0.0.5", "name": "QOR-E", "ssh_user": "root"}, )"
                                                   R"({"ip": "127.0.0.6", "name": "QOR-E", "ssh_user": "admin"}])");
    // JSON that is not an array, text that is not JSON, and no value at all each rewrite as an
    // empty array.
    QTest::newRow("object, not array") << QVariant(QStringLiteral(R"({"ip": "127.0.0.5"})")) << QStringLiteral("[]");
    QTest::newRow("no JSON") << QVariant(QStringLiteral("[127.0.0.5")) << QStringLiteral("[]");
    QTest::newRow("missing") << QVariant() << QStringLiteral("[]");
    // The same address twice stays as two entries: the first keeps its trimmed name, and the
    // second, a bare string, gets the defaults.
    QTest::newRow("repeats kept, names raw")
        << QVariant(QStringLiteral(R"([{"ip": "127.0.0.5", "name": " Щит "}, "127.0.0.5"])"))
        << QStringLiteral(R"([{"ip": "127.0.0.5", "name": "Щит", "ssh_user": "root"}, )"
                          R"({"ip": "127.0.0.5", "name": "QOR-E", "ssh_user": "root"}])");
}

void TestDeviceManager::stored_list_forms() {
    QFETCH(QVariant, stored);
    QFETCH(QString, rewritten);
    std::vector<DeviceRecord> records;
    // Parsing yields richer entries; only their record part takes part in the re-serialisation
    // checked here.
    for (const auto& d : device_list::parse_stored_devices(stored)) records.push_back(d.record);
    // The comparison is on exact text, so key order, spacing and the ", " separator are part of
    // what is tested.
    QCOMPARE(device_list::stored_devices_text(records), rewritten);
}

void TestDeviceManager::discovery_stores_exact_list_and_marks_online() {
    // One discovery reply after 50 ms. Its hostname becomes the row's name and its ip_address
    // becomes the row's address.
    discover_with(QJsonArray{QJsonObject{{"delay", 0.05}, {"text", R"({"ip_address": "127.0.0.7", "hostname": "Контроллер"})"}}});
    // The controller listens on the line port; the stored panel does not.
    peers::TcpDevice device(tcp::scenario({QJsonArray{tcp::op("read_eof")}}), QStringLiteral("127.0.0.7"));
    QVERIFY2(device.ok(), qPrintable(device.error()));
    qor_panel_tcp::set_notify_port(device.port());
    DevicePanelDialog dlg(nullptr);
    // Discovery is already running right after construction, so refresh is disabled before any
    // event is processed.
    QVERIFY(!dlg.refresh_button()->isEnabled());
    QCOMPARE(dlg.status_label()->text(), en("dlg.device_discovering_udp"));
    QVERIFY(wait_discovery(dlg));
    // The stored list is exactly the discovered device, with ssh_user defaulted to root, written
    // over the empty list from init.
    QCOMPARE(stored_list(), QStringLiteral(R"([{"ip": "127.0.0.7", "name": "Контроллер", "ssh_user": "root"}])"));
    QCOMPARE(dlg.devices().size(), size_t(1));
    QVERIFY(dlg.devices()[0].online);
    QCOMPARE(dlg.table()->item(0, 1)->text(), QStringLiteral("Контроллер"));
    QCOMPARE(dlg.status_label()->text(), en("dlg.device_ftp_idle"));

    // Refresh marks it offline first, then online again.
    dlg.refresh_button()->click();
    // Refresh clears the online mark synchronously, before its probe comes back.
    QVERIFY(!dlg.devices()[0].online);
    QVERIFY(wait_discovery(dlg));
    QVERIFY(dlg.devices()[0].online);
    // Stops the responder and moves probes to a closed port, so later tests see neither this reply
    // nor this device.
    _udp.stop();
    qor_panel_tcp::set_notify_port(peers::unused_tcp_port());
}

void TestDeviceManager::older_list_passwords_move_into_store() {
    // Random values, so a match in a file or in the output can only come from this test.
    const QString a = peers::random_password(), b = peers::random_password();
    // Two entries carry a plaintext ssh_password in the older list form; the third is a bare
    // address with no password.
    store_list(QStringLiteral(R"([{"ip": "127.0.0.11", "name": "Ctrl-A", "ssh_user": "admin", "ssh_password": "%1"}, )"
                              R"({"ip": "127.0.0.12", "name": "Ctrl-B", "ssh_password": "%2"}, "127.0.0.13"])")
                   .arg(a, b));
    const QString out_path = _work.filePath(QStringLiteral("migrate.out"));
    {
        // Captures program output into out_path, so the log can be checked for the passwords
        // later.
        device_test::CaptureOutput capture(out_path);
        DevicePanelDialog dlg(nullptr);
        // Rewritten at once, before discovery ends.
        QCOMPARE(stored_list(), QStringLiteral(R"([{"ip": "127.0.0.11", "name": "Ctrl-A", "ssh_user": "admin"}, )"
                                               R"({"ip": "127.0.0.12", "name": "Ctrl-B", "ssh_user": "root"}, )"
                                               R"({"ip": "127.0.0.13", "name": "QOR-E", "ssh_user": "root"}])"));
        // A migrated controller answers with its own user and password.
        QCOMPARE(dlg._ssh_credentials_for_ip(QStringLiteral("127.0.0.11")), std::make_pair(QStringLiteral("admin"), a));
        // An entry without a password of its own falls back to the shared device password.
        QCOMPARE(dlg._ssh_credentials_for_ip(QStringLiteral("127.0.0.13")).second, qor_panel_password::device_password());
        QVERIFY(wait_discovery(dlg));
    }
    QCOMPARE(keyring_entry(device_credentials::device_key(QStringLiteral("127.0.0.11"))).value_or(QString()), a);
    QCOMPARE(keyring_entry(device_credentials::device_key(QStringLiteral("127.0.0.12"))).value_or(QString()), b);
    // No entry is made for an address that never had a password.
    QVERIFY(!keyring_entry(device_credentials::device_key(QStringLiteral("127.0.0.13"))));
    for (const QString& secret : {a, b}) {
        // files_holding is called a second time only to build the failure message.
        QVERIFY2(files_holding(secret).isEmpty(), qPrintable(files_holding(secret).join(", ")));
        QVERIFY(!device_test::read_file(out_path).contains(secret.toUtf8()));
    }

    // A fresh session reads them back from the store, not from the list.
    device_credentials::CredentialStore::instance().reset();
    DevicePanelDialog again(nullptr);
    QCOMPARE(again._ssh_credentials_for_ip(QStringLiteral("127.0.0.12")).second, b);
    QVERIFY(wait_discovery(again));
}

void TestDeviceManager::add_edit_remove_keep_one_entry_per_address() {
    // Prompts are scripted for this scope: each call is recorded, and answers are taken from a
    // queue instead of being shown.
    prompts::ScopedScriptedPrompts scripted;
    store_list(QStringLiteral(R"(["127.0.0.21", {"ip": "127.0.0.22", "name": "Ctrl"}])"));
    auto& store = device_credentials::CredentialStore::instance();
    DevicePanelDialog dlg(nullptr);
    QVERIFY(wait_discovery(dlg));

    // Adding by hand.
    for (const char* bad : {"127.0.0.300", "1.2.3", "a.b.c.d"}) {
        scripted->reset();
        dlg._on_add_text(QString::fromLatin1(bad));
        QCOMPARE(scripted->calls_of("warning").size(), size_t(1));
        QCOMPARE(scripted->calls.back().text, en("dlg.device_invalid_ip"));
    }
    scripted->reset();
    // Surrounding spaces are trimmed before the duplicate check, so this matches row 0 and only an
    // information box is shown.
    dlg._on_add_text(QStringLiteral(" 127.0.0.21 "));
    QCOMPARE(scripted->calls_of("information").size(), size_t(1));
    QCOMPARE(scripted->calls.back().text, en("dlg.device_already_in_list"));
    // _on_add opens the input box named device_add_input. Accepting it with a padded address
    // appends a trimmed row at the end and stores it with the defaults.
    dlg._on_add();
    auto* input = dlg.findChild<QInputDialog*>(QStringLiteral("device_add_input"));
    QVERIFY(input);
    input->setTextValue(QStringLiteral(" 127.0.0.23 "));
    input->accept();
    QCOMPARE(dlg.devices().back().ip, QStringLiteral("127.0.0.23"));
    QVERIFY(stored_list().contains(QStringLiteral(R"({"ip": "127.0.0.23", "name": "QOR-E", "ssh_user": "root"})")));

    // Editing a controller: its password moves into its own entry, and with a
    // new address the entry moves along.
    const QString own = peers::random_password();
    // Row 1 is the "Ctrl" entry, and action 1 opens it in the full editor, not the list-only form.
    trigger(dlg._context_menu_for_row(1), 1);
    auto* edit = dlg.findChild<ControllerProjectsDialog*>();
    QVERIFY(edit && !edit->list_only());
    // OK is enabled only once the editor is ready, which here can take up to 15 s.
    QTRY_VERIFY_WITH_TIMEOUT(edit->ok_button()->isEnabled(), 15000);
    edit->ip_edit()->setText(QStringLiteral("127.0.0.24"));
    // An emptied login falls back to root, as the credentials check below shows.
    edit->login_edit()->setText(QString());
    edit->password_edit()->setText(own);
    edit->ok_button()->click();
    QCOMPARE(dlg.devices()[1].ip, QStringLiteral("127.0.0.24"));
    QCOMPARE(dlg._ssh_credentials_for_ip(QStringLiteral("127.0.0.24")), std::make_pair(QStringLiteral("root"), own));
    QCOMPARE(keyring_entry(device_credentials::device_key(QStringLiteral("127.0.0.24"))).value_or(QString()), own);
    // The entry under the old address is gone, so exactly one entry exists per address.
    QVERIFY(!keyring_entry(device_credentials::device_key(QStringLiteral("127.0.0.22"))));

    // An edited address already listed is refused: the two would share an entry.
    scripted->reset();
    trigger(dlg._context_menu_for_row(1), 1);
    edit = nullptr;
    // The earlier editor may still exist as a hidden child, so only a visible one is taken.
    for (auto* d : dlg.findChildren<ControllerProjectsDialog*>())
        if (d->isVisible()) edit = d;
    QVERIFY(edit);
    QTRY_VERIFY_WITH_TIMEOUT(edit->ok_button()->isEnabled(), 15000);
    // An address with three parts is refused with a warning, and the editor stays open so it can
    // be corrected.
    edit->ip_edit()->setText(QStringLiteral("10.0.0"));
    edit->ok_button()->click();
    QCOMPARE(scripted->calls_of("warning").size(), size_t(1));
    QVERIFY(edit->isVisible());
    edit->ip_edit()->setText(QStringLiteral("127.0.0.21"));
    edit->ok_button()->click();
    QCOMPARE(scripted->calls_of("information").size(), size_t(1));
    QCOMPARE(dlg.devices()[1].ip, QStringLiteral("127.0.0.24"));
    QCOMPARE(keyring_entry(device_credentials::device_key(QStringLiteral("127.0.0.24"))).value_or(QString()), own);

    // Panels: the same refusal; a free address moves the row.
    trigger(dlg._context_menu_for_row(0), 1);
    auto* panel = dlg.findChild<QorEDeviceIpDialog*>();
    QVERIFY(panel);
    panel->ip_edit()->setText(QStringLiteral("127.0.0.24"));
    panel->_on_ok();
    QCOMPARE(dlg.devices()[0].ip, QStringLiteral("127.0.0.21"));
    trigger(dlg._context_menu_for_row(0), 1);
    panel = nullptr;
    for (auto* d : dlg.findChildren<QorEDeviceIpDialog*>())
        if (d->isVisible()) panel = d;
    QVERIFY(panel);
    panel->ip_edit()->setText(QStringLiteral("127.0.0.25"));
    panel->_on_ok();
    QCOMPARE(dlg.devices()[0].ip, QStringLiteral("127.0.0.25"));

    // Removal: asked from the menu (No keeps it), and the entry goes with it.
    scripted->reset();
    // The queued No answers the removal question, so the row must survive.
    scripted->answers.push_back(prompts::Answer::No);
    trigger(dlg._context_menu_for_row(1), 2);
    QCOMPARE(scripted->calls_of("question").size(), size_t(1));
    QVERIFY(scripted->calls.back().text.contains(QStringLiteral("127.0.0.24")));
    // No is the default button, so pressing Enter in the real question keeps the device.
    QCOMPARE(scripted->calls.back().default_button, QStringLiteral("No"));
    QCOMPARE(dlg._find_row_ip(QStringLiteral("127.0.0.24")), 1);
    scripted->answers.push_back(prompts::Answer::Yes);
    trigger(dlg._context_menu_for_row(1), 2);
    QCOMPARE(dlg._find_row_ip(QStringLiteral("127.0.0.24")), -1);
    // reset first, so the check below reads the keyring itself and not anything the store still
    // holds.
    store.reset();
    QVERIFY(!keyring_entry(device_credentials::device_key(QStringLiteral("127.0.0.24"))));

    // A probe result for a device removed meanwhile does not bring it back.
    const size_t count = dlg.devices().size();
    row_button(dlg, 0, 5)->click();
    QCOMPARE(dlg.devices().size(), count - 1);
    // A late probe result for the removed address neither adds a row nor marks anything.
    dlg._on_device_checked(QStringLiteral("127.0.0.25"), true);
    QCOMPARE(dlg.devices().size(), count - 1);
    QCOMPARE(dlg._find_row_ip(QStringLiteral("127.0.0.25")), -1);
}

void TestDeviceManager::upload_to_panel_and_controller() {
    prompts::ScopedScriptedPrompts scripted;
    // The panel: FTP and the line port at 127.0.0.2; the controller: sshd and
    // the line port at 127.0.0.1. Both line devices share one port number.
    const QString device_password = peers::random_password();
    QTemporaryDir ftp_home;
    peers::PeerProcess ftp;
    QVERIFY2(ftp.start(QStringLiteral("ftp_server.py"), {ftp_home.path(), QStringLiteral("127.0.0.2")},
                       device_password.toUtf8()),
             qPrintable(ftp.error()));
    qor_panel_ftp::set_ftp_port(ftp.port());
    SshController ssh;
    QVERIFY2(ssh.start(), ssh.error().constData());
    const QString ssh_password = ssh.password, chroot = ssh.chroot, user = ssh.user;
    // The controller's reply after reading to end of input: one project, listed in its editor
    // below.
    const QByteArray projects_line = R"({"type": "projects", "projects": [{"project": "Lobby.eqor", "md5": "c1"}]})" "\n";
    peers::TcpDevice controller(tcp::scenario({QJsonArray{tcp::op("read_eof"), tcp::send(QString::fromUtf8(projects_line))}}),
                                QStringLiteral("127.0.0.1"));
    QVERIFY2(controller.ok(), qPrintable(controller.error()));
    auto panel = std::make_unique<peers::TcpDevice>(tcp::scenario({QJsonArray{tcp::op("read_eof")}}),
                                                    QStringLiteral("127.0.0.2"), controller.port());
    QVERIFY2(panel->ok(), qPrintable(panel->error()));
    // Sets the notify port to that shared number, so both devices are probed and notified on it.
    qor_panel_tcp::set_notify_port(controller.port());

    MainWindow w;
    MainController c(&w);
    QTemporaryDir workspace;
    c.project_path = workspace.path();
    c.project->name = QStringLiteral("Lobby");
    // The remote name comes from the project name with .eqor appended, so Lobby gives Lobby.eqor.
    const QString remote = c.panel_eqor_remote_filename();
    QCOMPARE(remote, QStringLiteral("Lobby.eqor"));

    // Row 0 is the panel and row 1 the controller, with the sshd user as its SSH login.
    store_list(QStringLiteral(R"([{"ip": "127.0.0.2", "name": "QOR-E"}, {"ip": "127.0.0.1", "name": "Ctrl-A", "ssh_user": "%1"}])")
                   .arg(user));
    const QString out_path = _work.filePath(QStringLiteral("upload.out"));
    device_test::CaptureOutput capture(out_path);
    auto* dlg = new DevicePanelDialog(&w);
    QVERIFY(wait_discovery(*dlg));
    QVERIFY(dlg->devices()[0].online && dlg->devices()[1].online);

    // The device password goes into the store through the dialog's field.
    dlg->device_password_edit()->setText(device_password);
    // Return commits the field: the password becomes the shared device password and is saved under
    // DEVICE_PASSWORD_KEY.
    QTest::keyClick(dlg->device_password_edit(), Qt::Key_Return);
    QCOMPARE(qor_panel_password::device_password(), device_password);
    QCOMPARE(keyring_entry(QString::fromLatin1(device_credentials::DEVICE_PASSWORD_KEY)).value_or(QString()),
             device_password);

    // The controller's own password, through its edit dialog.
    trigger(dlg->_context_menu_for_row(1), 1);
    auto* edit = dlg->findChild<ControllerProjectsDialog*>();
    QVERIFY(edit);
    // Waits for the editor's fetch, which must list the single project from projects_line.
    QTRY_VERIFY_WITH_TIMEOUT(edit->ok_button()->isEnabled(), 15000);
    QCOMPARE(edit->table()->rowCount(), 1);
    edit->password_edit()->setText(ssh_password);
    edit->ok_button()->click();

    // Snapshot of the upload bundles already in the temp directory, so only this test's bundle is
    // tracked.
    const QStringList before = QDir::temp().entryList({QStringLiteral("qorsv_upload_*.eqor")});
    // Panel by FTP, then the download notice.
    row_button(*dlg, 0, 4)->click();
    // The upload starts synchronously on click and disables refresh until it ends.
    QVERIFY(dlg->upload_running());
    QVERIFY(!dlg->refresh_button()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!dlg->upload_running(), 30000);
    QCOMPARE(dlg->status_label()->text(), en("dlg.device_ftp_ok"));
    QVERIFY(QFileInfo(ftp_home.filePath(remote)).size() > 0);
    // Waits for at least two connections to the panel before looking through all of them for the
    // notice line.
    QVERIFY(panel->wait_connections(2));
    bool notice = false;
    for (int n = 1; n <= panel->finished_connections(); ++n)
        notice = notice || panel->received(n) == "new porject downloaded 'Lobby.eqor'\n";
    QVERIFY(notice);

    // Controller by SFTP with its own login, then the JSON notice.
    row_button(*dlg, 1, 4)->click();
    QTRY_VERIFY_WITH_TIMEOUT(!dlg->upload_running(), 30000);
    QCOMPARE(dlg->status_label()->text(), en("dlg.device_ftp_ok"));
    QVERIFY(QFileInfo(chroot + QStringLiteral("/com/visuals/Lobby.eqor")).size() > 0);
    // Waits for a third finished connection before searching every received text for the JSON
    // upload request.
    QTRY_VERIFY_WITH_TIMEOUT(controller.finished_connections() >= 3, 5000);
    notice = false;
    for (int n = 1; n <= controller.finished_connections(); ++n)
        notice = notice || controller.received(n) == qor_panel_tcp::upload_request_line(remote);
    QVERIFY(notice);
    // The temporary bundle is removed once the upload has finished.
    QTRY_COMPARE(QDir::temp().entryList({QStringLiteral("qorsv_upload_*.eqor")}), before);

    // A panel whose notice finds nobody listening: the transfer still counts.
    panel.reset();
    row_button(*dlg, 0, 4)->click();
    QTRY_VERIFY_WITH_TIMEOUT(!dlg->upload_running(), 30000);
    // Only the first 12 characters of the message with an empty error are compared, because the
    // system's error text follows them.
    QVERIFY2(dlg->status_label()->text().startsWith(en("dlg.device_ftp_ok_tcp_failed", {{"error", ""}}).left(12)),
             qPrintable(dlg->status_label()->text()));
    QTRY_COMPARE(QDir::temp().entryList({QStringLiteral("qorsv_upload_*.eqor")}), before);

    // Without a saved workspace nothing starts.
    c.project_path.reset();
    scripted->reset();
    row_button(*dlg, 0, 4)->click();
    QVERIFY(!dlg->upload_running());
    QCOMPARE(dlg->status_label()->text(), en("dlg.device_ftp_idle"));
    QCOMPARE(scripted->calls_of("warning").size(), size_t(1));
    QCOMPARE(scripted->calls.back().text, en("msg.export_eqor_need_workspace"));
    // The dialog is deleted before capture stops, so all of its output ends up in out_path.
    delete dlg;
    capture.restore();

    // The passwords are in the keyring and nowhere else.
    for (const QString& secret : {device_password, ssh_password}) {
        QVERIFY2(files_holding(secret).isEmpty(), qPrintable(files_holding(secret).join(", ")));
        QVERIFY(!device_test::read_file(out_path).contains(secret.toUtf8()));
        // The settings list never holds either password.
        QVERIFY(!stored_list().contains(secret));
    }
    QCOMPARE(keyring_entry(device_credentials::device_key(QStringLiteral("127.0.0.1"))).value_or(QString()), ssh_password);
    // Clears the shared device password, so later tests do not start with it set.
    device_credentials::save_device_password(QString());
    qor_panel_tcp::set_notify_port(peers::unused_tcp_port());
}

void TestDeviceManager::controller_bundles_listed_and_removed() {
    prompts::ScopedScriptedPrompts scripted;
    SshController ssh;
    QVERIFY2(ssh.start(), ssh.error().constData());
    // The directory inside the chroot where the controller's bundles live, seen by SFTP as
    // /com/visuals.
    const QString visuals = ssh.chroot + QStringLiteral("/com/visuals");
    QVERIFY(QDir().mkpath(visuals));
    QVERIFY(device_test::write_file(visuals + QStringLiteral("/a.eqor"), "bundle"));
    // The controller's user owns its bundles, as on the device.
    const passwd* pw = ::getpwnam(ssh.user.toLocal8Bit().constData());
    QVERIFY(pw);
    // Both the directory and the file are handed to the sshd user, so the SFTP removal has
    // permission to delete a.eqor.
    for (const QString& p : {visuals, visuals + QStringLiteral("/a.eqor")})
        QCOMPARE(::chown(QFile::encodeName(p).constData(), pw->pw_uid, pw->pw_gid), 0);
    const QString both = QStringLiteral(R"({"type": "projects", "projects": [{"project": "a.eqor", "md5": "c1"}, {"project": "b.eqor"}]})" "\n");
    const QString only_b = QStringLiteral(R"({"type": "projects", "projects": [{"project": "b.eqor", "md5": "c2"}]})" "\n");
    // The first connection fetches the list: it reads to end of input and then sends both
    // projects. b.eqor has no md5.
    const QJsonArray fetch{tcp::op("read_eof"), tcp::send(both)};
    // Each removal connection reads one request line, answers ok, reads to end of input and sends
    // the list holding only b.
    const QJsonArray combined{tcp::op("read_line"), tcp::send(QStringLiteral("{\"ok\": true}\n")), tcp::op("read_eof"),
                              tcp::send(only_b)};
    // The scenarios are served one per connection in order: the fetch, then two removals.
    peers::TcpDevice device(tcp::scenario({fetch, combined, combined}), QStringLiteral("127.0.0.1"));
    QVERIFY2(device.ok(), qPrintable(device.error()));
    qor_panel_tcp::set_notify_port(device.port());

    DeviceRecord record = device_list::new_record(QStringLiteral("127.0.0.1"), QStringLiteral("Ctrl-A"));
    record.ssh_user = ssh.user;
    record.ssh_password = ssh.password;
    // Row 0 is a.eqor with md5 c1. The fetch starts in the constructor, so refresh is disabled at
    // once.
    ControllerProjectsDialog dlg(record, nullptr, true);
    QVERIFY(!dlg.refresh_button()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.fetch_running(), 15000);
    QCOMPARE(dlg.table()->rowCount(), 2);
    QCOMPARE(dlg.table()->item(0, 1)->text(), QStringLiteral("c1"));
    // An empty status label means the fetch succeeded.
    QCOMPARE(dlg.status_label()->text(), QString());

    // No keeps it; Yes takes the row away at once, then shows the new list.
    scripted->answers = {prompts::Answer::No, prompts::Answer::Yes};
    qobject_cast<QToolButton*>(dlg.table()->cellWidget(0, 2))->click();
    QCOMPARE(dlg.table()->rowCount(), 2);
    QCOMPARE(scripted->calls.back().default_button, QStringLiteral("No"));
    qobject_cast<QToolButton*>(dlg.table()->cellWidget(0, 2))->click();
    // The row goes away before the device answers. The status shows deleting and the table is
    // disabled until the removal ends.
    QCOMPARE(dlg.table()->rowCount(), 1);
    QCOMPARE(dlg.status_label()->text(), en("dlg.controller_projects_deleting"));
    QVERIFY(!dlg.table()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.delete_running(), 20000);
    QCOMPARE(dlg.status_label()->text(), QString());
    // After removal the table shows the list the removal connection returned, not the earlier one.
    QCOMPARE(dlg.table()->item(0, 0)->text(), QStringLiteral("b.eqor"));
    QCOMPARE(dlg.table()->item(0, 1)->text(), QStringLiteral("c2"));
    QVERIFY(!QFileInfo::exists(visuals + QStringLiteral("/a.eqor")));
    // The second connection carried the delete line followed by the update line.
    QCOMPARE(device.received(2), QByteArray(R"({"type": "delete", "project": "a.eqor"})" "\n"
                                            R"({"type": "update"})" "\n"));

    // A bundle another client already removed: no SFTP failure, the list comes.
    dlg._on_fetch_ok({{QStringLiteral("a.eqor"), QString()}, {QStringLiteral("b.eqor"), QString()}});
    scripted->answers = {prompts::Answer::Yes};
    qobject_cast<QToolButton*>(dlg.table()->cellWidget(0, 2))->click();
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.delete_running(), 20000);
    QCOMPARE(dlg.status_label()->text(), QString());
    QCOMPARE(dlg.table()->rowCount(), 1);
    qor_panel_tcp::set_notify_port(peers::unused_tcp_port());
}

void TestDeviceManager::failed_removal_stays_visible() {
    prompts::ScopedScriptedPrompts scripted;
    // A panel without SSH: the line port answers, the SSH port is closed.
    const QString list = QStringLiteral(R"({"type": "projects", "projects": [{"project": "<b>x</b>.eqor"}]})" "\n");
    peers::TcpDevice device(tcp::scenario({QJsonArray{tcp::op("read_eof"), tcp::send(list)}}), QStringLiteral("127.0.0.3"));
    QVERIFY2(device.ok(), qPrintable(device.error()));
    qor_panel_tcp::set_notify_port(device.port());
    // A closed SSH port makes the SFTP side of the removal fail.
    qor_panel_sftp::set_ssh_port(peers::unused_tcp_port());
    ControllerProjectsDialog dlg(device_list::new_record(QStringLiteral("127.0.0.3")), nullptr, true);
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.fetch_running(), 15000);
    QCOMPARE(dlg.table()->rowCount(), 1);
    scripted->answers = {prompts::Answer::Yes};
    qobject_cast<QToolButton*>(dlg.table()->cellWidget(0, 2))->click();
    // The removal fails and a fetch runs again. Both must end before the row and the status are
    // checked.
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.delete_running() && !dlg.fetch_running(), 30000);
    // The list came back, and the failure is still what the line says.
    QCOMPARE(dlg.table()->rowCount(), 1);
    // Only the first 10 characters of the failure message are compared, because the error text
    // follows them.
    QVERIFY2(dlg.status_label()->text().startsWith(en("dlg.controller_projects_delete_failed", {{"error", ""}}).left(10)),
             qPrintable(dlg.status_label()->text()));
    // Plain-text format means markup in an error or a project name is shown literally.
    QCOMPARE(dlg.status_label()->textFormat(), Qt::PlainText);
    QCOMPARE(dlg.table()->item(0, 0)->text(), QStringLiteral("<b>x</b>.eqor"));
    // An emptied address starts nothing.
    ControllerProjectsDialog edit(device_list::new_record(QStringLiteral("127.0.0.3")), nullptr, false);
    QTRY_VERIFY_WITH_TIMEOUT(!edit.fetch_running(), 15000);
    edit.ip_edit()->clear();
    edit.refresh_button()->click();
    // An empty address is refused before any fetch starts, and the status says why.
    QVERIFY(!edit.fetch_running());
    QCOMPARE(edit.status_label()->text(), en("dlg.device_invalid_ip"));
    qor_panel_tcp::set_notify_port(peers::unused_tcp_port());
}

// A port on every loopback address whose connections never complete: its
// one-place accept queue is kept full, so the kernel drops every further SYN.
class SilentPort {
public:
    // Binds a zeroed address, meaning any interface and a kernel-chosen port, with a backlog of 0.
    // getsockname then reads back the port it received.
    SilentPort() {
        _listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t len = sizeof a;
        if (::bind(_listen, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(_listen, 0) != 0 ||
            ::getsockname(_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        _port = ntohs(a.sin_port);
        // The filler connects through loopback to the same port, taking the queue's one place, so
        // later connects hang.
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        _fill = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // If the filler cannot connect, the port is reported as 0, because the queue is not full
        // and connects would not hang.
        if (::connect(_fill, reinterpret_cast<sockaddr*>(&a), len) != 0) _port = 0;
    }
    // Closing both sockets frees the port. On the failure paths a descriptor is still -1.
    ~SilentPort() {
        ::close(_fill);
        ::close(_listen);
    }
    quint16 port() const { return _port; }

private:
    int _listen = -1, _fill = -1;
    quint16 _port = 0;
};

void TestDeviceManager::many_silent_addresses_probe_in_bounded_time() {
    SilentPort silent;
    QVERIFY(silent.port() != 0);
    qor_panel_tcp::set_notify_port(silent.port());
    // One probe to a silent address must come back unreachable; this is a sanity check that the
    // port really hangs.
    QVERIFY(!qor_panel_tcp::is_device_tcp_reachable(QStringLiteral("127.0.1.1")));
    QStringList items;
    for (int i = 1; i <= 250; ++i) items << QStringLiteral("\"127.0.1.%1\"").arg(i);
    store_list(QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']'));
    // How many probes are under way at once, from the kernel's tables, and
    // how often the event loop ran while some were.
    connect_count::Sampler probes(silent.port());
    int ticks_while_probing = 0;
    QTimer ticker;
    // Each 50 ms tick that sees at least one pending probe counts once.
    connect(&ticker, &QTimer::timeout, this, [&] { ticks_while_probing += probes.now() > 0; });
    ticker.start(50);
    QElapsedTimer clock;
    clock.start();
    DevicePanelDialog dlg(nullptr);
    // Every stored row is in the table at construction, before any probe result arrives.
    QCOMPARE(dlg.table()->rowCount(), 250);
    QVERIFY(wait_discovery(dlg, 60000));
    const qint64 ms = clock.elapsed();
    probes.stop();
    // Discovery (about 0.5 s), then 250 probes that each wait their full
    // 0.75 s, 12 at a time: 21 rounds.
    const int rounds = (250 + 11) / 12;
    // 500 + 21 × 750 gives a bound of 16250 ms; the check below requires more than 14625 ms.
    const qint64 bound = 500 + rounds * 750;
    qInfo("%lld ms (21 rounds take %lld), at most %d probes at once, event loop ran %d times meanwhile", ms, bound,
          probes.most(), ticks_while_probing);
    // The peak is exactly 12: the probes run in parallel, and never more than 12 at once.
    QCOMPARE(probes.most(), 12);
    QVERIFY2(ms > bound * 9 / 10, qPrintable(QStringLiteral("%1 ms, bound %2").arg(ms).arg(bound)));  // never sooner
    // Every address timed out, so none is marked online.
    for (const auto& d : dlg.devices()) QVERIFY(!d.online);
    // The event loop kept running while the probes waited.
    QVERIFY2(ticks_while_probing >= rounds, qPrintable(QString::number(ticks_while_probing)));
    qor_panel_tcp::set_notify_port(peers::unused_tcp_port());
}

// The upload bundles currently in the system temp directory, matched by their name pattern.
static QStringList upload_temp_files() { return QDir::temp().entryList({QStringLiteral("qorsv_upload_*.eqor")}); }

void TestDeviceManager::check_notice_and_workers_outliving_the_dialog() {
    prompts::ScopedScriptedPrompts scripted;
    // A panel whose FTP server greets, then stalls for a while and hangs up.
    peers::TcpDevice ftp(tcp::scenario({QJsonArray{tcp::send(QStringLiteral("220 ready\r\n")), tcp::sleep(1.5),
                                                   tcp::op("close")}}),
                         QStringLiteral("127.0.0.4"));
    QVERIFY2(ftp.ok(), qPrintable(ftp.error()));
    qor_panel_ftp::set_ftp_port(ftp.port());
    peers::TcpDevice line(tcp::scenario({QJsonArray{tcp::op("read_eof")}}), QStringLiteral("127.0.0.4"));
    QVERIFY2(line.ok(), qPrintable(line.error()));
    qor_panel_tcp::set_notify_port(line.port());
    store_list(QStringLiteral(R"(["127.0.0.4", "127.0.0.5"])"));

    // Without the main window there is nothing to upload.
    {
        // A dialog with no parent window has no controller to take a project from, so upload only
        // warns.
        DevicePanelDialog alone(nullptr);
        row_button(alone, 0, 4)->click();
        QCOMPARE(scripted->calls_of("warning").size(), size_t(1));
        QCOMPARE(scripted->calls.back().text, en("dlg.device_no_controller"));
        // Gone while discovery runs: its worker ends on its own.
    }

    MainWindow w;
    MainController c(&w);
    QTemporaryDir workspace;
    c.project_path = workspace.path();
    // The export menu's entry opens the manager on the window.
    w._on_menu_open_device_panel();
    auto* dlg = w.findChild<DevicePanelDialog*>();
    QVERIFY(dlg && dlg->isVisible() && dlg->isModal());
    QVERIFY(wait_discovery(*dlg));
    QVERIFY(dlg->devices()[0].online && !dlg->devices()[1].online);

    // The check notice: nothing shown on success, the error when refused.
    scripted->reset();
    // A successful check shows no prompt; the device must still receive the "check device" line.
    row_button(*dlg, 0, 3)->click();
    QVERIFY(scripted->calls.empty());
    // Waits for a second connection after the discovery probe before searching them all for the
    // check line.
    QTRY_VERIFY(line.finished_connections() >= 2);
    bool checked = false;
    for (int n = 1; n <= line.finished_connections(); ++n) checked = checked || line.received(n) == "check device\n";
    QVERIFY(checked);
    row_button(*dlg, 1, 3)->click();
    QCOMPARE(scripted->calls_of("warning").size(), size_t(1));
    QVERIFY2(scripted->calls.back().text.contains(QStringLiteral("refused")), qPrintable(scripted->calls.back().text));

    // The dialog goes while the upload still reads its bundle: the bundle
    // stays until the worker has ended, then goes too.
    const QStringList before = upload_temp_files();
    row_button(*dlg, 0, 4)->click();
    QVERIFY(dlg->upload_running());
    // Exactly one new bundle is created for this upload.
    QCOMPARE(upload_temp_files().size(), before.size() + 1);
    delete dlg;
    // Deleting the dialog leaves the bundle in place, since the worker may still be reading it.
    QCOMPARE(upload_temp_files().size(), before.size() + 1);
    // Once the stalled FTP session ends and the worker finishes, the bundle is removed too.
    QTRY_COMPARE_WITH_TIMEOUT(upload_temp_files(), before, 15000);
    qor_panel_tcp::set_notify_port(peers::unused_tcp_port());
    qor_panel_ftp::set_ftp_port(peers::unused_tcp_port());
}

void TestDeviceManager::texts_fit_in_both_languages_data() {
    QTest::addColumn<QString>("language");
    QTest::newRow("en") << QStringLiteral("en");
    QTest::newRow("ru") << QStringLiteral("ru");
}

// Header captions (bold while a row is selected) and the titles of the small
// boxes are never cut, whatever the language makes of them.
void TestDeviceManager::texts_fit_in_both_languages() {
    QFETCH(QString, language);
    // Switches the catalogue for this row. The scope guard below puts English back even when a
    // check fails.
    i18n::set_language(language);
    // The editor's own style sheet, whose paddings make the buttons wider.
    qApp->setStyleSheet(app_style::load_app_stylesheet());
    auto back_to_english = qScopeGuard([] {
        i18n::set_language(QStringLiteral("en"));
        qApp->setStyleSheet(QString());
    });
    store_list(QStringLiteral(R"(["127.0.0.31"])"));
    DevicePanelDialog dlg(nullptr);
    QVERIFY(wait_discovery(dlg));
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    // Selecting a row turns the header captions bold, their widest form, so widths are measured in
    // bold.
    dlg.table()->selectRow(0);
    QHeaderView* header = dlg.table()->horizontalHeader();
    QFont bold = header->font();
    bold.setBold(true);
    const QFontMetrics fm(bold);
    // The header margin applies on both sides of the caption.
    const int margins = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    for (int c = 0; c < dlg.table()->columnCount(); ++c) {
        const QString caption = dlg.table()->horizontalHeaderItem(c)->text();
        QVERIFY2(header->sectionSize(c) >= fm.horizontalAdvance(caption) + margins,
                 qPrintable(QStringLiteral("%1: %2 px").arg(caption).arg(header->sectionSize(c))));
    }
    // Column 5 is the delete column in both languages.
    QCOMPARE(dlg.table()->horizontalHeaderItem(5)->text(), i18n::tr(QStringLiteral("dlg.device_col_delete")));
    // The table shows every column without scrolling sideways at the dialog's smallest size.
    dlg.resize(dlg.minimumSize());
    QTRY_COMPARE(dlg.size(), dlg.minimumSize());
    QTRY_VERIFY(!dlg.table()->horizontalScrollBar()->isVisible());
    // The minimum width is at least 520 pixels whatever the language.
    QVERIFY(dlg.minimumWidth() >= 520);
    for (QPushButton* button : dlg.findChildren<QPushButton*>())
        QVERIFY2(button->width() >= button->sizeHint().width(), qPrintable(button->text()));

    // A title bar shows the title in the title font beside about three buttons
    // of its own height.
    auto title_fits = [](QWidget* box) {
        const QFontMetrics title_fm(QFontDatabase::systemFont(QFontDatabase::TitleFont));
        // Three title-bar heights approximate the window buttons beside the title.
        const int buttons = 3 * box->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, box);
        return box->width() >= title_fm.horizontalAdvance(box->windowTitle()) + buttons;
    };
    // The add box is opened again only to measure its title, and then dismissed.
    dlg._on_add();
    auto* input = dlg.findChild<QInputDialog*>(QStringLiteral("device_add_input"));
    QVERIFY(input);
    QVERIFY(QTest::qWaitForWindowExposed(input));
    QCOMPARE(input->windowTitle(), i18n::tr(QStringLiteral("dlg.device_add")));
    QVERIFY2(title_fits(input), qPrintable(QString::number(input->width())));
    input->reject();
    // The panel address box is built directly on the dialog, with a listed address, to measure its
    // title in the current language.
    QorEDeviceIpDialog ip_box(QStringLiteral("127.0.0.31"), &dlg);
    ip_box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&ip_box));
    QVERIFY2(title_fits(&ip_box), qPrintable(QString::number(ip_box.width())));
}

QORSV_KEYRING_TEST_MAIN(TestDeviceManager)
#include "test_device_manager.moc"
