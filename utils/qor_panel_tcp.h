// The TCP line protocol of panels and controllers (port 7889): JSON requests
// with a reply, one-way notices and reachability probes. Every call opens its
// own connection, blocks its thread and raises on failure.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/qor_panel_net.h"

namespace qor_panel_tcp {

using ordered_json = nlohmann::ordered_json;

inline constexpr quint16 NOTIFY_PORT = 7889;
inline constexpr double DEFAULT_CONNECT_TIMEOUT_SEC = 2.0;
inline constexpr double JSON_IO_TIMEOUT_SEC = 4.0;
inline constexpr double JSON_MAX_READ_SEC = 4.0;
inline constexpr double JSON_READ_IDLE_TIMEOUT_SEC = 0.2;
inline constexpr double TCP_REACHABILITY_TIMEOUT_SEC = 0.75;
inline constexpr int TCP_REACHABILITY_MAX_WORKERS = 12;
inline constexpr double NOTIFY_TIMEOUT_SEC = 5.0;
inline constexpr qsizetype JSON_READ_CHUNK = 65536;
// A device's reply is a few lines; past this the rest is not read, so a
// misbehaving peer cannot fill the editor's memory.
inline constexpr qsizetype JSON_MAX_REPLY_BYTES = qsizetype(8) << 20;

inline constexpr const char* CHECK_DEVICE_LINE = "check device";

// A name that cannot go into a request ("project_filename is empty", ...).
class InvalidNameError : public qor_panel_net::DeviceError {
public:
    using DeviceError::DeviceError;
};

// A reply that lacks what the request needs.
class ProtocolError : public qor_panel_net::DeviceError {
public:
    using DeviceError::DeviceError;
};

// One bundle stored on a controller.
struct ControllerProject {
    QString project;
    QString md5;
    bool operator==(const ControllerProject&) const = default;
};

// The port every call uses when it is given port 0: 7889 until set. Tests and
// tools point devices elsewhere with it. Thread-safe.
quint16 notify_port();
void set_notify_port(quint16 port);

// The exact lines, each ended by one line feed.
QByteArray json_line(const ordered_json& request);
QByteArray update_request_line();
QByteArray delete_request_line(const QString& name);
QByteArray upload_request_line(const QString& name);
QByteArray check_device_line();
QByteArray download_notice_line(const QString& name);

// Tells when a reply is complete for its request's type while the bytes come
// in. Each line is decoded and parsed once, when its line feed arrives; the
// unended last line only when its braces have just closed an object with
// nothing after it. So reading costs what the reply is long, not its square.
class ReplyReader {
public:
    explicit ReplyReader(QString request_type) : _type(std::move(request_type)) {}
    // `data` is everything received so far (it only grows); true once complete.
    bool feed(const QByteArray& data);
    bool complete() const { return _complete; }
    int parses() const { return _parses; }

private:
    bool line_completes(const char* begin, qsizetype size);
    void start_line(qsizetype at);

    QString _type;
    bool _complete = false;
    int _parses = 0;
    qsizetype _scanned = 0;
    qsizetype _line_start = 0;
    // The unended line, as its bytes go by.
    int _depth = 0;
    bool _in_string = false;
    bool _escaped = false;
    bool _closed = false;  // an object has just closed, only blanks since
    bool _spoilt = false;  // cannot be a single object any more
    bool _tail_tried = false;
};

// Sends the request as one JSON line, half-closes and reads the reply until it
// is complete for the request's type, the device goes quiet for 0.2 s after
// sending something, closes, or timeout_sec passes. Returns the reply text.
QString exchange_json_tcp(const QString& host, const ordered_json& request,
                          double timeout_sec = JSON_IO_TIMEOUT_SEC, quint16 port = 0);

// The JSON objects among the trimmed lines of a reply, in order.
std::vector<ordered_json> parse_json_lines(const QString& text);
// The first "projects" list; raises ProtocolError "projects list not found in
// response" when there is none.
std::vector<ControllerProject> parse_projects_from_tcp_response(const QString& text);

std::vector<ControllerProject> fetch_controller_projects_tcp(const QString& host,
                                                             double timeout_sec = JSON_IO_TIMEOUT_SEC,
                                                             quint16 port = 0);
void delete_controller_project_tcp(const QString& host, const QString& name,
                                   double timeout_sec = JSON_IO_TIMEOUT_SEC, quint16 port = 0);
// Removal and the new list on one connection; on any failure, again on
// separate connections.
std::vector<ControllerProject> delete_and_fetch_controller_projects_tcp(const QString& host, const QString& name,
                                                                        double timeout_sec = JSON_IO_TIMEOUT_SEC,
                                                                        quint16 port = 0);

// True when a connection is made within the time-out; never raises.
bool is_device_tcp_reachable(const QString& host, double timeout_sec = TCP_REACHABILITY_TIMEOUT_SEC,
                             quint16 port = 0);
// Every trimmed, non-empty address once, in first-seen order, with its
// reachability; at most max_workers probes at once.
std::vector<std::pair<QString, bool>> check_hosts_tcp_reachable_parallel(
    const QStringList& hosts, double timeout_sec = TCP_REACHABILITY_TIMEOUT_SEC,
    int max_workers = TCP_REACHABILITY_MAX_WORKERS, quint16 port = 0);

// One-way notices: connect, send the line, shut down; nothing is read.
void send_check_device_tcp(const QString& host, double timeout_sec = NOTIFY_TIMEOUT_SEC, quint16 port = 0);
void notify_project_upload_json_tcp(const QString& host, const QString& name,
                                    double timeout_sec = NOTIFY_TIMEOUT_SEC, quint16 port = 0);
void notify_project_downloaded_tcp(const QString& host, const QString& name,
                                   double timeout_sec = NOTIFY_TIMEOUT_SEC, quint16 port = 0);

}  // namespace qor_panel_tcp
