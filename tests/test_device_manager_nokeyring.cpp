// The device manager on a desktop without a secret service: passwords live
// for the session only, the user is told once, and none reaches a file.
#include <QtTest/QtTest>

#include <QDirIterator>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>

#include "tests/peers/device_test_util.h"
#include "tests/peers/peer_process.h"
#include "tests/support/controller_fixture.h"
#include "tests/support/test_env.h"
#include "utils/device_credentials.h"
#include "utils/device_list.h"
#include "utils/qor_panel_password.h"
#include "utils/qor_panel_tcp.h"
#include "utils/qor_panel_udp.h"
#include "views/device_panel_dialog.h"
#include "views/prompts.h"

// Holds a single test slot that runs in a process whose session bus address points at a socket
// path inside the isolated home, so the credential store must report itself unavailable.
class TestDeviceManagerNoKeyring : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the slot: English catalogue so the prompt text compared below is the
    // English one, and the notify port and discovery target are moved to loopback ports from
    // peers::unused_tcp_port instead of the defaults.
    void initTestCase() {
        controller_fixture::use_english_catalogue();
        qor_panel_tcp::set_notify_port(peers::unused_tcp_port());
        qor_panel_udp::set_discovery_target({QStringLiteral("127.0.0.1"), peers::unused_tcp_port()});
    }

    void passwords_stay_in_memory() {
        // Prompts are recorded rather than shown; calls_of and calls are read back later to count
        // and check the notices.
        prompts::ScopedScriptedPrompts scripted;
        const QString legacy = peers::random_password(), device = peers::random_password();
        {
            // Seeds the settings with an entry whose ssh_password sits inside the stored JSON,
            // which the dialog must still read.
            QSettings s(QStringLiteral("QORV"), QStringLiteral("Plenorix"));
            s.setValue(QString::fromLatin1(device_list::SETTINGS_KEY),
                       QStringLiteral(R"([{"ip": "127.0.0.31", "name": "Ctrl", "ssh_password": "%1"}])").arg(legacy));
        }
        {
            DevicePanelDialog dlg(nullptr);
            // Precondition for everything below: without a secret service the store is
            // unavailable.
            QVERIFY(!device_credentials::CredentialStore::instance().available());
            QCOMPARE(dlg._ssh_credentials_for_ip(QStringLiteral("127.0.0.31")).second, legacy);
            // QTRY because the notice may arrive through the event loop after construction;
            // exactly one is expected.
            QTRY_COMPARE(scripted->calls_of("information").size(), size_t(1));
            QCOMPARE(scripted->calls.back().text, i18n::tr(QStringLiteral("dlg.device_password_session_only")));
            dlg.device_password_edit()->setText(device);
            // Return in the edit applies the text, after which the process-wide device password
            // equals it.
            QTest::keyClick(dlg.device_password_edit(), Qt::Key_Return);
            QCOMPARE(qor_panel_password::device_password(), device);
            // Waits up to 15 s for the dialog's own work to finish before it is destroyed at the
            // end of the block.
            QTRY_VERIFY_WITH_TIMEOUT(dlg.refresh_button()->isEnabled(), 15000);
        }
        // Said once per run; the values are still there for this run.
        DevicePanelDialog again(nullptr);
        // A second dialog in the same run still gets the legacy password from memory.
        QCOMPARE(again._ssh_credentials_for_ip(QStringLiteral("127.0.0.31")).second, legacy);
        // Gives the event loop time, so a second notice would already be counted if one were
        // raised.
        QTest::qWait(50);
        QCOMPARE(scripted->calls_of("information").size(), size_t(1));
        QCOMPARE(qor_panel_password::device_password(), device);
        QTRY_VERIFY_WITH_TIMEOUT(again.refresh_button()->isEnabled(), 15000);

        // After the dialog ran, the stored entry has lost ssh_password and gained ssh_user root.
        QSettings s(QStringLiteral("QORV"), QStringLiteral("Plenorix"));
        QCOMPARE(s.value(QString::fromLatin1(device_list::SETTINGS_KEY)).toString(),
                 QStringLiteral(R"([{"ip": "127.0.0.31", "name": "Ctrl", "ssh_user": "root"}])"));
        // Walks every file under the isolated home, hidden ones and subdirectories included;
        // neither password's UTF-8 bytes may appear, and a failure names the file.
        QDirIterator it(test_env::home(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QByteArray data = device_test::read_file(path);
            QVERIFY2(!data.contains(legacy.toUtf8()) && !data.contains(device.toUtf8()), qPrintable(path));
        }
    }
};

int main(int argc, char** argv) {
    // Isolation and the bus address are set before QApplication exists, so settings, files and any
    // bus connection made later all use them.
    test_env::isolate_home();
    // A session bus that is not there: no secret service can answer.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + test_env::home().toLocal8Bit() + "/no-bus");
    QApplication app(argc, argv);
    TestDeviceManagerNoKeyring tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "test_device_manager_nokeyring.moc"
