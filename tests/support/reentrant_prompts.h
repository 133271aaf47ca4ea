// Scripted prompts that run a step of the test while a box or dialog is open,
// as the event loop of a real modal one would let a project be handed over.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "views/prompts.h"

namespace reentrant_prompts {

class ReentrantPrompts : public prompts::ScriptedPrompts {
public:
    // Runs once, when the next question or file dialog opens.
    std::function<void()> while_open;

    prompts::Answer question(QWidget* parent, const QString& title, const QString& text,
                             prompts::Answer default_button) override {
        run();
        return ScriptedPrompts::question(parent, title, text, default_button);
    }
    QString save_file_name(QWidget* parent, const QString& title, const QString& filter) override {
        run();
        return ScriptedPrompts::save_file_name(parent, title, filter);
    }

private:
    void run() {
        if (auto step = std::exchange(while_open, nullptr)) step();
    }
};

// Installs ReentrantPrompts for the guard's lifetime.
class Scoped {
public:
    Scoped() {
        auto own = std::make_unique<ReentrantPrompts>();
        _prompts = own.get();
        _previous = prompts::install(std::move(own));
    }
    ~Scoped() { prompts::install(std::move(_previous)); }
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;
    ReentrantPrompts* operator->() { return _prompts; }

private:
    ReentrantPrompts* _prompts;
    std::unique_ptr<prompts::Prompts> _previous;
};

}  // namespace reentrant_prompts
