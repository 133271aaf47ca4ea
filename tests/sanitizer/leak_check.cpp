// Checks that LeakSanitizer, with our suppression files, still reports a leak
// of ours made inside a timer callback and inside a socket's signal handler:
// both run under the toolkit's and GLib's dispatch frames, which a suppression
// must never name. Run without arguments it starts itself with --leak and
// reads the child's report.
#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <cstring>

#include "tests/support/test_env.h"

namespace {

// Distinct sizes tell the two reports apart.
constexpr size_t TIMER_LEAK_BYTES = 4111;
constexpr size_t SIGNAL_LEAK_BYTES = 4127;

[[gnu::noinline]] void leak_bytes(size_t n) {
    char* volatile p = new char[n];
    std::memset(p, 1, n);
    p = nullptr;
}

[[gnu::noinline]] void leak_in_timer_callback() { leak_bytes(TIMER_LEAK_BYTES); }

[[gnu::noinline]] void leak_in_signal_handler() { leak_bytes(SIGNAL_LEAK_BYTES); }

// A small widget program: a shown label (platform plugin, fonts), a timer and
// a loopback socket whose readyRead handler leaks.
int run_leaking(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("leak check"));
    label.show();
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "leak_check: cannot listen on loopback\n");
        return 2;
    }
    QTcpSocket client;
    QTcpSocket* accepted = nullptr;
    bool timer_ran = false, signal_ran = false;
    const auto done = [&] {
        if (timer_ran && signal_ran) app.quit();
    };
    QObject::connect(&server, &QTcpServer::newConnection, &app, [&] {
        accepted = server.nextPendingConnection();
        QObject::connect(accepted, &QTcpSocket::readyRead, &app, [&] {
            accepted->readAll();
            if (signal_ran) return;
            leak_in_signal_handler();
            signal_ran = true;
            done();
        });
    });
    QObject::connect(&client, &QTcpSocket::connected, &app, [&] { client.write("x"); });
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QTimer::singleShot(0, &app, [&] {
        leak_in_timer_callback();
        timer_ran = true;
        done();
    });
    app.exec();
    return 0;
}

// The report block (a leak's line and its stack) for a direct leak of n bytes.
QString leak_block(const QString& report, size_t n) {
    const QString head = QStringLiteral("Direct leak of %1 byte(s) in 1 object(s)").arg(n);
    const qsizetype at = report.indexOf(head);
    if (at < 0) return {};
    const qsizetype end = report.indexOf(QStringLiteral("\n\n"), at);
    return report.mid(at, end < 0 ? -1 : end - at);
}

// Runs the leaking child and lists what is wrong with its report.
QStringList check_child(const QString& asan_options) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The project's own suppressions, whatever the caller set.
    env.insert(QStringLiteral("LSAN_OPTIONS"),
               QStringLiteral("suppressions=" QORSV_SOURCE_ROOT "/tests/sanitizer/lsan.supp:print_suppressions=1"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), asan_options);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--leak")});
    if (!child.waitForFinished(-1))
        return {QStringLiteral("the leaking child did not run: ") + child.errorString()};
    const QString report = QString::fromLocal8Bit(child.readAll());
    QStringList faults;
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() == 0)
        faults << QStringLiteral("the child exited with %1, not with LeakSanitizer's failure").arg(child.exitCode());
    const struct {
        size_t bytes;
        const char* function;
    } ours[] = {{TIMER_LEAK_BYTES, "leak_in_timer_callback"}, {SIGNAL_LEAK_BYTES, "leak_in_signal_handler"}};
    for (const auto& leak : ours) {
        const QString block = leak_block(report, leak.bytes);
        if (block.isEmpty())
            faults << QStringLiteral("no report of the %1 bytes lost in %2").arg(leak.bytes).arg(leak.function);
        else if (!block.contains(QLatin1String(leak.function)))
            faults << QStringLiteral("the report of %1 bytes does not name %2").arg(leak.bytes).arg(leak.function);
    }
    // Nothing else leaks unsuppressed: the library leaks of such a program are all listed.
    const QString summary = QStringLiteral("SUMMARY: AddressSanitizer: %1 byte(s) leaked in 2 allocation(s).")
                                .arg(TIMER_LEAK_BYTES + SIGNAL_LEAK_BYTES);
    if (!report.contains(summary)) faults << QStringLiteral("expected only our two leaks: \"%1\"").arg(summary);
    if (!faults.isEmpty()) faults << QStringLiteral("---- the child's report ----\n") + report;
    return faults;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--leak") == 0) return run_leaking(argc, argv);

    test_env::isolate_home();  // the child inherits it
    QCoreApplication app(argc, argv);
    // Frame-pointer stacks stop early in libraries built without them; full
    // stacks reach the dispatch frames, where a library-wide entry matched.
    const QString base = QStringLiteral("detect_leaks=1:check_initialization_order=1");
    int status = 0;
    for (const QString& options : {base, base + QStringLiteral(":fast_unwind_on_malloc=0")}) {
        const QStringList faults = check_child(options);
        if (faults.isEmpty()) {
            std::printf("leak_check (ASAN_OPTIONS=%s): both leaks of ours reported\n", qPrintable(options));
            continue;
        }
        std::fprintf(stderr, "leak_check (ASAN_OPTIONS=%s):\n%s\n", qPrintable(options),
                     qPrintable(faults.join(QLatin1Char('\n'))));
        status = 1;
    }
    return status;
}
