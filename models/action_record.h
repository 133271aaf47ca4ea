// One entry of an action list: the forms the editor writes, the caption rule of
// conditions, and the rewrites of targets after a paste.
#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

// A record is a JSON object kept as read (unknown members too); `children` of a
// condition is an array of records. Lists are arrays held by the model.
namespace action_record {

using ordered_json = nlohmann::ordered_json;

// Lists nest at most this deep (a top-level list is depth 0); the model's reader
// refuses deeper files, so the editor never writes one.
inline constexpr int MAX_NESTING = 64;

enum class Kind { Step, Delay, PageStep, Condition };

// The four page-step properties.
extern const QStringList PAGE_STEP_PROPERTIES;  // SHOW, SHOW_SUBPAGE, HIDE_SUBPAGE, HIDE
extern const QStringList CONDITION_TYPES;       // if, else if, else
extern const QStringList OPERATORS;             // ==, !=, >, <, >=, <=

// Text form of a member; empty when absent (or the record is no object).
QString text(const ordered_json& record, const char* member);
Kind kind_of(const ordered_json& record);
inline bool is_condition(const ordered_json& r) { return kind_of(r) == Kind::Condition; }

// The written forms, members in their file order.
ordered_json make_step(const QString& value, const QString& target, const QString& property);
ordered_json make_delay(const QString& value = QStringLiteral("1000"));
ordered_json make_page_step(const QString& property, const QString& page_id);
ordered_json make_condition(const QString& cond_type, const QString& target, const QString& cond_property,
                            const QString& op, const QString& cond_value,
                            ordered_json children = ordered_json::array());

// "ELSE" for an else; otherwise e.g. "IF el_3[Value] == 1" (empty parts keep their blanks).
QString caption(const QString& cond_type, const QString& target, const QString& cond_property, const QString& op,
                const QString& cond_value);
// Rebuilds the caption from the record's own members (not for an else).
void rebuild_caption(ordered_json& record);

// Sets members in place: existing ones keep their position, new ones follow.
void assign_members(ordered_json& record, const ordered_json& from, const QSet<QString>& skip = {});

// How many list levels a list spans, itself included (1 for a flat or empty
// list), each `children` array being one more. Counting stops past MAX_NESTING.
int nesting_height(const ordered_json& list);
// Levels a record adds below the list that holds it (0 without `children`).
int record_height(const ordered_json& record);
// Whether records may go into a list that lies at list_depth.
bool fits_at_depth(int list_depth, const ordered_json& records);

// Action paste: in the records and their children, `target` and `cond_target`
// equal to old_id become new_id; conditions that changed (not else) get their
// caption rebuilt. Nothing happens for an empty old_id.
void retarget(ordered_json& record, const QString& old_id, const QString& new_id);

// Element paste: `target` and `cond_target` rewritten through the map of old to
// new element ids in a whole list; captions of conditions (not else) whose
// target or cond_target is then one of new_ids are rebuilt.
void remap_targets(ordered_json& list, const QHash<QString, QString>& mapping, const QSet<QString>& new_ids);

}  // namespace action_record
