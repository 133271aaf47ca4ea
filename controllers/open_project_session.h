// One project open in the editor.
#pragma once

#include <QSet>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "controllers/undo_snapshot.h"
#include "models/project.h"

class QTemporaryDir;

class OpenProjectSession {
public:
    QString id;
    std::unique_ptr<Project> project;
    std::optional<QString> project_path;
    std::optional<QString> saved_vqor_path;
    std::optional<QString> saved_project_bundle_path;
    // Snapshots, held compressed page by page (see the undo history).
    std::vector<undo_snapshot::Entry> undo_stack;
    std::vector<undo_snapshot::Entry> redo_stack;
    // Knows which pages changed since the last snapshot; made on first use.
    std::shared_ptr<undo_snapshot::Recorder> undo_recorder;
    // Asset files deleted from the workspace while this project is open, kept
    // for undo; the folder goes when the session does.
    std::shared_ptr<QTemporaryDir> held_assets;
    QSet<QString> held_entries;  // workspace-relative entries ever held

    // "new": a session with a fresh session id.
    static std::unique_ptr<OpenProjectSession> create(std::unique_ptr<Project> project);
};
