/*
 * Gives each test process a private home folder and a way to make a dead socket. isolate_home
 * makes one temporary folder, creates config, data, cache and runtime folders inside it, and
 * points HOME and the XDG variables at them. adopt_home only records the HOME that a parent
 * process already set. Both store the path in g_home, which home() returns. make_stale_socket
 * binds a Unix socket without listening on it.
 */
#include "tests/support/test_env.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <cstdlib>

namespace test_env {

static QString g_home;

void isolate_home() {
    // Static, so the folder lasts until the process exits. A second call reuses the same folder.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/qorsv-test-XXXXXX"));
    g_home = dir.path();
    const QByteArray h = g_home.toUtf8();
    QDir(g_home).mkpath(QStringLiteral(".config"));
    QDir(g_home).mkpath(QStringLiteral(".local/share"));
    QDir(g_home).mkpath(QStringLiteral(".cache"));
    QDir(g_home).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(g_home + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setenv("HOME", h.constData(), 1);
    setenv("XDG_CONFIG_HOME", (h + "/.config").constData(), 1);
    setenv("XDG_DATA_HOME", (h + "/.local/share").constData(), 1);
    setenv("XDG_CACHE_HOME", (h + "/.cache").constData(), 1);
    setenv("XDG_RUNTIME_DIR", (h + "/runtime").constData(), 1);
}

void adopt_home() { g_home = QString::fromLocal8Bit(qgetenv("HOME")); }

QString home() { return g_home; }

QString fixture(const QString& name) { return QStringLiteral(QORSV_TEST_FIXTURES "/") + name; }

int make_stale_socket(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray p = QFile::encodeName(path);
    // Copies at most one byte less than sun_path holds, so the zeroed last byte still ends the
    // path.
    std::memcpy(addr.sun_path, p.constData(), std::min<size_t>(p.size(), sizeof(addr.sun_path) - 1));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace test_env
