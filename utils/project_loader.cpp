#include "utils/project_loader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <system_error>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zip.h>

#include "models/project.h"
#include "utils/project_bundle.h"
#include "utils/project_bundle_fs.h"
#include "utils/project_bundle_json.h"
#include "utils/json_view.h"

namespace project_loader {

namespace fs = project_bundle::fs;

namespace {

constexpr size_t EXTRACT_BUFFER = size_t(1) << 20;
// No file system takes a longer path (Linux's PATH_MAX, in bytes): such an
// entry could only fail half-way through unpacking.
constexpr qsizetype MAX_ENTRY_PATH = 4096;

QString abs_clean(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

QString format_size(uint64_t bytes) {
    if (bytes >= (uint64_t(1) << 30) && bytes % (uint64_t(1) << 30) == 0)
        return QStringLiteral("%1 GiB").arg(bytes >> 30);
    if (bytes >= (uint64_t(1) << 20) && bytes % (uint64_t(1) << 20) == 0)
        return QStringLiteral("%1 MiB").arg(bytes >> 20);
    if (bytes >= 1024 && bytes % 1024 == 0) return QStringLiteral("%1 KiB").arg(bytes >> 10);
    return QStringLiteral("%1 bytes").arg(bytes);
}

[[noreturn]] void fail(const QString& message) { throw std::runtime_error(message.toStdString()); }

struct Entry {
    zip_uint64_t index;
    QString name;    // as stored
    QString target;  // where it lands, relative
    bool is_dir;
    uint64_t size;
};

class Archive {
public:
    explicit Archive(const QString& path) {
        int err = 0;
        _za = zip_open(fs::native(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
        if (!_za) {
            zip_error_t ze;
            zip_error_init_with_code(&ze, err);
            const std::string message = zip_error_strerror(&ze);
            zip_error_fini(&ze);
            throw std::runtime_error(message);
        }
    }
    ~Archive() {
        if (_za) zip_discard(_za);
    }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    [[noreturn]] void fail_zip() const { throw std::runtime_error(zip_strerror(_za)); }

    // Reads the central directory and refuses what must not be unpacked.
    void inspect(const ExtractLimits& limits) {
        const zip_int64_t count = zip_get_num_entries(_za, 0);
        if (count < 0) fail_zip();
        if (uint64_t(count) > limits.max_entries)
            fail(QStringLiteral("The archive has too many entries (%1; at most %2 are allowed)")
                     .arg(count)
                     .arg(limits.max_entries));
        uint64_t total = 0;
        entries.reserve(size_t(count));
        for (zip_uint64_t i = 0; i < zip_uint64_t(count); ++i) {
            zip_stat_t st;
            if (zip_stat_index(_za, i, 0, &st) != 0) fail_zip();
            const char* raw = zip_get_name(_za, i, ZIP_FL_ENC_GUESS);
            if (!raw) fail_zip();
            const QString name = QString::fromUtf8(raw);
            zip_uint8_t opsys = 0;
            zip_uint32_t attributes = 0;
            if (zip_file_get_external_attributes(_za, i, 0, &opsys, &attributes) != 0) fail_zip();
            if (opsys == ZIP_OPSYS_UNIX && S_ISLNK(mode_t(attributes >> 16)))
                fail(QStringLiteral("The archive holds a link, which is not allowed: %1").arg(name));
            // Found now rather than half-way through unpacking.
            if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
                fail(QStringLiteral("The archive holds an encrypted entry, which cannot be opened: %1").arg(name));
            if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0))
                fail(QStringLiteral("The archive holds an entry packed in a way that cannot be read: %1").arg(name));
            const uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
            if (size > limits.max_total_size || total > limits.max_total_size - size)
                fail(QStringLiteral("The archive unpacks to more than %1, which is not allowed")
                         .arg(format_size(limits.max_total_size)));
            total += size;
            const bool is_dir = name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\'));
            const QString target = entry_target_path(name);
            if (target.isEmpty()) continue;
            if (fs::native(target).size() > MAX_ENTRY_PATH)
                fail(QStringLiteral("The archive holds an entry whose name is too long: %1...").arg(name.left(80)));
            // A file where an asset folder belongs would make every later save fail;
            // a save never packs it, so it is not unpacked either.
            if (!is_dir && std::any_of(project_bundle::ASSET_DIRS.begin(), project_bundle::ASSET_DIRS.end(),
                                       [&](const char* d) { return target == QLatin1String(d); }))
                continue;
            entries.push_back({i, name, target, is_dir, size});
        }
    }

    bool has_file(const QString& target) const { return find_file(target) != nullptr; }

    // Every entry but the file `except` (a target path; none when empty).
    void extract_to(const QString& dir, const QString& except = QString()) {
        fs::make_dirs(dir);
        _root = abs_clean(dir);
        _checked_dirs.clear();
        std::vector<char> buf(EXTRACT_BUFFER);
        for (const Entry& e : entries) {
            if (e.is_dir) {
                ensure_dir(e.target);
                continue;
            }
            if (!except.isEmpty() && e.target == except) continue;
            const qsizetype slash = e.target.lastIndexOf(QLatin1Char('/'));
            if (slash > 0) ensure_dir(e.target.left(slash));
            extract_file(e, buf);
        }
    }

    // One file entry at the top of dir (made by extract_to), unpacked as it is
    // read: each piece inflated goes to the caller and to the file. The file
    // takes its place once the entry is read to its end (finish()).
    class Stream {
    public:
        // to_file false: only read (and checked against its recorded size).
        Stream(Archive& a, const Entry& e, const QString& dir, bool to_file = true) : _e(e) {
            if (to_file) _out.emplace(abs_clean(dir) + QLatin1Char('/') + e.target);
            _zf = zip_fopen_index(a._za, e.index, 0);
            if (!_zf) a.fail_zip();
        }
        ~Stream() {
            if (_zf) zip_fclose(_zf);
        }
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;

        // A fault is kept: the reader may swallow it, finish() gives it again.
        size_t read(char* into, size_t room) {
            if (_failed) std::rethrow_exception(_failed);
            if (_done) return 0;
            try {
                const zip_int64_t n = zip_fread(_zf, into, room);
                if (n < 0) throw std::runtime_error(zip_file_strerror(_zf));
                if (n == 0) {
                    _done = true;
                    return 0;
                }
                _written += uint64_t(n);
                if (_written > _e.size)
                    fail(QStringLiteral("The archive is damaged: %1 is larger than recorded").arg(_e.name));
                if (_out) _out->write(into, size_t(n));
                return size_t(n);
            } catch (...) {
                _failed = std::current_exception();
                throw;
            }
        }
        // Unpacks what the reader left and puts the file in place.
        void finish() {
            std::vector<char> buf(EXTRACT_BUFFER);
            while (read(buf.data(), buf.size()) > 0) {
            }
            if (_out) _out->commit();
        }

    private:
        const Entry& _e;
        std::optional<fs::PendingFile> _out;
        zip_file_t* _zf = nullptr;
        uint64_t _written = 0;
        bool _done = false;
        std::exception_ptr _failed;
    };

    const Entry* find_file(const QString& target) const {
        for (const Entry& e : entries)
            if (!e.is_dir && e.target == target) return &e;
        return nullptr;
    }

    std::vector<Entry> entries;

private:
    // Creates each folder below the root, from the top down (a loop: entry names
    // can have thousands of parts), refusing to pass through a link.
    void ensure_dir(const QString& rel) {
        if (_checked_dirs.contains(rel)) return;
        for (qsizetype from = 0;;) {
            const qsizetype slash = rel.indexOf(QLatin1Char('/'), from);
            const QString part = slash < 0 ? rel : rel.left(slash);
            if (!_checked_dirs.contains(part)) {
                const QString full = _root + QLatin1Char('/') + part;
                const QByteArray native = fs::native(full);
                struct stat st;
                if (::lstat(native.constData(), &st) == 0) {
                    if (S_ISLNK(st.st_mode))
                        fail(QStringLiteral("The archive would be unpacked through a link, which is not allowed: %1")
                                 .arg(full));
                    if (!S_ISDIR(st.st_mode)) throw fs::os_error(ENOTDIR, full);
                } else if (errno != ENOENT) {
                    throw fs::os_error(errno, full);
                } else if (::mkdir(native.constData(), 0777) != 0) {
                    throw fs::os_error(errno, full);
                }
                _checked_dirs.insert(part);
            }
            if (slash < 0) break;
            from = slash + 1;
        }
    }

    void extract_file(const Entry& e, std::vector<char>& buf) {
        const QString full = _root + QLatin1Char('/') + e.target;
        zip_file_t* zf = zip_fopen_index(_za, e.index, 0);
        if (!zf) fail_zip();
        struct Closer {
            zip_file_t* f;
            ~Closer() { zip_fclose(f); }
        } closer{zf};
        // Written beside the target and renamed over it: a link at the target is
        // replaced, never followed, and a failed entry leaves the old file.
        fs::PendingFile out(full);
        uint64_t written = 0;
        for (;;) {
            const zip_int64_t n = zip_fread(zf, buf.data(), buf.size());
            if (n < 0) throw std::runtime_error(zip_file_strerror(zf));
            if (n == 0) break;
            written += uint64_t(n);
            // The recorded size bounds what an entry may inflate to.
            if (written > e.size) fail(QStringLiteral("The archive is damaged: %1 is larger than recorded").arg(e.name));
            out.write(buf.data(), size_t(n));
        }
        out.commit();
    }

    zip_t* _za = nullptr;
    QString _root;
    QSet<QString> _checked_dirs;
};

std::string read_file(const QString& path) {
    const int fd = ::open(fs::native(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw fs::os_error(errno, path);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0) throw fs::os_error(errno, path);
    std::string out;
    // Room for the parser's padding, so that the text is read where it lies.
    json_view::padded_reserve(out, size_t(st.st_size));
    out.resize(size_t(st.st_size));
    size_t got = 0;
    for (;;) {
        // At the expected end, a small read tells the end from a file that grew
        // meanwhile, without growing (and copying) the whole text to find out.
        char probe[4096];
        const bool full = got == out.size();
        const ssize_t n = full ? ::read(fd, probe, sizeof probe) : ::read(fd, out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw fs::os_error(errno, path);
        }
        if (n == 0) break;
        if (full) out.append(probe, size_t(n));
        got += size_t(n);
    }
    out.resize(got);
    return out;
}

// Reads a file from its start in blocks, for a reader that wants them one at a time.
class BlockReader {
public:
    explicit BlockReader(const QString& path) : _path(path) {
        _fd = ::open(fs::native(path).constData(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (_fd >= 0 && ::fstat(_fd, &st) == 0) _size = size_t(st.st_size);
    }
    ~BlockReader() {
        if (_fd >= 0) ::close(_fd);
    }
    bool ok() const { return _fd >= 0; }
    size_t size() const { return _size; }

    size_t read(char* into, size_t room) {
        for (;;) {
            const ssize_t n = ::read(_fd, into, room);
            if (n >= 0) return size_t(n);
            if (errno != EINTR) throw fs::os_error(errno, _path);
        }
    }

private:
    QString _path;
    int _fd = -1;
    size_t _size = 0;
};

}  // namespace

QString normalize_resource_path(const QString& text, const QString& workspace) {
    if (project_bundle::has_url_scheme(text)) return text;
    QString t = text;
    t.replace(QLatin1Char('\\'), QLatin1Char('/'));
    for (const char* dir : {"images/", "fonts/", "resources/"}) {
        const QLatin1String marker(dir);
        const qsizetype at = t.lastIndexOf(marker);
        if (at < 0) continue;
        QString ws = workspace;
        ws.replace(QLatin1Char('\\'), QLatin1Char('/'));
        return ws + QLatin1Char('/') + marker + t.mid(at + marker.size());
    }
    return text;
}

void normalize_resource_paths_in_place(ordered_json& data, const QString& workspace) {
    project_bundle::json_scan::for_each_text(data, [&](std::string& text) {
        if (!project_bundle::json_scan::may_name_asset_dir(text)) return;
        const QString s = QString::fromStdString(text);
        const QString n = normalize_resource_path(s, workspace);
        if (n != s) text = n.toStdString();
    });
}

namespace {

// The text with its paths made absolute into out; false (out untouched) when no path changes.
bool normalize_into(std::string& out, std::string_view json, const QString& workspace) {
    return project_bundle::json_scan::rewrite_asset_paths_into(
        out, json, [&](const QString& s) -> std::optional<QString> {
            QString n = normalize_resource_path(s, workspace);
            if (n == s) return std::nullopt;
            return n;
        });
}

}  // namespace

std::string normalize_resource_paths_in_json_text(std::string_view json, const QString& workspace) {
    std::string out;
    if (!normalize_into(out, json, workspace)) out.assign(json.data(), json.size());
    return out;
}

QString entry_target_path(const QString& entry_name) {
    QString name = entry_name;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QStringList parts;
    bool first = true;
    for (QString part : name.split(QLatin1Char('/'))) {
        if (first && part.size() >= 2 && part[1] == QLatin1Char(':') && part[0].unicode() < 0x80 && part[0].isLetter())
            part = part.mid(2);  // a drive: "C:" or "C:name"
        first = false;
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) continue;
        parts << part;
    }
    return parts.join(QLatin1Char('/'));
}

void extract_archive(const QString& archive_path, const QString& dir, const ExtractLimits& limits) {
    Archive archive(archive_path);
    archive.inspect(limits);
    archive.extract_to(dir);
}

namespace {

// A missing file, named by its message already.
class NotFound : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

void remove_folder(const QString& dir) {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(fs::native(dir).toStdString()), ec);  // links are not followed
}

OpenedProject read_bundle(const QString& abs, const ExtractLimits& limits, bool unpack_json) {
    OpenedProject result;
    result.source = abs;
    const Project::TextFilter filter = [&](std::string& out, std::string_view piece) {
        return normalize_into(out, piece, result.workspace);
    };
    if (project_bundle::is_archive_path(abs)) {
        result.workspace = project_bundle::workspace_dir_for_archive(abs);
        result.json_path = result.workspace + QLatin1Char('/') + QLatin1String(project_bundle::PROJECT_JSON);
        // Everything is checked before the workspace is created or touched.
        Archive archive(abs);
        archive.inspect(limits);
        const QString json_entry = QLatin1String(project_bundle::PROJECT_JSON);
        const Entry* json = archive.find_file(json_entry);
        if (!json) throw NotFound((QStringLiteral("Project file not found: ") + result.json_path).toStdString());
        archive.extract_to(result.workspace, json_entry);
        if (Project::read_by_page(size_t(json->size))) {
            // A big project.json is read as it is unpacked, not read back from the disk.
            Archive::Stream stream(archive, *json, result.workspace, unpack_json);
            result.project = Project::from_json_reader_by_page(
                [&](char* into, size_t room) { return stream.read(into, room); }, size_t(json->size), filter);
            stream.finish();
            if (result.project) {
                result.json_in_place = unpack_json;
                return result;
            }
            // Read whole below, from the file.
            if (!unpack_json) Archive::Stream(archive, *json, result.workspace).finish();
        } else {
            Archive::Stream(archive, *json, result.workspace).finish();
        }
    } else {
        result.workspace = QFileInfo(abs).absolutePath();
        result.json_path = abs;
    }
    if (!fs::is_regular_file(result.json_path))
        throw NotFound((QStringLiteral("Project file not found: ") + result.json_path).toStdString());
    if (!result.project) {
        // A big text is read page by page, a block at a time; never whole.
        BlockReader file(result.json_path);
        if (file.ok() && Project::read_by_page(file.size())) {
            result.project = Project::from_json_reader_by_page(
                [&](char* into, size_t room) { return file.read(into, room); }, file.size(), filter);
            if (result.project) return result;
        }
    }
    // Read whole (and so the whole read's message for what the pages could not read).
    // One copy of the text at a time: the read one, or the one with absolute paths
    // (sized for paths growing by a quarter; it grows further only when they do).
    std::string text = read_file(result.json_path);
    {
        std::string normalised;
        const size_t room = text.size() + text.size() / 4;
        json_view::padded_reserve(normalised, room);
        if (normalize_into(normalised, text, result.workspace)) text.swap(normalised);
    }
    if (text.capacity() < text.size() + simdjson::SIMDJSON_PADDING) text.reserve(text.size() + simdjson::SIMDJSON_PADDING);
    try {
        result.project = Project::from_json_text(std::move(text));
    } catch (const json_view::SyntaxError&) {
        // Placed in the file as the user has it, not in the text with absolute paths.
        simdjson::dom::parser parser;
        json_view::parse_document(parser, read_file(result.json_path));
        throw;
    }
    return result;
}

}  // namespace

OpenedProject open_project_bundle(const QString& path, const ExtractLimits& limits, bool unpack_json) {
    const QString abs = abs_clean(path);
    const bool archive = project_bundle::is_archive_path(abs);
    const QString workspace = archive ? project_bundle::workspace_dir_for_archive(abs) : QString();
    struct stat st;
    const bool made = archive && ::lstat(fs::native(workspace).constData(), &st) != 0 && errno == ENOENT;
    // Every message names the file that was chosen; a workspace made here goes again.
    const auto named = [&](const std::exception& e, bool json) {
        return QStringLiteral("Cannot open \"%1\": %2%3")
            .arg(abs, json && archive ? QStringLiteral("project.json: ") : QString(), QString::fromUtf8(e.what()))
            .toStdString();
    };
    try {
        OpenedProject opened = read_bundle(abs, limits, unpack_json);
        opened.made_workspace = made;
        return opened;
    } catch (const NotFound&) {
        if (made) remove_folder(workspace);
        throw;
    } catch (const json_view::ReadError& e) {
        if (made) remove_folder(workspace);
        throw json_view::ReadError(named(e, true));
    } catch (const std::exception& e) {
        if (made) remove_folder(workspace);
        throw std::runtime_error(named(e, false));
    }
}

void write_back(OpenedProject& opened, size_t threads) {
    // An archive's workspace copy is written as its unpacked files are; a legacy
    // file is the user's only copy.
    if (project_bundle::is_archive_path(opened.source)) {
        opened.project->save_to_file(opened.json_path, Project::Sync::Unpacked, threads);
    } else {
        opened.project->save_to_file(opened.json_path, Project::Sync::Durable, threads);
        // Its new name is on the disk once the folder it was renamed in is (a link's file's).
        const QFileInfo written(opened.json_path);
        try {
            fs::sync_folder_of(written.isSymLink() ? written.canonicalFilePath() : written.absoluteFilePath());
        } catch (const fs::OsError& e) {
            throw std::runtime_error("Cannot write \"" + opened.json_path.toStdString() +
                                     "\": " + std::system_category().message(e.code));
        }
    }
    opened.json_in_place = true;
}

void discard_opened(const OpenedProject& opened) {
    if (opened.workspace.isEmpty()) return;
    if (opened.made_workspace) {
        remove_folder(opened.workspace);
    } else if (!opened.json_in_place && project_bundle::is_archive_path(opened.source)) {
        // The workspace keeps what the archive holds, as an open that unpacked it whole leaves it.
        try {
            Archive archive(opened.source);
            archive.inspect(ExtractLimits{});
            if (const Entry* json = archive.find_file(QLatin1String(project_bundle::PROJECT_JSON))) {
                fs::make_dirs(opened.workspace);
                Archive::Stream(archive, *json, opened.workspace).finish();
            }
        } catch (const std::exception&) {
            // The open failed already; its message says why.
        }
    }
}

}  // namespace project_loader
