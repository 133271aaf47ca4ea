// The video module: captures through OpenCV's videoio (FFmpeg back end first
// for network URLs), frames converted to red-green-blue.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <opencv2/videoio/registry.hpp>

#include "plugins/video/video_capture_api.h"

// The handle a caller holds from open to close: frame receives each read, and rgb holds its
// converted copy, whose pixels the read hands out and which is overwritten by the next read.
struct QorsvCapture {
    cv::VideoCapture cap;
    cv::Mat frame, rgb;
};

namespace {

// The library reads OPENCV_FFMPEG_CAPTURE_OPTIONS while a capture opens:
// setting it and opening happen under this one lock, so workers never see
// each other's transport.
std::mutex& open_mutex() {
    static std::mutex m;
    return m;
}

void log_line(QorsvCaptureLog log, const std::string& line) {
    if (log) log(line.c_str());
}

std::string attempt(const char* what, const std::string& url, const std::string& transport, const char* backend) {
    return std::string("[STREAM WIDGET] ") + what + url + " (transport=" + (transport.empty() ? "default" : transport) +
           ", backend=" + backend + ")";
}

}  // namespace

extern "C" __attribute__((visibility("default"))) QorsvCapture* qorsv_capture_open(const char* url_c, int network,
                                                                                    int rtsp, QorsvCaptureLog log) {
    const std::string url = url_c ? url_c : "";
    std::vector<std::string> transports;
    // RTSP tries TCP, then UDP; any other URL gets one empty transport, which leaves the options
    // variable as it is.
    if (rtsp) transports = {"tcp", "udp"};
    else transports = {""};
    std::vector<std::pair<int, const char*>> backends;
    // If the registry query throws, only the default back end is tried.
    try {
        if (network && cv::videoio_registry::hasBackend(cv::CAP_FFMPEG)) backends.emplace_back(cv::CAP_FFMPEG, "FFMPEG");
    } catch (...) {
    }
    backends.emplace_back(cv::CAP_ANY, "default");
    // Held until the function returns, so every attempt runs with the options it set.
    std::lock_guard<std::mutex> lock(open_mutex());
    for (const std::string& transport : transports) {
        if (!transport.empty()) {
            const std::string options = "rtsp_transport;" + transport + "|fflags;nobuffer|max_delay;500000";
            setenv("OPENCV_FFMPEG_CAPTURE_OPTIONS", options.c_str(), 1);
        }
        // For a network RTSP URL with FFmpeg present this makes four attempts: tcp/FFMPEG,
        // tcp/default, udp/FFMPEG, udp/default.
        for (const auto& [api, name] : backends) {
            auto c = std::make_unique<QorsvCapture>();
            try {
                c->cap.open(url, api);
            } catch (const std::exception& e) {
                log_line(log, attempt("open ", url, transport, name) + " raised: " + e.what());
                continue;
            }
            if (c->cap.isOpened()) {
                try {
                    // Asks for a one-frame buffer so reads lag less; an error here is ignored and
                    // the capture is still returned.
                    c->cap.set(cv::CAP_PROP_BUFFERSIZE, 1);
                } catch (...) {
                }
                log_line(log, attempt("opened ", url, transport, name));
                // The caller now owns the handle and gives it back through qorsv_capture_close.
                return c.release();
            }
            try {
                c->cap.release();
            } catch (...) {
            }
            log_line(log, attempt("open failed: ", url, transport, name));
        }
    }
    // The options variable keeps the last transport that was tried.
    return nullptr;
}

extern "C" __attribute__((visibility("default"))) int qorsv_capture_read(QorsvCapture* c, const unsigned char** rgb,
                                                                         int* width, int* height, int* bytes_per_line,
                                                                         char* err, int err_size) {
    bool got = false;
    try {
        // A read that succeeds but yields an empty frame counts as no frame.
        got = c->cap.read(c->frame) && !c->frame.empty();
    } catch (...) {
        got = false;
    }
    if (!got) return 0;
    try {
        cv::cvtColor(c->frame, c->rgb, cv::COLOR_BGR2RGB);
    } catch (const std::exception& e) {
        // snprintf cuts the message to err_size - 1 bytes and always ends it with a null.
        if (err && err_size > 0) std::snprintf(err, size_t(err_size), "%s", e.what());
        return -1;
    }
    *rgb = c->rgb.data;
    *width = c->rgb.cols;
    *height = c->rgb.rows;
    *bytes_per_line = int(c->rgb.step);
    return 1;
}

extern "C" __attribute__((visibility("default"))) void qorsv_capture_close(QorsvCapture* c) {
    if (!c) return;
    try {
        c->cap.release();
    } catch (...) {
    }
    // Matches the make_unique allocation in qorsv_capture_open.
    delete c;
}
