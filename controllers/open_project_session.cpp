// One project open in the editor.
#include "controllers/open_project_session.h"

std::unique_ptr<OpenProjectSession> OpenProjectSession::create(std::unique_ptr<Project> project) {
    auto s = std::make_unique<OpenProjectSession>();
    s->id = new_uuid_text();
    s->project = std::move(project);
    return s;
}
