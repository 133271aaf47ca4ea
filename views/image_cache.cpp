// Image cache shared by the canvas and the emulator painting.
// Entries are keyed by file stamp, so a replaced file is decoded afresh.
#include "views/image_cache.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <cmath>
#include <filesystem>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace image_cache {

namespace {
// Cost in KiB, at four bytes per pixel and never below 1: a 100x50 pixmap is 20000 bytes, which
// gives 19.
int cost_kib(const QPixmap& pm) {
    const qint64 bytes = qint64(pm.width()) * pm.height() * 4;
    return int(std::max<qint64>(1, bytes / 1024));
}
}  // namespace

QRectF visible_rect(const QPainter* painter) {
    // With no device, or a transform that can't be inverted, this huge rectangle stands for
    // "everything may be visible".
    QRectF area(-1e7, -1e7, 2e7, 2e7);
    if (QPaintDevice* dev = painter->device()) {
        bool ok = false;
        // Maps the device's pixel rectangle back into the painter's logical coordinates, which is
        // where targets are given.
        const QTransform inv = painter->deviceTransform().inverted(&ok);
        if (ok)
            area = inv.mapRect(QRectF(0, 0, dev->width(), dev->height()));
    }
    if (painter->hasClipping())
        area &= painter->clipBoundingRect();
    return area;
}

// A default stamp, with exists false, is returned for an empty path, a missing or non-regular
// file, or any error. A change of time or size makes a new cache key.
FileStamp file_stamp(const QString& path) {
    FileStamp st;
    if (path.isEmpty())
        return st;
#ifdef Q_OS_WIN
    const std::filesystem::path p(path.toStdWString());
    std::error_code ec;
    if (!std::filesystem::is_regular_file(p, ec) || ec)
        return st;
    const auto t = std::filesystem::last_write_time(p, ec);
    const auto size = std::filesystem::file_size(p, ec);
    if (ec)
        return st;
    st.mtime = qint64(t.time_since_epoch().count());
    st.size = qint64(size);
#else
    // One stat call: this runs for every texture of every repaint.
    // A NUL would cut the name short and stat another file.
    if (path.contains(QChar(0)))
        return st;
    struct stat sb;
    if (::stat(QFile::encodeName(path).constData(), &sb) != 0 || !S_ISREG(sb.st_mode))
        return st;
    // Nanoseconds since the epoch, so two writes within one second still give different stamps.
    st.mtime = qint64(sb.st_mtim.tv_sec) * 1000000000LL + qint64(sb.st_mtim.tv_nsec);
    st.size = qint64(sb.st_size);
#endif
    st.exists = true;
    return st;
}

// The cache counts its cost in KiB (see cost_kib), so the byte budget is divided by 1024, with at
// least 1024 KiB, that is 1 MiB.
ImageCache::ImageCache(qint64 budget_bytes) { _pixmaps.setMaxCost(int(std::max<qint64>(1024, budget_bytes / 1024))); }

ImageCache& ImageCache::shared() {
    static ImageCache cache;
    return cache;
}

// The stamp is part of the key, so a rewritten file misses its old entries, which stay until
// evicted or cleared.
QString ImageCache::source_key(const QString& path, const FileStamp& st) const {
    return path + QChar(0x1f) + QString::number(st.mtime) + QChar(0x1f) + QString::number(st.size);
}

QPixmap ImageCache::original(const QString& path) {
    const FileStamp st = stamp(path);
    if (!st.exists)
        return {};
    const QString key = source_key(path, st);
    if (QPixmap* pm = _pixmaps.object(key))
        return *pm;
    // A file that failed to decode isn't read again until its stamp changes or clear() runs.
    if (_failed.contains(key))
        return {};
    ++_decodes;
    QImageReader reader(path);
    // Pixels are used as stored in the file, without orientation metadata turning them.
    reader.setAutoTransform(false);
    QImage img = reader.read();
    if (img.isNull()) {
        _failed.insert(key);
        return {};
    }
    if (img.format() != QImage::Format_ARGB32_Premultiplied && img.hasAlphaChannel())
        img = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    auto* pm = new QPixmap(QPixmap::fromImage(std::move(img)));
    const QPixmap result = *pm;
    // QCache deletes an object it refuses, so the copy taken before the insert is what is
    // returned.
    if (!_pixmaps.insert(key, pm, cost_kib(result)))
        return result;  // larger than the whole budget: not kept, still drawn
    return result;
}

QSize ImageCache::natural_size(const QString& path) {
    const QPixmap pm = original(path);
    return pm.isNull() ? QSize() : pm.size();
}

QPixmap ImageCache::scaled(const QString& path, const QSize& size) {
    // Empty or negative sizes and those above MAX_SCALED_PIXELS give a null pixmap; draw() then
    // paints from the original.
    if (size.width() <= 0 || size.height() <= 0)
        return {};
    if (qint64(size.width()) * size.height() > MAX_SCALED_PIXELS)
        return {};
    const QPixmap src = original(path);
    if (src.isNull())
        return {};
    // A request at the natural size returns the original and adds no second entry.
    if (src.size() == size)
        return src;
    // A size is appended to the source key, so 64x32 and 32x64 of one file are separate entries,
    // and both are dropped along with the file's stamp.
    const QString key = source_key(path, stamp(path)) + QChar(0x1e) + QString::number(size.width()) +
                        QLatin1Char('x') + QString::number(size.height());
    if (QPixmap* pm = _pixmaps.object(key))
        return *pm;
    ++_scales;
    auto* pm = new QPixmap(src.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    const QPixmap result = *pm;
    _pixmaps.insert(key, pm, cost_kib(result));
    return result;
}

bool ImageCache::draw(QPainter* painter, const QString& path, const QRectF& target) {
    if (target.width() <= 0 || target.height() <= 0)
        return false;
    // Only whole-number target sizes can use a scaled copy drawn pixel for pixel; a width like
    // 200.5 goes to the cut-out path below.
    const bool whole = target.width() == std::floor(target.width()) && target.height() == std::floor(target.height());
    if (whole) {
        // The 1e9 cap keeps the conversion to int in range; such sizes then fail the pixel limit
        // in scaled().
        const QSize sz(int(std::min(target.width(), 1e9)), int(std::min(target.height(), 1e9)));
        const QPixmap pm = scaled(path, sz);
        if (!pm.isNull()) {
            painter->drawPixmap(target.topLeft(), pm);
            return true;
        }
    }
    const QPixmap src = original(path);
    if (src.isNull())
        return false;
    // Too large for a copy: only the part of the target that can reach the
    // device is drawn, from the matching part of the original.
    QRectF visible = target & visible_rect(painter);
    // A target entirely off the device or clip counts as drawn, since there is nothing to paint.
    if (visible.isEmpty())
        return true;
    // Example: a 1000-pixel-wide original in a 2000-wide target gives sx 0.5, so a visible part
    // starting 500 units into the target reads from x 250.
    const double sx = src.width() / target.width();
    const double sy = src.height() / target.height();
    const QRectF source((visible.x() - target.x()) * sx, (visible.y() - target.y()) * sy, visible.width() * sx,
                        visible.height() * sy);
    const bool smooth = painter->testRenderHint(QPainter::SmoothPixmapTransform);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter->drawPixmap(visible, src, source);
    // The caller's smoothing setting is restored, so drawing an image leaves the painter as it
    // was.
    painter->setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    return true;
}

void ImageCache::clear() {
    // Forgetting the failures too means files that failed to decode are tried again.
    _pixmaps.clear();
    _failed.clear();
}

}  // namespace image_cache
