/*
 * Low-level POSIX file helpers for packing: they turn paths into system names, raise failures as
 * OsError with the errno, compare and copy files in 1 MiB blocks, and write new files through
 * PendingFile. A PendingFile creates a randomly named temporary beside its final path. It is then
 * written, may adopt a replacement made by another writer, and is renamed over the target by
 * commit(). Destroying it uncommitted unlinks the temporary. Durable commits send the flush,
 * rename and folder sync through durable_step, where a process-wide observer may fail a step with
 * an errno. is_pending_file_name recognises the temporary names this code makes, so leftovers can
 * be told apart from other files.
 */
#include "utils/project_bundle_fs.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace project_bundle::fs {

namespace {

// One mebibyte, used for both copying and comparing.
constexpr size_t COPY_BUFFER = size_t(1) << 20;

// Closes the descriptor on every return or throw; -1 means nothing was opened.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Only forward slashes separate: "a/b.png" gives "a", "/b.png" gives "/", "b.png" gives ".".
QString dir_of(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) return QStringLiteral(".");
    if (slash == 0) return QStringLiteral("/");
    return path.left(slash);
}

// Retries only on EINTR; short reads and 0 at end of file are passed back as they are.
ssize_t read_some(int fd, char* buf, size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buf, size);
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

}  // namespace

QByteArray native(const QString& path) {
    // The system ends a name at a NUL: "/etc/passwd\0/images/a.png" from a file
    // would name another file than the one checked. Such a path names none.
    if (path.contains(QChar(0))) return QByteArray();
    return QFile::encodeName(path);
}

// The code field keeps err, so callers can test it without parsing the text.
OsError os_error(int err, const QString& path) {
    return OsError(QStringLiteral("[Errno %1] %2: '%3'")
                       .arg(err)
                       .arg(QString::fromLocal8Bit(std::strerror(err)), path)
                       .toStdString(),
                   err);
}

// stat follows links, so a path and a link to it give equal FileIds.
std::optional<FileId> file_id(const QString& path) {
    struct stat st;
    if (::stat(native(path).constData(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

bool is_regular_file(const QString& path) {
    struct stat st;
    return ::stat(native(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// Any open, stat or read failure counts as different. Sizes are checked first, then each block
// read from a is matched by exactly as many bytes from b, which may arrive in short reads. At a's
// end, b must be at its end too, which catches a file that grew after fstat.
bool same_contents(const QString& a, const QString& b) {
    Fd fa, fb;
    fa.fd = ::open(native(a).constData(), O_RDONLY | O_CLOEXEC);
    fb.fd = ::open(native(b).constData(), O_RDONLY | O_CLOEXEC);
    if (fa.fd < 0 || fb.fd < 0) return false;
    struct stat sa, sb;
    if (::fstat(fa.fd, &sa) != 0 || ::fstat(fb.fd, &sb) != 0 || sa.st_size != sb.st_size) return false;
    std::vector<char> ba(COPY_BUFFER), bb(COPY_BUFFER);
    for (;;) {
        const ssize_t na = read_some(fa.fd, ba.data(), ba.size());
        if (na < 0) return false;
        if (na == 0) return read_some(fb.fd, bb.data(), 1) == 0;
        ssize_t got = 0;
        while (got < na) {
            const ssize_t nb = read_some(fb.fd, bb.data() + got, size_t(na - got));
            if (nb <= 0) return false;
            got += nb;
        }
        if (std::memcmp(ba.data(), bb.data(), size_t(na)) != 0) return false;
    }
}

// Parents are made first: "w/images/x" creates "w", then "w/images", then "w/images/x". Recursion
// stops at "." or "/". An existing non-folder at any level throws EEXIST.
void make_dirs(const QString& path) {
    if (path.isEmpty()) return;
    struct stat st;
    if (::stat(native(path).constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return;
        throw os_error(EEXIST, path);
    }
    const QString parent = dir_of(path);
    if (parent != path && parent != QStringLiteral(".")) make_dirs(parent);
    if (::mkdir(native(path).constData(), 0777) != 0) {
        const int err = errno;
        // A folder made by someone else between the stat and the mkdir is accepted.
        if (err == EEXIST && ::stat(native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode)) return;
        throw os_error(err, path);
    }
}

namespace {

// Temporary names are ".qorsv-" followed by 16 lowercase hex digits and ".tmp".
const QLatin1String TEMP_HEAD(".qorsv-"), TEMP_TAIL(".tmp");
constexpr qsizetype TEMP_HEX = 16;
constexpr qsizetype LIBRARY_SUFFIX = 6;  // the archive library's "<name>.XXXXXX"

// Set by set_durable_observer; while empty, every step just runs.
DurableObserver g_durable_observer;

// Runs a step of a durable commit unless the observer fails it; the errno of a failure, else 0.
int durable_step(DurableStep step, const QByteArray& path, const std::function<int()>& run) {
    if (g_durable_observer)
        if (const int err = g_durable_observer(step, path)) return err;
    // A call interrupted by a signal is repeated; any other failure returns its errno.
    for (;;) {
        if (run() == 0) return 0;
        if (errno != EINTR) return errno;
    }
}

int sync_folder_step(const QByteArray& folder) {
    return durable_step(DurableStep::SyncFolder, folder, [&] {
        const int dfd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd < 0) return -1;
        int rc = ::fsync(dfd);
        // A file system that cannot sync folders (EINVAL) keeps its names as it does.
        if (rc != 0 && errno == EINVAL) rc = 0;
        // close can overwrite errno, so fsync's error is saved and restored for durable_step to
        // read.
        const int saved = errno;
        ::close(dfd);
        errno = saved;
        return rc;
    });
}

// An empty view passes.
bool all_of(QStringView s, bool (*ok)(char16_t)) {
    for (QChar c : s)
        if (!ok(c.unicode())) return false;
    return true;
}

bool is_hex_lower(char16_t u) { return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f'); }
bool is_ascii_alnum(char16_t u) {
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

}  // namespace

void set_durable_observer(DurableObserver observer) { g_durable_observer = std::move(observer); }

void sync_folder_of(const QString& path) {
    if (const int err = sync_folder_step(native(dir_of(path)))) throw os_error(err, path);
}

// Accepts ".qorsv-0123456789abcdef.tmp" (27 characters), or the same followed by "." and six
// letters or digits (34 characters). Uppercase hex is rejected.
bool is_pending_file_name(const QString& name) {
    const qsizetype own = TEMP_HEAD.size() + TEMP_HEX + TEMP_TAIL.size();
    if (!name.startsWith(TEMP_HEAD) || QStringView(name).mid(TEMP_HEAD.size() + TEMP_HEX, TEMP_TAIL.size()) != TEMP_TAIL)
        return false;
    if (!all_of(QStringView(name).mid(TEMP_HEAD.size(), TEMP_HEX), is_hex_lower)) return false;
    if (name.size() == own) return true;
    return name.size() == own + 1 + LIBRARY_SUFFIX && name[own] == QLatin1Char('.') &&
           all_of(QStringView(name).mid(own + 1), is_ascii_alnum);
}

// Tries up to 100 random names. EEXIST is a collision and leads to another try. Any other error,
// or 100 collisions, throws naming the final path. O_EXCL with O_NOFOLLOW never opens an existing
// file or a link at that name. _temp_path is cleared before the throw so nothing is unlinked that
// was not created.
PendingFile::PendingFile(const QString& final_path, mode_t mode) : _final_path(final_path) {
    const QString dir = dir_of(final_path);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = QLatin1Char('/') + TEMP_HEAD +
                             QStringLiteral("%1").arg(QRandomGenerator::global()->generate64(), int(TEMP_HEX), 16,
                                                      QLatin1Char('0')) +
                             TEMP_TAIL;
        _temp_path = native(dir + name);
        _fd = ::open(_temp_path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (_fd >= 0) return;
        if (errno != EEXIST) break;
    }
    const int err = errno;
    _temp_path.clear();
    throw os_error(err, final_path);
}

PendingFile::~PendingFile() { drop(); }

// Resets both members, so a later call, or the destructor after commit, unlinks nothing.
void PendingFile::drop() {
    if (_fd >= 0) {
        ::close(_fd);
        _fd = -1;
    }
    if (!_temp_path.isEmpty()) {
        ::unlink(_temp_path.constData());
        _temp_path.clear();
    }
}

// The temporary is closed and removed before the throw, so no file is left behind.
void PendingFile::fail(int err) {
    drop();
    throw os_error(err, _final_path);
}

// Loops until every byte is written, because write may accept only part of the buffer.
void PendingFile::write(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(_fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        p += n;
        size -= size_t(n);
    }
}

// The old mode is read before closing, because the replacement may carry other bits. It is
// reopened without following links, must be a regular file, and gets chmod only when its bits
// differ.
void PendingFile::adopt_replacement() {
    struct stat was;
    if (::fstat(_fd, &was) != 0) fail(errno);
    ::close(_fd);
    _fd = ::open(_temp_path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (_fd < 0) fail(errno);
    struct stat now;
    if (::fstat(_fd, &now) != 0) fail(errno);
    if (!S_ISREG(now.st_mode)) fail(EINVAL);
    if ((now.st_mode & 07777) != (was.st_mode & 07777) && ::fchmod(_fd, was.st_mode & 07777) != 0) fail(errno);
}

// Steps run in order: flush (durable only), close, rename, folder sync (durable only). A failing
// close fails the commit, since it can report write errors. If the folder sync throws, the file
// has already replaced the target.
void PendingFile::commit(Sync sync) {
    const bool durable = sync == Sync::Durable;
    if (durable) {
        if (const int err = durable_step(DurableStep::FlushFile, _temp_path, [&] { return ::fdatasync(_fd); }))
            fail(err);
    }
    const int closed = ::close(_fd);
    _fd = -1;
    if (closed != 0) fail(errno);
    // rename() replaces a link at the final path instead of writing through it.
    const QByteArray final_native = native(_final_path);
    const auto rename = [&] { return ::rename(_temp_path.constData(), final_native.constData()); };
    if (const int err = durable ? durable_step(DurableStep::Rename, _temp_path, rename) : (rename() == 0 ? 0 : errno))
        fail(err);
    // From here the temporary name no longer exists, so drop must not unlink it.
    _temp_path.clear();
    if (!durable) return;
    // The new name is on the disk only once its folder is.
    sync_folder_of(_final_path);
}

// The source must be a regular file, else EINVAL. The temporary is created 0600 and then takes the
// source's bits plus owner write: 0444 becomes 0644. Access and modification times are copied. The
// commit is unsynced.
void copy_file_replacing(const QString& src, const QString& dst) {
    Fd in;
    in.fd = ::open(native(src).constData(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) throw os_error(errno, src);
    struct stat st;
    if (::fstat(in.fd, &st) != 0) throw os_error(errno, src);
    if (!S_ISREG(st.st_mode)) throw os_error(EINVAL, src);

    PendingFile out(dst, 0600);
    std::vector<char> buf(COPY_BUFFER);
    for (;;) {
        const ssize_t n = read_some(in.fd, buf.data(), buf.size());
        if (n < 0) throw os_error(errno, src);
        if (n == 0) break;
        out.write(buf.data(), size_t(n));
    }
    // A read-only source must not give a read-only copy: every later save
    // rewrites the workspace.
    if (::fchmod(out.fd(), (st.st_mode & 0777) | S_IWUSR) != 0) throw os_error(errno, dst);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out.fd(), times) != 0) throw os_error(errno, dst);
    out.commit();
}

}  // namespace project_bundle::fs
