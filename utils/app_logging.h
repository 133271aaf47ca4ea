// The one log file of a run: session banner, copies of standard output and
// standard error taken at the file-descriptor level through one pipe (so
// output of libraries and child processes lands too, and both streams keep
// the order they were written in), uncaught errors, native crash traces and
// Qt's messages, all through one writer that rotates the file.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>

namespace app_logging {

inline constexpr int64_t MAX_BYTES = 2097152;  // 2 MiB
inline constexpr int BACKUP_COUNT = 3;

// Appends to one file, each text written through at once; rotates before a
// write that would take the file to max_bytes or beyond. The file is created
// with mode 0600. Thread-safe: each text lands whole, in the order written.
class LogWriter {
public:
    LogWriter(QString path, int64_t max_bytes = MAX_BYTES, int backup_count = BACKUP_COUNT);
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Opens (creating) the file for appending; the error text on failure.
    std::optional<QString> open();
    bool is_open() const;
    bool write(const QByteArray& bytes);
    bool write(const QString& text) { return write(text.toUtf8()); }
    void close();
    QString path() const { return _path; }
    // The descriptor of the current file, for the crash-trace writer (-1 when
    // closed). Changes at each rotation.
    int current_fd() const;

private:
    bool rotate_locked();
    bool write_all_locked(const char* data, int64_t len);

    QString _path;
    int64_t _max_bytes;
    int _backup_count;
    mutable std::mutex _mutex;
    std::atomic<int> _fd{-1};
};

// "qors-v" gives qors-v.log in the first folder that takes it: the
// executable's folder (installed) or the source root (development), else the
// per-user fallback. Installs the output copies, the terminate handler, the
// crash-trace writer and Qt's message handler. Returns the log path, or
// nullopt when no log could be opened (the run goes on silently without one).
// Only the first call in a process does anything; later calls return the
// path in use.
std::optional<QString> setup(const QString& app_name);
// Same with explicit folders, tried in order (repeats skipped).
std::optional<QString> setup(const QString& app_name, const QStringList& folders);

QString preferred_log_folder();
QString fallback_log_folder();
// Preferred then fallback, repeats dropped.
QStringList default_log_folders();

// The open log's path, "" without a log.
QString log_path();

// Writes a text straight through the writer (no console copy), behind all
// that the output streams were given before; false without a log.
bool write(const QString& text);

enum class Level { Debug, Info, Warning, Error, Critical };
QString level_name(Level level);
// "2026-08-22 14:03:07 [INFO    ] transport: Connected"
QString format_record(const QDateTime& when, Level level, const QString& logger, const QString& message);
// One record on standard error (console and log).
void log_record(Level level, const QString& logger, const QString& message);

// "TypeName: what()" of an exception, with the native stack where it is
// asked for.
QString exception_trace(std::exception_ptr error);
// The uncaught-error block: blank line, a rule of "!", the header, the trace.
QString uncaught_block(const QString& trace);
// Writes that block through the writer; for the application's notify().
void write_uncaught_error(const QString& trace);

// Banner lines as setup writes them (exposed for tests).
QString session_banner(const QString& app_name, const QString& preferred_dir, const QString& log_path);

// Drains captured output and gives the console its streams back. Runs at
// process exit; may be called earlier.
void shutdown();

}  // namespace app_logging
