// Runs a test inside its own D-Bus session with a private gnome-keyring
// secret service, so the credential store is the real one and nothing of the
// user's own keyring is touched. The test re-runs itself under
// dbus-run-session; its HOME (with the keyring files) is removed afterwards.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "tests/support/test_env.h"

namespace keyring_session {

// In the outer process: isolates HOME, runs this executable again inside a
// private session with the keyring unlocked, and returns its exit status.
// In the inner process: returns -1 (go on with the tests).
int reexec_in_session(int argc, char** argv);

// The password that unlocks the private keyring (random for each run).
QString unlock_password();

// secret-tool's lookup of an entry of the given attributes; nullopt when
// there is none or secret-tool fails.
std::optional<QString> lookup(const QStringList& attributes);

}  // namespace keyring_session

#define QORSV_KEYRING_TEST_MAIN(TestObject)                                   \
    int main(int argc, char** argv) {                                         \
        if (const int rc = keyring_session::reexec_in_session(argc, argv); rc >= 0) \
            return rc;                                                        \
        test_env::adopt_home();                                               \
        QApplication app(argc, argv);                                         \
        app.setAttribute(Qt::AA_Use96Dpi, true);                              \
        TestObject tc;                                                        \
        QTEST_SET_MAIN_SOURCE_PATH                                            \
        return QTest::qExec(&tc, argc, argv);                                 \
    }
