// Project archives (.vqor, .eqor): workspace naming, asset-path rules and packing.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

class Project;

namespace project_bundle {

using ordered_json = nlohmann::ordered_json;

// The asset folders, in archive order and in the order a path is tested.
inline constexpr std::array<const char*, 3> ASSET_DIRS = {"images", "resources", "fonts"};

inline constexpr const char* PROJECT_JSON = "project.json";
inline constexpr const char* WORKSPACE_SUFFIX = "_workspace";
// Deflate level of packed entries (the level `zip` uses by default).
inline constexpr int DEFLATE_LEVEL = 6;

// True for names ending in ".vqor" or ".eqor", any letter case.
bool is_archive_path(const QString& path);
// The workspace folder beside an archive: its name without the last extension
// followed by "_workspace". Absolute, forward slashes.
QString workspace_dir_for_archive(const QString& archive_path);

// A text that starts with a URL scheme ("rtsp://", "http://", "file://"...):
// a stream or web address, never a workspace file path.
bool has_url_scheme(const QString& text);

// First asset folder named at the start of the path or after a slash
// (backslashes read as slashes); none for URLs and paths without one.
std::optional<QString> asset_bucket(const QString& path);
// Text after the first "<bucket>/" of a path with a bucket.
std::optional<QString> asset_subpath(const QString& path);
// The existing file a path names: the path itself when absolute, joined to the
// workspace, then workspace/bucket/subpath. Absolute, cleaned.
std::optional<QString> resolve_asset_file(const QString& path, const QString& workspace);
std::optional<QString> resolve_asset_file(const ordered_json& path, const QString& workspace);
// The form written into an archive: relative to the workspace, else bucket/subpath,
// else unchanged.
QString relativize_asset_path(const QString& path, const QString& workspace);

// Non-blank texts of "resources" and "fonts", then every text value with a bucket
// at any depth (keys are never looked at); unique, in first-seen order.
QStringList collect_asset_paths(const ordered_json& data);
// Replaces every text value with a bucket by its relativised form.
void relativize_asset_paths_in_place(ordered_json& data, const QString& workspace);

// Copies every referenced file into the workspace's asset folders. When two
// different files would land on one name, the later gets a free name
// ("logo_1.png") and every text naming it is pointed at the new copy, which is
// why `data` is written to. Returns the texts that were pointed elsewhere.
QHash<QString, QString> sync_assets_to_workspace(const QString& workspace, ordered_json& data);
// The same for a list of collected paths, leaving the rewriting to the caller.
QHash<QString, QString> sync_asset_paths_to_workspace(const QString& workspace, const QStringList& paths);

// Referenced files (texts with an asset folder) that are missing from the
// workspace are put back into it from the first of `archives` that holds
// them (the archive about to be replaced, the one the project came from);
// returns the texts of those found nowhere. Files already there are never
// touched; archives that are missing or unreadable are passed over.
QStringList restore_missing_assets(const QString& workspace, const QStringList& paths, const QStringList& archives,
                                   QStringList* restored = nullptr);

struct PackResult {
    QStringList missing;   // referenced, found nowhere: not in the archive
    QStringList restored;  // put back into the workspace from an earlier archive
};

// Writes the archive: project.json (relative asset paths), then per asset folder
// its directory entry and its files. Neither the model nor `data` is changed.
// The archive is replaced only once it is complete and on the disk (it keeps
// the old archive's permission bits; a link there is replaced, not followed).
// Referenced files gone from
// the workspace come back from the archive being replaced or from
// `earlier_archives` first.
PackResult pack_workspace_to_zip(const QString& workspace, const ordered_json& data, const QString& archive_path,
                                 const QStringList& earlier_archives = {});
// Same, streaming project.json from the model.
PackResult pack_workspace_to_zip(const QString& workspace, const Project& project, const QString& archive_path,
                                 const QStringList& earlier_archives = {});

// Removes temporary files of our own naming (fs::is_pending_file_name) left
// beside the archive by an editor that was killed while writing it: only ours,
// only untouched since this process started; any other name stays. Every
// write of an archive calls it first.
void remove_stale_temporaries(const QString& archive_path);

// The archive writer alone: project.json from the given text, then the asset
// folders as found in the workspace.
void write_workspace_zip(const QString& workspace, const std::string& project_json_text, const QString& archive_path);

}  // namespace project_bundle
