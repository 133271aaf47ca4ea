/*
 * Uploads one local file to a panel over FTP, using one libcurl easy handle per call.
 * upload_eqor_via_ftp checks the local file, the remote name and the IPv4 host, then opens the
 * file and sets up the handle. read_cb streams the file, header_cb keeps the server's last reply
 * line, and debug_cb watches outgoing commands to report phases and write a trace with the
 * password hidden. A Transfer on the caller's stack is the state all three callbacks share through
 * their userdata pointer. On failure, error_text picks the message for the thrown FtpError.
 */
#include "utils/qor_panel_ftp.h"

#include "utils/device_address.h"
#include "utils/qor_panel_password.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>

#include <curl/curl.h>

#include <atomic>
#include <cmath>
#include <mutex>

Q_LOGGING_CATEGORY(lcDeviceFtp, "qorsv.device.ftp", QtInfoMsg)

namespace qor_panel_ftp {

namespace {

// The port is atomic, so ftp_port and set_ftp_port need no lock.
std::atomic<quint16> g_port{FTP_PORT};
// g_trace is a plain std::function, so every read and write of it takes this mutex.
QMutex g_trace_mutex;
TraceSink g_trace;

// Runs curl_global_init at most once per process, on the first upload. call_once keeps concurrent
// first uploads from racing.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Lives on upload_eqor_via_ftp's stack while curl_easy_perform runs, which is the only time the
// callbacks receive it.
struct Transfer {
    QFile* file = nullptr;
    const StatusCallback* status = nullptr;
    TraceSink trace;
    bool trace_on = false;
    // logged_in and uploading only ever change from false to true, so each phase is reported at
    // most once.
    bool logged_in = false;
    bool uploading = false;
    QString last_reply;  // the server's last complete reply line
    // Header bytes after the last newline, kept until the rest of that line arrives.
    std::string pending_reply;

    void phase(const char* p) {
        if (status && *status)
            (*status)(QString::fromLatin1(p));
    }
    void trace_line(const QString& line) {
        if (trace)
            trace(line);
        else
            qCDebug(lcDeviceFtp).noquote() << line;
    }
};

size_t read_cb(char* buf, size_t size, size_t nitems, void* userdata) {
    auto* t = static_cast<Transfer*>(userdata);
    // Reads at most FTP_BLOCK_SIZE per call: if libcurl offers 100000 bytes, 65536 are read. A
    // read error aborts the transfer, and 0 at end of file ends the upload.
    const qint64 want = qint64(std::min<size_t>(size * nitems, size_t(FTP_BLOCK_SIZE)));
    const qint64 n = t->file->read(buf, want);
    return n < 0 ? CURL_READFUNC_ABORT : size_t(n);
}

// Reply text can arrive split across calls. For example, "550 No " followed by "space\r\n" yields
// last_reply "550 No space". Blank lines leave last_reply unchanged, and returning len tells
// libcurl that every byte was taken.
size_t header_cb(char* buf, size_t size, size_t nitems, void* userdata) {
    auto* t = static_cast<Transfer*>(userdata);
    const size_t len = size * nitems;
    t->pending_reply.append(buf, len);
    size_t pos;
    while ((pos = t->pending_reply.find('\n')) != std::string::npos) {
        QString line = QString::fromUtf8(t->pending_reply.data(), qsizetype(pos)).trimmed();
        t->pending_reply.erase(0, pos + 1);
        if (!line.isEmpty())
            t->last_reply = line;
    }
    return len;
}

// Uppercases only when the literal match fails, so a lower-case "pass ..." is still caught for
// redaction.
bool starts_with_command(const QByteArray& line, const char* cmd) {
    return line.startsWith(cmd) || line.toUpper().startsWith(cmd);
}

// Only outgoing commands drive the phases. The first USER marks login, and the first PASV, EPSV,
// TYPE or STOR after login marks upload. Server lines are traced with "< " and libcurl's own notes
// with "* ". Payload data types are ignored, and the function must return 0.
int debug_cb(CURL*, curl_infotype type, char* data, size_t size, void* userdata) {
    auto* t = static_cast<Transfer*>(userdata);
    if (type == CURLINFO_HEADER_OUT) {
        const QByteArray line = QByteArray(data, qsizetype(size)).trimmed();
        if (!t->logged_in && starts_with_command(line, "USER")) {
            t->logged_in = true;
            t->phase("login");
        } else if (t->logged_in && !t->uploading &&
                   (starts_with_command(line, "PASV") || starts_with_command(line, "EPSV") ||
                    starts_with_command(line, "TYPE") || starts_with_command(line, "STOR"))) {
            t->uploading = true;
            t->phase("upload");
        }
        if (t->trace_on) {
            // The password never reaches a log.
            if (starts_with_command(line, "PASS"))
                t->trace_line(QStringLiteral("> PASS ****"));
            else
                t->trace_line(QStringLiteral("> ") + QString::fromUtf8(line));
        }
    } else if (t->trace_on && (type == CURLINFO_HEADER_IN || type == CURLINFO_TEXT)) {
        const QString line = QString::fromUtf8(data, qsizetype(size)).trimmed();
        if (!line.isEmpty())
            t->trace_line((type == CURLINFO_HEADER_IN ? QStringLiteral("< ") : QStringLiteral("* ")) + line);
    }
    return 0;
}

// Codes where the server itself refused, so its reply line says more than libcurl's generic text.
bool is_server_refusal(CURLcode rc) {
    switch (rc) {
    case CURLE_LOGIN_DENIED:
    case CURLE_UPLOAD_FAILED:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_REMOTE_DISK_FULL:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_QUOTE_ERROR:
    case CURLE_FTP_COULDNT_SET_TYPE:
    case CURLE_FTP_PRET_FAILED:
        return true;
    default:
        return false;
    }
}

// Checks in order: the server's reply for a refusal when one was seen, then "timed out", then the
// OS errno text for a failed connect when libcurl recorded one, then errbuf, then
// curl_easy_strerror.
QString error_text(CURL* curl, CURLcode rc, const char* errbuf, const Transfer& t) {
    if (is_server_refusal(rc) && !t.last_reply.isEmpty())
        return t.last_reply;
    if (rc == CURLE_OPERATION_TIMEDOUT)
        return QStringLiteral("timed out");
    if (rc == CURLE_COULDNT_CONNECT) {
        long os_errno = 0;
        curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
        if (os_errno)
            return qor_panel_net::errno_text(int(os_errno));
    }
    if (errbuf && *errbuf)
        return QString::fromUtf8(errbuf).trimmed();
    return QString::fromUtf8(curl_easy_strerror(rc));
}

// curl_easy_init may yield null, which the caller checks. The destructor runs on every exit,
// including throws.
struct CurlHandle {
    CURL* h = curl_easy_init();
    ~CurlHandle() {
        // Cleanup ends the control connection with QUIT (or just closes it);
        // nothing it does can hide the transfer's own result.
        if (h)
            curl_easy_cleanup(h);
    }
};

}  // namespace

quint16 ftp_port() { return g_port.load(); }
// A port of 0 restores FTP_PORT.
void set_ftp_port(quint16 port) { g_port.store(port ? port : FTP_PORT); }

void set_trace_sink(TraceSink sink) {
    QMutexLocker lock(&g_trace_mutex);
    g_trace = std::move(sink);
}

void upload_eqor_via_ftp(const QString& host, const QString& local_path, const QString& remote_filename,
                         const StatusCallback& status, const FtpOptions& options) {
    // Checked before opening, so a missing file raises LocalFileNotFoundError rather than the
    // DeviceError an open failure gives.
    const QFileInfo info(local_path);
    if (!info.exists() || !info.isFile())
        throw qor_panel_net::LocalFileNotFoundError(local_path);
    const QString name = qor_panel_net::remote_file_name(remote_filename, "remote_filename is empty");
    const QString ip = device_address::require_ipv4(host);

    QFile file(local_path);
    if (!file.open(QIODevice::ReadOnly))
        throw qor_panel_net::DeviceError(QStringLiteral("%1: %2").arg(local_path, file.errorString()));

    global_init();
    // Declared before curl, so the guard also covers the QUIT and close done by CurlHandle's
    // destructor, which runs first.
    qor_panel_net::SigpipeGuard no_sigpipe;
    CurlHandle curl;
    if (!curl.h)
        throw FtpError(QStringLiteral("cannot start the FTP client"));

    Transfer t;
    t.file = &file;
    t.status = &status;
    {
        QMutexLocker lock(&g_trace_mutex);
        // Copied once under the lock, so a sink replaced during a transfer does not change a
        // running upload.
        t.trace = g_trace;
    }
    t.trace_on = bool(t.trace) || lcDeviceFtp().isDebugEnabled();

    const quint16 port = options.port ? options.port : ftp_port();
    // Percent-escaping keeps characters such as spaces or '#' inside the file name part of the
    // URL. A null result from escaping gives an empty path after "/".
    char* escaped = curl_easy_escape(curl.h, name.toUtf8().constData(), 0);
    const QByteArray url = QStringLiteral("ftp://%1:%2/").arg(ip).arg(port).toUtf8() + QByteArray(escaped ? escaped : "");
    curl_free(escaped);
    const QByteArray user = QByteArray(FTP_USER);
    const QByteArray password = qor_panel_password::password_or_default(options.password).toUtf8();
    // Non-finite or non-positive values fall back to FTP_TIMEOUT_SEC. For 2.5 s the connect limit
    // is 2500 ms and the reply and stall limits are 3 s. For 0.2 s they are 200 ms and 1 s,
    // because whole-second options round up and never go below 1.
    const double timeout = std::isfinite(options.timeout_sec) && options.timeout_sec > 0 ? options.timeout_sec : FTP_TIMEOUT_SEC;
    const long timeout_ms = long(std::ceil(timeout * 1000.0));
    const long timeout_s = std::max(1L, long(std::ceil(timeout)));
    // libcurl writes its message here during perform, so the buffer must stay in scope until
    // error_text has read it.
    char errbuf[CURL_ERROR_SIZE];
    errbuf[0] = 0;

    CURL* h = curl.h;
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
    // Keeps libcurl from using signals for its time-outs, which matters off the main thread.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(h, CURLOPT_PASSWORD, password.constData());
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, 0L);  // TYPE I
    curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_NOCWD));  // STOR into the login folder
    curl_easy_setopt(h, CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR_NONE));
    curl_easy_setopt(h, CURLOPT_FTP_USE_EPSV, 0L);  // plain PASV, which every panel knows
    // Data connection to the control connection's host, never to an address the reply names.
    curl_easy_setopt(h, CURLOPT_FTP_SKIP_PASV_IP, 1L);
    // The connection is closed after this transfer instead of being kept for reuse.
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, timeout_s);
    // Less than 1 byte/s for timeout_s seconds aborts the transfer as a stall.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, timeout_s);
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, FTP_BLOCK_SIZE);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(info.size()));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, read_cb);
    curl_easy_setopt(h, CURLOPT_READDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, header_cb);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    // Verbose only feeds debug_cb, which drives the phases and redacts PASS.
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, debug_cb);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, &t);
    // Without VERBOSE, debug_cb is never called, and no phases after "connect" would be reported.
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);

    // "connect" is reported here; "login" and "upload" come from debug_cb during the perform.
    t.phase("connect");
    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK)
        throw FtpError(error_text(h, rc, errbuf, t));
}

}  // namespace qor_panel_ftp
