#include "tests/support/keyring_session.h"

#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace keyring_session {

static const char* INNER_FLAG = "QORSV_KEYRING_SESSION";
static const char* UNLOCK_VAR = "QORSV_KEYRING_UNLOCK";

// Starts the daemon with only its secrets part, unlocked by a password on
// standard input (an empty one would leave the keyring unencrypted on disk),
// then runs the test.
static const char* INNER_SCRIPT =
    "printf '%s' \"$QORSV_KEYRING_UNLOCK\" | gnome-keyring-daemon --unlock --components=secrets >/dev/null "
    "|| { echo 'gnome-keyring-daemon did not start' >&2; exit 1; }; exec \"$@\"";

static bool have(const char* tool) {
    if (!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) return true;
    std::fprintf(stderr, "FAIL: %s is missing (install gnome-keyring, dbus, libsecret-tools)\n", tool);
    return false;
}

int reexec_in_session(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(INNER_FLAG)) return -1;
    if (!have("dbus-run-session") || !have("gnome-keyring-daemon") || !have("secret-tool")) return 1;
    test_env::isolate_home();
    QString unlock;
    for (int i = 0; i < 24; ++i) unlock += QChar(u'a' + QRandomGenerator::global()->bounded(26));
    setenv(INNER_FLAG, "1", 1);
    setenv(UNLOCK_VAR, unlock.toLatin1().constData(), 1);
    // Nothing of an outer session may leak in.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("GNOME_KEYRING_CONTROL");
    std::vector<char*> args{const_cast<char*>("dbus-run-session"), const_cast<char*>("--"),
                            const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                            const_cast<char*>(INNER_SCRIPT), const_cast<char*>("sh")};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // The static home folder of isolate_home goes with this process's exit.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

QString unlock_password() { return QString::fromLocal8Bit(qgetenv(UNLOCK_VAR)); }

std::optional<QString> lookup(const QStringList& attributes) {
    QProcess p;
    p.start(QStringLiteral("secret-tool"), QStringList{QStringLiteral("lookup")} + attributes);
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return std::nullopt;
    return QString::fromUtf8(p.readAllStandardOutput());
}

}  // namespace keyring_session
