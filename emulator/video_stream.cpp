// Stream worker (open with transports and back ends, read, convert, reopen)
// and the stream widget that shows the latest frame or an error text.
#include "emulator/video_stream.h"

#include <QCloseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStyleOption>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>
#include <mutex>

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QLibrary>

#include "plugins/video/video_capture_api.h"

namespace {

// Writes one line to standard output and flushes it at once, so lines from worker threads appear
// as soon as they are logged.
void stream_log(const QString& line) {
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Log callback handed to the module's open function; it takes a UTF-8 C string and passes it on to
// stream_log.
void module_log(const char* line) { stream_log(QString::fromUtf8(line)); }

// The video library and its back ends come with the video module, loaded the
// first time a stream plays, so starting the editor does not pay for them.
struct VideoModule {
    // Entry points resolved from the library; loaded() needs all three, so a library missing any
    // one of them counts as not loaded.
    QorsvCaptureOpenFn open = nullptr;
    QorsvCaptureReadFn read = nullptr;
    QorsvCaptureCloseFn close = nullptr;
    bool loaded() const { return open && read && close; }
};

// One mutex guards both the path override and the per-path cache below; as a function-local static
// it is created on first call.
std::mutex& module_mutex() {
    static std::mutex m;
    return m;
}

// Empty means the default location beside the executable.
QString& module_path_override() {
    static QString path;
    return path;
}

// One load per module path; a loaded library stays loaded (workers may still
// run at exit).
VideoModule video_module() {
    // The lock is held across the whole load, so two workers starting together cannot load the
    // same path twice.
    std::lock_guard<std::mutex> lock(module_mutex());
    QString path = module_path_override();
    if (path.isEmpty())
        path = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("libqorsv_video.so"));
    // Failed loads are cached too: their entry points are null, so later calls return that result
    // without retrying or logging again.
    static QHash<QString, VideoModule> loaded;
    if (const auto it = loaded.constFind(path); it != loaded.constEnd())
        return *it;
    VideoModule module;
    // Never destroyed: kept for the process's life, and reachable, so leak
    // checkers see it held.
    static auto* libraries = new std::vector<QLibrary*>;
    // The library is listed before it loads and is removed and deleted if loading fails, so only
    // loaded libraries stay in the list.
    auto* library = new QLibrary(path);
    libraries->push_back(library);
    if (!library->load()) {
        stream_log(QStringLiteral("[STREAM WIDGET] Video module not loaded: %1").arg(library->errorString()));
        libraries->pop_back();
        delete library;
    } else {
        // resolve gives null for a missing symbol; the library then stays loaded, but the module
        // reports itself as not loaded.
        module.open = reinterpret_cast<QorsvCaptureOpenFn>(library->resolve(QORSV_CAPTURE_OPEN));
        module.read = reinterpret_cast<QorsvCaptureReadFn>(library->resolve(QORSV_CAPTURE_READ));
        module.close = reinterpret_cast<QorsvCaptureCloseFn>(library->resolve(QORSV_CAPTURE_CLOSE));
        if (!module.loaded())
            stream_log(QStringLiteral("[STREAM WIDGET] Video module not loaded: %1 lacks its entry points").arg(path));
    }
    loaded.insert(path, module);
    return module;
}

// The deleter calls the module's close function; unique_ptr never calls it on null, so a failed
// open never reaches close.
struct CaptureCloser {
    QorsvCaptureCloseFn close;
    void operator()(QorsvCapture* c) const { close(c); }
};
using Capture = std::unique_ptr<QorsvCapture, CaptureCloser>;

}  // namespace

// --- worker -------------------------------------------------------------------

VideoStreamWorker::VideoStreamWorker(const QString& url) : stream_url(url) {}

// Waits with no timeout: destruction blocks until run() has returned.
VideoStreamWorker::~VideoStreamWorker() {
    running.store(false);
    wait();
}

bool VideoStreamWorker::stop() {
    running.store(false);
    return wait(STOP_WAIT_MS);
}

bool VideoStreamWorker::_is_network_url(const QString& url) {
    for (const char* prefix : {"rtsp://", "rtsps://", "http://", "https://", "rtp://", "udp://"})
        if (url.startsWith(QLatin1String(prefix), Qt::CaseInsensitive))
            return true;
    return false;
}

bool VideoStreamWorker::_is_rtsp_url(const QString& url) {
    return url.startsWith(QLatin1String("rtsp://"), Qt::CaseInsensitive) ||
           url.startsWith(QLatin1String("rtsps://"), Qt::CaseInsensitive);
}

// For "tcp" this gives "rtsp_transport;tcp|fflags;nobuffer|max_delay;500000".
QByteArray VideoStreamWorker::capture_options(const QString& transport) {
    return "rtsp_transport;" + transport.toLatin1() + "|fflags;nobuffer|max_delay;500000";
}

// Polls in 50 ms steps. For ms=1500 that is up to 30 sleeps, so a stop is noticed within about 50
// ms.
bool VideoStreamWorker::_wait_running(int ms) {
    for (int waited = 0; waited < ms; waited += 50) {
        if (!running.load())
            return false;
        msleep(50);
    }
    return running.load();
}

void VideoStreamWorker::set_module_path(const QString& path) {
    // Takes the loader's mutex; paths already in the cache keep their earlier result.
    std::lock_guard<std::mutex> lock(module_mutex());
    module_path_override() = path;
}

void VideoStreamWorker::run() {
    const VideoModule module = video_module();
    // Without the module the thread sends one error text and ends; nothing is retried.
    if (!module.loaded()) {
        emit error_signal(QStringLiteral("Video stream unavailable: the video module (OpenCV videoio) is missing.\n"
                                         "Install OpenCV with its FFmpeg back end\n"
                                         "(Debian: apt-get install libopencv-dev) and rebuild."));
        return;
    }
    const QString url = stream_url.trimmed();
    // An empty URL ends the thread with no error shown.
    if (url.isEmpty())
        return;
    const bool network = _is_network_url(url), rtsp = _is_rtsp_url(url);
    const QByteArray target = url.toUtf8();
    while (running.load()) {
        // The close function is bound into the capture, so every exit from this loop closes it.
        Capture cap(module.open(target.constData(), network, rtsp, &module_log), CaptureCloser{module.close});
        // On a failed open the error stays shown while the worker waits REOPEN_DELAY_MS and
        // retries; a stop during the wait ends the thread.
        if (!cap) {
            emit error_signal(QStringLiteral("Cannot open stream:\n%1\n(check the network, the RTSP transports "
                                             "TCP and UDP, and the video library with FFmpeg)")
                                  .arg(url));
            if (!_wait_running(REOPEN_DELAY_MS))
                break;
            continue;
        }
        // An empty text clears the widget's error but keeps its frame, as show_error does for
        // empty text.
        emit error_signal(QString());
        int failures = 0;
        while (running.load()) {
            const unsigned char* rgb = nullptr;
            int width = 0, height = 0, bytes_per_line = 0;
            char err[256] = {0};
            // As used here, 0 means no frame, a negative result means a failed conversion with the
            // text in err, and a positive result means a frame.
            const int got = module.read(cap.get(), &rgb, &width, &height, &bytes_per_line, err, int(sizeof err));
            if (got == 0) {
                // Only consecutive misses count: 30 of them, 30 ms apart, take about 0.9 s plus
                // read time before a reopen.
                if (++failures >= FAILED_READS_BEFORE_REOPEN) {
                    stream_log(QStringLiteral("[STREAM WIDGET] Stream ended or disconnected \u2014 reconnecting."));
                    break;
                }
                msleep(FAILED_READ_WAIT_MS);
                continue;
            }
            // A failed conversion reopens at once, with no retries.
            if (got < 0) {
                stream_log(QStringLiteral("[STREAM WIDGET] cvtColor failed: ") + QString::fromUtf8(err));
                break;
            }
            failures = 0;
            // The latest frame only: while the widget has not taken the last
            // one, newer frames replace it here instead of queueing up.
            if (!_frame_in_flight.exchange(true)) {
                // This QImage wraps the module's pixels without copying; copy() gives the queued
                // signal an image that owns its data.
                const QImage image(rgb, width, height, bytes_per_line, QImage::Format_RGB888);
                emit frame_ready(image.copy());
                _frames_emitted.fetch_add(1);
            }
            // Caps the loop at about 66 reads a second, fewer when reads themselves take time.
            msleep(FRAME_WAIT_MS);
        }
        // Closed before the reopen delay, so the stream is not held open while waiting.
        cap.reset();
        if (running.load() && !_wait_running(REOPEN_DELAY_MS))
            break;
    }
}

// --- widget -------------------------------------------------------------------

StreamWidget::StreamWidget(QWidget* parent, const QString& url, const QString& bg_color)
    : QWidget(parent), stream_url(url.trimmed()) {
    (void)bg_color;  // the background comes from the style sheet
    // Lets the style sheet background be painted; paintEvent draws it through PE_Widget.
    setAttribute(Qt::WA_StyledBackground, true);
    if (!stream_url.isEmpty())
        _attach_worker();
}

StreamWidget::~StreamWidget() { _detach_worker(); }

void StreamWidget::_attach_worker() {
    // Created but not started; _start_worker_if_needed starts it once the widget or its parent is
    // visible.
    worker = new VideoStreamWorker(stream_url);
    _worker_started = false;
    // Signals already queued by a detached worker carry an old generation
    // and are dropped: nothing of an old worker reaches the widget.
    const quint64 generation = ++_worker_generation;
    connect(worker, &VideoStreamWorker::frame_ready, this, [this, generation](const QImage& image) {
        if (generation != _worker_generation || !worker)
            return;
        // Clears the worker's in-flight flag, so it may send its next frame.
        worker->frame_taken();
        update_image(image);
    }, Qt::QueuedConnection);
    connect(worker, &VideoStreamWorker::error_signal, this, [this, generation](const QString& text) {
        if (generation == _worker_generation && worker)
            show_error(text);
    }, Qt::QueuedConnection);
}

void StreamWidget::_detach_worker() {
    if (!worker)
        return;
    // The worker is forgotten and the generation is bumped before the blocking stop, so frames
    // already queued from it are dropped.
    VideoStreamWorker* old = worker;
    worker = nullptr;
    _worker_started = false;
    ++_worker_generation;
    old->disconnect(this);
    // stop() waits up to STOP_WAIT_MS; a thread that has ended is deleted right away.
    if (old->stop() || !old->isRunning()) {
        delete old;
        return;
    }
    // Still inside a blocking read: never destroy a running thread.
    stream_log(QStringLiteral("[STREAM WIDGET] worker still running after stop; released once it ends"));
    // finished fires once run() returns; deleteLater then frees the object through the event loop.
    connect(old, &QThread::finished, old, &QObject::deleteLater);
}

bool StreamWidget::_may_start() const {
    return isVisible() || (parentWidget() && parentWidget()->isVisible());
}

void StreamWidget::_start_worker_if_needed() {
    // Starts at most once per attached worker.
    if (stream_url.isEmpty() || !worker || _worker_started)
        return;
    if (_may_start()) {
        _worker_started = true;
        worker->start();
        return;
    }
    // Not visible yet: checks once more on the next event-loop turn. If still hidden, showEvent
    // starts the worker later.
    QTimer::singleShot(0, this, [this] {
        if (worker && !_worker_started && _may_start()) {
            _worker_started = true;
            worker->start();
        }
    });
}

void StreamWidget::set_stream_url(const QString& url) {
    const QString t = url.trimmed();
    // The same trimmed URL changes nothing and keeps the running worker.
    if (t == stream_url)
        return;
    stream_url = t;
    // The old worker is detached and its frame and error are cleared before a new one is attached,
    // so no old picture stays on screen.
    _detach_worker();
    _err_msg.clear();
    _current_frame = QImage();
    update();
    if (!stream_url.isEmpty()) {
        _attach_worker();
        _start_worker_if_needed();
    }
}

void StreamWidget::set_border_metrics(int width, int radius) {
    // Negative values are clamped to 0.
    border_width = std::max(0, width);
    border_radius = std::max(0, radius);
    update();
}

void StreamWidget::update_image(const QImage& image) {
    // Scaled once, when the frame arrives: 1920x1080 into 400x300 gives 400x225. A widget of zero
    // size keeps the frame unscaled.
    if (width() > 0 && height() > 0)
        _current_frame = image.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    else
        _current_frame = image;
    _err_msg.clear();
    update();
}

void StreamWidget::show_error(const QString& text) {
    _err_msg = text;
    // Only a non-empty error drops the frame.
    if (!text.isEmpty())
        _current_frame = QImage();
    update();
}

void StreamWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    QStyleOption opt;
    opt.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &opt, &p, this);
    // An error is drawn centred over a translucent dark fill, with no frame behind it.
    if (!_err_msg.isEmpty()) {
        p.fillRect(rect(), QColor(40, 40, 40, 180));
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, _err_msg);
        return;
    }
    if (_current_frame.isNull())
        return;
    const int bw = border_width;
    // The inner radius is the outer radius minus the border, never below 0: with radius 10 and
    // border 3, the clip is inset by 3 with radius 7.
    const double r = std::max(0, border_radius - bw);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(bw, bw, width() - 2 * bw, height() - 2 * bw), r, r);
    p.setClipPath(clip);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // Centred; floor decides odd gaps, for example a width of 400 and a frame of 399 give x=0.
    const int x = int(std::floor((width() - _current_frame.width()) / 2.0));
    const int y = int(std::floor((height() - _current_frame.height()) / 2.0));
    p.drawImage(QPoint(x, y), _current_frame);
}

void StreamWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _start_worker_if_needed();
}

void StreamWidget::closeEvent(QCloseEvent* event) {
    // Closing stops the worker; it is not restarted by a later show unless set_stream_url attaches
    // a new one.
    _detach_worker();
    QWidget::closeEvent(event);
}
