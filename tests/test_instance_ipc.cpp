// Single-instance channel: the path check, the server's reading and queue,
// the client's hand-over and the probe, in one process.
#include "tests/support/test_env.h"
#include "utils/instance_ipc.h"

#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest/QtTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

void touch(const QString& path) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("PK");
}


}  // namespace

class TestInstanceIpc : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _dir;
    int _name_counter = 0;

    // Builds the absolute path of a fixture inside the temporary folder, so the rows and payloads
    // can refer to files by bare name.
    QString file(const QString& name) const { return _dir.filePath(name); }
    // Each call bumps the counter, so every test gets its own socket path under the runtime folder
    // (the first call gives ".../ipc-test-1"); a socket left behind by an earlier test therefore
    // never collides with the next one.
    QString unique_server_name() {
        return QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
            .filePath(QStringLiteral("ipc-test-%1").arg(++_name_counter));
    }

    // Sends raw bytes on one connection and closes it.
    static void send_raw(const QString& server_name, const QByteArray& bytes) {
        QLocalSocket s;
        s.connectToServer(server_name);
        QVERIFY(s.waitForConnected(1000));
        s.write(bytes);
        // waitForBytesWritten can return false when the bytes already left before the wait began,
        // so an empty write buffer counts as success too.
        QVERIFY(s.waitForBytesWritten(1000) || s.bytesToWrite() == 0);
        s.disconnectFromServer();
    }

private slots:
    // The fixtures are chosen to hit the table rows: an extension in capitals, a blank in the
    // name, a backup suffix, another extension, a folder that carries the archive extension, and
    // "sub" for the dot-part and bounded-queue cases.
    void initTestCase() {
        QVERIFY(_dir.isValid());
        touch(file(QStringLiteral("a.vqor")));
        touch(file(QStringLiteral("b.vqor")));
        touch(file(QStringLiteral("UPPER.VQOR")));
        touch(file(QStringLiteral("my project.vqor")));
        touch(file(QStringLiteral("old.vqor.bak")));
        touch(file(QStringLiteral("plain.eqor")));
        QVERIFY(QDir(_dir.path()).mkpath(QStringLiteral("folder.vqor")));
        QVERIFY(QDir(_dir.path()).mkpath(QStringLiteral("sub")));
    }

    // "%D" is swapped for the temporary folder at run time, because that folder's path is only
    // known once the test runs.
    void normalize_vqor_path_data() {
        QTest::addColumn<QString>("input");      // %D is the test folder
        QTest::addColumn<QString>("expected");  // "" means none
        QTest::newRow("plain") << "%D/a.vqor" << "%D/a.vqor";
        QTest::newRow("extension in capitals") << "%D/UPPER.VQOR" << "%D/UPPER.VQOR";
        QTest::newRow("backup suffix") << "%D/old.vqor.bak" << "";
        QTest::newRow("other archive kind") << "%D/plain.eqor" << "";
        QTest::newRow("folder named like an archive") << "%D/folder.vqor" << "";
        QTest::newRow("missing file") << "%D/missing.vqor" << "";
        // Per the expected value, blanks and any number of leading or trailing quote characters
        // are stripped before the path is checked.
        QTest::newRow("blanks and quotes") << "  \"\"%D/a.vqor\"\t\n" << "%D/a.vqor";
        // A quote in the middle stays part of the name, so the path names no file and no result is
        // expected.
        QTest::newRow("quotes inside kept") << "%D/a\".vqor" << "";
        QTest::newRow("dot parts and doubled slashes") << "%D/sub/..//./b.vqor" << "%D/b.vqor";
        // This row only resolves because the test switches the current folder to the test folder
        // around the call.
        QTest::newRow("relative to the current folder") << "sub/../a.vqor" << "%D/a.vqor";
        QTest::newRow("file URL") << "file://%D/a.vqor" << "%D/a.vqor";
        QTest::newRow("file URL, scheme in capitals") << "FILE://%D/a.vqor" << "%D/a.vqor";
        QTest::newRow("file URL, escaped blank") << "file://%D/my%20project.vqor" << "%D/my project.vqor";
        QTest::newRow("quoted file URL") << "\"file://%D/b.vqor\"" << "%D/b.vqor";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("blanks only") << "   " << "";
        QTest::newRow("quotes only") << "\"\"" << "";
    }

    void normalize_vqor_path() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        // The current folder is put back before any check runs, so a failing check cannot leave
        // the later tests working from the test folder.
        const QString saved = QDir::currentPath();
        QDir::setCurrent(_dir.path());
        // QString::replace changes input in place and returns it, so the substituted path is what
        // gets normalized.
        const auto got = instance_ipc::normalize_vqor_path(input.replace(QLatin1String("%D"), _dir.path()));
        QDir::setCurrent(saved);
        if (expected.isEmpty()) {
            // On failure, the unexpected path is printed as the message.
            QVERIFY2(!got, qPrintable(got.value_or(QString())));
        } else {
            QVERIFY(got);
            QCOMPARE(*got, expected.replace(QLatin1String("%D"), _dir.path()));
        }
    }

    // The optional overload gives none for an empty optional and passes a real path on to normal
    // checking.
    void normalize_none_gives_none() {
        QVERIFY(!instance_ipc::normalize_vqor_path(std::optional<QString>()));
        QVERIFY(instance_ipc::normalize_vqor_path(std::optional<QString>(file(QStringLiteral("a.vqor")))));
    }

    void channel_is_private_to_the_user() {
        const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        // The default name is the fixed server name joined to the runtime folder, and that folder
        // lies under the test home; so the socket sits in a per-user location.
        QCOMPARE(instance_ipc::default_server_name(),
                 QDir(runtime).filePath(QString::fromLatin1(instance_ipc::IPC_SERVER_NAME)));
        QVERIFY(runtime.startsWith(test_env::home()));

        const QString name = unique_server_name();
        EditorIpcServer server(nullptr, name);
        QVERIFY(server.start());
        const QFileInfo socket(name);
        QVERIFY(socket.exists());
        const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        // Any group or other permission bit on the socket file would let another account connect.
        QVERIFY2(!(socket.permissions() & others), "socket reachable by other accounts");
    }

    void paths_in_one_connection_arrive_in_order() {
        const QString name = unique_server_name();
        EditorIpcServer server(nullptr, name);
        QVERIFY(server.start());
        QStringList opened;
        QObject context;
        server.attach_controller(&context, [&](const QString& p) { opened << p; });

        // One line per path, any line ending; lines that are not existing
        // archives and bytes that are not UTF-8 are dropped.
        const QByteArray payload = file(QStringLiteral("b.vqor")).toUtf8() + "\r\n" +
                                   file(QStringLiteral("missing.vqor")).toUtf8() + "\r" + "\xff\xfe garbage\n" +
                                   file(QStringLiteral("a.vqor")).toUtf8() + "\n" +
                                   file(QStringLiteral("old.vqor.bak")).toUtf8() + "\n";
        // Traced through the payload: b is kept (CRLF ending), missing.vqor is dropped, the lone
        // CR still ends that line, the non-UTF-8 line is dropped, a is kept, and the .bak line is
        // dropped, which leaves [b, a] in sending order.
        send_raw(name, payload);
        QTRY_COMPARE(opened, QStringList({file(QStringLiteral("b.vqor")), file(QStringLiteral("a.vqor"))}));
    }

    void paths_wait_for_the_controller() {
        const QString name = unique_server_name();
        EditorIpcServer server(nullptr, name);
        QVERIFY(server.start());
        // No controller is attached yet, so both handed-over paths stay in the server's pending
        // list in arrival order.
        QVERIFY(instance_ipc::try_delegate_open_project_to_running(file(QStringLiteral("a.vqor")), name));
        QVERIFY(instance_ipc::try_delegate_open_project_to_running(file(QStringLiteral("UPPER.VQOR")), name));
        const QStringList expected{file(QStringLiteral("a.vqor")), file(QStringLiteral("UPPER.VQOR"))};
        QTRY_COMPARE(server.pending_paths(), expected);

        QStringList opened;
        QObject context;
        server.attach_controller(&context, [&](const QString& p) { opened << p; });
        // Attaching empties the pending list at once, but the callback is not run until control
        // returns to the event loop, which QTRY_COMPARE then provides.
        QVERIFY(server.pending_paths().isEmpty());
        QVERIFY(opened.isEmpty());  // handed on from the event loop, not from attach
        QTRY_COMPARE(opened, expected);
    }

    // This is the object overload: the server calls open_external_project on the attached object
    // instead of a callback.
    void controller_object_is_called() {
        struct Controller {
            QStringList opened;
            void open_external_project(const QString& p) { opened << p; }
        } controller;
        const QString name = unique_server_name();
        EditorIpcServer server(nullptr, name);
        QVERIFY(server.start());
        server.attach_controller(&controller);
        QVERIFY(instance_ipc::try_delegate_open_project_to_running(file(QStringLiteral("b.vqor")), name));
        QTRY_COMPARE(controller.opened, QStringList{file(QStringLiteral("b.vqor"))});
    }

    void gone_controller_gets_nothing() {
        const QString name = unique_server_name();
        EditorIpcServer server(nullptr, name);
        QVERIFY(server.start());
        int calls = 0;
        auto* context = new QObject;
        server.attach_controller(context, [&](const QString&) { ++calls; });
        QVERIFY(instance_ipc::try_delegate_open_project_to_running(file(QStringLiteral("a.vqor")), name));
        // The context is destroyed before the event loop can deliver the path, so the callback
        // bound to it must never run, even after a 200 ms wait.
        delete context;
        QTest::qWait(200);
        QCOMPARE(calls, 0);
    }

    void silent_client_does_not_hold_up_others() {
        const QString name = unique_server_name();
        EditorIpcServer server(nullptr, name);
        QVERIFY(server.start());
        QStringList opened;
        QObject context;
        server.attach_controller(&context, [&](const QString& p) { opened << p; });

        QLocalSocket silent;
        silent.connectToServer(name);
        QVERIFY(silent.waitForConnected(1000));
        // The wait lets the server accept the silent connection, so the later hand-over really
        // competes with it.
        QTest::qWait(50);  // the server has taken the silent connection
        QVERIFY(instance_ipc::try_delegate_open_project_to_running(file(QStringLiteral("a.vqor")), name));
        // Well before the silent client's 10 s are up.
        QTRY_COMPARE_WITH_TIMEOUT(opened, QStringList{file(QStringLiteral("a.vqor"))}, 3000);
        // The silent socket is not dropped just because another client was served first.
        QCOMPARE(silent.state(), QLocalSocket::ConnectedState);

        // Data that comes later on the silent connection is still read.
        silent.write(file(QStringLiteral("b.vqor")).toUtf8() + "\n");
        silent.flush();
        QTRY_COMPARE(opened.size(), 2);
        QCOMPARE(opened.last(), file(QStringLiteral("b.vqor")));
        // After its one line has been read, the server closes the silent connection itself.
        QTRY_COMPARE(silent.state(), QLocalSocket::UnconnectedState);  // read once, then closed
    }

    // An open that shows a box runs a nested event loop: paths arriving then
    // wait for it to return, repeats of a waiting or opening path are dropped,
    // and only one open runs at a time.
    void flood_opens_one_at_a_time() {
        const QString name = unique_server_name();
        EditorIpcServer server(nullptr, name);
        QVERIFY(server.start());
        const QByteArray a = file(QStringLiteral("a.vqor")).toUtf8() + "\n";
        const QByteArray b = file(QStringLiteral("b.vqor")).toUtf8() + "\n";
        QStringList opened;
        int depth = 0;
        int deepest = 0;
        QObject context;
        server.attach_controller(&context, [&](const QString& p) {
            opened << p;
            deepest = std::max(deepest, ++depth);
            // While the first box is up: more of "a", and "b" again.
            if (opened.size() == 1) send_raw(name, a.repeated(200) + b.repeated(200));
            // The nested loop stands in for a modal box: it spins events for 300 ms, and paths
            // that arrive during that time reach the server while the callback is still running.
            QEventLoop box;
            QTimer::singleShot(300, &box, &QEventLoop::quit);
            box.exec();
            --depth;
        });
        // Traced: the first "a" opens, and its 549 repeats, plus the 200 more sent while the box
        // is up, are dropped because "a" is already waiting or opening. "b" is queued once and its
        // 200 repeats are dropped, so the result is [a, b].
        send_raw(name, a.repeated(500) + b + a.repeated(50));
        QTRY_COMPARE_WITH_TIMEOUT(opened, QStringList({file(QStringLiteral("a.vqor")), file(QStringLiteral("b.vqor"))}),
                                  5000);
        // The extra wait shows that nothing else opens later; deepest == 1 shows that "b" never
        // started inside the first box.
        QTest::qWait(500);
        QCOMPARE(opened.size(), 2);
        QCOMPARE(deepest, 1);
        QTRY_COMPARE(depth, 0);
        // Once free, the same path is taken again.
        send_raw(name, a);
        QTRY_COMPARE(opened.size(), 3);
    }

    void waits_while_the_editor_is_busy() {
        const QString name = unique_server_name();
        EditorIpcServer server(nullptr, name);
        QVERIFY(server.start());
        QStringList opened;
        bool busy = true;
        QObject context;
        // The third argument is a busy check; while it returns true, paths stay in the queue
        // instead of reaching the callback.
        server.attach_controller(&context, [&](const QString& p) { opened << p; }, [&] { return busy; });
        QVERIFY(instance_ipc::try_delegate_open_project_to_running(file(QStringLiteral("a.vqor")), name));
        QTRY_COMPARE(server.queued_paths().size(), 1);
        QTest::qWait(300);
        QVERIFY(opened.isEmpty());
        // busy is a plain bool and no signal is sent, so the delivery that follows shows the
        // server checks the busy state again on its own.
        busy = false;
        QTRY_COMPARE(opened, QStringList{file(QStringLiteral("a.vqor"))});
    }

    void queue_and_connections_are_bounded() {
        const QString name = unique_server_name();
        EditorIpcServer server(nullptr, name);
        QVERIFY(server.start());
        QByteArray lines;
        QStringList all;
        // Going 36 paths past the bound makes any overflow visible; each file is created first so
        // that every line is an existing archive.
        for (int i = 0; i < instance_ipc::MAX_QUEUED_PATHS + 36; ++i) {
            const QString p = file(QStringLiteral("sub/many_%1.vqor").arg(i));
            touch(p);
            all << p;
            lines += p.toUtf8() + "\n";
        }
        send_raw(name, lines);
        QTRY_COMPARE(server.pending_paths().size(), instance_ipc::MAX_QUEUED_PATHS);
        // No controller is attached, so the paths stay pending, and the first MAX_QUEUED_PATHS are
        // kept while the later ones are dropped.
        QCOMPARE(server.pending_paths(), all.mid(0, instance_ipc::MAX_QUEUED_PATHS));

        // Silent connections beyond the bound are closed unread.
        std::vector<std::unique_ptr<QLocalSocket>> silent;
        // The send_raw connection above has already closed, so only these silent sockets count
        // toward the connection bound.
        for (int i = 0; i < instance_ipc::MAX_OPEN_CONNECTIONS + 8; ++i) {
            silent.push_back(std::make_unique<QLocalSocket>());
            silent.back()->connectToServer(name);
            QVERIFY(silent.back()->waitForConnected(1000));
        }
        auto still_open = [&] {
            return int(std::count_if(silent.begin(), silent.end(), [](const auto& s) {
                return s->state() == QLocalSocket::ConnectedState;
            }));
        };
        // Exactly MAX_OPEN_CONNECTIONS stay connected; the 8 extra ones are closed by the server
        // without being read.
        QTRY_COMPARE(still_open(), instance_ipc::MAX_OPEN_CONNECTIONS);
    }

    void handover_without_editor_stops_at_once_data() {
        QTest::addColumn<bool>("stale");
        QTest::newRow("no socket") << false;
        QTest::newRow("stale socket, connection refused") << true;
    }

    void handover_without_editor_stops_at_once() {
        QFETCH(bool, stale);
        const QString name = unique_server_name();
        int fd = -1;
        if (stale) {
            // The returned descriptor is kept open until the end of the test and closed at the
            // bottom; the socket file must exist at the server name.
            fd = test_env::make_stale_socket(name);
            QVERIFY(fd >= 0);
            QVERIFY(QFileInfo::exists(name));
        }
        QVERIFY(!instance_ipc::is_editor_instance_running(name));
        instance_ipc::HandOverReport report;
        QVERIFY(!instance_ipc::try_delegate_open_project_to_running(file(QStringLiteral("a.vqor")), name, &report));
        // One try and no retry: a missing socket or a refused connection means no editor is there
        // to wait for.
        QCOMPARE(report.tries, 1);
        QVERIFY(!report.delivered);

        // And the next editor listens despite the stale socket.
        EditorIpcServer server(nullptr, name);
        // Starting must succeed even though a stale socket file already sits at that name.
        QVERIFY(server.start());
        QVERIFY(server.is_listening());
        QVERIFY(instance_ipc::is_editor_instance_running(name));
        if (fd >= 0)
            ::close(fd);
    }

    void handover_rejects_a_bad_path_without_trying() {
        const QString name = unique_server_name();
        EditorIpcServer server(nullptr, name);
        QVERIFY(server.start());
        instance_ipc::HandOverReport report;
        QVERIFY(!instance_ipc::try_delegate_open_project_to_running(file(QStringLiteral("missing.vqor")), name,
                                                                    &report));
        // The path fails the archive check before any connection is made, so tries stays 0.
        QCOMPARE(report.tries, 0);
    }

    void retry_only_while_an_editor_exists_data() {
        // Errors meaning that nothing is listening or that access is denied give no retry; a
        // timeout, an early close or a lack of resources point to a live but busy editor, so a
        // retry is worth it.
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("retry");
        QTest::newRow("no socket") << int(QLocalSocket::ServerNotFoundError) << false;
        QTest::newRow("refused") << int(QLocalSocket::ConnectionRefusedError) << false;
        QTest::newRow("no access") << int(QLocalSocket::SocketAccessError) << false;
        QTest::newRow("busy, timed out") << int(QLocalSocket::SocketTimeoutError) << true;
        QTest::newRow("closed early") << int(QLocalSocket::PeerClosedError) << true;
        QTest::newRow("out of resources") << int(QLocalSocket::SocketResourceError) << true;
    }

    void retry_only_while_an_editor_exists() {
        QFETCH(int, error);
        QFETCH(bool, retry);
        // The data column holds a plain int, so it is cast back to the socket error enum here.
        QCOMPARE(instance_ipc::is_worth_retrying(static_cast<QLocalSocket::LocalSocketError>(error)), retry);
    }

    void second_server_does_not_start() {
        const QString name = unique_server_name();
        EditorIpcServer first(nullptr, name);
        QVERIFY(first.start());
        // start() on a server that is already listening reports success again.
        QVERIFY(first.start());  // already listening
        EditorIpcServer second(nullptr, name);
        // A second server on a name that is already in use fails to start, and the first one keeps
        // receiving hand-overs, as the next check shows.
        QVERIFY(!second.start());
        QVERIFY(!second.is_listening());
        // The first one still serves.
        QVERIFY(instance_ipc::try_delegate_open_project_to_running(file(QStringLiteral("a.vqor")), name));
        QTRY_COMPARE(first.pending_paths().size(), 1);
    }
};

QORSV_TEST_GUILESS_MAIN(TestInstanceIpc)
#include "test_instance_ipc.moc"
