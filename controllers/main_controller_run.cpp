// Starting the emulator: the run command builds the emulator's input from the
// active project and opens one emulator window in place of any earlier one.
#include <QTimer>
#include <exception>

#include "controllers/main_controller.h"
#include "emulator/emulator_window.h"
#include "utils/i18n.h"
#include "views/main_window.h"
#include "views/prompts.h"

void MainController::on_run_project() {
    try {
        // Any earlier emulator window is closed first. The member is cleared before close() and
        // the widget is held through a local QPointer, so the controller stops pointing at it
        // before it is closed and queued for deletion.
        if (emulator_window) {
            QPointer<QWidget> old = emulator_window;
            emulator_window = nullptr;
            old->close();
            old->deleteLater();
        }
        _load_registered_fonts();
        if (!project)
            throw std::runtime_error("No active project");
        // The emulator input is the project dictionary plus two extra keys: the project path,
        // which is empty when there is none, and a map of font aliases as plain strings.
        EmulatorProjectData data = project->to_dict();
        data["_project_path"] = project_path ? EmulatorProjectData(project_path->toStdString()) : EmulatorProjectData();
        EmulatorProjectData aliases = EmulatorProjectData::object();
        for (auto it = _font_aliases.cbegin(); it != _font_aliases.cend(); ++it)
            aliases[it.key().toStdString()] = it.value().toStdString();
        data["_font_aliases"] = std::move(aliases);
        auto* emulator = new EmulatorWindow(data, window);
        emulator_window = emulator;
        emulator->show();
        QPointer<EmulatorWindow> guard(emulator);
        // finalize_layout runs on a zero-delay timer, after show() has been processed. The guard
        // skips it if the window was already destroyed.
        QTimer::singleShot(0, emulator, [guard] {
            if (guard)
                guard->finalize_layout();
        });
    } catch (const std::exception& e) {
        // Every std::exception ends here, including the one for a missing project, and its message
        // fills the error parameter of the prompt.
        prompts::critical(window, i18n::tr(QStringLiteral("msg.emulator_error")),
                          i18n::tr(QStringLiteral("msg.emulator_failed"), {{QStringLiteral("error"), QString::fromUtf8(e.what())}}));
    }
}
