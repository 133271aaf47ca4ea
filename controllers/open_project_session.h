// One project open in the editor.
#pragma once

#include <QSet>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "models/project.h"

class QTemporaryDir;

class OpenProjectSession {
public:
    QString id;
    std::unique_ptr<Project> project;
    std::optional<QString> project_path;
    std::optional<QString> saved_vqor_path;
    std::optional<QString> saved_project_bundle_path;
    // Snapshot texts; may be held compressed (see the undo history).
    std::vector<QByteArray> undo_stack;
    std::vector<QByteArray> redo_stack;
    // Asset files deleted from the workspace while this project is open, kept
    // for undo; the folder goes when the session does.
    std::shared_ptr<QTemporaryDir> held_assets;
    QSet<QString> held_entries;  // workspace-relative entries ever held

    // "new": a session with a fresh session id.
    static std::unique_ptr<OpenProjectSession> create(std::unique_ptr<Project> project);
};
