// Runs the editor's own modal dialogs; tests install a stand-in that fills the
// dialog and answers instead of entering exec().
#include "views/dialog_runner.h"

#include <QDialog>
#include <utility>

namespace dialog_runner {

namespace {
std::function<bool(QDialog&)>& runner() {
    static std::function<bool(QDialog&)> r;
    return r;
}
}  // namespace

bool run(QDialog& dialog) {
    if (const auto& r = runner()) return r(dialog);
    return dialog.exec() == QDialog::Accepted;
}

std::function<bool(QDialog&)> install(std::function<bool(QDialog&)> r) { return std::exchange(runner(), std::move(r)); }

}  // namespace dialog_runner
