// The list of recently used project files, newest first, kept in the
// settings store under "recent_projects".
#pragma once

#include <QString>
#include <QStringList>

namespace recent_projects {

inline constexpr int DEFAULT_MAX = 10;

// Same file by the platform's rule: case and slash direction are ignored on
// Windows, paths compare exactly elsewhere.
QString normalized(const QString& absolute_path);

// Reads the stored list cleaned: trimmed, no blanks, absolute, no repeats,
// at most `max` entries.
QStringList load_recent(int max = DEFAULT_MAX);
// Stores the list cleaned the same way and writes the settings at once.
void save_recent(const QStringList& paths, int max = DEFAULT_MAX);

// Puts a .vqor/.eqor/.pnxproj path first; other paths change nothing.
QStringList add_recent(const QString& path, int max = DEFAULT_MAX);
QStringList remove_recent(const QString& path, int max = DEFAULT_MAX);
// Drops every entry that is not an existing file.
QStringList remove_missing(int max = DEFAULT_MAX);

}  // namespace recent_projects
