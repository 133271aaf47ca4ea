// Undo snapshots: the snapshot text (version 2) with its project-tree row, and
// the entries in which the undo lists keep them in memory, page by page.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Project;
class QStandardItem;
class QTreeView;
namespace json_text { class Writer; }

// One project-tree row with its rows below it, as an undo snapshot holds it.
struct ProjectTreeRowSnapshot {
    QString text;
    std::optional<QVariantMap> data;  // the row's ProjectTreeItemData, none when it has no record
    std::vector<ProjectTreeRowSnapshot> children;
    bool expanded = false;

    // The row as the tree shows it; view may be null (nothing reads as expanded).
    static ProjectTreeRowSnapshot capture(const QStandardItem* row, const QTreeView* view);

    // {"text", "data", "children", "expanded"}, in this order.
    void write(json_text::Writer& w) const;
    // Reads the form write() gives (json_view::NlohmannView or SimdView); throws
    // json_view::ReadError for a form that cannot be read.
    template <class View>
    static ProjectTreeRowSnapshot from_view(const View& v, int depth = 0);

    bool operator==(const ProjectTreeRowSnapshot& o) const;
};

namespace undo_snapshot {

inline constexpr int VERSION = 2;
// Snapshots kept per project.
inline constexpr int MAX_UNDO = 50;

// Writes a row record: its keys in order, texts, booleans and numbers as such.
void write_item_data(json_text::Writer& w, const QVariantMap& data);

// The snapshot text: {"version": 2, "session_id", "project", "tree"}, one line,
// streamed from the model. Equal states give equal texts.
void write_text(std::string& out, const QString& session_id, const Project& project,
                const ProjectTreeRowSnapshot* tree);

struct Parsed {
    int version = 0;
    QString session_id;
    std::unique_ptr<Project> project;            // null when the snapshot has none
    std::optional<ProjectTreeRowSnapshot> tree;  // none for null
};
// Reads a snapshot text; the project through the model's reading rules, with no
// page added when "pages" is empty. Throws std::runtime_error when unreadable.
Parsed parse(const std::string& text);

// One compressed piece of a snapshot text. Entries that share a piece share
// its bytes: an edit leaves every other page's piece as it was.
struct Segment {
    // A qCompress block; empty while the text is held as it is (make_later).
    mutable QByteArray packed;
    size_t text_size = 0;  // bytes of text it stands for

    // Compresses text; throws std::runtime_error when that fails.
    static std::shared_ptr<const Segment> make(std::string_view text);
    // Holds text as it is until pack(): many pieces made at once are compressed
    // later, off the way to what the user waits for.
    static std::shared_ptr<const Segment> make_later(std::string_view text);
    // Compresses a text held as it is (on one thread, while no other reads the
    // piece); throws std::runtime_error when that fails.
    void pack() const;
    bool is_packed() const { return !_plain; }
    // Throws std::runtime_error when the block cannot hold text_size bytes.
    void check() const;
    // Appends the text; throws std::runtime_error for a damaged block.
    void append_text(std::string& out) const;
    bool same_as(const Segment& o) const;

private:
    mutable std::unique_ptr<std::string> _plain;  // the text, until packed
};
using SegmentPtr = std::shared_ptr<const Segment>;

// One undo-list entry. A recorded snapshot is held as its head (everything
// before the pages), one piece per page and its tail (from the end of "pages"
// on); the text is head, the pages joined by ", ", and tail. Equal texts give
// equal entries.
class Entry {
public:
    Entry() = default;
    // A whole text held as one piece (entries made elsewhere).
    Entry(const QByteArray& text);  // NOLINT: implicit on purpose
    Entry(const char* text) : Entry(QByteArray(text)) {}  // NOLINT
    Entry(SegmentPtr head, std::vector<SegmentPtr> pages, SegmentPtr tail);

    bool is_null() const { return _segments.empty(); }
    bool is_split() const { return _split; }
    // Valid when is_split(): the head, page i, the tail.
    const SegmentPtr& head() const { return _segments.front(); }
    const SegmentPtr& tail() const { return _segments.back(); }
    size_t page_count() const { return _split ? _segments.size() - 2 : 0; }
    const SegmentPtr& page(size_t i) const { return _segments[i + 1]; }
    const std::vector<SegmentPtr>& segments() const { return _segments; }

    // The whole text; throws std::runtime_error for a damaged entry.
    std::string text() const;
    size_t text_size() const;

    bool operator==(const Entry& o) const;
    bool operator!=(const Entry& o) const { return !(*this == o); }

private:
    std::vector<SegmentPtr> _segments;
    bool _split = false;
};

// Separator between two pages' texts inside the snapshot text.
inline constexpr std::string_view PAGE_SEPARATOR = ", ";

// Records the entries of one project's history: knows, for each page of the
// model as it was last recorded or restored, what the page looked like then and
// its piece, so that a snapshot writes again only the pages that may have
// changed, and a restore rebuilds only the pages that differ from the model.
class Recorder {
public:
    Recorder();
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // The entry for the project as it is now; its text is write_text's.
    Entry record(const QString& session_id, const Project& project, const ProjectTreeRowSnapshot* tree);
    // Reads an entry as parse() reads its text, taking from `live` (the model
    // the editor shows, may be null) the pages that are unchanged since they
    // were recorded with the very piece the entry holds and that a read of the
    // piece would give back alike. The result shares those pages with `live`,
    // which it must replace. Throws std::runtime_error when the entry cannot be read.
    Parsed restore(const Entry& entry, const Project* live);
    // Writes the pieces of every page of `project` ahead of its first record,
    // which then only takes them, on at most `threads` threads (this one
    // included); `project` may be read meanwhile by other threads but not
    // changed. Never throws: what fails is written again by the record.
    void prime(const Project& project, size_t threads) noexcept;
    // Finds out, for at most max_pages pages that the last record left open
    // (a record of many pages leaves it), whether the page may stand in for a
    // read of its piece at an undo, and packs as many pieces that are held as
    // they are; `live` is the model that was recorded, as it is now. True while
    // work is left. A restore finds out what is left first.
    bool settle(const Project& live, size_t max_pages);
    // Drops what it knows: the next record writes every page.
    void forget();

    // Pages written or read by the last record or restore (for tests and benchmarks).
    size_t pages_written() const { return _pages_written; }

private:
    Entry _record(const QString& session_id, const Project& project, const ProjectTreeRowSnapshot* tree,
                  size_t threads);
    Parsed _restore(const Entry& entry, const Project* live);
    bool _check_pages(const Project& live, size_t max_pages);

    struct Memo;
    std::vector<Memo> _memos;  // in the order of the model's pages
    std::string _head_text, _tail_text;
    SegmentPtr _head, _tail;
    std::string _scratch;
    std::deque<std::weak_ptr<const Segment>> _to_pack;  // pieces made by make_later, in page order
    size_t _pages_written = 0;
};

}  // namespace undo_snapshot
