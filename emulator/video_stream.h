// Live video of stream elements: a worker thread per element that opens the
// stream with the video library, reads and converts frames and hands the
// latest one to its widget, which draws it in its rounded inner area.
#pragma once

#include <QImage>
#include <QString>
#include <QThread>
#include <QWidget>
#include <atomic>

class VideoStreamWorker : public QThread {
    Q_OBJECT

public:
    static constexpr int REOPEN_DELAY_MS = 1500;
    static constexpr int FAILED_READS_BEFORE_REOPEN = 30;
    static constexpr int FAILED_READ_WAIT_MS = 30;
    static constexpr int FRAME_WAIT_MS = 15;
    static constexpr int STOP_WAIT_MS = 2000;

    explicit VideoStreamWorker(const QString& stream_url);
    // Only ever destroyed once its thread has ended (see StreamWidget).
    ~VideoStreamWorker() override;

    const QString stream_url;
    std::atomic<bool> running{true};

    // Clears running and waits up to STOP_WAIT_MS; true when the thread ended.
    bool stop();
    static bool _is_network_url(const QString& url);
    static bool _is_rtsp_url(const QString& url);
    // The FFmpeg capture options for an RTSP transport.
    static QByteArray capture_options(const QString& transport);
    // Called by the widget once it took a frame: the next one may be sent.
    void frame_taken() { _frame_in_flight.store(false); }
    // Where the video module is looked for (tests); by default beside the
    // executable.
    static void set_module_path(const QString& path);
    // Frames emitted so far (tests).
    int frames_emitted() const { return _frames_emitted.load(); }

signals:
    void frame_ready(const QImage& image);
    void error_signal(const QString& text);

protected:
    void run() override;

private:
    // Waits up to ms in steps of 50 ms; false once running was cleared.
    bool _wait_running(int ms);
    std::atomic<bool> _frame_in_flight{false};
    std::atomic<int> _frames_emitted{0};
};

class StreamWidget : public QWidget {
    Q_OBJECT

public:
    explicit StreamWidget(QWidget* parent, const QString& stream_url = QString(),
                          const QString& bg_color = QStringLiteral("black"));
    ~StreamWidget() override;

    QString stream_url;
    int border_width = 0;
    int border_radius = 0;
    QImage _current_frame;
    QString _err_msg;
    VideoStreamWorker* worker = nullptr;
    bool _worker_started = false;

    void _start_worker_if_needed();
    void set_stream_url(const QString& url);
    void set_border_metrics(int width, int radius);
    // Disconnects the worker, stops it and forgets it; a thread that does not
    // end in time is deleted later, once it has ended.
    void _detach_worker();

public slots:
    void update_image(const QImage& image);
    void show_error(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void _attach_worker();
    bool _may_start() const;
    quint64 _worker_generation = 0;
};
