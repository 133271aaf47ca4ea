// Entry point of the editor: the start-up sequence, from the environment
// fixes to the event loop.
#include "controllers/main_controller.h"
#include "utils/app_icon.h"
#include "utils/app_logging.h"
#include "utils/app_style.h"
#include "utils/i18n.h"
#include "utils/instance_ipc.h"
#include "utils/platform_shell.h"
#include "utils/qt_bootstrap.h"
#include "utils/qt_theme.h"
#include "utils/app_version.h"
#include "utils/splash.h"
#include "utils/windows_file_association.h"
#include "views/main_window.h"
#include "views/prompts.h"

#include <QMessageBox>
#include <QPointer>
#include <QSplashScreen>
#include <QTimer>

#include <exception>
#include <iostream>
#include <memory>
#include <optional>

namespace {

// With QORSV_PRINT_PROMPTS=1 every box is printed to standard output instead
// of shown, so scripted runs (tests of a second start) never wait for a click.
// With QORSV_PRINT_PROMPTS_HOLD_MS=N as well, the message boxes are also shown
// as real modal boxes that close themselves after N ms, as a reading user's would.
class PrintedPrompts : public prompts::Prompts {
public:
    explicit PrintedPrompts(int hold_ms) : _hold_ms(hold_ms) {}
    void information(QWidget* p, const QString& title, const QString& text) override { box("information", p, title, text); }
    void warning(QWidget* p, const QString& title, const QString& text) override { box("warning", p, title, text); }
    void critical(QWidget* p, const QString& title, const QString& text) override { box("critical", p, title, text); }
    prompts::Answer question(QWidget*, const QString& title, const QString& text, prompts::Answer) override {
        print("question", title, text);
        return prompts::Answer::No;
    }
    prompts::Answer save_discard_cancel(QWidget*, const QString& title, const QString& text, const QString&,
                                        const QString&, const QString&) override {
        print("save_discard_cancel", title, text);
        return prompts::Answer::Cancel;
    }
    QString open_file_name(QWidget*, const QString& title, const QString&) override {
        print("open_file_name", title, {});
        return {};
    }
    QStringList open_file_names(QWidget*, const QString& title, const QString&) override {
        print("open_file_names", title, {});
        return {};
    }
    QString save_file_name(QWidget*, const QString& title, const QString&) override {
        print("save_file_name", title, {});
        return {};
    }

private:
    static void print(const char* kind, const QString& title, const QString& text) {
        std::cout << "[QORV] " << kind << " box: " << title.toStdString() << "\n"
                  << text.toStdString() << std::endl;
    }
    void box(const char* kind, QWidget* parent, const QString& title, const QString& text) {
        print(kind, title, text);
        if (_hold_ms <= 0)
            return;
        QMessageBox shown(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
        shown.setTextFormat(Qt::PlainText);
        QTimer::singleShot(_hold_ms, &shown, &QMessageBox::accept);
        shown.exec();
        std::cout << "[QORV] box closed" << std::endl;
    }
    int _hold_ms = 0;
};

QString process_name() {
#ifdef _WIN32
    return QStringLiteral("qors-v.exe");
#else
    return QStringLiteral("qors-v");
#endif
}

// The box of a second start that could not hand its file over, or that had
// no file while another editor runs. Fixed Russian texts.
void show_second_start_box(bool with_launch_file) {
    const QString title = QStringLiteral("QORS-V");
    if (with_launch_file) {
        prompts::warning(nullptr, title,
                         QStringLiteral("Не удалось передать файл уже запущенному редактору.\n"
                                        "Закройте лишние копии QORS-V и откройте файл снова."));
        return;
    }
    prompts::information(nullptr, title,
                         QStringLiteral("Редактор уже запущен.\n"
                                        "Найдите окно QORS-V на панели задач.\n"
                                        "Если окна нет, завершите процесс %1 (QORS-V) в диспетчере задач "
                                        "и запустите редактор снова.")
                             .arg(process_name()));
}

// The main window and the editor controller on it (the window owns it), and
// the controller attached to the single-instance server.
std::unique_ptr<MainWindow> build_editor(EditorIpcServer& server) {
    auto window = std::make_unique<MainWindow>();
    app_icon::set_application_icon(window.get());
    auto* controller = new MainController(window.get());
    server.attach_controller(controller);
    return window;
}

}  // namespace

int main(int argc, char** argv) {
    // 1-3: before any toolkit object exists.
    qt_bootstrap::configure_qt_environment();
    app_logging::setup(QStringLiteral("qors-v"));
#ifdef _WIN32
    platform_shell::configure_windows_taskbar_identity();
    windows_file_association::ensure_file_associations_registered();
#endif

    // 4-5: the application object, and the launch file from its arguments
    // (read through the application so that non-ASCII paths survive on Windows).
    EditorApplication app(argc, argv);
    const std::optional<QString> launch_file = qt_bootstrap::launch_file_from_arguments(app.arguments());
    if (qEnvironmentVariable("QORSV_PRINT_PROMPTS").trimmed() == QLatin1String("1"))
        prompts::install(std::make_unique<PrintedPrompts>(qEnvironmentVariable("QORSV_PRINT_PROMPTS_HOLD_MS").toInt()));

    // 6-7
    QPointer<QSplashScreen> splash = splash::create_splash(app, QStringLiteral("Loading QORS-V…"));
    try {
        qt_theme::apply_dark_fusion_theme(app);
    } catch (const std::exception& e) {
        std::cout << "[QORV] Could not apply dark Fusion theme: " << e.what() << std::endl;
    }

    // 8: hand the file to a running editor; returns at once when none listens.
    if (launch_file && instance_ipc::try_delegate_open_project_to_running(*launch_file)) {
        splash::finish_splash(splash);
        return 0;
    }

    // 9-11
    app_version::read_display_ahead();  // git, in a development build: meanwhile the window is built
    app_icon::set_application_icon(&app);
    splash::splash_message(splash, QStringLiteral("Loading…"));
    i18n::init();

    // 12: the single-instance server, a child of the application.
    auto* server = new EditorIpcServer(&app);
    if (!server->start()) {
        if (launch_file && instance_ipc::try_delegate_open_project_to_running(*launch_file)) {
            splash::finish_splash(splash);
            return 0;
        }
        if (instance_ipc::is_editor_instance_running()) {
            splash::finish_splash(splash);
            show_second_start_box(launch_file.has_value());
            return 0;
        }
        std::cout << "[QORV] Warning: could not start single-instance IPC server." << std::endl;
    }

    // 13-14
    try {
        app.setStyleSheet(app_style::load_app_stylesheet());
    } catch (const std::exception& e) {
        std::cout << "Could not load style.qss: " << e.what() << std::endl;
    }
    splash::splash_message(splash, QStringLiteral("Starting editor…"));

    // 15-17
    const std::unique_ptr<MainWindow> window = build_editor(*server);
    QPointer<MainController> controller = window->controller;
    if (!launch_file && controller)
        controller->show_startup_welcome();
    window->showMaximized();
    splash::finish_splash(splash, window.get());

    // 18-19
    if (launch_file) {
        const QString path = *launch_file;
        QTimer::singleShot(100, window.get(), [controller, path] {
            if (controller)
                controller->open_external_project(path);
        });
    }
    return app.exec();
}
