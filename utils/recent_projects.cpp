/*
 * Keeps the recent-project list in the settings store and hands it back cleaned. load_recent reads
 * the raw value and passes it through clean. save_recent cleans its input and writes only when the
 * result differs from what is stored. add_recent and remove_where read twice the limit, edit that
 * list, save it trimmed to the limit, and then return a fresh load, so callers always see what is
 * stored.
 */
#include "utils/recent_projects.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QSettings>

#include <algorithm>
#include <functional>

namespace recent_projects {

namespace {

const QString KEY = QStringLiteral("recent_projects");


QString absolute(const QString& trimmed) { return QDir::cleanPath(QFileInfo(trimmed).absoluteFilePath()); }

// Keeps the order and the first copy of each file, compared by normalized(). ["a ", "", "/x/a"]
// with working folder /x gives ["/x/a"]. A max of zero or below gives an empty list.
QStringList clean(const QStringList& raw, int max) {
    QStringList out;
    QSet<QString> seen;
    if (max <= 0) return out;
    for (const QString& entry : raw) {
        const QString t = entry.trimmed();
        if (t.isEmpty()) continue;
        const QString abs = absolute(t);
        const QString key = normalized(abs);
        if (seen.contains(key)) continue;
        seen.insert(key);
        out << abs;
        if (out.size() >= max) break;
    }
    return out;
}

// The stored value may be a list or a single string; a single string becomes a one-entry list, and
// a missing value an empty one.
QStringList stored_entries() {
    QSettings s(QStringLiteral("QORV"), QStringLiteral("Plenorix"));
    const QVariant v = s.value(KEY);
    if (!v.isValid() || v.isNull()) return {};
    if (v.metaType().id() == QMetaType::QStringList || v.metaType().id() == QMetaType::QVariantList) {
        QStringList out;
        for (const QVariant& item : v.toList()) out << item.toString();
        return out;
    }
    return {v.toString()};
}

// Reading twice the limit leaves enough entries to refill up to `max` after the drops. With max
// 10, 20 are read and 3 dropped, and 10 are kept.
QStringList remove_where(const std::function<bool(const QString&)>& drop, int max) {
    QStringList list = load_recent(max * 2);
    list.erase(std::remove_if(list.begin(), list.end(), drop), list.end());
    save_recent(list, max);
    return load_recent(max);
}

}  // namespace

// Windows only: the path is cleaned, given forward slashes and case-folded, so "C:\A.vqor" and
// "c:/a.vqor" compare equal.
QString normalized(const QString& absolute_path) {
#ifdef Q_OS_WIN
    QString p = QDir::cleanPath(absolute_path);
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return p.toCaseFolded();
#else
    return absolute_path;
#endif
}

QStringList load_recent(int max) { return clean(stored_entries(), max); }

void save_recent(const QStringList& paths, int max) {
    const QStringList cleaned = clean(paths, max);
    // A settings write waits for the disk: the list as stored already is left alone.
    if (stored_entries() == cleaned) return;
    QSettings s(QStringLiteral("QORV"), QStringLiteral("Plenorix"));
    s.setValue(KEY, cleaned);
    s.sync();
}

QStringList add_recent(const QString& path, int max) {
    const QString t = path.trimmed();
    if (t.isEmpty()) return load_recent(max);
    const QString abs = absolute(t);
    // The extension check ignores case, so "X.VQOR" is accepted.
    const QString low = abs.toLower();
    if (!low.endsWith(QLatin1String(".vqor")) && !low.endsWith(QLatin1String(".eqor")) &&
        !low.endsWith(QLatin1String(".pnxproj")))
        return load_recent(max);
    const QString key = normalized(abs);
    QStringList list = load_recent(max * 2);
    // Any earlier entry for the same file is removed, so re-adding a file moves it to the front
    // instead of repeating it.
    list.erase(std::remove_if(list.begin(), list.end(), [&](const QString& p) { return normalized(p) == key; }),
               list.end());
    list.prepend(abs);
    save_recent(list, max);
    return load_recent(max);
}

QStringList remove_recent(const QString& path, int max) {
    const QString t = path.trimmed();
    // A blank path gives an empty key, and the lambda then drops nothing; the list is still saved
    // cleaned.
    const QString key = t.isEmpty() ? QString() : normalized(absolute(t));
    return remove_where([&](const QString& p) { return !key.isEmpty() && normalized(p) == key; }, max);
}

QStringList remove_missing(int max) {
    // Each entry is checked on disk, so this runs one file-system query per stored entry.
    return remove_where([](const QString& p) { return !QFileInfo(p).isFile(); }, max);
}

}  // namespace recent_projects
