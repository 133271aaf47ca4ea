// Runs the editor's own modal dialogs; tests install a stand-in that fills the
// dialog and answers instead of entering exec().
#pragma once

#include <functional>

class QDialog;

namespace dialog_runner {

// Accepted or not. With a stand-in installed, it decides and the dialog never runs.
bool run(QDialog& dialog);
// Installs a stand-in (none restores exec()); returns the previous one.
std::function<bool(QDialog&)> install(std::function<bool(QDialog&)> runner);

// Installs a stand-in for the guard's lifetime.
class Scoped {
public:
    explicit Scoped(std::function<bool(QDialog&)> runner) : _previous(install(std::move(runner))) {}
    ~Scoped() { install(std::move(_previous)); }
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;

private:
    std::function<bool(QDialog&)> _previous;
};

}  // namespace dialog_runner
