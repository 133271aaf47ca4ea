// Stream elements against real video on loopback: frames from an HTTP
// stream served by ffmpeg reach the widget, loss and the end of a file
// reopen it, closing joins the worker, and the rounded inner area.
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include "emulator/video_stream.h"
#include "tests/support/test_env.h"

namespace {

// The executable is found through PATH; an empty result fails initTestCase and no test runs.
QString ffmpeg() { return QStandardPaths::findExecutable(QStringLiteral("ffmpeg")); }

// Port 0 lets the system choose a free port. The port is read and then released when probe is
// destroyed, so ffmpeg can bind it.
quint16 free_port() {
    QTcpServer probe;
    probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    return probe.serverPort();
}

// An endless test picture as MJPEG over HTTP on 127.0.0.1, one client.
class LoopbackStream {
public:
    // The server lives exactly as long as the object, so resetting a unique_ptr to it acts as a
    // lost server, and a new object on the same port brings the server back.
    explicit LoopbackStream(quint16 port) : port(port) { start(); }
    ~LoopbackStream() { stop(); }
    void start() {
        proc.setProgram(ffmpeg());
        // testsrc produces a 320x240 picture at 10 frames per second, encoded as MJPEG, and
        // "-listen 1" makes ffmpeg itself the HTTP server on the given port.
        proc.setArguments({"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                           "testsrc=size=320x240:rate=10", "-c:v", "mjpeg", "-f", "mjpeg", "-listen", "1",
                           QStringLiteral("http://127.0.0.1:%1").arg(port)});
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc.start();
        proc.waitForStarted(5000);
        // waitForStarted covers only process start-up, so the pause gives ffmpeg time to open its
        // socket before a client connects.
        QTest::qWait(300);  // listening
    }
    void stop() {
        // Returning early when not running lets the destructor follow an explicit stop() without a
        // second kill.
        if (proc.state() == QProcess::NotRunning)
            return;
        proc.kill();
        proc.waitForFinished(5000);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
    quint16 port;
    QProcess proc;
};

// A host for the widget that is shown, as the emulator's canvas is.
struct Shown {
    QWidget host;
    StreamWidget* widget;
    explicit Shown(const QString& url) {
        host.resize(400, 300);
        // The host owns the widget as its parent and deletes it.
        widget = new StreamWidget(&host, url);
        widget->setGeometry(0, 0, 320, 240);
        // The host must be visible before the start call; a hidden widget starts no worker until
        // shown.
        host.show();
        widget->_start_worker_if_needed();
    }
};

}  // namespace

class TestEmulatorStream : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(!ffmpeg().isEmpty(), "ffmpeg is missing (scripts/install-deps installs it)"); }

    void url_kinds_and_options() {
        QVERIFY(VideoStreamWorker::_is_network_url("RTSP://cam/1"));
        QVERIFY(VideoStreamWorker::_is_network_url("udp://127.0.0.1:5000"));
        QVERIFY(!VideoStreamWorker::_is_network_url("/dev/video0"));
        QVERIFY(VideoStreamWorker::_is_rtsp_url("rtsps://cam"));
        QVERIFY(!VideoStreamWorker::_is_rtsp_url("http://cam"));
        // Options are "key;value" pairs joined by "|", with the transport first.
        QCOMPARE(VideoStreamWorker::capture_options("tcp"), QByteArray("rtsp_transport;tcp|fflags;nobuffer|max_delay;500000"));
    }

    void frames_reach_the_widget_and_close_joins() {
        LoopbackStream stream(free_port());
        Shown s(stream.url());
        QVERIFY(s.widget->worker);
        QTRY_VERIFY_WITH_TIMEOUT(!s.widget->_current_frame.isNull(), 15000);
        QCOMPARE(s.widget->_current_frame.size(), QSize(320, 240));  // scaled once to the widget
        QVERIFY(s.widget->_err_msg.isEmpty());
        // Painted: the picture shows, not only the background.
        const QImage shot = s.widget->grab().toImage();
        // The check passes if the centre differs from the corner or an inner point is not black,
        // meaning more than a plain fill was painted.
        QVERIFY(shot.pixelColor(160, 120) != shot.pixelColor(0, 0) || shot.pixelColor(40, 40) != QColor(Qt::black));
        QPointer<VideoStreamWorker> worker = s.widget->worker;
        QElapsedTimer t;
        t.start();
        // close() returns only after the worker has been stopped and joined. The QPointer then
        // turns null because the worker object is deleted.
        s.widget->close();
        qInfo("closed and joined in %lld ms", t.elapsed());
        QVERIFY(!s.widget->worker);
        QVERIFY(!worker);  // stopped, joined and deleted
    }

    void loss_reopens_the_stream() {
        const quint16 port = free_port();
        auto stream = std::make_unique<LoopbackStream>(port);
        Shown s(stream->url());
        QTRY_VERIFY_WITH_TIMEOUT(!s.widget->_current_frame.isNull(), 15000);
        stream.reset();  // the server goes away
        // The error message starts with a fixed heading line followed by the URL, and the last
        // frame is dropped.
        QTRY_VERIFY_WITH_TIMEOUT(s.widget->_err_msg.startsWith(QStringLiteral("Cannot open stream:\n") +
                                                                QStringLiteral("http://127.0.0.1:%1").arg(port)),
                                 15000);
        QVERIFY(s.widget->_current_frame.isNull());
        stream = std::make_unique<LoopbackStream>(port);
        QTRY_VERIFY_WITH_TIMEOUT(!s.widget->_current_frame.isNull(), 15000);
        QVERIFY(s.widget->_err_msg.isEmpty());
    }

    void end_of_file_reopens() {
        QTemporaryDir dir;
        const QString file = dir.filePath("five.avi");
        QCOMPARE(QProcess::execute(ffmpeg(), {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                              "testsrc=size=160x120:rate=10", "-frames:v", "5", "-c:v", "mjpeg", file}),
                 0);
        Shown s(file);
        // The file holds five frames, so more than five emitted frames means the worker reopened
        // the file at its end.
        QTRY_VERIFY_WITH_TIMEOUT(s.widget->worker && s.widget->worker->frames_emitted() > 5, 15000);
    }

    void url_changes_and_empty_url() {
        Shown empty{QString()};
        QVERIFY(!empty.widget->worker);
        // A URL of only spaces counts as empty and starts nothing.
        empty.widget->set_stream_url("  ");
        QVERIFY(!empty.widget->worker);

        // Nothing listens on a fresh free port, so opening fails and the error names the URL.
        const QString closed = QStringLiteral("http://127.0.0.1:%1/none").arg(free_port());
        Shown s(closed);
        QTRY_VERIFY_WITH_TIMEOUT(s.widget->_err_msg.contains(closed), 15000);
        QPointer<VideoStreamWorker> first = s.widget->worker;
        // Surrounding spaces are trimmed before the comparison, so this counts as the same URL and
        // the worker is kept.
        s.widget->set_stream_url(" " + closed + " ");  // the same URL changes nothing
        QCOMPARE(s.widget->worker, first.data());
        s.widget->set_stream_url(closed + "2");
        QVERIFY(!first);  // the old worker is stopped before the new one starts
        QVERIFY(s.widget->worker && s.widget->worker->isRunning());
        QVERIFY(s.widget->_err_msg.isEmpty());
    }

    void hidden_widget_opens_nothing_until_shown() {
        QWidget host;
        host.resize(200, 200);
        auto* w = new StreamWidget(&host, QStringLiteral("http://127.0.0.1:%1").arg(free_port()));
        w->_start_worker_if_needed();
        QTest::qWait(50);
        QVERIFY(!w->_worker_started);
        host.show();
        QTRY_VERIFY(w->_worker_started);
    }

    void without_the_video_module_the_stream_says_so() {
        QTemporaryDir dir;
        // The temporary directory is empty, so no module exists at this path. The path is cleared
        // at the end so later tests load the module normally.
        VideoStreamWorker::set_module_path(dir.filePath(QStringLiteral("libqorsv_video.so")));
        Shown s(QStringLiteral("http://127.0.0.1:%1").arg(free_port()));
        QTRY_VERIFY_WITH_TIMEOUT(s.widget->_err_msg.startsWith(QStringLiteral("Video stream unavailable")), 5000);
        // Two newlines mean the message has three lines.
        QCOMPARE(s.widget->_err_msg.count(QLatin1Char('\n')), 2);
        QTRY_VERIFY(!s.widget->worker->isRunning());  // the worker ends at once
        VideoStreamWorker::set_module_path(QString());
    }

    void rtsp_sets_the_capture_options() {
        Shown s(QStringLiteral("rtsp://127.0.0.1:%1/cam").arg(free_port()));
        QTRY_VERIFY_WITH_TIMEOUT(s.widget->_err_msg.startsWith(QStringLiteral("Cannot open stream:")), 20000);
        // Both transports were tried; the last one stays set.
        QCOMPARE(qgetenv("OPENCV_FFMPEG_CAPTURE_OPTIONS"), VideoStreamWorker::capture_options("udp"));
    }

    void frame_is_clipped_to_the_inner_rounded_area() {
        QWidget host;
        auto* w = new StreamWidget(&host);
        w->setGeometry(0, 0, 100, 60);
        // With border width 4 and radius 10, the frame fills the inside from x,y = 4 with corner
        // radius 10 - 4 = 6. The point (4, 4) lies about 8.5 px from the corner arc's centre (10,
        // 10), so it falls outside, while (10, 10) is inside.
        w->set_border_metrics(4, 10);
        QImage red(100, 60, QImage::Format_RGB888);
        red.fill(Qt::red);
        w->update_image(red);
        const QImage shot = w->grab().toImage();
        const auto is_red = [&](int x, int y) { return shot.pixelColor(x, y).red() > 200 && shot.pixelColor(x, y).green() < 50; };
        QVERIFY(is_red(50, 30));
        QVERIFY(is_red(50, 4));    // just inside the border
        QVERIFY(!is_red(50, 3));   // the border strip
        QVERIFY(!is_red(4, 4));    // the rounded corner, radius 6
        QVERIFY(is_red(10, 10));
        w->show_error("Cannot open stream:\nx");
        // Showing an error drops the frame, so the error text is not painted over an old picture.
        QVERIFY(w->_current_frame.isNull());
    }
};

QORSV_TEST_MAIN(TestEmulatorStream)
#include "test_emulator_stream.moc"
