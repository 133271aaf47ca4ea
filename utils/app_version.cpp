/*
 * Works out the application's version texts: a release string from a VERSION file or
 * BUILD_INFO.json, and a display string that joins version, commit, a dirty mark and a day, taken
 * from BUILD_INFO.json or else asked of git. Every lookup walks the same ordered, de-duplicated
 * folder list and takes the first folder that answers. The display string is computed once per
 * process on a background thread: read_display_ahead starts it early, and
 * format_app_version_display without arguments waits for it.
 */
#include "utils/app_version.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <future>

#include "utils/path_utils.h"
#include "utils/value_text.h"

namespace app_version {

using ordered_json = nlohmann::ordered_json;

namespace {

// Nullopt on an open or read error, so callers move to the next folder. A leading UTF-8 byte-order
// mark is dropped so it cannot stick to the first line or break the JSON parse.
std::optional<QByteArray> read_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray data = f.readAll();
    if (f.error() != QFileDevice::NoError) return std::nullopt;
    if (data.startsWith("\xEF\xBB\xBF")) data.remove(0, 3);
    return data;
}

// A member's value counts as true the way a script's truth test would.
bool truthy(const ordered_json& v) {
    // So 0, 0.0, "", [] and {} are false, as is any type not listed.
    switch (v.type()) {
    case ordered_json::value_t::null: return false;
    case ordered_json::value_t::boolean: return v.get<bool>();
    case ordered_json::value_t::number_integer: return v.get<int64_t>() != 0;
    case ordered_json::value_t::number_unsigned: return v.get<uint64_t>() != 0;
    case ordered_json::value_t::number_float: return v.get<double>() != 0.0;
    case ordered_json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case ordered_json::value_t::array:
    case ordered_json::value_t::object: return !v.empty();
    default: return false;
    }
}

// A member as text when present and true, else nullopt.
std::optional<QString> member_text(const ordered_json& rec, const char* name) {
    const auto it = rec.find(name);
    if (it == rec.end() || !truthy(*it)) return std::nullopt;
    return value_text::text_form(*it);
}

// The first non-blank line, trimmed, of the first readable, non-blank VERSION file; for example
// "\n  1.4.2 \nnotes" gives "1.4.2". Empty when no place has one.
QString version_from_files(const QStringList& places) {
    for (const QString& dir : places) {
        const auto data = read_file(dir + QStringLiteral("/VERSION"));
        if (!data) continue;
        const QString text = QString::fromUtf8(*data);
        if (text.trimmed().isEmpty()) continue;
        for (const QString& line : text.split(QLatin1Char('\n'))) {
            const QString t = line.trimmed();
            if (!t.isEmpty()) return t;
        }
    }
    return {};
}

QString today_utc() { return QDateTime::currentDateTimeUtc().date().toString(QStringLiteral("yyyy-MM-dd")); }

// For example "1.4.2", "abc1234", dirty and day d give "1.4.2 (abc1234-dirty, d)".
QString compose(const QString& version, const QString& commit, bool dirty, const QString& day) {
    return version + QStringLiteral(" (") + commit + (dirty ? QStringLiteral("-dirty") : QString()) +
           QStringLiteral(", ") + day + QLatin1Char(')');
}

}  // namespace

// Order is app root, its resources folder, then the executable's folder for installed builds only.
// Entries are made absolute and cleaned before the repeat check, so two spellings of one folder
// keep only the first position.
QStringList version_file_places() {
    QStringList raw;
    const QString root = path_utils::get_app_root();
    if (!root.isEmpty()) {
        raw << root << QDir::cleanPath(root + QStringLiteral("/resources"));
    }
    if (path_utils::is_installed_build()) {
        const QString exe = path_utils::executable_path();
        if (!exe.isEmpty()) raw << QFileInfo(exe).absolutePath();
    }
    QStringList out;
    QSet<QString> seen;
    for (const QString& p : raw) {
        const QString key = QDir::cleanPath(QFileInfo(p).absoluteFilePath());
        if (seen.contains(key)) continue;
        seen.insert(key);
        out << key;
    }
    return out;
}

std::optional<ordered_json> read_build_info(const QStringList& places) {
    for (const QString& dir : places) {
        const auto data = read_file(dir + QStringLiteral("/BUILD_INFO.json"));
        if (!data) continue;
        // Parsing without exceptions turns malformed text into a discarded value; that, or JSON
        // that is not an object, moves on to the next folder.
        ordered_json j = ordered_json::parse(data->constData(), data->constData() + data->size(), nullptr, false);
        if (j.is_discarded() || !j.is_object()) continue;
        return j;
    }
    return std::nullopt;
}

std::optional<ordered_json> read_build_info() { return read_build_info(version_file_places()); }

// A VERSION file wins, then a non-null, non-blank "version" member, else "0.0.0", so the result is
// never empty.
QString read_app_version(const QStringList& places) {
    const QString v = version_from_files(places);
    if (!v.isEmpty()) return v;
    if (const auto info = read_build_info(places)) {
        const auto it = info->find("version");
        if (it != info->end() && !it->is_null()) {
            const QString t = value_text::text_form(*it).trimmed();
            if (!t.isEmpty()) return t;
        }
    }
    return QStringLiteral("0.0.0");
}

QString read_app_version() { return read_app_version(version_file_places()); }

// Empty on every failure: no such folder, no git on PATH, a start or finish timeout, or an
// abnormal or non-zero exit. Input comes from the null device so git cannot wait for it; after a
// timeout the process is killed and briefly reaped.
QString git_output(const QString& folder, const QStringList& args, int timeout_ms) {
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) return {};
    // Resolved on PATH only, never from the working folder.
    const QString git = QStandardPaths::findExecutable(QStringLiteral("git"));
    if (git.isEmpty()) return {};
    QProcess p;
    p.setWorkingDirectory(folder);
    p.setStandardErrorFile(QProcess::nullDevice());
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(git, args, QIODevice::ReadOnly);
    if (!p.waitForStarted(timeout_ms)) return {};
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished(500);
        return {};
    }
    // What a failing command printed is no answer.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString format_app_version_display(const QStringList& places, const QString& git_root) {
    const QString release = read_app_version(places);
    const auto info = read_build_info(places);
    QString display;
    // An empty object counts as no build info. A truthy "display" member is used as given;
    // otherwise falsy or missing members fall back to the release and "unknown", and the day is
    // the first ten characters of "built_at" when it has at least ten, else today in UTC.
    if (info && !info->empty()) {
        const QString version = member_text(*info, "version").value_or(release);
        const QString commit = member_text(*info, "commit").value_or(QStringLiteral("unknown"));
        const auto dirty_it = info->find("dirty");
        const bool dirty = dirty_it != info->end() && truthy(*dirty_it);
        if (const auto shown = member_text(*info, "display")) {
            display = *shown;
        } else {
            QString day = today_utc();
            const auto built = info->find("built_at");
            if (built != info->end() && !built->is_null()) {
                const QString b = value_text::text_form(*built);
                if (b.size() >= 10) day = b.left(10);
            }
            display = compose(version, commit, dirty, day);
        }
    } else {
        // An empty git_root makes both calls return empty text, giving commit "unknown" and no
        // dirty mark.
        QString commit = git_output(git_root, {QStringLiteral("rev-parse"), QStringLiteral("--short"), QStringLiteral("HEAD")});
        if (commit.isEmpty()) commit = QStringLiteral("unknown");
        // Any porcelain output, even one untracked file, marks the copy dirty.
        const bool dirty = !git_output(git_root, {QStringLiteral("status"), QStringLiteral("--porcelain")}).isEmpty();
        display = compose(release, commit, dirty, today_utc());
    }
    // A blank result falls back to the release string.
    if (display.trimmed().isEmpty()) return release;
    return display;
}

namespace {

// Read once per run, on a thread of its own: the answer cannot change under a
// running editor, and a development build asks git, which takes a while.
const std::shared_future<QString>& display_ahead() {
    // The function-local static is initialised once even under concurrent first calls; the shared
    // future gives every caller the same value, and launch::async forces a separate thread.
    static const std::shared_future<QString> display = std::async(std::launch::async, [] {
        // Only a development build has a working copy to ask.
        const QString git_root = path_utils::is_installed_build() ? QString() : path_utils::source_root();
        return format_app_version_display(version_file_places(), git_root);
    }).share();
    return display;
}

}  // namespace

// Starts the background work without waiting for it; the call below blocks until it finishes.
void read_display_ahead() { (void)display_ahead(); }

QString format_app_version_display() { return display_ahead().get(); }

}  // namespace app_version
