// Environment fixes that must be in place before the application object
// exists, and the application object itself.
#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>

#include <optional>

namespace qt_bootstrap {

// Drops a headless QT_QPA_PLATFORM (unless QORV_ALLOW_HEADLESS allows it) and
// points QT_QPA_FONTDIR at the system font folder when it is unset.
void configure_qt_environment();

// True for exactly "1", "yes" or "true" after trimming.
bool headless_allowed(const QString& value);
// True for "null", "minimal" and "offscreen" (trimmed, any case).
bool is_headless_platform(const QString& value);

// The folders tried for QT_QPA_FONTDIR on this platform, in order.
QStringList system_font_dir_candidates();
// The first existing folder of the list.
std::optional<QString> first_existing_dir(const QStringList& candidates);

// The first command-line argument after the program name that names an
// existing .vqor file, normalised.
std::optional<QString> launch_file_from_arguments(const QStringList& arguments);

}  // namespace qt_bootstrap

// The editor's application object: no exception crosses the event loop.
class EditorApplication : public QApplication {
public:
    EditorApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
