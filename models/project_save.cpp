// Writing project.json: the project's text, and the atomic save that streams it
// to the file in blocks, with the pages of a big project formatted in parallel.
#include "models/project.h"

#include <QSaveFile>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

#include "utils/json_text.h"
#include "utils/project_bundle_fs.h"
#include "utils/parallel.h"

using ordered_json = nlohmann::ordered_json;

namespace {

// Everything before the first page; the writer is left inside "pages".
void write_head(const Project& p, json_text::Writer& w) {
    w.begin_object();
    w.key("name");
    w.value_string(QStringView(p.name));
    w.key("global_width");
    w.value(p.global_width);
    w.key("global_height");
    w.value(p.global_height);
    w.key("scale_elements_mode");
    w.value_string(QStringView(p.scale_elements_mode));
    w.key("start_page");
    w.value_string(QStringView(p.start_page));
    w.key("websocket_ip");
    w.value_string(QStringView(p.websocket_ip));
    w.key("websocket_port");
    w.value_int(p.websocket_port());
    w.key("panel_id");
    w.value_int(parse_panel_id(p.panel_id));
    w.key("screensaver_time");
    w.value_string(p.screensaver_time.isEmpty() ? QStringView(u"0") : QStringView(p.screensaver_time));
    w.key("screensaver_link_id");
    w.value_string(QStringView(p.screensaver_link_id));
    static const ordered_json empty_list = ordered_json::array();
    w.key("screensaver_action1");
    w.value(p.screensaver_action1.is_null() ? empty_list : p.screensaver_action1);
    w.key("screensaver_action0");
    w.value(p.screensaver_action0.is_null() ? empty_list : p.screensaver_action0);
    w.key("resources");
    w.begin_array();
    for (const QString& s : p.resources) w.value_string(QStringView(s));
    w.end_array();
    w.key("fonts");
    w.begin_array();
    for (const QString& s : p.fonts) w.value_string(QStringView(s));
    w.end_array();
    w.key("pages");
    w.begin_array();
}

void write_tail(json_text::Writer& w) {
    w.end_array();
    w.end_object();
}

}  // namespace

void Project::write(json_text::Writer& w, bool with_pages) const {
    write_head(*this, w);
    if (with_pages)
        for (const auto& p : pages) p->write(w);
    write_tail(w);
}

namespace {

// Blocks of about this size go to the file: small enough to stay in the cache
// and to cost little fresh memory, large enough to keep system calls few.
constexpr size_t SAVE_BLOCK = size_t(256) << 10;
// Writeback to the disk is started every this many bytes.
constexpr size_t SYNC_STRIDE = size_t(4) << 20;
// From this much text on, each further thread formatting pages pays for itself.
constexpr size_t BYTES_PER_HELPER = size_t(16) << 20;
// More helpers gain nothing: the file's writes set the pace then.
constexpr size_t MAX_HELPERS = Project::MAX_SAVE_THREADS - 1;

struct WriteFailed {
    std::string reason;
};

// Writes blocks to the file, starting their writeback to the disk as it goes
// when a sync comes before the rename, so that it waits only for the last few.
class BlockWriter {
public:
    BlockWriter(int fd, bool synced) : _fd(fd), _synced_at_end(synced) {}

    // Throws WriteFailed with the system's reason (a full disk, a size limit).
    void put(std::string_view block) {
        for (size_t done = 0; done < block.size();) {
            const ssize_t n = ::write(_fd, block.data() + done, block.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw WriteFailed{std::system_category().message(n < 0 ? errno : EIO)};
            done += size_t(n);
            _offset += size_t(n);
        }
#ifdef SYNC_FILE_RANGE_WRITE
        // Only a head start (the sync before the rename makes the file durable),
        // and not per block: each call waits for the device's queue.
        if (_synced_at_end && _offset - _synced >= SYNC_STRIDE) {
            ::sync_file_range(_fd, off_t(_synced), off_t(_offset - _synced), SYNC_FILE_RANGE_WRITE);
            _synced = _offset;
        }
#endif
    }

private:
    const int _fd;
    const bool _synced_at_end;
    size_t _offset = 0;
    size_t _synced = 0;
};

struct Run {
    size_t first, end;  // pages [first, end)
    size_t estimate;    // bytes
};

// Runs of whole pages of about a block each, from page `from` on.
std::vector<Run> plan_runs(const std::vector<PagePtr>& pages, size_t from, size_t per_element) {
    std::vector<Run> runs;
    Run r{from, from, 0};
    for (size_t i = from; i < pages.size(); ++i) {
        r.estimate += (pages[i]->elements.size() + 1) * per_element;
        r.end = i + 1;
        if (r.estimate >= SAVE_BLOCK) {
            runs.push_back(r);
            r = Run{i + 1, i + 1, 0};
        }
    }
    if (r.end > r.first) runs.push_back(r);
    return runs;
}

// The pages after the first on helper threads, each run into a buffer of its
// own, written to the file in page order; `w` stands inside "pages".
void write_pages_parallel(const std::vector<PagePtr>& pages, size_t per_element, size_t helpers,
                          const json_text::Writer& w, BlockWriter& out) {
    const std::vector<Run> runs = plan_runs(pages, 1, per_element);
    const size_t ahead = helpers + 2;
    // Buffers from this thread's heap, where freed memory is at hand, sized
    // once for the largest run (not grown on a helper's fresh heap).
    size_t largest = 0;
    for (const Run& r : runs) largest = std::max(largest, r.estimate);
    std::vector<std::string> buffers(ahead);
    for (auto& b : buffers) b.reserve(largest + largest / 4);
    parallel::ordered_stream<std::string>(
        runs.size(), helpers, ahead,
        [&](size_t k, std::string& text) {
            const Run& r = runs[k];
            text.clear();
            if (text.capacity() < r.estimate + r.estimate / 4) text.reserve(r.estimate + r.estimate / 4);
            // w wrote the first page, so pw goes on after an item too.
            json_text::Writer pw(text, w);
            for (size_t i = r.first; i < r.end; ++i) pages[i]->write(pw);
        },
        [&](size_t, std::string& text) { out.put(text); }, std::move(buffers));
}

void write_streamed(const Project& project, BlockWriter& out, size_t threads) {
    std::string buffer;
    size_t handed = 0;
    json_text::Writer w(buffer, json_text::Style::Pretty);
    w.set_sink(
        [&](std::string_view block) {
            handed += block.size();
            out.put(block);
        },
        SAVE_BLOCK);
    write_head(project, w);

    const auto& pages = project.pages;
    size_t done = 0;
    if (!pages.empty()) {
        // The first page tells how much text the others will make.
        const size_t before = handed + buffer.size();
        pages[0]->write(w);
        done = 1;
        const size_t per_element =
            std::max<size_t>(64, (handed + buffer.size() - before) / (pages[0]->elements.size() + 1));
        size_t rest = 0;
        for (size_t i = 1; i < pages.size(); ++i) rest += (pages[i]->elements.size() + 1) * per_element;
        // A small project stays on this thread: thread starts and their fresh heaps would cost more.
        const size_t helpers = std::min({std::max<size_t>(threads, 1) - 1, MAX_HELPERS, rest / BYTES_PER_HELPER});
        if (helpers > 0) {
            w.flush();
            write_pages_parallel(pages, per_element, helpers, w, out);
            done = pages.size();
        }
    }
    for (size_t i = done; i < pages.size(); ++i) pages[i]->write(w);
    write_tail(w);
    w.flush();
}

}  // namespace

void Project::save_to_file(const QString& path, Sync sync, size_t threads) const {
    if (threads == 0) threads = parallel::cores();
    const auto failed = [&](const std::string& reason) {
        return std::runtime_error("Cannot write \"" + path.toStdString() + "\": " + reason);
    };
    if (sync == Sync::Unpacked) {
        // Renamed over the old file once complete: a link at path is replaced, never followed.
        using project_bundle::fs::PendingFile;
        const auto system = [&](const auto& step) {
            try {
                step();
            } catch (const std::runtime_error& e) {
                throw failed(e.what());  // the system's reason, with the file it concerns
            }
        };
        std::unique_ptr<PendingFile> file;
        system([&] { file = std::make_unique<PendingFile>(path); });
        try {
            BlockWriter out(file->fd(), false);  // nothing waits for the disk
            write_streamed(*this, out, threads);
        } catch (const WriteFailed& f) {
            throw failed(f.reason);
        }
        system([&] { file->commit(); });
        return;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw failed(file.errorString().toStdString());
    // Until commit() renames the temporary file, the old file stays as it was.
    try {
        // Written past QSaveFile's buffer straight to its descriptor: nothing is
        // left in that buffer for commit() to flush.
        BlockWriter out(file.handle(), true);
        write_streamed(*this, out, threads);
    } catch (const WriteFailed& f) {
        file.cancelWriting();
        throw failed(f.reason);
    } catch (...) {
        file.cancelWriting();
        throw;
    }
    if (!file.commit()) throw failed(file.errorString().toStdString());
}
