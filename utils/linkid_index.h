// Every place a project uses a LinkID, collected in one pass over the model:
// the screensaver, pages, elements and the explicit LinkIDs of action steps.
#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

class RecordValue;

class Project;

struct LinkIdUsage {
    QString kind;  // "screensaver", "page", "element" or "action"
    QString link_id;
    QString page_id;
    QString page_name;
    bool is_subpage = false;
    QString element_id;
    QString element_title;
    QString element_type;
    QString action_list;  // "action1", "action0", "screensaver_action1", "screensaver_action0"
    QString detail;

    QString display_label() const;
};

// A snapshot: built whole, never updated.
class LinkIdIndex {
public:
    struct Entry {
        QString link_id;
        std::vector<LinkIdUsage> usages;
    };
    // In the order the LinkIDs were first found.
    std::vector<Entry> by_id;

    void add(LinkIdUsage usage);
    std::vector<LinkIdUsage> usages_for(const QString& link_id) const;
    bool is_used(const QString& normalized_id) const { return _pos.contains(normalized_id); }
    QSet<QString> used_ids() const;
    int used_count() const { return int(by_id.size()); }
    // Largest whole number among the used LinkIDs, 0 when none or all below 0.
    int64_t max_used() const;
    // The same among numbers not above limit.
    int64_t max_used_at_most(int64_t limit) const;
    QStringList sorted_ids() const;

private:
    QHash<QString, size_t> _pos;
};

namespace linkid_index {

using ordered_json = nlohmann::ordered_json;

QString normalize_linkid(const QString& value);
QString normalize_linkid(const std::optional<QString>& value);
QString normalize_linkid(const ordered_json& value);  // null gives empty text
QString normalize_linkid(const RecordValue& value);

// Optional sign and decimal digits (single "_" between digits allowed);
// none beyond the 64-bit range, which then reads as text.
std::optional<int64_t> linkid_number(const QString& text);
// Only the characters 0 to 9, at least one.
bool is_plain_digits(const QString& text);

LinkIdIndex collect_linkid_index(const Project* project);

}  // namespace linkid_index
