// Reading inbound texts: refused when nested too deep, parsed with a parser
// that can be stopped, the first log lines written; the parse thread.
#include "emulator/emulator_ws_parse.h"

#include <QThread>
#include <algorithm>
#include <exception>
#include <string>

#include "utils/json_depth.h"

namespace emulator_ws {

using emulator_data::json;

namespace {

// Raw texts longer than PREVIEW_CHARS are logged by their head only; PRETTY_LOG_CHARS bounds the
// indented form logged for a parsed message.
constexpr qsizetype PREVIEW_CHARS = 4000;
constexpr qsizetype PRETTY_LOG_CHARS = 12000;

// Stops the printer once it has written `limit` bytes.
class BoundedOutput : public nlohmann::detail::output_adapter_protocol<char> {
public:
    // Thrown out of write_characters to stop the serializer midway; pretty_for_log catches it and
    // marks the text as cut.
    struct Full {};
    explicit BoundedOutput(size_t limit) : _limit(limit) {}
    void write_character(char c) override { write_characters(&c, 1); }
    void write_characters(const char* s, size_t n) override {
        // The bytes that still fit are kept before throwing, so the text ends exactly at the
        // limit: with a limit of 10, 8 bytes held and 5 more given, 2 are appended and then Full
        // is thrown.
        const size_t room = _limit - text.size();
        text.append(s, std::min(n, room));
        if (n > room)
            throw Full{};
    }
    std::string text;

private:
    size_t _limit;
};

// The message written with an indentation of 2, cut after PRETTY_LOG_CHARS
// characters; the rest is never written.
QString pretty_for_log(const json& message, qsizetype n) {
    // Four bytes of UTF-8 give at least one UTF-16 unit.
    auto out = std::make_shared<BoundedOutput>(size_t(PRETTY_LOG_CHARS) * 4 + 8);
    bool cut = false;
    try {
        // The serializer is driven with the bounded adapter, so a huge message stops printing at
        // 48008 bytes (12000 × 4 + 8) instead of being written whole; bad UTF-8 is replaced rather
        // than thrown.
        nlohmann::detail::serializer<json>(out, ' ', json::error_handler_t::replace).dump(message, true, false, 2);
    } catch (const BoundedOutput::Full&) {
        cut = true;
    }
    QString pretty = QString::fromStdString(out->text);
    // The byte bound alone can leave more than PRETTY_LOG_CHARS characters, e.g. 48008 ASCII
    // bytes, so the length is checked too; `n` in the note is the raw text's length, not the
    // printed one's.
    if (cut || pretty.size() > PRETTY_LOG_CHARS)
        pretty = pretty.left(PRETTY_LOG_CHARS) +
                 QStringLiteral("\n... [truncated pretty log; full JSON ~%1 chars]").arg(n);
    return pretty;
}

QString preview_for_log(const QString& text) {
    const qsizetype n = text.size();
    // A 10000-char text logs its first 4000 chars followed by "... [10000 chars total]".
    return n <= PREVIEW_CHARS ? text : text.left(PREVIEW_CHARS) + QStringLiteral("... [%1 chars total]").arg(n);
}

// The library's tree builder, stopped between two values once the cancel
// flag is set (looked at every few thousand values).
class StoppableDom {
public:
    // The wrapped builder fills `root` with exceptions allowed, so a syntax error throws from
    // parse_error.
    StoppableDom(json& root, const std::atomic<bool>* cancel) : _dom(root, true), _cancel(cancel) {}
    // Each callback passes the builder's answer on and then asks go_on; a false answer makes
    // sax_parse stop and return false.
    bool null() { return _dom.null() && go_on(); }
    bool boolean(bool v) { return _dom.boolean(v) && go_on(); }
    bool number_integer(json::number_integer_t v) { return _dom.number_integer(v) && go_on(); }
    bool number_unsigned(json::number_unsigned_t v) { return _dom.number_unsigned(v) && go_on(); }
    bool number_float(json::number_float_t v, const std::string& s) { return _dom.number_float(v, s) && go_on(); }
    bool string(std::string& v) { return _dom.string(v) && go_on(); }
    bool binary(json::binary_t& v) { return _dom.binary(v) && go_on(); }
    bool start_object(std::size_t n) { return _dom.start_object(n) && go_on(); }
    bool key(std::string& v) { return _dom.key(v) && go_on(); }
    bool end_object() { return _dom.end_object() && go_on(); }
    bool start_array(std::size_t n) { return _dom.start_array(n) && go_on(); }
    bool end_array() { return _dom.end_array() && go_on(); }
    template <class Exception>
    bool parse_error(std::size_t at, const std::string& token, const Exception& e) {
        return _dom.parse_error(at, token, e);  // throws, as json::parse does
    }

private:
    // With no flag every value goes on. Otherwise the counter's low 12 bits are zero once per 4096
    // values, and only then is the flag read: values 1 to 4095 pass unchecked, the 4096th reads
    // it.
    bool go_on() { return !_cancel || (++_events & 0xfff) || !_cancel->load(std::memory_order_relaxed); }
    nlohmann::detail::json_sax_dom_parser<json> _dom;
    const std::atomic<bool>* _cancel;
    unsigned _events = 0;
};

}  // namespace

InboundText read_inbound_text(const QString& text, const std::atomic<bool>* cancel) {
    InboundText out;
    const qsizetype n = text.size();
    const std::string utf8 = text.toStdString();
    // Checked on the raw bytes before any tree is built, so a deeply nested text never reaches the
    // recursive builder or printer; its log shows only the preview.
    if (json_depth::nests_deeper_than(utf8.data(), utf8.size(), MAX_NESTING_DEPTH)) {
        out.log.push_back(QStringLiteral("[WS] server -> client (nested too deep, %1 chars): %2").arg(n).arg(preview_for_log(text)));
        out.log.push_back(QStringLiteral("[WS ERROR] JSON nested deeper than %1 levels (message refused)").arg(MAX_NESTING_DEPTH));
        return out;
    }
    try {
        StoppableDom dom(out.message, cancel);
        // sax_parse gives false here only when go_on stopped it, since parse errors throw; the
        // half-built tree is then dropped for an empty result with no log lines and parsed false.
        if (!json::sax_parse(utf8.begin(), utf8.end(), &dom))
            return InboundText{};  // cancelled
    } catch (const std::exception& e) {
        // Reset so a partly built tree is not kept next to the error lines.
        out.message = json();
        out.log.push_back(QStringLiteral("[WS] server -> client (invalid JSON, %1 chars): %2").arg(n).arg(preview_for_log(text)));
        out.log.push_back(QStringLiteral("[WS ERROR] JSON decode: %1").arg(QString::fromUtf8(e.what())));
        return out;
    }
    out.parsed = true;
    out.log.push_back(QStringLiteral("[WS] server -> client (%1 chars)\n%2").arg(n).arg(pretty_for_log(out.message, n)));
    return out;
}

}  // namespace emulator_ws

void WsParseWorker::read(const QString& text) {
    // A cancel set while this text waited in the queue drops it unread.
    if (_cancel)
        return;
    auto result = std::make_shared<emulator_ws::InboundText>(emulator_ws::read_inbound_text(text, &_cancel));
    // Checked again: a parse cut short by cancel returns an empty result, which must not be
    // posted.
    if (_cancel)
        return;
    {
        // The result goes through the mailbox; the signal only wakes the thread object, which
        // takes one result per signal, first in, first out.
        const std::lock_guard<std::mutex> lock(_mailbox->mutex);
        _mailbox->results.push_back(std::move(result));
    }
    emit result_posted();
}

WsParseWorker::~WsParseWorker() {
    // Results never taken are moved out under the lock and destroyed with this local afterwards,
    // on the worker's thread as it ends.
    std::deque<std::shared_ptr<emulator_ws::InboundText>> untaken;
    {
        const std::lock_guard<std::mutex> lock(_mailbox->mutex);
        untaken.swap(_mailbox->results);
    }
    free_posted();
}

void WsParseWorker::free_posted() {
    // Swapping under the lock keeps it short; the messages are destroyed when `doomed` leaves
    // scope, on the worker's thread.
    std::vector<emulator_data::json> doomed;
    {
        const std::lock_guard<std::mutex> lock(_mailbox->mutex);
        doomed.swap(_mailbox->to_free);
    }
}

bool WsParseThread::_start() {
    // After stop no new thread is made, so the caller reads the text itself.
    if (_stopped)
        return false;
    // Started once; later calls reuse the thread and worker.
    if (_thread)
        return true;
    _thread = new QThread;
    _thread->setObjectName(QStringLiteral("ws-parse"));
    _worker = new WsParseWorker(_mailbox);
    _worker->moveToThread(_thread);
    // Deleted on its own thread as the thread ends.
    connect(_thread, &QThread::finished, _worker, &QObject::deleteLater);
    // These connections cross threads and so are queued: texts reach the worker in the order
    // emitted, and result_posted comes back on this object's thread.
    connect(this, &WsParseThread::read_requested, _worker, &WsParseWorker::read);
    connect(this, &WsParseThread::free_requested, _worker, &WsParseWorker::free_posted);
    connect(_worker, &WsParseWorker::result_posted, this, &WsParseThread::_take_result);
    _thread->start();
    return true;
}

void WsParseThread::_take_result() {
    Result result;
    {
        const std::lock_guard<std::mutex> lock(_mailbox->mutex);
        // A wake-up may find nothing to take; it then does nothing.
        if (_mailbox->results.empty())
            return;
        result = std::move(_mailbox->results.front());
        _mailbox->results.pop_front();
    }
    emit text_read(std::move(result));
}

bool WsParseThread::read(const QString& text) {
    if (!_start())
        return false;
    emit read_requested(text);
    return true;
}

void WsParseThread::free_there(emulator_data::json&& message) {
    // With no thread, or after stop, nothing would free it there, so it is freed here by assigning
    // an empty value.
    if (!_thread || _stopped) {
        message = emulator_data::json();
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(_mailbox->mutex);
        _mailbox->to_free.push_back(std::move(message));
    }
    emit free_requested();
}

void WsParseThread::stop(bool wait) {
    if (!_thread)
        return;
    // The first stop cancels the worker and asks its loop to end; a second call only does the
    // waiting.
    if (!_stopped) {
        _stopped = true;
        _worker->cancel();
        _thread->quit();
        // The worker deletes itself through the finished connection.
        _worker = nullptr;  // deleted as the thread ends
    }
    // Without wait the thread object is kept, so a later stop(true), as from the destructor, can
    // still wait on it and delete it.
    if (wait) {
        _thread->wait();
        delete _thread;
        _thread = nullptr;
    }
}
