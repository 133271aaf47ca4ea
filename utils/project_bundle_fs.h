// File helpers shared by packing and opening: platform errors, file identity,
// copies and writes that replace a file only once the new one is complete
// (and, for a user's file, on the disk).
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <sys/types.h>

namespace project_bundle::fs {

// "[Errno 2] No such file or directory: '/x'"; code: the errno.
struct OsError : std::runtime_error {
    OsError(const std::string& what, int err) : std::runtime_error(what), code(err) {}
    int code;
};
OsError os_error(int err, const QString& path);

QByteArray native(const QString& path);

struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino; }
};
// Identity of the file a path names (links followed); none when it does not exist.
std::optional<FileId> file_id(const QString& path);
bool is_regular_file(const QString& path);  // links followed
bool same_contents(const QString& a, const QString& b);
// mkdir -p with the platform's error on failure.
void make_dirs(const QString& path);

// Copies src over dst through a temporary file beside dst; keeps the
// modification time and permission bits, and makes the copy owner-writable.
void copy_file_replacing(const QString& src, const QString& dst);

// The steps of a durable commit, in the order they are taken.
enum class DurableStep { FlushFile, Rename, SyncFolder };
// Sees each step of a durable commit just before it is taken (path: the file
// flushed, the one renamed, the folder synced) and may fail it by returning an
// errno; 0 lets it go on. For tests; empty: none.
using DurableObserver = std::function<int(DurableStep step, const QByteArray& path)>;
void set_durable_observer(DurableObserver observer);

// Syncs the folder that holds path, as a durable commit does after its rename.
void sync_folder_of(const QString& path);

// Whether a temporary's name is one PendingFile makes: ".qorsv-<16 hex>.tmp",
// or that followed by "." and 6 letters or digits (the archive library's own
// temporary beside it).
bool is_pending_file_name(const QString& name);

// A new file written beside its final path under a name only this program
// makes, and renamed over it on commit(); dropped when destroyed uncommitted.
// Never follows a link at the final path.
class PendingFile {
public:
    explicit PendingFile(const QString& final_path, mode_t mode = 0666);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    int fd() const { return _fd; }
    const QByteArray& temp_path() const { return _temp_path; }
    void write(const void* data, size_t size);
    // Another writer (the archive library) replaced the file at temp_path():
    // goes on with that one, with the permission bits this one had.
    void adopt_replacement();
    // Unsynced leaves the flush to the system. Durable flushes the file to the
    // disk before the rename and syncs the folder after it: what commit()
    // returns from survives a power cut.
    enum class Sync { Unsynced, Durable };
    void commit(Sync sync = Sync::Unsynced);

private:
    void drop();
    [[noreturn]] void fail(int err);

    QString _final_path;
    QByteArray _temp_path;
    int _fd = -1;
};

}  // namespace project_bundle::fs
