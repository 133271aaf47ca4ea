// Per-user association of .vqor files with the installed editor on Windows.
#pragma once

#include <QString>
#include <QStringList>

#include <iosfwd>

namespace platform_shell {
class UserRegistry;
}

namespace windows_file_association {

inline constexpr char CLASSES_KEY[] = "Software\\Classes";
inline constexpr char EXTENSION[] = ".vqor";
inline constexpr char PROG_ID[] = "QORV.ProjectBundle";
inline constexpr char CONTENT_TYPE[] = "application/x-vqor";
inline constexpr char FILE_TYPE_NAME[] = "QORS-V Project";
inline constexpr char REGISTERED_EXE_KEY[] = "Software\\QOR\\QORS-V";
inline constexpr char REGISTERED_EXE_VALUE[] = "RegisteredExe";

// Extensions this editor no longer opens; their keys go at every start.
QStringList stale_extensions();

enum class Outcome {
    NotInstalled,  // not an .exe: a development build registers nothing
    UpToDate,      // the registered executable is this one
    Updated,       // keys written, shell told
    Failed,        // a registry write failed (printed)
};

// The association logic against any registry. `exe_path` is the running
// executable's absolute, normalised path. Prints its result line to `out`.
Outcome register_file_associations(platform_shell::UserRegistry& registry, const QString& exe_path,
                                   std::ostream& out);

// Windows, installed build: renews the association when the executable has
// moved. Elsewhere nothing happens.
void ensure_file_associations_registered();

}  // namespace windows_file_association
