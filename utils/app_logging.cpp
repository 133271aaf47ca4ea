/*
 * Sends the process's output to a log file that rotates by size. setup tries the folders in order
 * and uses the first where the log opens, then writes a banner and routes Qt messages through
 * log_record, which writes to standard error. On Linux, standard output and error are both
 * redirected into one pipe, and a reader thread copies each chunk to the console and the
 * LogWriter; write drains that pipe under g_drain_mutex first, so its text lands after output
 * printed earlier. On Linux, fatal signals drain the pipe and log the stack of each thread, and
 * on_terminate logs an uncaught exception. setup runs once; shutdown, also registered with atexit,
 * gives the console its streams back and joins the reader.
 */
#include "utils/app_logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "utils/app_version.h"
#include "utils/path_utils.h"

#ifdef Q_OS_UNIX
#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/syscall.h>
#endif

namespace app_logging {

namespace {

// Rules of 72 characters: '=' frames the session banner and '!' frames an uncaught-exception
// block.
const QString RULE_EQ(72, QLatin1Char('='));
const QString RULE_EX(72, QLatin1Char('!'));

#ifdef Q_OS_UNIX

// O_APPEND makes every write land at the end even when the reader thread and the crash handler
// both write. O_CLOEXEC keeps child processes from inheriting the file, and O_TRUNC is asked for
// only after rotation. The 0600 mode applies only when the file is created.
int open_log_fd(const QByteArray& path, bool truncate) {
    int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
    if (truncate) flags |= O_TRUNC;
    int fd;
    do {
        fd = ::open(path.constData(), flags, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        // A file left by an older build may be readable by others.
        struct stat st {};
        // Permissions are tightened only on a file this user owns; a failed fchmod is ignored.
        if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) ::fchmod(fd, 0600);
    }
    return fd;
}

// write(2) until done; async-signal-safe.
bool write_fd(int fd, const char* data, size_t len) {
    if (fd < 0) return false;
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        len -= size_t(n);
    }
    return true;
}

bool write_str(int fd, const char* s) { return write_fd(fd, s, std::strlen(s)); }

// Decimal digits without the C library's locale-aware formatting.
void write_num(int fd, long long v) {
    char buf[24];
    int i = int(sizeof buf);
    const bool neg = v < 0;
    unsigned long long u = neg ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
        buf[--i] = char('0' + u % 10);
        u /= 10;
    } while (u && i > 1);
    if (neg) buf[--i] = '-';
    write_fd(fd, buf + i, sizeof buf - size_t(i));
}

#endif

QString errno_text(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

}  // namespace

// ---------------------------------------------------------------- LogWriter

LogWriter::LogWriter(QString path, int64_t max_bytes, int backup_count)
    : _path(std::move(path)), _max_bytes(max_bytes), _backup_count(backup_count < 0 ? 0 : backup_count) {}

LogWriter::~LogWriter() { close(); }

// Returns nothing on success or when already open, and "path: reason" on failure. The file is not
// truncated, so each run appends to the previous log. On platforms other than Unix it always
// returns the error text.
std::optional<QString> LogWriter::open() {
    std::lock_guard guard(_mutex);
    if (_fd >= 0) return std::nullopt;
#ifdef Q_OS_UNIX
    const int fd = open_log_fd(QFile::encodeName(_path), false);
    if (fd < 0) return _path + QStringLiteral(": ") + errno_text(errno);
    _fd = fd;
    return std::nullopt;
#else
    return QStringLiteral("log files are not supported on this platform");
#endif
}

bool LogWriter::is_open() const {
    std::lock_guard guard(_mutex);
    return _fd >= 0;
}

// Reads the atomic without the mutex so signal handlers can call it; it is -1 while a rotation is
// between close and reopen.
int LogWriter::current_fd() const { return _fd; }

void LogWriter::close() {
    std::lock_guard guard(_mutex);
    // The exchange clears the descriptor before it is closed, so a second close, or a reader using
    // current_fd, sees -1 and not a closed number.
    const int fd = _fd.exchange(-1);
#ifdef Q_OS_UNIX
    if (fd >= 0) ::close(fd);
#endif
}

// The caller holds _mutex.
bool LogWriter::write_all_locked(const char* data, int64_t len) {
#ifdef Q_OS_UNIX
    return write_fd(_fd, data, size_t(len));
#else
    return false;
#endif
}

// Shifts the backups and reopens the base file empty. With _backup_count 3: path.3 is deleted,
// path.2 becomes path.3, path.1 becomes path.2, and the log becomes path.1. With 0, the current
// file is just truncated, and missing numbers are skipped. The caller holds _mutex.
bool LogWriter::rotate_locked() {
#ifdef Q_OS_UNIX
    const int old = _fd.exchange(-1);  // the crash-trace writer must not use a closed descriptor
    ::close(old);
    const QByteArray base = QFile::encodeName(_path);
    auto name = [&](int i) { return i == 0 ? base : base + '.' + QByteArray::number(i); };
    if (_backup_count > 0) {
        ::unlink(name(_backup_count).constData());
        for (int i = _backup_count - 1; i >= 0; --i) {
            if (::access(name(i).constData(), F_OK) == 0) ::rename(name(i).constData(), name(i + 1).constData());
        }
    }
    // If the reopen fails the descriptor stays -1, and later writes return false.
    _fd = open_log_fd(base, true);
    return _fd >= 0;
#else
    return false;
#endif
}

// Rotates before a write that would bring the file to _max_bytes: with a limit of 1000, a file of
// 900 and 100 bytes to write, 900 + 100 >= 1000 starts a new file first. A limit of zero or below
// turns rotation off, and empty input succeeds without touching the file.
bool LogWriter::write(const QByteArray& bytes) {
    std::lock_guard guard(_mutex);
    if (_fd < 0) return false;
    if (bytes.isEmpty()) return true;
#ifdef Q_OS_UNIX
    if (_max_bytes > 0) {
        struct stat st {};
        // When fstat fails the size counts as 0, which skips rotation.
        const int64_t size = ::fstat(_fd, &st) == 0 ? int64_t(st.st_size) : 0;
        // An empty file is not rotated: an oversized text would only push a
        // useful backup out for an empty one.
        if (size > 0 && size + bytes.size() >= _max_bytes && !rotate_locked()) return false;
    }
#endif
    return write_all_locked(bytes.constData(), bytes.size());
}

// ------------------------------------------------------------- run state

namespace {

// Capture state for the whole process, built once by setup.
struct State {
    QString path;
    LogWriter* writer = nullptr;
    int console_fd[2] = {-1, -1};  // the streams the copies replaced
    int console_out = -1;          // where the console copy of both streams goes
    int pipe_rd = -1;              // one pipe behind both streams keeps their order
    // shutdown writes one byte into wake[1] so that the reader's poll returns and the thread
    // leaves its loop.
    int wake[2] = {-1, -1};
    std::thread* reader = nullptr;
    // True from a successful start_capture until shutdown; shutdown exchanges it so that only its
    // first call restores the streams.
    std::atomic<bool> capturing{false};
    QtMessageHandler prev_qt_handler = nullptr;
    std::terminate_handler prev_terminate = nullptr;
};

// Created once and never destroyed: output may arrive during static
// destruction, after any destructor here would have run.
State* g_state = nullptr;
// Atomic so that the reader thread and the signal handlers can load the writer without
// g_setup_mutex.
std::atomic<LogWriter*> g_writer{nullptr};
std::mutex g_setup_mutex;

#ifdef Q_OS_LINUX

// The crash-trace writer and the copy thread agree through these: the copy
// thread marks itself busy while it moves a chunk and parks for good once a
// crash is being reported, so the report drains the pipe itself, in order.
std::atomic<int> g_crashing{0};
std::atomic<int> g_reader_busy{0};
// The reader's kernel thread id lets the crash handler skip waiting on itself when the reader is
// the thread that crashed.
std::atomic<long> g_reader_tid{0};
// Whoever moves bytes out of the pipe holds this, so a text written straight
// to the log lands behind everything the pipe held before it.
std::mutex g_drain_mutex;

// The kernel thread id, the number that tgkill and /proc/self/task use.
long current_tid() { return long(::syscall(SYS_gettid)); }

// nanosleep stores the time still left in ts, so a retry after EINTR sleeps only the rest.
void sleep_ms(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

void forward(State& s, const char* data, size_t len) {
    write_fd(s.console_out, data, len);  // console errors are ignored
    if (LogWriter* w = g_writer.load()) w->write(QByteArray(data, qsizetype(len)));
}

// Moves what the pipe holds now; true at its end. Caller holds g_drain_mutex.
bool drain_pipe_locked(State& s) {
    static char buf[65536];
    for (;;) {
        const ssize_t n = ::read(s.pipe_rd, buf, sizeof buf);
        if (n > 0) {
            forward(s, buf, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n == 0;
    }
}

void reader_loop(State* s) {
    // A closed console must give EPIPE here, not end the process.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    g_reader_tid.store(current_tid());
    pollfd fds[2] = {{s->pipe_rd, POLLIN, 0}, {s->wake[0], POLLIN, 0}};
    for (;;) {
        const int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Busy is set before g_crashing is checked. The crash handler sets g_crashing and then
        // waits for busy to clear, so the reader either sees the crash and parks for good with
        // pause, or finishes its chunk while the handler waits.
        g_reader_busy.store(1);
        if (g_crashing.load()) {
            g_reader_busy.store(0);
            for (;;) ::pause();
        }
        bool ended;
        {
            std::lock_guard guard(g_drain_mutex);
            ended = drain_pipe_locked(*s);
        }
        g_reader_busy.store(0);
        // Leaves once the pipe has ended, or after shutdown has written to the wake pipe and the
        // pending bytes have been drained.
        if (ended || fds[1].revents) return;
    }
}

// Keeps copies of the original output and error descriptors, creates the data pipe (read end
// non-blocking) and the wake pipe, flushes stdio, points descriptors 1 and 2 at the pipe, and
// starts the reader. Each failure path undoes what was made and puts the streams back, then
// returns false.
bool start_capture(State& s) {
    int made[2] = {-1, -1};
    auto undo = [&]() {
        for (int fd : made)
            if (fd >= 0) ::close(fd);
        for (int i = 0; i < 2; ++i)
            if (s.console_fd[i] >= 0) {
                ::close(s.console_fd[i]);
                s.console_fd[i] = -1;
            }
        s.console_out = -1;
        for (int& fd : s.wake)
            if (fd >= 0) {
                ::close(fd);
                fd = -1;
            }
    };
    // F_DUPFD_CLOEXEC with a minimum of 3 keeps the copies off descriptors 0 to 2.
    for (int i = 0; i < 2; ++i) s.console_fd[i] = ::fcntl(i + 1, F_DUPFD_CLOEXEC, 3);  // -1 when that stream is closed
    // Bytes of both streams come out of one pipe, in the order written, and
    // cannot be told apart again: the console's standard output gets them all
    // (a terminal or "2>&1" sees no difference).
    s.console_out = s.console_fd[0] >= 0 ? s.console_fd[0] : s.console_fd[1];
    if (::pipe2(made, O_CLOEXEC) != 0) {
        undo();
        return false;
    }
    ::fcntl(made[0], F_SETFL, ::fcntl(made[0], F_GETFL) | O_NONBLOCK);
    if (::pipe2(s.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        undo();
        return false;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    if (::dup2(made[1], 1) < 0 || ::dup2(made[1], 2) < 0) {
        if (s.console_fd[0] >= 0) ::dup2(s.console_fd[0], 1);
        if (s.console_fd[1] >= 0) ::dup2(s.console_fd[1], 2);
        undo();
        return false;
    }
    ::close(made[1]);
    made[1] = -1;
    s.pipe_rd = made[0];
    // Pipes would make stdout fully buffered; keep lines going through.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    // Set before the thread starts because write and the crash handler check it to decide whether
    // the pipe needs draining.
    s.capturing = true;
    try {
        s.reader = new std::thread(reader_loop, &s);
    } catch (...) {
        s.capturing = false;
        ::dup2(s.console_fd[0], 1);
        ::dup2(s.console_fd[1], 2);
        s.pipe_rd = -1;
        undo();
        return false;
    }
    return true;
}

// ----------------------------------------------------------- crash traces

int g_dump_signal = 0;
// The handshake between dump_other_threads and dump_handler: the target tid picks the thread that
// answers, and done reports that it has written its stack.
std::atomic<long> g_dump_target{0};
std::atomic<int> g_dump_done{0};
char* g_alt_stack = nullptr;

const char* signal_name(int sig) {
    switch (sig) {
    case SIGSEGV: return "SIGSEGV, segmentation fault";
    case SIGBUS: return "SIGBUS, bus error";
    case SIGFPE: return "SIGFPE, floating-point exception";
    case SIGILL: return "SIGILL, illegal instruction";
    case SIGABRT: return "SIGABRT, aborted";
    default: return "signal";
    }
}

// backtrace_symbols_fd writes the symbol lines straight to the descriptor without allocating,
// which is what a signal handler needs.
void write_stack(int fd, long tid, const char* label) {
    void* frames[128];
    const int n = ::backtrace(frames, 128);
    write_str(fd, "\n");
    write_str(fd, label);
    write_str(fd, " ");
    write_num(fd, tid);
    write_str(fd, " (most recent call first):\n");
    ::backtrace_symbols_fd(frames, n, fd);
}

// Another thread asked this one for its stack.
void dump_handler(int, siginfo_t*, void*) {
    const int saved = errno;
    if (g_dump_target.load() == current_tid()) {
        LogWriter* w = g_writer.load();
        if (w) write_stack(w->current_fd(), current_tid(), "Thread");
        g_dump_done.store(1);
    }
    errno = saved;
}

// Lists /proc/self/task with raw getdents64 calls and sends g_dump_signal to each other thread
// with tgkill. It waits up to 1 s per thread and 3 s in all, notes any thread that does not
// answer, and asks at most 256 threads. It does nothing when the dump signal could not be
// installed.
void dump_other_threads(int fd) {
    if (g_dump_signal <= 0) return;
    const int dir = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    const long self = current_tid();
    const long pid = long(::getpid());
    alignas(8) char buf[4096];
    int asked = 0;
    // Threads that block the signal never answer; bound the whole report so a
    // crash with many of them does not hang for minutes.
    int budget_ms = 3000;
    for (;;) {
        const long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
        if (n <= 0) break;
        for (long off = 0; off < n;) {
            // The kernel's record layout: each record is reclen bytes long, and its NUL-terminated
            // name runs past the one byte declared here.
            struct Entry {
                uint64_t ino;
                int64_t off;
                unsigned short reclen;
                unsigned char type;
                char name[1];
            };
            const auto* e = reinterpret_cast<const Entry*>(buf + off);
            off += e->reclen;
            long tid = 0;
            // The names "." and ".." fail this digit test and are skipped.
            bool digits = e->name[0] != '\0';
            for (const char* c = e->name; *c; ++c) {
                if (*c < '0' || *c > '9') { digits = false; break; }
                tid = tid * 10 + (*c - '0');
            }
            // Once the cap or the budget is used up the scan goes on but asks no more threads, so
            // the loop still ends at the end of the directory.
            if (!digits || tid == self || ++asked > 256 || budget_ms <= 0) continue;
            g_dump_done.store(0);
            g_dump_target.store(tid);
            if (::syscall(SYS_tgkill, pid, tid, g_dump_signal) != 0) continue;
            // Each 1 ms sleep takes 1 ms from the shared budget.
            for (int waited = 0; waited < 1000 && budget_ms > 0 && !g_dump_done.load(); ++waited, --budget_ms) sleep_ms(1);
            if (!g_dump_done.load()) {
                write_str(fd, "\nThread ");
                write_num(fd, tid);
                write_str(fd, ": no stack (did not answer)\n");
            }
        }
    }
    g_dump_target.store(0);
    ::close(dir);
}

// Only the first crashing thread writes the report: it waits for the reader's chunk, drains the
// pipe to the console and the log, writes the signal, its own stack and the other threads', then
// prints a short note on the original standard error. It then restores the default action and
// raises the signal again, so the process ends by that signal.
void crash_handler(int sig, siginfo_t*, void*) {
    if (g_crashing.exchange(1) != 0) {
        // Another thread is writing the report; give it time to finish.
        sleep_ms(5000);
        ::signal(sig, SIG_DFL);
        ::raise(sig);
        return;
    }
    State* s = g_state;
    LogWriter* w = g_writer.load();
    // Let the copy thread finish the chunk it holds (unless it is the one
    // that crashed); what was printed just before the crash is still in the
    // pipes.
    if (g_reader_tid.load() != current_tid())
        for (int waited = 0; waited < 500 && g_reader_busy.load(); ++waited) sleep_ms(1);
    if (s && s->capturing.load()) {
        char buf[4096];
        // At most 1024 reads of 4 KiB, so threads that keep filling the pipe cannot hold the
        // handler forever.
        for (int guard = 0; guard < 1024; ++guard) {
            const ssize_t n = ::read(s->pipe_rd, buf, sizeof buf);
            if (n <= 0) break;
            write_fd(s->console_out, buf, size_t(n));
            if (w) write_fd(w->current_fd(), buf, size_t(n));
        }
    }
    const int fd = w ? w->current_fd() : -1;
    if (fd >= 0) {
        write_str(fd, "\nFatal error: signal ");
        write_num(fd, sig);
        write_str(fd, " (");
        write_str(fd, signal_name(sig));
        write_str(fd, ")\n");
        write_stack(fd, current_tid(), "Current thread");
        dump_other_threads(fd);
        write_str(fd, "\n");
    }
    if (s && s->console_fd[1] >= 0) {
        write_str(s->console_fd[1], "Fatal error: signal ");
        write_num(s->console_fd[1], sig);
        write_str(s->console_fd[1], " (");
        write_str(s->console_fd[1], signal_name(sig));
        write_str(s->console_fd[1], fd >= 0 ? "); stack traces are in the log\n" : ")\n");
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void install_crash_handler() {
    // backtrace() loads its unwinder on first use; do that now, not in a
    // signal handler.
    void* warm[4];
    ::backtrace(warm, 4);
    // A 256 KiB alternate stack, used through SA_ONSTACK, lets the handler run even when the crash
    // came from an overflowed stack.
    const size_t alt_size = 256 * 1024;
    g_alt_stack = static_cast<char*>(std::malloc(alt_size));
    if (g_alt_stack) {
        stack_t ss{};
        ss.ss_sp = g_alt_stack;
        ss.ss_size = alt_size;
        ::sigaltstack(&ss, nullptr);
    }
    struct sigaction sa {};
    sa.sa_sigaction = crash_handler;
    // SA_RESETHAND restores the default action on entry, so a fault inside the handler itself ends
    // the process.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(sig, &sa, nullptr);
    // A real-time signal reserved for stack requests; it is reset to 0 when its handler cannot be
    // installed, which turns dump_other_threads off.
    g_dump_signal = SIGRTMIN + 5;
    struct sigaction da {};
    da.sa_sigaction = dump_handler;
    // SA_RESTART lets system calls that the request interrupted resume without failing.
    da.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigemptyset(&da.sa_mask);
    if (::sigaction(g_dump_signal, &da, nullptr) != 0) g_dump_signal = 0;
}

#endif  // Q_OS_LINUX

// ------------------------------------------------- Qt messages, terminate

void qt_message_handler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    Level level = Level::Debug;
    switch (type) {
    case QtDebugMsg: level = Level::Debug; break;
    case QtInfoMsg: level = Level::Info; break;
    case QtWarningMsg: level = Level::Warning; break;
    case QtCriticalMsg: level = Level::Error; break;
    case QtFatalMsg: level = Level::Critical; break;
    }
    const QString logger = ctx.category && *ctx.category ? QString::fromUtf8(ctx.category) : QStringLiteral("default");
    log_record(level, logger, msg);
}

// Only the first terminate writes a report; the previous handler then runs, and abort follows in
// case that handler returns.
[[noreturn]] void on_terminate() {
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true)) {
        const std::exception_ptr e = std::current_exception();
        write_uncaught_error(e ? exception_trace(e)
                               : QStringLiteral("terminate called without an active exception\n"));
    }
    // The default report then writes to standard error, and so to the log.
    State* s = g_state;
    if (s && s->prev_terminate) s->prev_terminate();
    std::abort();
}

void shutdown_at_exit() { shutdown(); }

// Frame 0 is native_stack itself, so it is skipped. backtrace_symbols returns one allocated block
// that is freed whole, and if it fails each frame prints as "?".
QString native_stack() {
#ifdef Q_OS_UNIX
    void* frames[128];
    const int n = ::backtrace(frames, 128);
    char** names = ::backtrace_symbols(frames, n);
    QString out = QStringLiteral("Native stack (most recent call first):\n");
    for (int i = 1; i < n; ++i)
        out += QStringLiteral("  ") + (names ? QString::fromLocal8Bit(names[i]) : QStringLiteral("?")) +
               QLatin1Char('\n');
    std::free(names);
    return out;
#else
    return {};
#endif
}

// Called inside a catch block, where the current exception type is available; when demangling
// fails the mangled name is used.
QString current_type_name() {
#ifdef Q_OS_UNIX
    const std::type_info* t = abi::__cxa_current_exception_type();
    if (!t) return QStringLiteral("unknown exception");
    int status = 0;
    char* d = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
    const QString name = QString::fromLatin1(status == 0 && d ? d : t->name());
    std::free(d);
    return name;
#else
    return QStringLiteral("exception");
#endif
}

}  // namespace

// ----------------------------------------------------------------- public

QString preferred_log_folder() {
    // An installed build logs next to its executable, and any other build logs under the source
    // root.
    if (path_utils::is_installed_build()) {
        const QString exe = path_utils::executable_path();
        if (!exe.isEmpty()) return QFileInfo(exe).absolutePath();
    }
    return path_utils::source_root();
}

// A per-user folder: under LOCALAPPDATA, then APPDATA, then the home folder on Windows, and a
// hidden folder in the home folder elsewhere.
QString fallback_log_folder() {
#ifdef Q_OS_WIN
    QString base = qEnvironmentVariable("LOCALAPPDATA");
    if (base.isEmpty()) base = qEnvironmentVariable("APPDATA");
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/AppData/Local");
    return QDir::cleanPath(base + QStringLiteral("/QORS-V/logs"));
#else
    return QDir::cleanPath(QDir::homePath() + QStringLiteral("/.qors-v/logs"));
#endif
}

QStringList default_log_folders() { return {preferred_log_folder(), fallback_log_folder()}; }

QString level_name(Level level) {
    switch (level) {
    case Level::Debug: return QStringLiteral("DEBUG");
    case Level::Info: return QStringLiteral("INFO");
    case Level::Warning: return QStringLiteral("WARNING");
    case Level::Error: return QStringLiteral("ERROR");
    case Level::Critical: return QStringLiteral("CRITICAL");
    }
    return QStringLiteral("INFO");
}

// The level is padded to 8 characters, so a record reads like "... [INFO    ] logger: message".
QString format_record(const QDateTime& when, Level level, const QString& logger, const QString& message) {
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" [") +
           level_name(level).leftJustified(8, QLatin1Char(' ')) + QStringLiteral("] ") + logger +
           QStringLiteral(": ") + message;
}

// The line is written in one call on descriptor 2 after stderr's buffer is flushed; while
// captured, that goes into the pipe behind everything printed before it.
void log_record(Level level, const QString& logger, const QString& message) {
    // Through standard error, so the line keeps its place among the other
    // output on the console and in the log.
    const QByteArray line = format_record(QDateTime::currentDateTime(), level, logger, message).toUtf8() + '\n';
#ifdef Q_OS_UNIX
    std::fflush(stderr);
    write_fd(2, line.constData(), size_t(line.size()));
#else
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
#endif
}

// Rethrows inside try to reach what() and the type name. The stack is the one at this call, not
// where the exception was thrown.
QString exception_trace(std::exception_ptr error) {
    if (!error) return QStringLiteral("(no exception)\n");
    QString head;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        head = current_type_name() + QStringLiteral(": ") + QString::fromUtf8(e.what());
    } catch (...) {
        head = current_type_name();
    }
    return head + QLatin1Char('\n') + native_stack();
}

QString uncaught_block(const QString& trace) {
    QString t = trace;
    if (!t.endsWith(QLatin1Char('\n'))) t += QLatin1Char('\n');
    return QStringLiteral("\n") + RULE_EX + QStringLiteral("\n[UNCAUGHT EXCEPTION]\n") + t + QStringLiteral("\n") +
           RULE_EX + QStringLiteral("\n");
}

void write_uncaught_error(const QString& trace) { write(uncaught_block(trace)); }

// Returns false when no log is open. While capturing, and no crash is being reported, it flushes
// stdio and drains the pipe under g_drain_mutex before writing, so the text follows earlier
// output. During a crash the crash handler owns the pipe, so the text is written straight away.
bool write(const QString& text) {
    LogWriter* w = g_writer.load();
    if (!w) return false;
#ifdef Q_OS_LINUX
    State* s = g_state;
    if (s && s->capturing.load() && !g_crashing.load()) {
        // What was printed before this text is still in the pipe (or in the
        // stdio buffers): it goes into the log first.
        std::fflush(stdout);
        std::fflush(stderr);
        std::lock_guard guard(g_drain_mutex);
        drain_pipe_locked(*s);
        return w->write(text);
    }
#endif
    return w->write(text);
}

QString log_path() {
    std::lock_guard guard(g_setup_mutex);
    return g_state ? g_state->path : QString();
}

QString session_banner(const QString& app_name, const QString& preferred_dir, const QString& log_file) {
    QString version;
    try {
        version = app_version::format_app_version_display();
    } catch (...) {
        version.clear();
    }
    // A version that cannot be read, or is empty, shows as "?".
    if (version.isEmpty()) version = QStringLiteral("?");
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QString b;
    b += QStringLiteral("\n") + RULE_EQ + QLatin1Char('\n');
    b += QStringLiteral("  SESSION START  ") + stamp + QLatin1Char('\n');
    b += QStringLiteral("  version=") + version + QLatin1Char('\n');
    b += QStringLiteral("  app=") + app_name + QStringLiteral("  qt=") + QString::fromLatin1(qVersion()) +
         QStringLiteral("  pid=") + QString::number(QCoreApplication::applicationPid()) + QLatin1Char('\n');
    b += QStringLiteral("  frozen=") + (path_utils::is_installed_build() ? QStringLiteral("True") : QStringLiteral("False")) +
         QLatin1Char('\n');
    b += QStringLiteral("  exe=") + path_utils::executable_path() + QLatin1Char('\n');
    b += QStringLiteral("  preferred_dir=") + preferred_dir + QLatin1Char('\n');
    b += QStringLiteral("  log_path=") + log_file + QLatin1Char('\n');
    b += RULE_EQ + QLatin1Char('\n');
    return b;
}

std::optional<QString> setup(const QString& app_name) { return setup(app_name, default_log_folders()); }

// Runs once per process: later calls return the open path, or nothing when the first call found no
// log. Folders are tried in order, skipping empty ones and duplicates after they are made
// absolute, and the first folder that can be created and where app_name.log opens wins. The banner
// shows the first folder as given even if it failed.
std::optional<QString> setup(const QString& app_name, const QStringList& folders) {
    std::unique_lock guard(g_setup_mutex);
    if (g_state) {
        if (g_state->path.isEmpty()) return std::nullopt;
        return g_state->path;
    }
    g_state = new State;
    State& s = *g_state;

    QStringList tried;
    QString last_error;
    bool failed_before = false;
    LogWriter* writer = nullptr;
    QString preferred = folders.isEmpty() ? QString() : folders.first();
    for (const QString& f : folders) {
        if (f.isEmpty()) continue;
        const QString dir = QDir::cleanPath(QFileInfo(f).absoluteFilePath());
        if (tried.contains(dir)) continue;
        tried << dir;
        if (!QDir().mkpath(dir)) {
            last_error = dir + QStringLiteral(": cannot create the folder");
            failed_before = true;
            continue;
        }
        auto* w = new LogWriter(dir + QLatin1Char('/') + app_name + QStringLiteral(".log"));
        if (const auto err = w->open()) {
            last_error = *err;
            failed_before = true;
            delete w;
            continue;
        }
        writer = w;
        break;
    }
    if (!writer) return std::nullopt;  // no log this run, silently

    s.writer = writer;
    s.path = writer->path();
    g_writer.store(writer);
    s.prev_qt_handler = qInstallMessageHandler(qt_message_handler);
    // If the previous handler was already this one, it is cleared so that restoring it later does
    // not install this handler again.
    if (s.prev_qt_handler == qt_message_handler) s.prev_qt_handler = nullptr;

    writer->write(session_banner(app_name, preferred, s.path));
    if (failed_before)
        writer->write(QStringLiteral("[LOG] preferred location failed (") + last_error +
                      QStringLiteral("); using fallback\n"));

#ifdef Q_OS_LINUX
    // When capture cannot start, the handler, the writer and the path are undone and the call
    // returns nothing.
    if (!start_capture(s)) {
        qInstallMessageHandler(s.prev_qt_handler);
        g_writer.store(nullptr);
        writer->close();
        s.writer = nullptr;
        s.path.clear();
        return std::nullopt;
    }
    s.prev_terminate = std::set_terminate(on_terminate);
    install_crash_handler();
#else
    s.prev_terminate = std::set_terminate(on_terminate);
#endif
    // Registered so that a normal exit also puts the console streams back and joins the reader.
    std::atexit(shutdown_at_exit);
    return s.path;
}

// Only the first call acts. Each stream gets its original descriptor back, or /dev/null where it
// was closed at start, which drops the pipe's last write ends; the reader is then woken and joined
// after it drains the rest. The log file stays open.
void shutdown() {
    State* s = g_state;
    if (!s || !s->capturing.exchange(false)) return;
#ifdef Q_OS_LINUX
    std::fflush(stdout);
    std::fflush(stderr);
    // Giving the console its streams back closes our ends of the pipes.
    for (int i = 0; i < 2; ++i) {
        if (s->console_fd[i] >= 0) {
            ::dup2(s->console_fd[i], i + 1);
        } else {
            const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
            if (null_fd >= 0) {
                ::dup2(null_fd, i + 1);
                ::close(null_fd);
            }
        }
    }
    write_fd(s->wake[1], "x", 1);
    if (s->reader && s->reader->joinable()) s->reader->join();
#endif
}

}  // namespace app_logging
