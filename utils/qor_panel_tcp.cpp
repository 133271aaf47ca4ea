/*
 * Speaks the devices' newline-ended TCP protocol. Each call resolves the host, opens a Connection
 * whose destructor shuts the socket down, and sends one line. JSON requests then read the reply
 * until ReplyReader judges it complete for the request's type, or the device goes quiet, closes,
 * or time runs out. Replies are split into JSON objects line by line, and project lists come from
 * the first "projects" object. The port is taken from the argument or from a process-wide atomic.
 * Reachability checks run on a small thread pool that shares one index counter.
 */
#include "utils/qor_panel_tcp.h"

#include "utils/device_address.h"
#include "utils/json_text.h"
#include "utils/value_text.h"

#include <QSet>

#include <algorithm>
#include <atomic>
#include <thread>

namespace qor_panel_tcp {

using qor_panel_net::RecvStatus;
using qor_panel_net::Socket;

namespace {

// Never holds 0, because set_notify_port turns 0 back into NOTIFY_PORT.
std::atomic<quint16> g_port{NOTIFY_PORT};

quint16 port_or_default(quint16 port) { return port ? port : notify_port(); }

// Flags C0 controls, DEL and the C1 range, and U+2028 and U+2029. For example, "a\nb" is rejected,
// while "é" (0xE9) passes.
bool has_control_chars(const QString& s) {
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7f && u < 0xa0) || u == 0x2028 || u == 0x2029)
            return true;
    }
    return false;
}

// Shuts both directions down before the descriptor closes, errors ignored.
struct Connection {
    Socket sock;
    // The body runs before the member sock is destroyed, so the shutdown happens while the
    // descriptor is still open.
    ~Connection() {
        if (sock.is_open())
            qor_panel_net::shutdown_both(sock.fd());
    }
};

// A non-object or a missing "type" gives an empty type, which object_completes treats as complete
// on the first object. A non-string type is turned into its text form.
QString request_type(const ordered_json& request) {
    if (!request.is_object())
        return {};
    const auto it = request.find("type");
    if (it == request.end())
        return {};
    if (it->is_string())
        return QString::fromStdString(it->get_ref<const std::string&>());
    return value_text::text_form(*it);
}

// "update" needs an object whose "type" is "projects", and "delete" needs "ok": true. Any other
// type is complete with its first object. So {"ok":false} after a delete does not end the read,
// which then waits for silence or the deadline.
bool object_completes(const QString& type, const ordered_json& o) {
    if (type == u"update") {
        const auto it = o.find("type");
        return it != o.end() && it->is_string() && it->get_ref<const std::string&>() == "projects";
    }
    if (type == u"delete") {
        const auto it = o.find("ok");
        return it != o.end() && it->is_boolean() && it->get<bool>();
    }
    return true;
}

// '\n' is left out on purpose: feed treats it as the end of a line.
bool is_blank_byte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// The deadline bounds the whole read, and each wait for more bytes lasts
// JSON_READ_IDLE_TIMEOUT_SEC. Silence before any byte keeps waiting; silence after some bytes ends
// the read. The text received so far is returned even when incomplete, so callers parse whatever
// came.
QString read_reply(int fd, const QString& type, double timeout_sec) {
    const auto deadline = qor_panel_net::deadline_after(timeout_sec);
    QByteArray data;
    ReplyReader reader(type);
    while (qor_panel_net::Clock::now() < deadline) {
        const auto st = qor_panel_net::recv_some(fd, data, JSON_READ_CHUNK, JSON_READ_IDLE_TIMEOUT_SEC);
        if (st == RecvStatus::Timeout) {
            if (data.isEmpty())
                continue;
            break;
        }
        if (st == RecvStatus::End || data.size() >= JSON_MAX_REPLY_BYTES)
            break;
        if (reader.feed(data))
            break;
    }
    return QString::fromUtf8(data);
}

// Throws InvalidNameError with the given text when the name is blank; otherwise it returns the
// trimmed name.
QString trimmed_name_or_raise(const QString& name, const char* empty_text) {
    const QString n = name.trimmed();
    if (n.isEmpty())
        throw InvalidNameError(QString::fromLatin1(empty_text));
    return n;
}

// Nothing is read back. timeout_sec bounds both the connect and the send, and leaving scope shuts
// both directions down.
void send_notice(const QString& host, const QByteArray& line, double timeout_sec, quint16 port) {
    const QString ip = device_address::require_ipv4(host);
    Connection c;
    c.sock = qor_panel_net::connect_tcp(ip, port_or_default(port), timeout_sec);
    qor_panel_net::send_all(c.sock.fd(), line, timeout_sec);
}

}  // namespace

// Resets the scanner for the line starting at byte `at`. _parses keeps counting across lines.
void ReplyReader::start_line(qsizetype at) {
    _line_start = at;
    _depth = 0;
    _in_string = _escaped = _closed = _spoilt = _tail_tried = false;
}

bool ReplyReader::line_completes(const char* begin, qsizetype size) {
    // As the whole-text reader sees a line: decoded, trimmed, one JSON object.
    const QString text = QString::fromUtf8(begin, size);
    const QStringView t = QStringView(text).trimmed();
    if (t.isEmpty())
        return false;
    ++_parses;
    // With exceptions off, malformed text gives a discarded value instead of throwing.
    const auto v = ordered_json::parse(t.toUtf8().toStdString(), nullptr, false);
    return !v.is_discarded() && v.is_object() && object_completes(_type, v);
}

// Scans only the bytes after _scanned. A line feed hands the whole line to line_completes exactly
// once, and otherwise each byte updates the string, escape and bracket-depth state. For example,
// feeding {"type":"projects" and then {"type":"projects"} parses nothing the first time, because
// the depth is 1. The second time the object has closed, so the tail is parsed and an "update"
// reply completes.
bool ReplyReader::feed(const QByteArray& data) {
    // Once complete, later calls return true without scanning.
    if (_complete)
        return true;
    const char* bytes = data.constData();
    for (qsizetype i = _scanned; i < data.size(); ++i) {
        const char c = bytes[i];
        if (c == '\n') {
            if (line_completes(bytes + _line_start, i - _line_start)) {
                _scanned = i + 1;
                return _complete = true;
            }
            start_line(i + 1);
            continue;
        }
        if (_spoilt)
            continue;
        if (_in_string) {
            if (_escaped)
                _escaped = false;
            else if (c == '\\')
                _escaped = true;
            else if (c == '"')
                _in_string = false;
            continue;
        }
        if (is_blank_byte(c))
            continue;
        if (_closed) {
            _spoilt = true;  // something after the object
            continue;
        }
        if (c == '"') {
            if (_depth == 0)
                _spoilt = true;  // a bare text, not an object
            else
                _in_string = true;
        } else if (c == '{' || c == '[') {
            ++_depth;
        } else if (c == '}' || c == ']') {
            // Depth returning to 0 on ']' means a top-level array, so _closed stays false and the
            // tail is never parsed.
            if (--_depth < 0)
                _spoilt = true;
            else if (_depth == 0)
                _closed = c == '}';
        } else if (_depth == 0) {
            _spoilt = true;  // a bare value, not an object
        }
    }
    // The next call resumes here, since data only grows.
    _scanned = data.size();
    // The unended line is parsed at most once; start_line clears _tail_tried when the next line
    // begins.
    if (_closed && !_spoilt && !_tail_tried) {
        _tail_tried = true;
        if (line_completes(bytes + _line_start, data.size() - _line_start))
            _complete = true;
    }
    return _complete;
}

quint16 notify_port() { return g_port.load(); }
void set_notify_port(quint16 port) { g_port.store(port ? port : NOTIFY_PORT); }

QByteArray json_line(const ordered_json& request) {
    // One newline is appended to the dumped JSON, so every request is exactly one line.
    QByteArray line = QByteArray::fromStdString(json_text::dump_line(request));
    line.append('\n');
    return line;
}

QByteArray update_request_line() {
    ordered_json r = ordered_json::object();
    r["type"] = "update";
    return json_line(r);
}

QByteArray delete_request_line(const QString& name) {
    ordered_json r = ordered_json::object();
    r["type"] = "delete";
    r["project"] = name.toStdString();
    return json_line(r);
}

QByteArray upload_request_line(const QString& name) {
    ordered_json r = ordered_json::object();
    r["type"] = "upload";
    r["project"] = name.toStdString();
    return json_line(r);
}

// Plain text, not JSON.
QByteArray check_device_line() { return QByteArray(CHECK_DEVICE_LINE) + '\n'; }

QByteArray download_notice_line(const QString& name) {
    // The name goes in raw between quotes, which is why its caller rejects control characters
    // first.
    return QByteArray("new porject downloaded '") + name.toUtf8() + "'\n";
}

// The connect and the send use DEFAULT_CONNECT_TIMEOUT_SEC; timeout_sec only bounds the reading of
// the reply.
QString exchange_json_tcp(const QString& host, const ordered_json& request, double timeout_sec, quint16 port) {
    const QString ip = device_address::require_ipv4(host);
    const QString type = request_type(request);
    const QByteArray line = json_line(request);
    Connection c;
    c.sock = qor_panel_net::connect_tcp(ip, port_or_default(port), DEFAULT_CONNECT_TIMEOUT_SEC);
    qor_panel_net::send_all(c.sock.fd(), line, DEFAULT_CONNECT_TIMEOUT_SEC);
    // A device that reads to the end of its input needs to see the end.
    qor_panel_net::shutdown_write(c.sock.fd());
    return read_reply(c.sock.fd(), type, timeout_sec);
}

// Splits on '\n' and trims, which also removes a '\r'. Blank, malformed and non-object lines are
// skipped. For example, "junk\n{\"a\":1}\n[1]" yields one object.
std::vector<ordered_json> parse_json_lines(const QString& text) {
    std::vector<ordered_json> out;
    for (const QStringView line : QStringView(text).split(u'\n')) {
        const QStringView t = line.trimmed();
        if (t.isEmpty())
            continue;
        auto v = ordered_json::parse(t.toUtf8().toStdString(), nullptr, false);
        if (v.is_discarded() || !v.is_object())
            continue;
        out.push_back(std::move(v));
    }
    return out;
}

// An object that lacks an array under "projects" is passed over and the search goes on. The first
// match returns even when its list is empty. Entries without a non-blank string "project" are
// dropped, and a missing or null md5 becomes empty.
std::vector<ControllerProject> parse_projects_from_tcp_response(const QString& text) {
    for (const auto& obj : parse_json_lines(text)) {
        const auto type = obj.find("type");
        if (type == obj.end() || !type->is_string() || type->get_ref<const std::string&>() != "projects")
            continue;
        const auto list = obj.find("projects");
        if (list == obj.end() || !list->is_array())
            continue;
        std::vector<ControllerProject> out;
        for (const auto& item : *list) {
            if (!item.is_object())
                continue;
            const auto p = item.find("project");
            if (p == item.end() || !p->is_string())
                continue;
            const QString name = QString::fromStdString(p->get_ref<const std::string&>()).trimmed();
            if (name.isEmpty())
                continue;
            QString md5;
            const auto m = item.find("md5");
            if (m != item.end() && !m->is_null())
                md5 = (m->is_string() ? QString::fromStdString(m->get_ref<const std::string&>()) : value_text::text_form(*m))
                          .trimmed();
            out.push_back({name, md5});
        }
        return out;
    }
    // Reached only when no object qualified, including an empty reply.
    throw ProtocolError(QStringLiteral("projects list not found in response"));
}

std::vector<ControllerProject> fetch_controller_projects_tcp(const QString& host, double timeout_sec, quint16 port) {
    ordered_json r = ordered_json::object();
    r["type"] = "update";
    return parse_projects_from_tcp_response(exchange_json_tcp(host, r, timeout_sec, port));
}

// The reply is read but not examined; a missing "ok" raises nothing.
void delete_controller_project_tcp(const QString& host, const QString& name, double timeout_sec, quint16 port) {
    const QString n = trimmed_name_or_raise(name, "project_filename is empty");
    ordered_json r = ordered_json::object();
    r["type"] = "delete";
    r["project"] = n.toStdString();
    exchange_json_tcp(host, r, timeout_sec, port);
}

// Tries the delete and the list request on one connection, reading the delete reply before sending
// "update". Any std::exception, including ProtocolError, falls back to separate connections, so
// the delete line can reach the device twice.
std::vector<ControllerProject> delete_and_fetch_controller_projects_tcp(const QString& host, const QString& name,
                                                                        double timeout_sec, quint16 port) {
    const QString n = trimmed_name_or_raise(name, "project_filename is empty");
    // Resolved outside the try, so a bad name or host raises here rather than being retried.
    const QString ip = device_address::require_ipv4(host);
    try {
        Connection c;
        c.sock = qor_panel_net::connect_tcp(ip, port_or_default(port), DEFAULT_CONNECT_TIMEOUT_SEC);
        qor_panel_net::send_all(c.sock.fd(), delete_request_line(n), DEFAULT_CONNECT_TIMEOUT_SEC);
        read_reply(c.sock.fd(), QStringLiteral("delete"), timeout_sec);
        qor_panel_net::send_all(c.sock.fd(), update_request_line(), DEFAULT_CONNECT_TIMEOUT_SEC);
        qor_panel_net::shutdown_write(c.sock.fd());
        return parse_projects_from_tcp_response(read_reply(c.sock.fd(), QStringLiteral("update"), timeout_sec));
    } catch (const std::exception&) {
        // Devices that take one request per connection: one each.
    }
    delete_controller_project_tcp(ip, n, timeout_sec, port);
    return fetch_controller_projects_tcp(ip, timeout_sec, port);
}

// A host that does not normalise returns false. catch(...) turns any connect failure into false,
// and the connection closes on return.
bool is_device_tcp_reachable(const QString& host, double timeout_sec, quint16 port) {
    try {
        const auto ip = device_address::normalize_ipv4(host);
        if (!ip)
            return false;
        Connection c;
        c.sock = qor_panel_net::connect_tcp(*ip, port_or_default(port), timeout_sec);
        return true;
    } catch (...) {
        return false;
    }
}

// Drops blank and repeated entries (compared after trimming), keeping first-seen order.
std::vector<std::pair<QString, bool>> check_hosts_tcp_reachable_parallel(const QStringList& hosts, double timeout_sec,
                                                                         int max_workers, quint16 port) {
    std::vector<std::pair<QString, bool>> result;
    QSet<QString> seen;
    for (const QString& h : hosts) {
        const QString t = h.trimmed();
        if (t.isEmpty() || seen.contains(t))
            continue;
        seen.insert(t);
        result.emplace_back(t, false);
    }
    if (result.empty())
        return result;
    const quint16 p = port_or_default(port);
    // For example, 3 hosts with max_workers 12 start 3 threads, while max_workers 0 or below
    // starts 1.
    const size_t workers = std::min(result.size(), size_t(std::max(1, max_workers)));
    std::atomic<size_t> next{0};
    // One char per host, not vector<bool>, because packed bits could not be written from several
    // threads at once.
    std::vector<char> online(result.size(), 0);
    auto work = [&] {
        // The atomic post-increment hands each index to exactly one thread.
        for (size_t i = next++; i < result.size(); i = next++)
            online[i] = is_device_tcp_reachable(result[i].first, timeout_sec, p) ? 1 : 0;
    };
    std::vector<std::thread> pool;
    pool.reserve(workers);
    try {
        for (size_t i = 0; i < workers; ++i)
            pool.emplace_back(work);
    } catch (...) {
        // Fewer threads than asked for: the ones running (or this one) finish the list.
        if (pool.empty())
            work();
    }
    // All threads are joined before `online` is read.
    for (auto& t : pool)
        t.join();
    for (size_t i = 0; i < result.size(); ++i)
        result[i].second = online[i] != 0;
    return result;
}

void send_check_device_tcp(const QString& host, double timeout_sec, quint16 port) {
    send_notice(host, check_device_line(), timeout_sec, port);
}

// The name is trimmed and must not be blank; the notice is a JSON line, so the name is escaped
// there.
void notify_project_upload_json_tcp(const QString& host, const QString& name, double timeout_sec, quint16 port) {
    const QString n = trimmed_name_or_raise(name, "project_filename is empty");
    send_notice(host, upload_request_line(n), timeout_sec, port);
}

void notify_project_downloaded_tcp(const QString& host, const QString& name, double timeout_sec, quint16 port) {
    const QString n = trimmed_name_or_raise(name, "remote_filename is empty");
    // The plain line has no escapes: a line end in the name would make a second line.
    if (has_control_chars(n))
        throw InvalidNameError(QStringLiteral("remote_filename is invalid"));
    send_notice(host, download_notice_line(n), timeout_sec, port);
}

}  // namespace qor_panel_tcp
