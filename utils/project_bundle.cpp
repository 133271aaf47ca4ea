/*
 * Packs a project workspace into a zip archive holding the project JSON plus each asset folder
 * listed in ASSET_DIRS, and keeps the asset paths inside the project consistent with that layout.
 * Both pack functions run the same steps: gather the asset paths, restore missing files from the
 * archive being replaced or from earlier ones, copy outside assets into the workspace's asset
 * folders (choosing "_N" names on clashes), rewrite paths relative to the workspace, and then
 * write the zip. The zip goes to a pending temporary file that replaces the old archive only once
 * complete. g_process_started is the one shared state, used to tell leftover temporaries from
 * writes of this run.
 */
#include "utils/project_bundle.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <cstring>
#include <cerrno>
#include <dirent.h>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zip.h>

#include "models/project.h"
#include "utils/json_text.h"
#include "utils/project_bundle_fs.h"
#include "utils/project_bundle_json.h"

namespace project_bundle {

namespace {

// Backslashes become forward slashes, so Windows-style paths match the same prefixes.
QString slashed(QString path) { return path.replace(QLatin1Char('\\'), QLatin1Char('/')); }

QString abs_clean(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

// The workspace as the prefix test sees it: absolute, forward slashes, no trailing slash.
QString workspace_prefix(const QString& workspace) {
    QString w = slashed(abs_clean(workspace));
    while (w.endsWith(QLatin1Char('/'))) w.chop(1);
    return w;
}

// Name without its last extension; leading dots are not an extension.
QString stem_of(const QString& file_name) {
    // For example, ".bashrc" has lead 1 and its last dot at 0, so it is kept whole; "a.tar.gz"
    // gives "a.tar".
    qsizetype lead = 0;
    while (lead < file_name.size() && file_name[lead] == QLatin1Char('.')) ++lead;
    const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
    return dot > lead ? file_name.left(dot) : file_name;
}

bool is_blank(const QString& s) { return s.trimmed().isEmpty(); }

void require_workspace(const QString& workspace) {
    if (workspace.isEmpty() || !QFileInfo(workspace).isDir())
        throw std::runtime_error("No project workspace directory");
}

// The archive writer's own text ("Write error: No space left on device") says
// nothing of the file it was writing.
std::runtime_error write_error(const QString& archive_path, const std::string& reason) {
    return std::runtime_error("Cannot write \"" + abs_clean(archive_path).toStdString() + "\": " + reason);
}

struct ZipArchive {
    zip_t* za = nullptr;
    QString path;
    ~ZipArchive() {
        if (za) zip_discard(za);
    }
    // The message is read before zip_discard frees the archive and its error; za is cleared so the
    // destructor does not discard it a second time.
    [[noreturn]] void fail() {
        const std::string message = zip_strerror(za);
        zip_discard(za);
        za = nullptr;
        throw write_error(path, message);
    }
};

struct PackedFile {
    std::string name;   // entry name, UTF-8
    QByteArray path;    // file on disk
};

// Files come before subfolders and each group is sorted, so the same workspace always packs its
// entries in the same order. Only the top folder may be missing; a missing subfolder is an error.
void list_dir(const QByteArray& dir, const std::string& prefix, std::vector<PackedFile>& out, bool top) {
    DIR* d = ::opendir(dir.constData());
    if (!d) {
        const int err = errno;
        if (top && err == ENOENT) return;  // a missing asset folder packs as its directory entry alone
        throw fs::os_error(err, QFile::decodeName(dir));
    }
    std::vector<std::string> files, dirs;
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const QByteArray full = dir + '/' + QByteArray::fromStdString(name);
        struct stat lst;
        // An entry that cannot be inspected is left out rather than failing the pack.
        if (::lstat(full.constData(), &lst) != 0) continue;  // vanished meanwhile
        if (S_ISDIR(lst.st_mode)) {
            dirs.push_back(name);
        } else if (S_ISREG(lst.st_mode)) {
            files.push_back(name);
        } else if (S_ISLNK(lst.st_mode)) {
            // A link to a file packs its contents; links to folders are not followed.
            struct stat st;
            if (::stat(full.constData(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(name);
        }
    }
    ::closedir(d);
    // Byte order of UTF-8 names is code-point order.
    std::sort(files.begin(), files.end());
    std::sort(dirs.begin(), dirs.end());
    for (const auto& f : files)
        out.push_back({prefix + f, dir + '/' + QByteArray::fromStdString(f)});
    // Each level's prefix grows, e.g. "images/" becomes "images/icons/".
    for (const auto& sub : dirs) list_dir(dir + '/' + QByteArray::fromStdString(sub), prefix + sub + '/', out, false);
}

// When this process began: a temporary file not touched since then belongs
// to no write of this run.
const qint64 g_process_started = QDateTime::currentSecsSinceEpoch();

}  // namespace

// Only regular files with pending-file names, owned by this effective user and last modified
// before this process started, are unlinked; anything touched during this run is left alone.
void remove_stale_temporaries(const QString& archive_path) {
    const QFileInfo archive(abs_clean(archive_path));
    const QByteArray dir = fs::native(archive.absolutePath());
    // Names first, so a big folder (the system's temporary one) costs a listing.
    DIR* d = ::opendir(dir.constData());
    if (!d) return;
    QStringList ours;
    while (dirent* e = ::readdir(d)) {
        const QString name = QFile::decodeName(e->d_name);
        if (fs::is_pending_file_name(name)) ours << name;
    }
    ::closedir(d);
    for (const QString& name : ours) {
        const QByteArray path = dir + '/' + QFile::encodeName(name);
        struct stat st;
        if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        // A write that is still going on keeps touching its file.
        if (qint64(st.st_mtime) >= g_process_started) continue;
        ::unlink(path.constData());
    }
}

namespace {

// The folder entry is stored uncompressed. Its external attributes carry the Unix mode (S_IFDIR |
// 0755) in the high 16 bits and the DOS folder bit in the low bits, so unpackers on either system
// see a folder.
void add_directory_entry(ZipArchive& z, const char* bucket) {
    const zip_int64_t idx = zip_dir_add(z.za, bucket, ZIP_FL_ENC_UTF_8);
    if (idx < 0) z.fail();
    if (zip_set_file_compression(z.za, zip_uint64_t(idx), ZIP_CM_STORE, 0) != 0) z.fail();
    const zip_uint32_t attrs = (zip_uint32_t(S_IFDIR | 0755) << 16) | 0x10;  // 0x10: the MS-DOS folder bit
    if (zip_file_set_external_attributes(z.za, zip_uint64_t(idx), 0, ZIP_OPSYS_UNIX, attrs) != 0) z.fail();
}

void add_deflated(ZipArchive& z, const std::string& name, zip_source_t* src) {
    if (!src) z.fail();
    const zip_int64_t idx = zip_file_add(z.za, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    // A source that was not added still belongs to the caller and is freed here; once added, the
    // archive owns it.
    if (idx < 0) {
        zip_source_free(src);
        z.fail();
    }
    if (zip_set_file_compression(z.za, zip_uint64_t(idx), ZIP_CM_DEFLATE, DEFLATE_LEVEL) != 0) z.fail();
}

}  // namespace

bool is_archive_path(const QString& path) {
    return path.endsWith(QStringLiteral(".vqor"), Qt::CaseInsensitive) ||
           path.endsWith(QStringLiteral(".eqor"), Qt::CaseInsensitive);
}

QString workspace_dir_for_archive(const QString& archive_path) {
    const QFileInfo fi(abs_clean(archive_path));
    // For example, "/p/Demo.vqor" gives "/p/Demo" followed by WORKSPACE_SUFFIX.
    return fi.absolutePath() + QLatin1Char('/') + stem_of(fi.fileName()) + QLatin1String(WORKSPACE_SUFFIX);
}

bool has_url_scheme(const QString& text) {
    // RFC 3986 scheme followed by "://"; one letter is a drive ("C:/..."), not a scheme.
    // Blanks before it are typing slips: the text is still an address.
    qsizetype start = 0;
    while (start < text.size() && text[start].isSpace()) ++start;
    // A scheme must start with an ASCII letter; a non-ASCII first letter means no scheme.
    if (start >= text.size() || !(text[start].isLetter() && text[start].unicode() < 0x80)) return false;
    qsizetype i = start + 1;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool ok = (c < 0x80 && (QChar(c).isLetterOrNumber())) || c == u'+' || c == u'-' || c == u'.';
        if (!ok) break;
    }
    return i - start >= 2 && QStringView(text).mid(i, 3) == QLatin1String("://");
}

// Returns the first asset folder name that appears as a whole path part, either at the start or
// after a slash: "a/images/x.png" matches "images", "myimages/x.png" does not. URLs never match.
std::optional<QString> asset_bucket(const QString& path) {
    if (has_url_scheme(path)) return std::nullopt;
    const QString t = slashed(path);
    for (const char* dir : ASSET_DIRS) {
        const QString name = QLatin1String(dir) + QLatin1Char('/');
        if (t.startsWith(name) || t.contains(QLatin1Char('/') + name)) return QString::fromLatin1(dir);
    }
    return std::nullopt;
}

std::optional<QString> asset_subpath(const QString& path) {
    const auto bucket = asset_bucket(path);
    if (!bucket) return std::nullopt;
    const QString t = slashed(path);
    const QString marker = *bucket + QLatin1Char('/');
    // Everything after the bucket marker, e.g. "images/icons/a.png" from
    // "/home/u/proj/images/icons/a.png".
    return t.mid(t.indexOf(marker) + marker.size());
}

// The candidates are tried in order: the absolute path as given, the path taken relative to the
// workspace, then bucket/subpath inside the workspace. After cleaning, repeats are skipped and the
// first regular file wins.
std::optional<QString> resolve_asset_file(const QString& path, const QString& workspace) {
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    QStringList candidates;
    if (QDir::isAbsolutePath(trimmed)) candidates << trimmed;
    const QDir ws(workspace);
    candidates << ws.filePath(path);
    if (const auto bucket = asset_bucket(path)) candidates << QDir(ws.filePath(*bucket)).filePath(*asset_subpath(path));
    QStringList seen;
    for (const QString& c : candidates) {
        const QString abs = abs_clean(c);
        if (seen.contains(abs)) continue;
        seen << abs;
        if (fs::is_regular_file(abs)) return abs;
    }
    return std::nullopt;
}

// Any JSON value that is not a string names no file.
std::optional<QString> resolve_asset_file(const ordered_json& path, const QString& workspace) {
    if (!path.is_string()) return std::nullopt;
    return resolve_asset_file(QString::fromStdString(path.get<std::string>()), workspace);
}

QString relativize_asset_path(const QString& path, const QString& workspace) {
    const QString t = slashed(path);
    const QString prefix = workspace_prefix(workspace) + QLatin1Char('/');
    if (!has_url_scheme(path) && t.startsWith(prefix)) return t.mid(prefix.size());
    if (const auto bucket = asset_bucket(path)) return *bucket + QLatin1Char('/') + *asset_subpath(path);
    return path;
}

// Entries of "resources" and "fonts" are kept even when they name no asset folder. Other strings
// anywhere in the data count only when they lie in one. Duplicates are dropped and first-seen
// order is kept.
QStringList collect_asset_paths(const ordered_json& data) {
    QStringList out;
    QSet<QString> seen;
    auto add = [&](const QString& s) {
        if (!seen.contains(s)) {
            seen.insert(s);
            out << s;
        }
    };
    if (data.is_object()) {
        for (const char* list : {"resources", "fonts"}) {
            const auto it = data.find(list);
            if (it == data.end() || !it->is_array()) continue;
            for (const auto& item : *it)
                if (item.is_string()) {
                    const QString s = QString::fromStdString(item.get<std::string>());
                    if (!is_blank(s)) add(s);
                }
        }
    }
    // may_name_asset_dir is a cheap test on the raw text before the QString conversion and the
    // full bucket check.
    json_scan::for_each_text(data, [&](const std::string& text) {
        if (!json_scan::may_name_asset_dir(text)) return;
        const QString s = QString::fromStdString(text);
        if (asset_bucket(s)) add(s);
    });
    return out;
}

void relativize_asset_paths_in_place(ordered_json& data, const QString& workspace) {
    json_scan::for_each_text(data, [&](std::string& text) {
        if (!json_scan::may_name_asset_dir(text)) return;
        const QString s = QString::fromStdString(text);
        if (asset_bucket(s)) text = relativize_asset_path(s, workspace).toStdString();
    });
}

// Copies each resolvable asset into its bucket folder in the workspace and returns the original
// texts that had to be given a new file name, each mapped to the absolute path it now uses.
QHash<QString, QString> sync_asset_paths_to_workspace(const QString& workspace, const QStringList& paths) {
    const QString ws = abs_clean(workspace);
    for (const char* dir : ASSET_DIRS) fs::make_dirs(ws + QLatin1Char('/') + QLatin1String(dir));

    struct Item {
        QString text;
        QString src;
        fs::FileId id;
        QString dest;
    };
    std::vector<Item> items;
    for (const QString& p : paths) {
        const auto src = resolve_asset_file(p, ws);
        if (!src) continue;
        const auto own_bucket = asset_bucket(p);
        // Text without an asset folder of its own, such as a bare "/tmp/a.png" from the resources
        // list, takes the bucket of its resolved file, if that has one.
        const auto bucket = own_bucket ? own_bucket : asset_bucket(*src);
        if (!bucket) continue;
        QString sub;
        if (own_bucket)
            sub = *asset_subpath(p);
        else if (const auto s = asset_subpath(*src))
            sub = *s;
        else
            sub = QFileInfo(*src).fileName();
        const QString bucket_dir = ws + QLatin1Char('/') + *bucket;
        const QString dest = abs_clean(QDir(bucket_dir).filePath(sub));
        if (!dest.startsWith(bucket_dir + QLatin1Char('/'))) continue;  // ".." parts
        const auto id = fs::file_id(*src);
        // A source whose identity cannot be read is skipped, since clashes are judged by identity.
        if (!id) continue;
        items.push_back({p, *src, *id, dest});
    }

    // Files already in place keep their names; other sources are fitted around them.
    QHash<QString, fs::FileId> claims;
    // Destinations that already hold the very same file are claimed first, so files already in
    // place keep their names whatever the order of the items.
    for (const Item& it : items) {
        if (fs::file_id(it.dest) == std::optional<fs::FileId>(it.id)) claims.insert(it.dest, it.id);
    }
    auto place = [&](const Item& it, const QString& dest) {
        claims.insert(dest, it.id);
        // The destination is the source reached by another spelling, so copying would only copy
        // the file onto itself.
        if (fs::file_id(dest) == std::optional<fs::FileId>(it.id)) return;  // the source itself, another spelling
        fs::make_dirs(QFileInfo(dest).absolutePath());
        fs::copy_file_replacing(it.src, dest);
    };

    QHash<QString, QString> renamed;
    for (const Item& it : items) {
        const auto claim = claims.constFind(it.dest);
        if (claim == claims.constEnd()) {
            place(it, it.dest);
            continue;
        }
        // The same file, or a different one with identical bytes, already sits at the destination,
        // so the text keeps its path and nothing is copied.
        if (*claim == it.id || fs::same_contents(it.src, it.dest)) continue;
        const QFileInfo fi(it.dest);
        const QString name = fi.fileName();
        const QString stem = stem_of(name);
        const QString ext = name.mid(stem.size());
        // For example, a different "images/logo.png" already claimed leads to tries of
        // "logo_1.png", "logo_2.png" and so on. A free name gets the copy; a name already holding
        // this file or the same bytes is reused without copying.
        for (int n = 1;; ++n) {
            const QString cand = fi.absolutePath() + QLatin1Char('/') + stem + QLatin1Char('_') + QString::number(n) + ext;
            const auto other = claims.constFind(cand);
            if (other == claims.constEnd()) {
                place(it, cand);
            } else if (!(*other == it.id) && !fs::same_contents(it.src, cand)) {
                continue;
            }
            // The value is the absolute path; the callers turn it into a workspace-relative one
            // afterwards.
            renamed.insert(it.text, cand);
            break;
        }
    }
    return renamed;
}

QHash<QString, QString> sync_assets_to_workspace(const QString& workspace, ordered_json& data) {
    const QHash<QString, QString> renamed = sync_asset_paths_to_workspace(workspace, collect_asset_paths(data));
    if (!renamed.isEmpty()) {
        // Only texts equal to a renamed original are replaced; other texts stay as they are.
        json_scan::for_each_text(data, [&](std::string& text) {
            const auto it = renamed.constFind(QString::fromStdString(text));
            if (it != renamed.constEnd()) text = it->toStdString();
        });
    }
    return renamed;
}

namespace {

// An archive opened for reading, or nothing when the file is none.
struct ReadArchive {
    zip_t* za = nullptr;
    explicit ReadArchive(const QString& path) {
        // A path that is not a file, or a file that zip_open rejects, leaves za null, and callers
        // skip it.
        if (!QFileInfo(path).isFile()) return;
        int err = 0;
        za = zip_open(fs::native(path).constData(), ZIP_RDONLY, &err);
    }
    ~ReadArchive() {
        if (za) zip_discard(za);
    }
    ReadArchive(const ReadArchive&) = delete;
    ReadArchive& operator=(const ReadArchive&) = delete;
};

// The asset folder an entry name lies in, when it lies in one.
bool in_asset_folder(const QString& entry) {
    // Something must follow the folder name, so "images/" alone does not count.
    for (const char* dir : ASSET_DIRS)
        if (entry.startsWith(QLatin1String(dir) + QLatin1Char('/')) && entry.size() > qsizetype(std::strlen(dir)) + 1)
            return true;
    return false;
}

// Writes the entry's data to dest, replacing it only once complete. False
// when the archive has no such file entry.
bool extract_entry(zip_t* za, const QString& entry, const QString& dest) {
    const QByteArray name = entry.toUtf8();
    const zip_int64_t idx = zip_name_locate(za, name.constData(), 0);
    if (idx < 0) return false;
    zip_stat_t st;
    zip_stat_init(&st);
    // An entry whose size is unknown is refused, since the size check below needs it.
    if (zip_stat_index(za, zip_uint64_t(idx), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return false;
    // 4 << 30 bytes is 4 GiB; larger entries are not restored.
    constexpr zip_uint64_t MAX_RESTORED_BYTES = zip_uint64_t(4) << 30;
    if (st.size > MAX_RESTORED_BYTES) return false;
    zip_file_t* f = zip_fopen_index(za, zip_uint64_t(idx), 0);
    if (!f) return false;
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> guard(f, zip_fclose);
    fs::make_dirs(QFileInfo(dest).absolutePath());
    // Data goes to a pending file; any return before commit leaves dest as it was.
    fs::PendingFile out(dest, 0644);
    std::vector<char> buf(size_t(1) << 16);
    zip_uint64_t total = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(f, buf.data(), buf.size());
        if (n < 0) return false;  // a broken entry is as good as none
        if (n == 0) break;
        total += zip_uint64_t(n);
        // Reading more than the declared size, or ending short of it, makes the entry count as
        // broken.
        if (total > st.size) return false;
        out.write(buf.data(), size_t(n));
    }
    if (total != st.size) return false;
    out.commit();
    return true;
}

}  // namespace

// Returns the asset paths that still do not resolve. Archives are opened only once something is
// missing, each at most once by absolute path; earlier archives in the list are searched first.
QStringList restore_missing_assets(const QString& workspace, const QStringList& paths, const QStringList& archives,
                                   QStringList* restored) {
    const QString ws = abs_clean(workspace);
    std::vector<std::unique_ptr<ReadArchive>> opened;
    bool opened_all = false;
    QStringList missing;
    for (const QString& p : paths) {
        const auto bucket = asset_bucket(p);
        // A folder name alone ("images/") names no file.
        if (!bucket || asset_subpath(p)->isEmpty() || asset_subpath(p)->endsWith(QLatin1Char('/')) ||
            resolve_asset_file(p, ws))
            continue;
        if (!opened_all) {
            opened_all = true;
            QStringList seen;
            for (const QString& a : archives) {
                if (a.isEmpty() || seen.contains(abs_clean(a))) continue;
                seen << abs_clean(a);
                auto r = std::make_unique<ReadArchive>(a);
                if (r->za) opened.push_back(std::move(r));
            }
        }
        // The name the archive's project.json gives it, then where packing copies it.
        QStringList entries{relativize_asset_path(p, ws), *bucket + QLatin1Char('/') + *asset_subpath(p)};
        entries.removeDuplicates();
        bool found = false;
        for (const QString& entry : entries) {
            if (!in_asset_folder(entry)) continue;
            const QString dest = abs_clean(ws + QLatin1Char('/') + entry);
            // The destination must stay inside the entry's own top folder, e.g. "images/../x" is
            // skipped.
            const QString folder = ws + QLatin1Char('/') + entry.section(QLatin1Char('/'), 0, 0) + QLatin1Char('/');
            if (!dest.startsWith(folder)) continue;  // ".." parts
            for (const auto& a : opened)
                if (extract_entry(a->za, entry, dest)) {
                    found = true;
                    break;
                }
            if (found) break;
        }
        // A restore counts only if the original path now resolves, since the file may have been
        // written under the other entry name.
        if (found && resolve_asset_file(p, ws)) {
            if (restored) *restored << p;
        } else {
            missing << p;
        }
    }
    return missing;
}

void write_workspace_zip(const QString& workspace, const std::string& project_json_text, const QString& archive_path) {
    require_workspace(workspace);
    const QByteArray ws = fs::native(abs_clean(workspace));

    // Listed before anything is written, so a listing failure leaves the old archive alone.
    std::vector<std::vector<PackedFile>> buckets;
    for (const char* dir : ASSET_DIRS) {
        buckets.emplace_back();
        // Passing true lets a missing asset folder pack as an empty folder entry.
        list_dir(ws + '/' + dir, std::string(dir) + '/', buckets.back(), true);
    }

    // The archive is written under a temporary name of our own, so that the
    // archive library's temporary lies beside that one and the user's files
    // beside the archive are never taken for leftovers; ours left by a killed
    // editor go now. The finished file is flushed to the disk, renamed over the
    // old archive, and the folder synced.
    remove_stale_temporaries(archive_path);
    // OS errors are reported as failures to write the archive, with the system's text for the
    // error code.
    const auto system = [&](const auto& step) {
        try {
            step();
        } catch (const fs::OsError& e) {
            throw write_error(archive_path, std::system_category().message(e.code));
        }
    };
    std::optional<fs::PendingFile> out;
    system([&] {
        out.emplace(archive_path);
        // The new archive keeps the bits the user gave the old one (through a
        // link, its file's), though a link itself is replaced, not followed.
        struct stat old;
        // stat follows links, so the mode comes from the linked file; any failure to copy it
        // aborts before zip_open.
        if (::stat(fs::native(archive_path).constData(), &old) == 0 && S_ISREG(old.st_mode) &&
            ::fchmod(out->fd(), old.st_mode & 07777) != 0)
            throw fs::os_error(errno, archive_path);
    });
    int err = 0;
    ZipArchive z;
    z.path = archive_path;
    // The zip goes to the pending file's temporary path, and ZIP_TRUNCATE discards whatever that
    // file held.
    z.za = zip_open(out->temp_path().constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z.za) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        const std::string message = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        throw write_error(archive_path, message);
    }
    // A freep of 0 means the archive neither copies nor frees the text, so project_json_text must
    // live until zip_close, which it does as a parameter.
    add_deflated(z, PROJECT_JSON, zip_source_buffer(z.za, project_json_text.data(), project_json_text.size(), 0));
    for (size_t b = 0; b < ASSET_DIRS.size(); ++b) {
        add_directory_entry(z, ASSET_DIRS[b]);
        // File sources are read when zip_close runs, so a file removed after listing makes the
        // close fail.
        for (const PackedFile& f : buckets[b]) add_deflated(z, f.name, zip_source_file(z.za, f.path.constData(), 0, -1));
    }
    if (zip_close(z.za) != 0) z.fail();
    // A successful zip_close frees the archive, so the handle is cleared before the destructor
    // sees it.
    z.za = nullptr;
    system([&] {
        out->adopt_replacement();
        out->commit(fs::PendingFile::Sync::Durable);
    });
}

PackResult pack_workspace_to_zip(const QString& workspace, const ordered_json& data, const QString& archive_path,
                                 const QStringList& earlier_archives) {
    require_workspace(workspace);
    // Works on a copy, so the caller's data keeps its paths; the current archive is searched
    // before the earlier ones.
    ordered_json copy = data;
    PackResult result;
    result.missing = restore_missing_assets(workspace, collect_asset_paths(copy),
                                            QStringList{archive_path} + earlier_archives, &result.restored);
    sync_assets_to_workspace(workspace, copy);
    // Renames from the sync step are applied to the copy first, then every asset path is made
    // workspace-relative.
    relativize_asset_paths_in_place(copy, workspace);
    write_workspace_zip(workspace, json_text::dump_pretty(copy), archive_path);
    return result;
}

PackResult pack_workspace_to_zip(const QString& workspace, const Project& project, const QString& archive_path,
                                 const QStringList& earlier_archives) {
    require_workspace(workspace);
    // The project is streamed once to text, and paths are found and rewritten in that text without
    // building a JSON tree.
    const std::string text = project.to_json_text();

    // The same paths the dictionary walk collects, found in the streamed text.
    QStringList paths;
    QSet<QString> seen;
    auto add = [&](const QString& s) {
        if (!seen.contains(s)) {
            seen.insert(s);
            paths << s;
        }
    };
    for (const QStringList* list : {&project.resources, &project.fonts})
        for (const QString& s : *list)
            if (!is_blank(s)) add(s);
    json_scan::for_each_string_value(text, json_scan::may_name_asset_dir, [&](const QString& s) {
        if (asset_bucket(s)) add(s);
    });

    PackResult result;
    result.missing =
        restore_missing_assets(workspace, paths, QStringList{archive_path} + earlier_archives, &result.restored);
    const QHash<QString, QString> renamed = sync_asset_paths_to_workspace(workspace, paths);
    // A renamed text need not name an asset folder itself, so then every text is looked at.
    const auto want = renamed.isEmpty() ? json_scan::may_name_asset_dir : nullptr;
    const std::string packed =
        json_scan::rewrite_string_values(text, want, [&](const QString& s) -> std::optional<QString> {
            const QString target = renamed.value(s, s);
            // A text that names no asset folder is replaced only when the sync renamed it;
            // otherwise it is left alone.
            if (!asset_bucket(target)) return target == s ? std::nullopt : std::optional<QString>(target);
            QString rel = relativize_asset_path(target, workspace);
            // Texts that are already relative and unchanged keep their original spelling in the
            // output.
            if (rel == s) return std::nullopt;
            return rel;
        });
    write_workspace_zip(workspace, packed, archive_path);
    return result;
}

}  // namespace project_bundle
