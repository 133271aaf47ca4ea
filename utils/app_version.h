// The version text shown by the log banner, the splash, the about box, the
// status bar and the welcome screen.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include <nlohmann/json.hpp>

namespace app_version {

// Folders searched for "VERSION" and "BUILD_INFO.json", in order, repeats
// dropped: the application root, its "resources", and in an installed build
// the executable's folder.
QStringList version_file_places();

// First non-blank line of the first non-empty VERSION, else the build
// record's "version", else "0.0.0".
QString read_app_version();
QString read_app_version(const QStringList& places);

// The first BUILD_INFO.json that reads as a JSON object.
std::optional<nlohmann::ordered_json> read_build_info();
std::optional<nlohmann::ordered_json> read_build_info(const QStringList& places);

// Longest wait for one git command.
inline constexpr int GIT_TIMEOUT_MS = 2000;

// "1.4.2 (a1b2c3d-dirty, 2026-08-22)" or the build record's "display".
// Worked out once per run, on a thread of its own.
QString format_app_version_display();
// Starts working it out, so that the window finds it ready.
void read_display_ahead();
// With given places; git runs in git_root, and not at all when it is empty.
QString format_app_version_display(const QStringList& places, const QString& git_root);

// Output of a git command in a folder, trimmed; "" when it fails (non-zero
// exit included), cannot start or takes longer than timeout_ms.
QString git_output(const QString& folder, const QStringList& args, int timeout_ms = GIT_TIMEOUT_MS);

}  // namespace app_version
