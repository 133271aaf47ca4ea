// Opening projects: .vqor / .eqor archives into their workspace, legacy .pnxproj files.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

class Project;

namespace project_loader {

using ordered_json = nlohmann::ordered_json;

// Bounds of what an archive may unpack to.
struct ExtractLimits {
    uint64_t max_total_size = uint64_t(4) << 30;  // uncompressed bytes, all entries together
    uint64_t max_entries = 100000;
};

struct OpenedProject {
    std::unique_ptr<Project> project;
    QString workspace;  // absolute, forward slashes
    QString json_path;  // the project.json (or .pnxproj) that was read
    QString source;     // the file that was opened, absolute
    bool made_workspace = false;  // the workspace did not exist before this open
    bool json_in_place = true;    // false: project.json was read, and is neither unpacked nor written back yet
};

// One text made absolute in the workspace: the text after the last "images/",
// else "fonts/", else "resources/" (backslashes read as slashes). Texts with a
// URL scheme and texts naming none of these stay as they are.
QString normalize_resource_path(const QString& text, const QString& workspace);
// Every text value at any depth (keys are never looked at).
void normalize_resource_paths_in_place(ordered_json& data, const QString& workspace);
// The same on project.json text, without building a tree.
std::string normalize_resource_paths_in_json_text(std::string_view json, const QString& workspace);

// The path inside the target folder where an entry lands: parts split at slashes
// and backslashes, empty parts, ".", ".." and a leading drive dropped. Empty when
// nothing is left.
QString entry_target_path(const QString& entry_name);

// Unpacks a ZIP archive into dir (created when missing). The archive is checked
// first: an unreadable archive, one holding links, or one past the limits is
// refused before dir is created or touched. Nothing is written outside dir and
// no links are made.
void extract_archive(const QString& archive_path, const QString& dir, const ExtractLimits& limits = {});

// Opens an archive (extracted into its workspace) or a legacy .pnxproj file
// (its own folder is the workspace); asset paths come back absolute. A failure
// names the file and removes a workspace folder this open made. unpack_json
// false: a big project.json that write_back() will replace is only read, not
// also unpacked (json_in_place tells).
OpenedProject open_project_bundle(const QString& path, const ExtractLimits& limits = {}, bool unpack_json = true);
// Writes the opened model back to its project.json (or legacy file) in the
// current form, on at most `threads` threads (0: as many as the process may use).
void write_back(OpenedProject& opened, size_t threads = 0);
// Undoes an open that failed after open_project_bundle: removes the workspace
// folder when that open made it, never one that was there before (which gets
// the archive's project.json when the open did not unpack it).
void discard_opened(const OpenedProject& opened);

}  // namespace project_loader
