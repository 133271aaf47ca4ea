// The video module's C interface: the editor loads the module (and with it the
// video library and its back ends) only when a stream element first plays.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QorsvCapture QorsvCapture;
typedef void (*QorsvCaptureLog)(const char* utf8_line);

// Tries the transports and back ends in order; null when none opens. The
// process-wide capture options are set and the capture opened under one lock.
typedef QorsvCapture* (*QorsvCaptureOpenFn)(const char* url, int network, int rtsp, QorsvCaptureLog log);
// 1: a frame in red-green-blue, 8 bits per channel, valid until the next call;
// 0: no frame; -1: the conversion failed (its error in err).
typedef int (*QorsvCaptureReadFn)(QorsvCapture* cap, const unsigned char** rgb, int* width, int* height,
                                  int* bytes_per_line, char* err, int err_size);
typedef void (*QorsvCaptureCloseFn)(QorsvCapture* cap);

#define QORSV_CAPTURE_OPEN "qorsv_capture_open"
#define QORSV_CAPTURE_READ "qorsv_capture_read"
#define QORSV_CAPTURE_CLOSE "qorsv_capture_close"

#ifdef __cplusplus
}
#endif
