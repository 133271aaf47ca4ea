// Reading project.json text: whole, or page by page for big texts (a file read
// a block at a time, pages built on several threads while the scan reads on).
#include <algorithm>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <simdjson.h>
#include <thread>

#include "models/big_heap.h"
#include "models/project.h"
#include "utils/byte_scan.h"
#include "utils/json_view.h"
#include "utils/parallel.h"

namespace {

// From this size on a text is read page by page (one page's parse tree at a time).
constexpr size_t BY_PAGE_BYTES = size_t(8) << 20;
// A page read on its own lies two levels down in the whole (the root object,
// the "pages" array): it may nest only as deep as it could there.
constexpr size_t PAGE_LEVELS = 2;

}  // namespace

std::unique_ptr<Project> Project::from_json_text(const std::string& text, bool add_index_page) {
    if (add_index_page && text.size() >= BY_PAGE_BYTES)
        if (auto p = from_json_text_by_page(text, {})) return p;
    simdjson::dom::parser parser;
    const simdjson::dom::element root = json_view::parse_document(parser, text);
    big_heap::prepare(model_bytes_for_text(text.size()));
    return from_view(json_view::SimdView(root), add_index_page);
}

std::unique_ptr<Project> Project::from_json_text(std::string&& text, bool add_index_page) {
    if (add_index_page && text.size() >= BY_PAGE_BYTES)
        if (auto p = from_json_text_by_page(text, {})) {
            std::string().swap(text);
            return p;
        }
    simdjson::dom::parser parser;
    const simdjson::dom::element root = json_view::parse_document(parser, text);
    const size_t size = text.size();
    // The parsed document holds its own copy of every text.
    std::string().swap(text);
    big_heap::prepare(model_bytes_for_text(size));
    return from_view(json_view::SimdView(root), add_index_page);
}

size_t Project::model_bytes_for_text(size_t text_bytes) { return text_bytes; }

bool Project::read_by_page(size_t text_bytes) { return text_bytes >= BY_PAGE_BYTES; }

namespace {

constexpr size_t NPOS = std::string_view::npos;

// The text as far as it has been read. Positions count from the text's start;
// only bytes from the last keep_from() on stay in memory.
class Window {
public:
    explicit Window(std::string_view whole) : _p(whole.data()), _end(whole.size()), _last(true) {}
    explicit Window(const Project::TextReader& read) : _read(&read) {}
    ~Window() { std::free(_buf); }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const char* data() const { return _p; }  // the byte at from()
    size_t from() const { return _from; }
    size_t end() const { return _end; }
    bool last() const { return _last; }
    char at(size_t i) const { return _p[i - _from]; }
    std::string_view view(size_t a, size_t b) const { return {_p + (a - _from), b - a}; }

    // Reads another block; false when nothing follows (last() is true then).
    bool more() {
        if (_last) return false;
        if (_keep > _from) {
            // What is no longer needed makes room, so the buffer stays about a page.
            std::memmove(_buf, _buf + (_keep - _from), _end - _keep);
            _from = _keep;
        }
        const size_t used = _end - _from;
        if (_cap < used + BLOCK) {
            // Grown in place where it can be, never cleared: only bytes read in are touched.
            const size_t cap = std::max(used + BLOCK, _cap + _cap / 2);
            char* grown = static_cast<char*>(std::realloc(_buf, cap));
            if (!grown) throw std::bad_alloc();
            _buf = grown;
            _cap = cap;
        }
        const size_t got = (*_read)(_buf + used, BLOCK);
        _p = _buf;
        if (got == 0) {
            _last = true;
            return false;
        }
        _end += got;
        return true;
    }

    void keep_from(size_t i) { _keep = std::max(_keep, i); }

private:
    static constexpr size_t BLOCK = size_t(256) << 10;

    const Project::TextReader* _read = nullptr;
    char* _buf = nullptr;
    size_t _cap = 0;
    const char* _p = nullptr;
    size_t _from = 0;
    size_t _end = 0;
    size_t _keep = 0;
    bool _last = false;
};

// A light scan of a document's top level: where the items of its "pages" array
// lie. Strings are skipped whole, so brackets inside them do not count.
class PageScan {
public:
    explicit PageScan(Window& w) : _w(w) {}

    // False for any layout the scan does not vouch for (the whole read decides
    // then). on_item(text) is called for every page as soon as it is found; the
    // text is gone once it returns.
    template <class OnItem>
    bool run(OnItem&& on_item) {
        size_t i = ws(0);
        if (!has(i) || _w.at(i) != '{') return false;
        i = ws(i + 1);
        if (has(i) && _w.at(i) == '}') return false;  // no pages at all
        for (;;) {
            if (!has(i) || _w.at(i) != '"') return false;
            const size_t key_end = string_end(i);
            if (key_end == NPOS) return false;
            const std::string_view key = _w.view(i + 1, key_end - 1);
            if (key.find('\\') != std::string_view::npos) return false;  // an escaped name: read it whole
            const bool is_pages = key == "pages";
            i = ws(key_end);
            if (!has(i) || _w.at(i) != ':') return false;
            i = ws(i + 1);
            if (!has(i)) return false;
            size_t end;
            if (is_pages) {
                // Named twice: the last would win, over pages already read.
                if (_w.at(i) != '[' || open != NPOS) return false;
                open = i;
                head.assign(_w.view(0, open));
                end = array_items(i, on_item);
                if (end == NPOS) return false;
                close = end - 1;
            } else {
                end = value_end(i);
            }
            if (end == NPOS) return false;
            i = ws(end);
            if (!has(i)) return false;
            if (_w.at(i) == ',') {
                i = ws(i + 1);
                continue;
            }
            if (_w.at(i) != '}' || open == NPOS || has(ws(i + 1))) return false;  // or text after the end
            tail.assign(_w.view(close + 1, _w.end()));
            return true;
        }
    }

    size_t open = NPOS;  // the pages array's "[" and "]"
    size_t close = NPOS;
    std::string head;  // the text before "[" and after "]"
    std::string tail;

private:
    // Whether byte i exists, reading on as far as that.
    bool has(size_t i) {
        while (i >= _w.end())
            if (!_w.more()) return false;
        return true;
    }

    static bool blank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

    size_t ws(size_t i) {
        while (has(i) && blank(_w.at(i))) ++i;
        return i;
    }

    // Just past the string opening at i.
    size_t string_end(size_t i) {
        for (size_t j = i + 1;; ++j) {
            if (!has(j)) return NPOS;
            const char c = _w.at(j);
            if (c == '\\') {
                ++j;  // the next byte is never the end
            } else if (c == '"') {
                return j + 1;
            }
        }
    }

    // Just past the value starting at i.
    size_t value_end(size_t i) {
        const char c = _w.at(i);
        if (c == '"') return string_end(i);
        if (c != '{' && c != '[') {
            while (has(i)) {
                const char d = _w.at(i);
                if (d == ',' || d == '}' || d == ']' || blank(d)) break;
                ++i;
            }
            return i;
        }
        byte_scan::ContainerEnd scan(i);
        for (;;) {
            const size_t end = scan.scan(_w.data(), _w.from(), _w.end(), _w.last());
            if (end != NPOS) return end;
            if (_w.last()) return NPOS;
            _w.more();
        }
    }

    // Items of the array opening at i; just past its "]".
    template <class OnItem>
    size_t array_items(size_t i, OnItem& on_item) {
        size_t j = ws(i + 1);
        if (has(j) && _w.at(j) == ']') return j + 1;
        for (;;) {
            if (!has(j)) return NPOS;
            const size_t end = value_end(j);
            if (end == NPOS || end == j) return NPOS;
            on_item(_w.view(j, end));
            _w.keep_from(end);
            j = ws(end);
            if (!has(j)) return NPOS;
            if (_w.at(j) == ']') return j + 1;
            if (_w.at(j) != ',') return NPOS;
            j = ws(j + 1);
        }
    }

    Window& _w;
};

// A piece of text through the filter, with the parser's padding.
void filtered_piece(std::string& out, std::string_view piece, const Project::TextFilter& filter) {
    out.clear();
    // Sized once with room (paths may grow): grown by doubling, the buffer would
    // leave a trail of fresh blocks, each first touched in turn.
    if (out.capacity() < piece.size() + piece.size() / 8) json_view::padded_reserve(out, piece.size() + piece.size() / 4);
    if (!filter || !filter(out, piece)) {
        json_view::padded_reserve(out, piece.size());
        out.assign(piece.data(), piece.size());
    }
    json_view::padded_reserve(out, out.size());
}

// Pages built from their texts, on other threads when there are any: this
// thread scans on meanwhile. A few texts wait at most, so about a page per
// thread is in memory at once.
class PageBuilders {
public:
    // Each thread builds about model_bytes of the model.
    PageBuilders(size_t threads, size_t model_bytes)
        : _model_bytes(model_bytes), _waiting_max(std::max<size_t>(1, threads)) {
        for (size_t t = 0; t < threads; ++t) {
            try {
                _threads.emplace_back([this, bytes = model_bytes / threads] { run(bytes); });
            } catch (const std::system_error&) {
                break;  // the system gives no more threads: those there are do the work
            }
        }
    }

    ~PageBuilders() {
        {
            std::lock_guard<std::mutex> lock(_m);
            _closing = true;
        }
        _work.notify_all();
        for (auto& t : _threads) t.join();
    }

    // A buffer for the next page's text.
    std::string buffer() {
        std::lock_guard<std::mutex> lock(_m);
        if (_spare.empty()) return {};
        std::string s = std::move(_spare.back());
        _spare.pop_back();
        return s;
    }

    // Builds the page from its text (padded), as the next page. False after a fault.
    bool add(std::string&& text) {
        if (_threads.empty()) {
            try {
                if (!_readied) {
                    // The reading buffers are made by now: the heap readied for
                    // the model (huge pages) holds the model alone.
                    size_parser(_parser, text);
                    big_heap::prepare(_model_bytes);
                    _readied = true;
                }
                _pages.push_back(build(_parser, text));
                _spare.push_back(std::move(text));
            } catch (...) {
                _failed = std::current_exception();
            }
            return !_failed;
        }
        std::unique_lock<std::mutex> lock(_m);
        // With the threads behind, this one builds the oldest waiting page
        // rather than wait (on few cores the scan would leave its core idle).
        while (_queue.size() >= _waiting_max && !_failed) build_oldest(lock, _parser, [](const std::string&) {});
        if (_failed) return false;
        _queue.emplace_back(_pages.size(), std::move(text));
        _pages.emplace_back();
        lock.unlock();
        _work.notify_one();
        if (!_readied) {
            // Kept for a later rebuild on this thread (an undo), as the threads do theirs.
            big_heap::prepare(_model_bytes);
            _readied = true;
        }
        return true;
    }

    // The pages in order; rethrows the first fault.
    std::vector<PagePtr> finish() {
        {
            std::unique_lock<std::mutex> lock(_m);
            _idle.wait(lock, [&] { return (_queue.empty() && _busy == 0) || _failed; });
        }
        if (_failed) std::rethrow_exception(_failed);
        return std::move(_pages);
    }

private:
    static bool huge(const std::string& text) { return text.size() >= (size_t(8) << 20); }

    // Room for pages a little longer than this one, so that the parser's
    // buffers (and the memory they have touched) serve page after page.
    static void size_parser(simdjson::dom::parser& parser, const std::string& text) {
        if (huge(text)) return;
        if (parser.capacity() < text.size() || parser.doc.capacity() < text.size()) {
            // The index and the document (tape and texts) are sized apart.
            const size_t room = text.size() + text.size() / 4;
            const auto index_refused = parser.allocate(room);
            const auto doc_refused = parser.doc.allocate(room);
            (void)index_refused;  // the parse then asks for just what it needs
            (void)doc_refused;
        }
    }

    static PagePtr build(simdjson::dom::parser& parser, const std::string& text) {
        if (huge(text)) {
            // A parser sized for a huge page would stay that big for the rest.
            simdjson::dom::parser big;
            return Page::from_view(json_view::SimdView(json_view::parse_document(big, text, PAGE_LEVELS)));
        }
        size_parser(parser, text);
        return Page::from_view(json_view::SimdView(json_view::parse_document(parser, text, PAGE_LEVELS)));
    }

    // model_bytes: about what this thread builds.
    void run(size_t model_bytes) {
        simdjson::dom::parser parser;
        bool readied = false;
        std::unique_lock<std::mutex> lock(_m);
        for (;;) {
            _work.wait(lock, [&] { return !_queue.empty() || _closing; });
            if (_closing) return;  // after finish(), or given up
            build_oldest(lock, parser, [&](const std::string& text) {
                if (readied) return;
                // The parser's buffers first, so that the heap readied for the
                // model (huge pages) holds the model alone.
                size_parser(parser, text);
                big_heap::prepare_thread(model_bytes);
                readied = true;
            });
        }
    }

    // Builds the oldest waiting page on this thread, ready(text) first; the
    // lock is held on entry and on return, not meanwhile.
    template <class Ready>
    void build_oldest(std::unique_lock<std::mutex>& lock, simdjson::dom::parser& parser, Ready&& ready) {
        auto [index, text] = std::move(_queue.front());
        _queue.pop_front();
        ++_busy;
        lock.unlock();
        PagePtr page;
        std::exception_ptr failed;
        try {
            ready(text);
            page = build(parser, text);
        } catch (...) {
            failed = std::current_exception();
        }
        lock.lock();
        --_busy;
        if (failed && !_failed) _failed = failed;
        if (page) _pages[index] = std::move(page);
        _spare.push_back(std::move(text));
        if ((_queue.empty() && _busy == 0) || _failed) _idle.notify_all();
    }

    std::mutex _m;
    std::condition_variable _work, _idle;
    std::deque<std::pair<size_t, std::string>> _queue;
    std::vector<std::string> _spare;
    std::vector<PagePtr> _pages;
    std::exception_ptr _failed;
    size_t _busy = 0;
    bool _closing = false;
    const size_t _model_bytes;
    const size_t _waiting_max;
    bool _readied = false;
    simdjson::dom::parser _parser;  // this thread's, when there are no others
    std::vector<std::thread> _threads;
};

// Threads building pages besides the scanning one: each needs a page's text, a
// parser and fresh heap of its own, which a small project does not repay.
size_t builder_threads(size_t text_bytes) {
    constexpr size_t BYTES_PER_THREAD = size_t(16) << 20;
    return std::min(text_bytes / BYTES_PER_THREAD, parallel::cores() - 1);
}

std::unique_ptr<Project> read_pages(Window& w, size_t text_bytes, const Project::TextFilter& filter) {
    try {
        PageScan scan(w);
        PageBuilders builders(builder_threads(text_bytes), Project::model_bytes_for_text(text_bytes));
        bool building = true;
        const bool whole = scan.run([&](std::string_view item) {
            if (!building) return;
            std::string piece = builders.buffer();
            filtered_piece(piece, item, filter);
            building = builders.add(std::move(piece));
        });
        if (!whole || !building) return nullptr;
        std::vector<PagePtr> pages = builders.finish();
        // Everything but the pages, with an empty list in their place.
        std::string piece;
        filtered_piece(piece, scan.head + "[]" + scan.tail, filter);
        simdjson::dom::parser parser;
        std::unique_ptr<Project> project =
            Project::from_view(json_view::SimdView(json_view::parse_document(parser, piece)), false);
        project->pages = std::move(pages);
        if (project->pages.empty()) project->pages.push_back(std::make_shared<Page>(QStringLiteral("index")));
        return project;
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace

std::unique_ptr<Project> Project::from_json_text_by_page(std::string_view text, const TextFilter& filter) {
    Window w(text);
    return read_pages(w, text.size(), filter);
}

std::unique_ptr<Project> Project::from_json_reader_by_page(const TextReader& read, size_t size_hint,
                                                           const TextFilter& filter) {
    Window w(read);
    return read_pages(w, size_hint, filter);
}
