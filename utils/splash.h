// The start-up splash: the splash image (or the icon on the teal ground) with
// the version line, and a message line under it.
#pragma once

#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

class QApplication;
class QSplashScreen;
class QWidget;

namespace splash {

inline constexpr char SPLASH_COLOR[] = "#00616a";
inline constexpr int MIN_ICON_SPLASH_WIDTH = 480;
inline constexpr int MIN_ICON_SPLASH_HEIGHT = 280;

// Splash image files below the application root, in the order tried.
QStringList splash_image_candidates();

// "Version " and the version display, or the catalogue's "about.version_line".
QString tr_version_line();
// The same rule with a given version display.
QString version_line_for(const QString& version_display);

// The version band on a splash image of this size.
QRect splash_band_rect(const QSize& picture);
// Where an icon image is drawn on the teal picture, and that picture's size.
QSize icon_splash_size(const QSize& icon);
QPoint icon_splash_position(const QSize& picture, const QSize& icon);

// The finished picture: a "...splash.png" image gets the band; any other
// image is shown as an icon on the teal ground.
QPixmap compose_splash_picture(const QPixmap& image, const QString& file_name,
                               const QString& version_line);

// The text shown at the bottom: message, "  ·  ", version line.
QString splash_text(const std::optional<QString>& message, const QString& version_line);

// None when there is no splash image (the other calls then do nothing).
// The splash deletes itself when it closes.
QSplashScreen* create_splash(QApplication& app, const std::optional<QString>& message = std::nullopt);
void splash_message(QSplashScreen* splash, const QString& message);
void finish_splash(QSplashScreen* splash, QWidget* window = nullptr);

}  // namespace splash
