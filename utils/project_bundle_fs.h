// File helpers shared by packing and opening: platform errors, file identity,
// copies and writes that replace a file only once the new one is complete.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <sys/types.h>

namespace project_bundle::fs {

// "[Errno 2] No such file or directory: '/x'"
std::runtime_error os_error(int err, const QString& path);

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

// A new file written beside its final path and renamed over it on commit();
// dropped when destroyed uncommitted. Never follows a link at the final path.
class PendingFile {
public:
    explicit PendingFile(const QString& final_path, mode_t mode = 0666);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    int fd() const { return _fd; }
    void write(const void* data, size_t size);
    void commit();

private:
    void drop();

    QString _final_path;
    QByteArray _temp_path;
    int _fd = -1;
};

}  // namespace project_bundle::fs
