// Registers .vqor for the current user; rewrites only when the exe moved.
#include "utils/windows_file_association.h"

#include "utils/path_utils.h"
#include "utils/platform_shell.h"

#include <QDir>
#include <QFileInfo>

#include <exception>
#include <iostream>

namespace windows_file_association {

// These keys are deleted on each run before the up-to-date check, so they go even when nothing
// else is rewritten.
QStringList stale_extensions() { return {QStringLiteral(".eqor"), QStringLiteral(".pnxproj")}; }

namespace {

// Prefixes a subkey with the per-user classes root, so ".vqor" becomes "Software\Classes\.vqor".
QString classes(const QString& sub) { return QString::fromLatin1(CLASSES_KEY) + QLatin1Char('\\') + sub; }

}  // namespace

Outcome register_file_associations(platform_shell::UserRegistry& registry, const QString& exe_path,
                                   std::ostream& out) {
    if (!exe_path.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        return Outcome::NotInstalled;
    for (const QString& ext : stale_extensions()) {
        try {
            // A key that is absent or cannot be removed is ignored, so stale keys never stop the
            // registration.
            registry.delete_leaf_key(classes(ext));
        } catch (const std::exception&) {
        }
    }
    const QString exe_key = QString::fromLatin1(REGISTERED_EXE_KEY);
    const QString exe_value = QString::fromLatin1(REGISTERED_EXE_VALUE);
    const auto registered = registry.read_text(exe_key, exe_value);
    // Windows paths compare without regard to letter case.
    if (registered && registered->compare(exe_path, Qt::CaseInsensitive) == 0)
        return Outcome::UpToDate;
    const QString prog_id = QString::fromLatin1(PROG_ID);
    const QString ext_key = classes(QString::fromLatin1(EXTENSION));
    try {
        registry.write_text(ext_key, QString(), prog_id);
        registry.write_text(ext_key, QStringLiteral("Content Type"), QString::fromLatin1(CONTENT_TYPE));
        registry.write_text(classes(prog_id), QString(), QString::fromLatin1(FILE_TYPE_NAME));
        registry.write_text(classes(prog_id + QStringLiteral("\\DefaultIcon")), QString(),
                            exe_path + QStringLiteral(",0"));
        registry.write_text(classes(prog_id + QStringLiteral("\\shell\\open\\command")), QString(),
                            QLatin1Char('"') + exe_path + QStringLiteral("\" \"%1\""));
        // The executable record is written last, so if any earlier write throws, the old record
        // stays and the next start tries again.
        registry.write_text(exe_key, exe_value, exe_path);
    } catch (const std::exception& e) {
        out << "[QORV] Could not register file associations: " << e.what() << std::endl;
        return Outcome::Failed;
    }
    try {
        // The keys are already written, so a failed shell notice still counts as Updated.
        registry.notify_associations_changed();
    } catch (const std::exception&) {
    }
    out << "[QORV] File associations updated for " << exe_path.toStdString() << std::endl;
    return Outcome::Updated;
}

void ensure_file_associations_registered() {
#ifdef _WIN32
    const QString exe = path_utils::executable_path();
    if (exe.isEmpty())
        return;
    // The path is made absolute with native separators so it compares with the stored record.
    const QString normalized = QDir::toNativeSeparators(QDir::cleanPath(QFileInfo(exe).absoluteFilePath()));
    auto registry = platform_shell::open_user_registry();
    // Without a registry handle nothing is registered.
    if (registry)
        register_file_associations(*registry, normalized, std::cout);
#endif
}

}  // namespace windows_file_association
