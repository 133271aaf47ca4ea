// Starts the fake devices and servers of tests/peers on loopback and stops
// them again. Header-only, for the device tests.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

namespace peers {

inline QString peer_script(const QString& name) { return QStringLiteral(QORSV_TEST_PEERS "/") + name; }

// The system's Python, which has pyftpdlib from its Debian package (a Python
// earlier on PATH may not).
inline QString python3() { return QStringLiteral("/usr/bin/python3"); }

// A random password for a test peer.
inline QString random_password() {
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString s = QStringLiteral("Tp-");
    for (int i = 0; i < 20; ++i)
        s += QChar::fromLatin1(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet - 1))]);
    return s;
}

// One peer process. It runs until its standard input closes (destructor).
class PeerProcess {
public:
    PeerProcess() = default;
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    ~PeerProcess() { stop(); }

    // Starts `script` with `args`, writes `stdin_line` (when given) and waits
    // for its first line of output. False (with error()) when that fails.
    bool start(const QString& script, const QStringList& args, const QByteArray& stdin_line = {},
               int timeout_ms = 20000) {
        if (!QFileInfo(python3()).isExecutable()) {
            _error = python3() + QStringLiteral(" is missing (scripts/install-deps installs python3)");
            return false;
        }
        _proc.setProgram(python3());
        _proc.setArguments(QStringList{peer_script(script)} + args);
        _proc.setReadChannel(QProcess::StandardOutput);
        _proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _proc.start();
        if (!_proc.waitForStarted(timeout_ms)) {
            _error = _proc.errorString();
            return false;
        }
        if (!stdin_line.isEmpty())
            _proc.write(stdin_line + '\n');
        QDeadlineTimer deadline(timeout_ms);
        while (!_proc.canReadLine()) {
            if (deadline.hasExpired() || _proc.state() != QProcess::Running) {
                _error = QStringLiteral("%1 gave no start line (exit %2)").arg(script).arg(_proc.exitCode());
                return false;
            }
            _proc.waitForReadyRead(100);
        }
        _line = QString::fromUtf8(_proc.readLine()).trimmed();
        if (_line.startsWith(QLatin1String("PORT ")))
            _port = quint16(_line.mid(5).toUInt());
        return true;
    }

    void stop() {
        if (_proc.state() == QProcess::NotRunning)
            return;
        _proc.closeWriteChannel();
        if (!_proc.waitForFinished(5000)) {
            _proc.terminate();
            if (!_proc.waitForFinished(3000)) {
                _proc.kill();
                _proc.waitForFinished(3000);
            }
        }
    }

    quint16 port() const { return _port; }
    QString line() const { return _line; }
    QJsonObject json() const { return QJsonDocument::fromJson(_line.toUtf8()).object(); }
    QString error() const { return _error; }

private:
    QProcess _proc;
    QString _line;
    QString _error;
    quint16 _port = 0;
};

// A loopback TCP port that nothing listens on (bound, then released).
inline quint16 unused_tcp_port();

// Steps of the fake line device (see tcp_device.py).
namespace tcp {
inline QJsonObject op(const char* name) { return QJsonObject{{QStringLiteral("op"), QLatin1String(name)}}; }
inline QJsonObject send(const QString& text) {
    return QJsonObject{{QStringLiteral("op"), QStringLiteral("send")}, {QStringLiteral("text"), text}};
}
inline QJsonObject send_hex(const QByteArray& bytes) {
    return QJsonObject{{QStringLiteral("op"), QStringLiteral("send_hex")},
                       {QStringLiteral("hex"), QString::fromLatin1(bytes.toHex())}};
}
inline QJsonObject sleep(double sec) {
    return QJsonObject{{QStringLiteral("op"), QStringLiteral("sleep")}, {QStringLiteral("sec"), sec}};
}
inline QJsonObject snapshot(const QString& path) {
    return QJsonObject{{QStringLiteral("op"), QStringLiteral("snapshot")}, {QStringLiteral("path"), path}};
}
// Connection n follows the n-th list, later ones the last list.
inline QByteArray scenario(const QList<QJsonArray>& connections) {
    QJsonArray all;
    for (const auto& c : connections)
        all.append(c);
    return QJsonDocument(QJsonObject{{QStringLiteral("connections"), all}}).toJson(QJsonDocument::Compact);
}
}  // namespace tcp

// The fake line device: a scenario (list of per-connection step lists) and the
// bytes each connection received.
class TcpDevice {
public:
    // On `address` (loopback) and `port` (0: any free one).
    explicit TcpDevice(const QByteArray& scenario_json, const QString& address = QString(), quint16 port = 0) {
        QFile f(_dir.filePath(QStringLiteral("scenario.json")));
        f.open(QIODevice::WriteOnly);
        f.write(scenario_json);
        f.close();
        QDir(_dir.path()).mkpath(QStringLiteral("rec"));
        QStringList args{f.fileName(), _dir.filePath(QStringLiteral("rec"))};
        if (!address.isEmpty()) args << address << QString::number(port);
        _ok = _proc.start(QStringLiteral("tcp_device.py"), args);
    }
    bool ok() const { return _ok && _proc.port() != 0; }
    QString error() const { return _proc.error(); }
    quint16 port() const { return _proc.port(); }

    // Connections that have ended so far.
    int finished_connections() const {
        return int(QDir(_dir.filePath(QStringLiteral("rec"))).entryList({QStringLiteral("*.done")}).size());
    }
    // Waits until `n` connections have ended; false on time-out.
    bool wait_connections(int n, int timeout_ms = 5000) const {
        QDeadlineTimer d(timeout_ms);
        while (finished_connections() < n) {
            if (d.hasExpired())
                return false;
            QTest::qWait(10);
        }
        return true;
    }
    // Bytes received on connection n (from 1).
    QByteArray received(int n) const {
        QFile f(_dir.filePath(QStringLiteral("rec/conn-%1.bin").arg(n)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Size noted by a "snapshot" step of connection n; -2 when none was taken.
    qint64 snapshot(int n) const {
        QFile f(_dir.filePath(QStringLiteral("rec/conn-%1.snapshot").arg(n)));
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : -2;
    }

private:
    QTemporaryDir _dir;
    PeerProcess _proc;
    bool _ok = false;
};

}  // namespace peers

#include <QTcpServer>

inline quint16 peers::unused_tcp_port() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    const quint16 p = s.serverPort();
    s.close();
    return p;
}
