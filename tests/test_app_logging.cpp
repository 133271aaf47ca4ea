// The log file: the writer's rotation and file mode in this process; the
// whole set-up (banner, fd-level copies, Qt records, uncaught errors, crash
// traces) in child processes of this binary, so that redirecting the output
// streams never swallows the test runner's own output.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/test_env.h"
#include "utils/app_logging.h"
#include "utils/qor_panel_sftp.h"

#include <libssh/server.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// Returns the whole file, or an empty array when it cannot be opened, so a missing log compares as
// empty instead of stopping the test.
QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Keeps only the permission bits (st_mode & 0777), so a result compares directly with 0600; a
// failed stat gives -1, which matches no expected mode.
int file_mode(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// Writes straight to the descriptor with no stdio buffer, so the text reaches the fd at the moment
// of the call; a failed write aborts the child instead of losing a line without notice.
void raw(int fd, const char* s) {
    if (::write(fd, s, std::strlen(s)) < 0) std::abort();
}

// A password-only SSH server on 127.0.0.1 (libssh's server side) for one
// login; port() is 0 when it could not start.
class OneLoginSshServer {
public:
    // Every failing step returns early and leaves _port at 0, which is what port() then reports.
    // Binding port 0 lets the system pick a free port, which getsockname reads back. The serving
    // thread starts only once the port is known.
    OneLoginSshServer(std::string user, std::string password) : _user(std::move(user)), _password(std::move(password)) {
        ssh_key key = nullptr;
        if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) return;
        _bind = ssh_bind_new();
        unsigned int any_port = 0;
        ssh_bind_options_set(_bind, SSH_BIND_OPTIONS_BINDADDR, "127.0.0.1");
        ssh_bind_options_set(_bind, SSH_BIND_OPTIONS_BINDPORT, &any_port);
        ssh_bind_options_set(_bind, SSH_BIND_OPTIONS_IMPORT_KEY, key);
        if (ssh_bind_listen(_bind) != SSH_OK) return;
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        if (::getsockname(ssh_bind_get_fd(_bind), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
        _port = ntohs(addr.sin_port);
        _thread = std::thread([this] { serve(); });
    }
    // Joins before freeing _bind because serve() uses the bind while it accepts; the destructor
    // therefore waits until one client has connected and left, or until the accept has failed.
    ~OneLoginSshServer() {
        if (_thread.joinable()) _thread.join();
        if (_bind) ssh_bind_free(_bind);
    }
    quint16 port() const { return _port; }

private:
    // Serves exactly one session: one accept, the key exchange, then a message loop. Only password
    // authentication is offered.
    void serve() {
        ssh_session s = ssh_new();
        if (ssh_bind_accept(_bind, s) == SSH_OK && ssh_handle_key_exchange(s) == SSH_OK) {
            ssh_set_auth_methods(s, SSH_AUTH_METHOD_PASSWORD);
            // Answers until the client goes away.
            while (ssh_message m = ssh_message_get(s)) {
                // Only a password request whose user and password both equal the stored strings
                // succeeds. Anything else, including other auth methods and later requests, gets
                // the default refusal, with password listed as the method to try.
                if (ssh_message_type(m) == SSH_REQUEST_AUTH && ssh_message_subtype(m) == SSH_AUTH_METHOD_PASSWORD &&
                    _user == ssh_message_auth_user(m) && _password == ssh_message_auth_password(m)) {
                    ssh_message_auth_reply_success(m, 0);
                } else {
                    ssh_message_auth_set_methods(m, SSH_AUTH_METHOD_PASSWORD);
                    ssh_message_reply_default(m);
                }
                // Each message is freed after its reply; the loop ends when ssh_message_get
                // returns null, as it does once the client has gone.
                ssh_message_free(m);
            }
        }
        ssh_disconnect(s);
        ssh_free(s);
    }

    std::string _user, _password;
    // Stays null when key generation fails, which is why the destructor checks it before freeing.
    ssh_bind _bind = nullptr;
    quint16 _port = 0;
    std::thread _thread;
};

// ---- child side: argv = self --child <mode> <folder>...

// A real SIGSEGV even in sanitized builds: their checks would stop the process
// before the fault, with an ordinary exit.
[[noreturn]] __attribute__((no_sanitize("address", "undefined"))) void crash_now() {
    // volatile keeps the store through a null pointer from being dropped; the abort after it runs
    // only if the store does not fault, so the function still never returns.
    volatile int* p = nullptr;
    *p = 1;
    std::abort();
}

// Each mode writes a fixed pattern that the matching test slot looks for in the log. Exit 3 means
// setup found no usable folder, 2 an unknown mode, and 4 to 6 are failures inside a mode.
int child_main(const QString& mode, const QStringList& folders) {
    const auto path = app_logging::setup(QStringLiteral("qors-v"), folders);
    if (!path) {
        raw(1, "NO LOG\n");
        return 3;
    }
    // Seven lines, each by a different route: stdio, raw fd 1, raw fd 2, iostream, a shell child,
    // a Qt message and stderr through stdio. The test checks each one's place in the log and on
    // the console.
    if (mode == QLatin1String("capture")) {
        std::printf("line 1 via stdio\n");
        raw(1, "line 2 raw stdout\n");
        raw(2, "line 3 raw stderr\n");
        std::cout << "line 4 via cout" << std::endl;
        // The shell inherits descriptors 1 and 2, so its echo reaches the log only if output is
        // captured at the descriptor, not just in this process's streams.
        if (std::system("echo 'line 5 from a child process'") != 0) return 4;
        qWarning("line 6 qt warning");
        std::fprintf(stderr, "line 7 via stderr\n");
        QCoreApplication::instance();  // nothing else
        return 0;
    }
    // 8 threads each write 200 lines, every line in a single write() call; the test expects 1600
    // whole lines, none torn or merged.
    if (mode == QLatin1String("threads")) {
        std::vector<std::thread> ts;
        for (int t = 0; t < 8; ++t)
            ts.emplace_back([t] {
                char line[200];
                for (int i = 0; i < 200; ++i) {
                    // The longest line is "T7-199 " (7 bytes) plus the 62-character text plus a
                    // newline, 70 bytes, well inside the 200-byte buffer.
                    const int n = std::snprintf(line, sizeof line, "T%d-%03d %s\n", t, i,
                                                "abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz");
                    if (::write(1, line, size_t(n)) < 0) std::abort();
                }
            });
        for (auto& t : ts) t.join();
        return 0;
    }
    if (mode == QLatin1String("crash")) {
        // Parks a second thread in pause() before the fault so the trace has another thread's
        // stack to show. Spinning on parked makes sure that thread is running before the crash.
        std::atomic<bool> parked{false};
        std::thread idle([&] {
            parked = true;
            for (;;) ::pause();
        });
        idle.detach();
        while (!parked) std::this_thread::yield();
        // native_crash_trace expects this line once, ahead of the fatal report.
        raw(1, "before the crash\n");
        crash_now();
    }
    // 600 chunks of 4001 bytes make 2,400,600 bytes, more than 2 MiB (2,097,152), so at least one
    // rotation happens before the crash.
    if (mode == QLatin1String("crash_after_rotation")) {
        // Fill past 2 MiB so the file rotates, then crash.
        std::string chunk(4000, 'x');
        chunk += '\n';
        for (int i = 0; i < 600; ++i) raw(1, chunk.c_str());
        raw(1, "last line before the crash\n");
        // Let the copy catch up so the rotation has happened.
        for (int i = 0; i < 200 && !QFile::exists(*path + QStringLiteral(".1")); ++i) ::usleep(10000);
        ::usleep(100000);
        crash_now();
    }
    if (mode == QLatin1String("uncaught")) {
        // Leaves child_main and main uncaught, so the terminate path runs: the test expects the
        // uncaught block, then the default report, then a SIGABRT trace.
        throw std::runtime_error("boom from the child");
    }
    if (mode == QLatin1String("interleaved")) {
        // Both streams in turn, through stdio, iostreams and raw writes, then
        // an uncaught error right after a line.
        for (int i = 0; i < 300; ++i) {
            std::printf("out %03d\n", i);
            std::fprintf(stderr, "err %03d\n", i);
            // Every third pass adds a cerr line and a raw write. This mixes buffered and
            // unbuffered writes, and the test rebuilds their order with the same i % 3 rule.
            if (i % 3 == 0) {
                std::cerr << "cerr " << i << std::endl;
                raw(1, "raw out\n");
            }
        }
        // Alternating streams right before the throw: a line still buffered at termination would
        // show up missing or out of order.
        std::printf("A\n");
        std::fprintf(stderr, "B\n");
        std::printf("C\n");
        std::printf("just before the error\n");
        throw std::runtime_error("boom after the lines");
    }
    if (mode == QLatin1String("ssh")) {
        // A login with a password the log must never show.
        const std::string password = "Pw-never-in-the-log-7Hq";
        OneLoginSshServer server("root", password);
        // Port 0 means the server did not start; exit 5 keeps that apart from a failed login,
        // which exits 6.
        if (!server.port()) {
            raw(1, "NO SSH SERVER\n");
            return 5;
        }
        qor_panel_sftp::SshOptions options;
        options.port = server.port();
        // The known_hosts path lies inside the test's own fresh folder.
        options.known_hosts_path = folders.first() + QStringLiteral("/known_hosts");
        try {
            // c lives only inside the try block, so it is destroyed before server, whose
            // destructor waits for the client to go away.
            qor_panel_sftp::SftpConnection c;
            c.connect(QStringLiteral("127.0.0.1"), QStringLiteral("root"), QString::fromStdString(password), options);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "login failed: %s\n", e.what());
            return 6;
        }
        return 0;
    }
    if (mode == QLatin1String("record")) {
        // One Info record, then exit: used where only the banner, one record and the exit code
        // matter.
        app_logging::log_record(app_logging::Level::Info, QStringLiteral("transport"), QStringLiteral("Connected"));
        return 0;
    }
    return 2;
}

}  // namespace

class TestAppLogging : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // Counter appended to every folder name, so each fresh() call gets a new folder even when two
    // slots pass the same prefix.
    int _n = 0;

    // For example, fresh("rot") with _n at 0 gives <tmp>/rot1, created with any missing parents.
    QString fresh(const QString& name) {
        const QString p = _dir.filePath(name + QString::number(++_n));
        QDir().mkpath(p);
        return p;
    }

    // When crashed is true the child died by a signal, and exit_code carries no meaning.
    struct Run {
        int exit_code = -1;
        bool crashed = false;
        QByteArray out;
        QByteArray err;
    };
    // Starts this same binary as "--child <mode> <folders...>", which main sends to child_main, so
    // each set-up test gets a process of its own.
    Run run_child(const QString& mode, const QStringList& folders) {
        QProcess p;
        // Under AddressSanitizer the child's own crash handler must see the fault.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Keeps the caller's ASAN_OPTIONS and appends options that turn off the sanitizer's own
        // SIGSEGV and abort handling; otherwise its report would stand in for the trace the tests
        // look for.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":handle_segv=0:handle_abort=0"));
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationFilePath(), QStringList{"--child", mode} + folders);
        Run r;
        // Waits at most 60 s; a hung child is killed and reaped, so the status and output read
        // below belong to a finished process, and a killed child counts as crashed.
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
        }
        r.crashed = p.exitStatus() == QProcess::CrashExit;
        r.exit_code = p.exitCode();
        // Standard output and error are read apart, which lets tests check that the banner stays
        // out of the console and that the password is in neither stream.
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    }

private slots:
    void initTestCase() { QVERIFY(_dir.isValid()); }

    // ---- the writer, in process

    void rotates_before_reaching_the_limit() {
        const QString dir = fresh(QStringLiteral("rot"));
        const QString log = dir + QStringLiteral("/qors-v.log");
        app_logging::LogWriter w(log);
        // An empty result from open() means success, as every slot here checks.
        QVERIFY(!w.open().has_value());
        // The trace: limit-100 bytes, then 99 more gives limit-1 with no rotation. One more byte
        // would make size plus text exactly the limit, so the writer rotates first: .1 keeps
        // limit-1 bytes and the new file holds just "c".
        const int64_t limit = app_logging::MAX_BYTES;
        QVERIFY(w.write(QByteArray(int(limit - 100), 'a')));
        QVERIFY(w.write(QByteArray(99, 'b')));  // size + text = limit - 1: no rotation
        QVERIFY(!QFile::exists(log + QStringLiteral(".1")));
        QCOMPARE(QFileInfo(log).size(), limit - 1);
        QVERIFY(w.write(QByteArray("c")));  // would reach the limit: rotate first
        QCOMPARE(QFileInfo(log + QStringLiteral(".1")).size(), limit - 1);
        QCOMPARE(read_all(log), QByteArray("c"));
        QCOMPARE(file_mode(log), 0600);
        QCOMPARE(file_mode(log + QStringLiteral(".1")), 0600);
    }

    void keeps_three_backups() {
        const QString dir = fresh(QStringLiteral("keep"));
        const QString log = dir + QStringLiteral("/qors-v.log");
        // With a limit of 10, each 8-byte write after the first would reach 16, so it rotates
        // first. Five writes leave 4 current, 3, 2 and 1 in .1 to .3, and drop 0: exactly four
        // files.
        app_logging::LogWriter w(log, 10);
        QVERIFY(!w.open().has_value());
        for (int i = 0; i < 5; ++i) QVERIFY(w.write(QByteArray(8, char('0' + i))));  // each write rotates
        QCOMPARE(read_all(log), QByteArray(8, '4'));
        QCOMPARE(read_all(log + QStringLiteral(".1")), QByteArray(8, '3'));
        QCOMPARE(read_all(log + QStringLiteral(".2")), QByteArray(8, '2'));
        QCOMPARE(read_all(log + QStringLiteral(".3")), QByteArray(8, '1'));
        QVERIFY(!QFile::exists(log + QStringLiteral(".4")));
        QCOMPARE(QDir(dir).entryList(QDir::Files).size(), 4);
    }

    void oversized_text_into_empty_file_does_not_rotate() {
        const QString dir = fresh(QStringLiteral("big"));
        const QString log = dir + QStringLiteral("/qors-v.log");
        // An empty file is not rotated even when the text alone passes the limit: 50 bytes against
        // a limit of 10 land whole in the current file.
        app_logging::LogWriter w(log, 10);
        QVERIFY(!w.open().has_value());
        QVERIFY(w.write(QByteArray(50, 'z')));
        QVERIFY(!QFile::exists(log + QStringLiteral(".1")));
        QCOMPARE(QFileInfo(log).size(), 50);
    }

    void file_mode_is_owner_only() {
        const QString dir = fresh(QStringLiteral("mode"));
        // With umask 0, a 0600 result can only come from the writer itself. The writer is scoped
        // so it closes before the mask is restored.
        const mode_t old = ::umask(0);
        {
            app_logging::LogWriter w(dir + QStringLiteral("/new.log"));
            QVERIFY(!w.open().has_value());
        }
        ::umask(old);
        QCOMPARE(file_mode(dir + QStringLiteral("/new.log")), 0600);
        // A log left readable by others is narrowed when opened.
        QFile f(dir + QStringLiteral("/old.log"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        ::chmod(QFile::encodeName(f.fileName()).constData(), 0644);
        app_logging::LogWriter w(f.fileName());
        QVERIFY(!w.open().has_value());
        QCOMPARE(file_mode(f.fileName()), 0600);
    }

    void record_form() {
        const QDateTime when(QDate(2026, 8, 22), QTime(14, 3, 7));
        // Date and time, then the level padded to 8 inside brackets ("INFO" plus 4 spaces,
        // "CRITICAL" exactly 8), then "source: message".
        QCOMPARE(app_logging::format_record(when, app_logging::Level::Info, QStringLiteral("transport"), QStringLiteral("Connected")),
                 QStringLiteral("2026-08-22 14:03:07 [INFO    ] transport: Connected"));
        QCOMPARE(app_logging::format_record(when, app_logging::Level::Critical, QStringLiteral("x"), QStringLiteral("y")),
                 QStringLiteral("2026-08-22 14:03:07 [CRITICAL] x: y"));
    }

    void uncaught_block_form() {
        // The block is a newline, 72 '!', the tag, the text, an empty line and the rule again.
        // exception_trace starts with the type name and what().
        const QString rule(72, QLatin1Char('!'));
        QCOMPARE(app_logging::uncaught_block(QStringLiteral("E: boom")),
                 QStringLiteral("\n") + rule + QStringLiteral("\n[UNCAUGHT EXCEPTION]\nE: boom\n\n") + rule + QStringLiteral("\n"));
        const QString trace = app_logging::exception_trace(std::make_exception_ptr(std::out_of_range("idx")));
        QVERIFY2(trace.startsWith(QStringLiteral("std::out_of_range: idx\n")), qPrintable(trace));
    }

    // ---- the whole set-up, in children

    void banner_and_copies() {
        const QString dir = fresh(QStringLiteral("cap"));
        const Run r = run_child(QStringLiteral("capture"), {dir});
        QCOMPARE(r.exit_code, 0);
        const QString log = dir + QStringLiteral("/qors-v.log");
        QCOMPARE(file_mode(log), 0600);
        const QString text = QString::fromUtf8(read_all(log));
        const QStringList lines = text.split(QLatin1Char('\n'));
        const QString rule(72, QLatin1Char('='));
        QVERIFY2(lines.size() > 12, qPrintable(text));
        QCOMPARE(lines[0], QString());
        QCOMPARE(lines[1], rule);
        QVERIFY(QRegularExpression(QStringLiteral("^  SESSION START  \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")).match(lines[2]).hasMatch());
        QVERIFY2(QRegularExpression(QStringLiteral("^  version=\\S+ \\(.+, \\d{4}-\\d\\d-\\d\\d\\)$")).match(lines[3]).hasMatch(), qPrintable(lines[3]));
        QVERIFY2(QRegularExpression(QStringLiteral("^  app=qors-v  qt=6\\.\\S+  pid=\\d+$")).match(lines[4]).hasMatch(), qPrintable(lines[4]));
        QCOMPARE(lines[5], QStringLiteral("  frozen=False"));
        QCOMPARE(lines[6], QStringLiteral("  exe=") + QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
        QCOMPARE(lines[7], QStringLiteral("  preferred_dir=") + dir);
        QCOMPARE(lines[8], QStringLiteral("  log_path=") + log);
        QCOMPARE(lines[9], rule);
        // Every stream, a child process and Qt's records reach the log, in the
        // order written; the console shows the same.
        const char* order[] = {"line 1 via stdio", "line 2 raw stdout", "line 3 raw stderr", "line 4 via cout",
                               "line 5 from a child process", "line 6 qt warning", "line 7 via stderr"};
        // Both markers start at -1, so the first line only has to be found (index 0 or more); each
        // later line must come after the one before, in the log and on the console alike.
        int last = -1, last_console = -1;
        for (const char* l : order) {
            const int at = int(text.indexOf(QLatin1String(l)));
            QVERIFY2(at > last, l);
            last = at;
            const int on_console = int(r.out.indexOf(l));
            QVERIFY2(on_console > last_console, l);
            last_console = on_console;
        }
        // The Qt warning also appears as a formatted record: WARNING padded to 8, source
        // "default".
        QVERIFY(QRegularExpression(QStringLiteral("\\n\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\[WARNING \\] default: line 6 qt warning\\n"))
                    .match(text).hasMatch());
        QVERIFY(!r.out.contains("SESSION START"));  // the banner is for the log only
    }

    void both_streams_and_an_uncaught_error_in_order() {
        const QString dir = fresh(QStringLiteral("order"));
        const Run r = run_child(QStringLiteral("interleaved"), {dir});
        // The uncaught throw ends in an abort, so the child dies by a signal.
        QVERIFY(r.crashed);
        const QString text = QString::fromUtf8(read_all(dir + QStringLiteral("/qors-v.log")));
        QStringList expected;
        for (int i = 0; i < 300; ++i) {
            expected << QStringLiteral("out %1").arg(i, 3, 10, QLatin1Char('0'))
                     << QStringLiteral("err %1").arg(i, 3, 10, QLatin1Char('0'));
            // The expected order is rebuilt with the child's own rule; cerr numbers are unpadded
            // ("cerr 0", "cerr 3"), while out and err use three digits.
            if (i % 3 == 0) expected << QStringLiteral("cerr %1").arg(i) << QStringLiteral("raw out");
        }
        expected << "A" << "B" << "C" << "just before the error";
        const QStringList lines = text.split(QLatin1Char('\n'));
        const qsizetype first = lines.indexOf(QStringLiteral("out 000"));
        QVERIFY2(first > 0, qPrintable(text.left(2000)));
        // first > 0 because the banner comes before it. The whole run must match exactly, then
        // come an empty line, the '!' rule, the tag and "type: message", as built by
        // uncaught_block.
        QCOMPARE(lines.mid(first, expected.size()), expected);
        const QString rule(72, QLatin1Char('!'));
        QCOMPARE(lines.value(first + expected.size()), QString());
        QCOMPARE(lines.value(first + expected.size() + 1), rule);
        QCOMPARE(lines.value(first + expected.size() + 2), QStringLiteral("[UNCAUGHT EXCEPTION]"));
        QCOMPARE(lines.value(first + expected.size() + 3), QStringLiteral("std::runtime_error: boom after the lines"));
        // The console got the same lines in the same order.
        const QStringList console = QString::fromUtf8(r.out).split(QLatin1Char('\n'));
        QCOMPARE(console.mid(console.indexOf(QStringLiteral("out 000")), expected.size()), expected);
    }

    void ssh_records_reach_the_log_without_the_password() {
        const QString dir = fresh(QStringLiteral("ssh"));
        const Run r = run_child(QStringLiteral("ssh"), {dir});
        QVERIFY2(r.exit_code == 0, r.out + r.err);
        const QByteArray log = read_all(dir + QStringLiteral("/qors-v.log"));
        // The SSH client's own records, as records of the one writer.
        QVERIFY2(QRegularExpression(QStringLiteral("\\n\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\[INFO    \\] libssh: \\S"))
                     .match(QString::fromUtf8(log))
                     .hasMatch(),
                 log.right(3000).constData());
        // At least three libssh records; the password must appear in none of the log, stdout or
        // stderr.
        QVERIFY(log.count("] libssh: ") >= 3);
        QVERIFY(!log.contains("Pw-never-in-the-log-7Hq"));
        QVERIFY(!r.out.contains("Pw-never-in-the-log-7Hq"));
        QVERIFY(!r.err.contains("Pw-never-in-the-log-7Hq"));
    }

    void two_runs_two_banners() {
        const QString dir = fresh(QStringLiteral("twice"));
        QCOMPARE(run_child(QStringLiteral("record"), {dir}).exit_code, 0);
        QCOMPARE(run_child(QStringLiteral("record"), {dir}).exit_code, 0);
        const QString text = QString::fromUtf8(read_all(dir + QStringLiteral("/qors-v.log")));
        // A banner as it looks after earlier content: two newlines, the rule, then SESSION START.
        const QString start = QStringLiteral("\n\n") + QString(72, QLatin1Char('=')) + QStringLiteral("\n  SESSION START");
        QCOMPARE(text.count(QStringLiteral("SESSION START")), 2);
        QVERIFY(text.startsWith(start.mid(1)));
        // The first banner opens the file with a single newline and so does not match start; the
        // second follows the first run's final newline plus its own leading one. Hence two SESSION
        // START lines but one match of start.
        QCOMPARE(text.count(start), 1);  // the second banner follows the first run's last line and an empty line
        QVERIFY(QRegularExpression(QStringLiteral("\\[INFO    \\] transport: Connected\\n")).match(text).hasMatch());
    }

    void fallback_when_preferred_fails() {
        const QString dir = fresh(QStringLiteral("fb"));
        // A folder below a plain file can never be made, even by root.
        QFile blocker(dir + QStringLiteral("/blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString preferred = dir + QStringLiteral("/blocker/logs");
        const QString fallback = dir + QStringLiteral("/home/.qors-v/logs");
        // preferred and preferred + "/." name the same impossible folder, and fallback is the one
        // that works.
        QCOMPARE(run_child(QStringLiteral("record"), {preferred, preferred + QStringLiteral("/."), fallback}).exit_code, 0);
        const QString text = QString::fromUtf8(read_all(fallback + QStringLiteral("/qors-v.log")));
        const QStringList lines = text.split(QLatin1Char('\n'));
        QVERIFY2(lines.size() > 11, qPrintable(text));
        QCOMPARE(lines[7], QStringLiteral("  preferred_dir=") + preferred);
        QCOMPARE(lines[9], QString(72, QLatin1Char('=')));
        QVERIFY2(lines[10].startsWith(QStringLiteral("[LOG] preferred location failed (")) &&
                     lines[10].endsWith(QStringLiteral("); using fallback")),
                 qPrintable(lines[10]));
        // One note only: the second spelling of the same folder is not tried again.
        QCOMPARE(text.count(QStringLiteral("[LOG] preferred")), 1);  // the repeated folder is not tried twice
    }

    void no_log_at_all() {
        const QString dir = fresh(QStringLiteral("none"));
        QFile blocker(dir + QStringLiteral("/blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // Both folders lie below a plain file, so setup finds none. The child must print exactly
        // "NO LOG\n", exit 3, and write nothing to stderr.
        const Run r = run_child(QStringLiteral("record"), {dir + QStringLiteral("/blocker/a"), dir + QStringLiteral("/blocker/b")});
        QCOMPARE(r.exit_code, 3);
        QCOMPARE(r.out, QByteArray("NO LOG\n"));
        QCOMPARE(r.err, QByteArray());
    }

    void lines_from_threads_land_whole() {
        const QString dir = fresh(QStringLiteral("thr"));
        QCOMPARE(run_child(QStringLiteral("threads"), {dir}).exit_code, 0);
        const QString text = QString::fromUtf8(read_all(dir + QStringLiteral("/qors-v.log")));
        const QRegularExpression line(QStringLiteral("^T\\d-\\d{3} abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz$"));
        int count = 0;
        for (const QString& l : text.split(QLatin1Char('\n'))) {
            // Only lines starting with 'T' are checked. Each must match in full, so a torn line
            // fails the match and a lost one brings the count below 1600.
            if (!l.startsWith(QLatin1Char('T'))) continue;
            QVERIFY2(line.match(l).hasMatch(), qPrintable(l));
            ++count;
        }
        QCOMPARE(count, 8 * 200);
    }

    void native_crash_trace() {
        const QString dir = fresh(QStringLiteral("crash"));
        const Run r = run_child(QStringLiteral("crash"), {dir});
        QVERIFY(r.crashed);
        const QString text = QString::fromUtf8(read_all(dir + QStringLiteral("/qors-v.log")));
        const int before = int(text.indexOf(QLatin1String("before the crash\n")));
        const int fatal = int(text.indexOf(QLatin1String("Fatal error: signal 11 (SIGSEGV")));
        QVERIFY2(before > 0 && fatal > before, qPrintable(text));
        QCOMPARE(text.count(QStringLiteral("before the crash")), 1);
        // After the fatal line comes the faulting thread's stack, with a frame naming crash_now or
        // this binary, and a header for the parked thread.
        QVERIFY(text.indexOf(QLatin1String("Current thread "), fatal) > fatal);
        QVERIFY2(text.contains(QStringLiteral("crash_now")) || text.contains(QStringLiteral("test_app_logging")), qPrintable(text));
        // The parked thread's stack is there too.
        QVERIFY2(QRegularExpression(QStringLiteral("\\nThread \\d+ \\(most recent call first\\):\\n")).match(text).hasMatch(),
                 qPrintable(text));
        // The report goes to the console's stderr as well as the log.
        QVERIFY(r.err.contains("Fatal error: signal 11 (SIGSEGV"));
    }

    void crash_trace_follows_rotation() {
        const QString dir = fresh(QStringLiteral("crashrot"));
        const Run r = run_child(QStringLiteral("crash_after_rotation"), {dir});
        QVERIFY(r.crashed);
        const QString log = dir + QStringLiteral("/qors-v.log");
        QVERIFY(QFile::exists(log + QStringLiteral(".1")));
        const QByteArray current = read_all(log);
        QVERIFY2(current.contains("Fatal error: signal 11 (SIGSEGV"), current.right(2000).constData());
        QVERIFY(current.contains("last line before the crash\n"));
        // After rotation the trace lands in the current file only, which stays under MAX_BYTES.
        QVERIFY(!read_all(log + QStringLiteral(".1")).contains("Fatal error"));
        QVERIFY(QFileInfo(log).size() < app_logging::MAX_BYTES);
    }

    void uncaught_exception_block() {
        const QString dir = fresh(QStringLiteral("unc"));
        const Run r = run_child(QStringLiteral("uncaught"), {dir});
        QVERIFY(r.crashed);
        const QString text = QString::fromUtf8(read_all(dir + QStringLiteral("/qors-v.log")));
        const QString rule(72, QLatin1Char('!'));
        const int block = int(text.indexOf(QStringLiteral("\n\n") + rule + QStringLiteral("\n[UNCAUGHT EXCEPTION]\nstd::runtime_error: boom from the child\n")));
        QVERIFY2(block > 0, qPrintable(text));
        // The closing rule follows the opening one; then the runtime's default terminate report,
        // then the SIGABRT trace from the abort.
        QVERIFY(text.indexOf(QStringLiteral("\n\n") + rule + QStringLiteral("\n"), block + 2) > block);
        // Then the default report through standard error, then the abort's trace.
        const int report = int(text.indexOf(QLatin1String("terminate called after throwing"), block));
        const int abort_trace = int(text.indexOf(QLatin1String("Fatal error: signal 6 (SIGABRT"), block));
        QVERIFY2(report > block && abort_trace > report, qPrintable(text));
    }
};

int main(int argc, char** argv) {
    // argv[1] is the flag, argv[2] the mode and the rest are folders, read in the local 8-bit
    // encoding.
    if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) {
        QStringList folders;
        for (int i = 3; i < argc; ++i) folders << QString::fromLocal8Bit(argv[i]);
        const QString mode = QString::fromLatin1(argv[2]);
        // As at start-up: the log first, then the application object.
        const auto path = app_logging::setup(QStringLiteral("qors-v"), folders);
        Q_UNUSED(path);
        QCoreApplication app(argc, argv);
        return child_main(mode, folders);
    }
    // Only the parent runs the test slots; each child returns from child_main before reaching this
    // point.
    test_env::isolate_home();
    QCoreApplication app(argc, argv);
    TestAppLogging tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "test_app_logging.moc"
