// Decoded and scaled images for painting, keyed by path, modification time and
// target size, so a repaint never decodes or rescales a file again.
#pragma once

#include <QCache>
#include <QHash>
#include <QPixmap>
#include <QRectF>
#include <QSet>
#include <QSize>
#include <QString>

class QPainter;

namespace image_cache {

// Scaled copies larger than this many pixels are never made: such images are
// drawn from the original straight into the target rectangle, clipped.
inline constexpr qint64 MAX_SCALED_PIXELS = 4096LL * 4096LL;

// The part of the painter's coordinates that can reach its device (and its
// clip), for drawing huge shapes without materialising them.
QRectF visible_rect(const QPainter* painter);

// What identifies a file's content for the caches: existence, modification
// time (nanoseconds of the file clock) and size. Cheap: one stat, no time
// zone work.
struct FileStamp {
    bool exists = false;
    qint64 mtime = 0;
    qint64 size = 0;
    bool operator==(const FileStamp& o) const = default;
};
FileStamp file_stamp(const QString& path);

class ImageCache {
public:
    explicit ImageCache(qint64 budget_bytes = 512LL * 1024 * 1024);

    // The one cache the canvas and the emulator share (user-interface thread).
    static ImageCache& shared();

    // The decoded file; null when it does not exist or does not load.
    QPixmap original(const QString& path);
    // Natural size of the file's image; invalid when it has none.
    QSize natural_size(const QString& path);
    // A smooth copy of exactly `size` (aspect ignored); null when the file has
    // no image, a side is not above 0, or the copy would be too large.
    QPixmap scaled(const QString& path, const QSize& size);

    // Draws the file's image into target (smooth, aspect ignored), from a
    // cached copy when its size allows, else from the original. False when the
    // file has no image.
    bool draw(QPainter* painter, const QString& path, const QRectF& target);

    void clear();
    int decode_count() const { return _decodes; }
    int scale_count() const { return _scales; }

private:
    FileStamp stamp(const QString& path) const { return file_stamp(path); }
    QString source_key(const QString& path, const FileStamp& st) const;

    QCache<QString, QPixmap> _pixmaps;  // originals and scaled copies, cost in KiB
    QSet<QString> _failed;              // source keys that did not decode
    int _decodes = 0;
    int _scales = 0;
};

}  // namespace image_cache
