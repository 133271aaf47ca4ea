// Splash composition and its messages.
#include "utils/splash.h"

#include "utils/app_version.h"
#include "utils/i18n.h"
#include "utils/path_utils.h"

#include <QApplication>
#include <QFileInfo>
#include <QPainter>
#include <QSplashScreen>

#include <algorithm>
#include <cmath>

namespace splash {

namespace {

const char* const VERSION_KEY = "about.version_line";

// The message and the version line are joined by a middle dot with two spaces on each side.
QString with_message(const QString& message, const QString& version_line) {
    return message + QStringLiteral("  \u00B7  ") + version_line;
}

}  // namespace

QStringList splash_image_candidates() {
    return {QStringLiteral("resources/icons/splash.png"), QStringLiteral("resources/icons/app_icon.png"),
            QStringLiteral("resources/icons/app_icon.ico")};
}

// The fallback is used when the catalogue gives nothing, echoes the key back, leaves "{version}"
// unfilled or throws.
QString version_line_for(const QString& version_display) {
    const QString fallback = QStringLiteral("Version ") + version_display;
    try {
        const QString key = QString::fromLatin1(VERSION_KEY);
        const QString text = i18n::tr(key, {{QStringLiteral("version"), version_display}});
        if (text.isEmpty() || text == key || text.contains(QLatin1String("{version}")))
            return fallback;
        return text;
    } catch (const std::exception&) {
        return fallback;
    }
}

QString tr_version_line() { return version_line_for(app_version::format_app_version_display()); }

// The band starts at 55% of the height and is 18% of it tall, at least 36 px. A 400 px high image
// gives top 220 and height 72.
QRect splash_band_rect(const QSize& picture) {
    const int top = static_cast<int>(picture.height() * 0.55);
    const int height = std::max(36, static_cast<int>(picture.height() * 0.18));
    return QRect(0, top, picture.width(), height);
}

// The picture is at least 480 by 280 and grows only for a larger icon; a 256 by 256 icon gives 480
// by 280.
QSize icon_splash_size(const QSize& icon) {
    return QSize(std::max(MIN_ICON_SPLASH_WIDTH, icon.width()),
                 std::max(MIN_ICON_SPLASH_HEIGHT, icon.height()));
}

QPoint icon_splash_position(const QSize& picture, const QSize& icon) {
    // The icon is centred, then moved up 20 px. A 256 px icon on 480 by 280 goes to x 112 and y 12
    // − 20 = −8.
    const int x = static_cast<int>(std::floor((picture.width() - icon.width()) / 2.0));
    const int y = static_cast<int>(std::floor((picture.height() - icon.height()) / 2.0)) - 20;
    return QPoint(x, y);
}

QPixmap compose_splash_picture(const QPixmap& image, const QString& file_name,
                               const QString& version_line) {
    const QColor teal(QString::fromLatin1(SPLASH_COLOR));
    // Only names ending in "splash.png" get the band; the image is copied, so the caller's pixmap
    // stays unpainted.
    if (file_name.endsWith(QLatin1String("splash.png"))) {
        QPixmap picture = image.copy();
        QPainter p(&picture);
        const QRect band = splash_band_rect(picture.size());
        p.fillRect(band, teal);
        QFont font = QApplication::font();
        font.setPointSize(11);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(band.adjusted(10, 0, -10, 0), Qt::AlignCenter, version_line);
        return picture;
    }
    const QSize size = icon_splash_size(image.size());
    QPixmap picture(size);
    picture.fill(teal);
    QPainter p(&picture);
    p.drawPixmap(icon_splash_position(size, image.size()), image);
    QFont font = QApplication::font();
    font.setPointSize(10);
    p.setFont(font);
    p.setPen(Qt::white);
    // The version text sits 8 px in from the edges and ends 36 px above the bottom, leaving room
    // for the message line. On 480 by 280 this is QRect(8, 8, 464, 236).
    p.drawText(QRect(8, 8, size.width() - 16, size.height() - 8 - 36),
               Qt::AlignHCenter | Qt::AlignBottom, version_line);
    return picture;
}

QString splash_text(const std::optional<QString>& message, const QString& version_line) {
    return message ? with_message(*message, version_line) : version_line;
}

// The candidates are tried in order and the first existing file decides. If that file cannot be
// loaded, the result is null and no later candidate is tried.
QSplashScreen* create_splash(QApplication& app, const std::optional<QString>& message) {
    // A packaged launcher with a splash of its own would be closed here; our
    // builds have none.
    for (const QString& relative : splash_image_candidates()) {
        const QString path = path_utils::get_app_resource_path(relative);
        if (!QFileInfo(path).isFile())
            continue;
        const QPixmap image(path);
        if (image.isNull())
            return nullptr;
        const QString version_line = tr_version_line();
        auto* s = new QSplashScreen(compose_splash_picture(image, QFileInfo(path).fileName(), version_line),
                                    Qt::WindowStaysOnTopHint);
        // The splash deletes itself on close, so the pointer must not be used after finish_splash.
        s->setAttribute(Qt::WA_DeleteOnClose);
        s->show();
        s->showMessage(splash_text(message, version_line), Qt::AlignBottom | Qt::AlignHCenter, Qt::white);
        // Runs the event loop once, so the splash is painted before start-up work blocks the
        // thread.
        app.processEvents();
        return s;
    }
    return nullptr;
}

void splash_message(QSplashScreen* splash, const QString& message) {
    if (!splash)
        return;
    // The version line is read again on each call, so each message shows the current catalogue
    // text.
    splash->showMessage(with_message(message, tr_version_line()), Qt::AlignBottom | Qt::AlignHCenter, Qt::white);
    QCoreApplication::processEvents();
}

void finish_splash(QSplashScreen* splash, QWidget* window) {
    if (!splash)
        return;
    // With a window, the splash waits for that window to appear before closing; without one, it
    // closes at once.
    if (window)
        splash->finish(window);
    else
        splash->close();
}

}  // namespace splash
