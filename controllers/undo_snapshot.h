// Undo snapshots: the snapshot text (version 2) with its project-tree row, and
// the packed form in which the undo lists keep them in memory.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <cstdint>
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

// The packed form: the text cut into chunks at element and page starts, each
// compressed on its own. Equal texts give equal packed bytes.
bool is_packed(const QByteArray& entry);
// The text of an undo-list entry (packed or, for entries made elsewhere, plain).
std::string unpack(const QByteArray& entry);
size_t text_size(const QByteArray& entry);

// Packs snapshots reusing the compressed chunks that the new text shares with the
// entry it packed or unpacked last, and keeps that entry's text so the next
// snapshot is compared with it without unpacking.
class Packer {
public:
    Packer();
    ~Packer();
    Packer(const Packer&) = delete;
    Packer& operator=(const Packer&) = delete;

    // A cleared buffer for the next snapshot text, keeping its capacity.
    std::string& scratch();
    // True when entry is the one last packed or loaded (the same bytes object).
    bool holds(const QByteArray& entry) const;
    // Makes entry the held one; returns its text.
    const std::string& load(const QByteArray& entry);
    // The held entry's text (empty when none).
    const std::string& text() const { return _text; }
    // Packs scratch() and holds the result; scratch() becomes the old text's buffer.
    QByteArray pack_scratch();
    void forget();

private:
    struct Chunk {
        size_t raw_off, raw_len;
        size_t comp_off, comp_len;  // inside _entry
        uint64_t key;
    };
    void _index();

    QByteArray _entry;
    std::string _text;
    std::string _scratch;
    std::vector<Chunk> _chunks;
    bool _indexed = false;
    struct Index;
    std::unique_ptr<Index> _map;
};

// Chunk boundaries of a text (offsets of chunk starts after the first); exposed for tests.
std::vector<size_t> chunk_starts(std::string_view text);

}  // namespace undo_snapshot
