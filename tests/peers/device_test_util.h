// Helpers shared by the transfer tests: running the upload worker to its end,
// small file helpers, and capturing this process's own standard output and
// error. Header-only.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "utils/qor_panel_upload.h"

namespace device_test {

struct WorkerResult {
    QStringList phases;
    int results = 0;
    bool ok = false;
    QString error;
};

// Runs the worker on its own thread, as the device manager does, and
// collects its phases and result signals.
inline WorkerResult run_worker(_DeviceUploadThread& w) {
    WorkerResult r;
    QObject ctx;
    QObject::connect(&w, &_DeviceUploadThread::status_phase, &ctx, [&](const QString& p) { r.phases << p; });
    QObject::connect(&w, &_DeviceUploadThread::finished, &ctx, [&](bool ok, const QString& error) {
        ++r.results;
        r.ok = ok;
        r.error = error;
    });
    w.start();
    // The signals are queued to this thread: blocking here loses none.
    if (!w.wait(30000))
        qWarning("upload worker did not end");
    QCoreApplication::sendPostedEvents();
    return r;
}

inline QByteArray binary_content(int size) {
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char(QRandomGenerator::global()->bounded(256));
    // Line ends that a text-mode transfer would rewrite.
    if (size >= 6)
        b.replace(0, 6, QByteArray("\r\n\n\r\0\x1a", 6));
    return b;
}

inline bool write_file(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

inline QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Sends what this process writes to its standard output and error into a
// file until restored. Child processes started before keep their own.
class CaptureOutput {
public:
    explicit CaptureOutput(const QString& path) {
        std::fflush(stdout);
        std::fflush(stderr);
        _file = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        _out = ::dup(1);
        _err = ::dup(2);
        ::dup2(_file, 1);
        ::dup2(_file, 2);
    }
    ~CaptureOutput() { restore(); }
    CaptureOutput(const CaptureOutput&) = delete;
    CaptureOutput& operator=(const CaptureOutput&) = delete;
    void restore() {
        if (_file < 0)
            return;
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(_out, 1);
        ::dup2(_err, 2);
        ::close(_out);
        ::close(_err);
        ::close(_file);
        _file = -1;
    }

private:
    int _file = -1, _out = -1, _err = -1;
};

}  // namespace device_test
