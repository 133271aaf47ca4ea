// Outbound messages of the link and the LinkID rules that decide where a
// "Value" step goes.
#include "emulator/emulator_link.h"

#include <QStringList>
#include <cstdio>

#include "utils/json_text.h"

namespace emulator_link {

using emulator_data::json;

// The link id and value go into the message twice: once as flat "link_id"/"value" fields and once
// as the only entry of "updates" under "LinkID"/"Value". For example, ("12", "50") gives link_id
// "12" and value "50", and updates [{"LinkID":"12","Value":"50"}]. json_text::dump_line turns the
// result into a single line.
QString update_message(const QString& link_id, const QString& value) {
    json m = json::object();
    m["protocol"] = PROTOCOL.toStdString();
    m["action"] = "update";
    m["link_id"] = link_id.toStdString();
    m["value"] = value.toStdString();
    json u = json::object();
    u["LinkID"] = link_id.toStdString();
    u["Value"] = value.toStdString();
    m["updates"] = json::array({u});
    return QString::fromStdString(json_text::dump_line(m));
}

// Each line is flushed as soon as it is written, so it reaches standard error even if the process
// stops right after.
void _ws_log(const QString& line) {
    std::fputs(line.toUtf8().constData(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Surrounding spaces are trimmed, so a LinkID of "  " counts as empty in every isEmpty check made
// by the callers.
QString _link_id_attr(const Record* attributes) {
    return emulator_data::text(attributes, "LinkID").trimmed();
}

// When the attribute is absent it reads as "Local", so only an explicit, exactly spelled "LinkID"
// (no trimming, case-sensitive) passes.
bool _type_feedback_is_linkid(const Record* attributes) {
    return emulator_data::text(attributes, "Type Feedback", QStringLiteral("Local")) == QLatin1String("LinkID");
}

bool _element_accepts_linkid_inbound(const Record* attributes) {
    return _type_feedback_is_linkid(attributes) && !_link_id_attr(attributes).isEmpty();
}

// The rules are tried in order and the first match wins: the action's own link_id, then a target
// with Type Feedback LinkID, then a source with Type Feedback LinkID, then any plain target
// LinkID, then any plain source LinkID. For example, with no action link_id, a target LinkID "7"
// with Local feedback and a source LinkID "9" with LinkID feedback, the result is ("9", "source
// Type Feedback LinkID"). The second string names the rule, for the trace.
std::pair<QString, QString> _link_id_for_outbound_ws(const Record* action, const Record* source_attributes,
                                                     const Record* target_attributes) {
    const QString own = emulator_data::text(action, "link_id").trimmed();
    if (!own.isEmpty())
        return {own, QStringLiteral("action link_id")};
    const QString target = _link_id_attr(target_attributes), source = _link_id_attr(source_attributes);
    if (_type_feedback_is_linkid(target_attributes) && !target.isEmpty())
        return {target, QStringLiteral("target Type Feedback LinkID")};
    if (_type_feedback_is_linkid(source_attributes) && !source.isEmpty())
        return {source, QStringLiteral("source Type Feedback LinkID")};
    // "0" is refused only in the plain branches. An element with Type Feedback LinkID and LinkID
    // "0" has already been taken above.
    if (!target.isEmpty() && target != QLatin1String("0"))
        return {target, QStringLiteral("target LinkID")};
    if (!source.isEmpty() && source != QLatin1String("0"))
        return {source, QStringLiteral("source LinkID")};
    return {QString(), QStringLiteral("none")};
}

// True only when the chosen id belongs to a target with LinkID feedback, or to the source when
// source and target are the same element. An empty id always gives false.
bool _ws_only_value_update(const QString& link_id, const Record* source_attributes,
                           const Record* target_attributes, bool same_element) {
    if (link_id.isEmpty())
        return false;
    if (_type_feedback_is_linkid(target_attributes) && _link_id_attr(target_attributes) == link_id)
        return true;
    return same_element && _type_feedback_is_linkid(source_attributes) && _link_id_attr(source_attributes) == link_id;
}

// Blank text never counts as numeric; anything else is numeric only when px_number parses it after
// trimming.
bool _ws_value_looks_numeric(const QString& value) {
    const QString t = value.trimmed();
    return !t.isEmpty() && emulator_data::px_number(t).has_value();
}

// Each state's style object gets the new "text" except the "All States" entry. Entries that are
// not objects are skipped, and an element without "states" is left unchanged.
void _set_text_in_all_states(Record* element, const QString& text) {
    Record* states = emulator_data::sub_record(element, "states");
    if (!states)
        return;
    for (auto& [key, styles] : *states)
        if (key != "All States" && styles.is_object())
            emulator_data::set(emulator_data::object_of(&styles), "text", text.toStdString());
}

}  // namespace emulator_link

namespace emulator_link {

namespace {

const QString TRACE = QStringLiteral("[WS][LinkID-TRACE] ");
// The rule line is the trace prefix followed by 60 '=' characters; it opens and closes every trace
// block.
const QString RULE = TRACE + QString(60, QLatin1Char('='));

QString truth(bool b) { return b ? QStringLiteral("True") : QStringLiteral("False"); }

// An absent key prints as <missing>, while a present but empty one prints as '', so the two cases
// stay apart in the trace.
QString quoted_or_missing(const Record* record, std::string_view key) {
    if (!emulator_data::has(record, key))
        return QStringLiteral("<missing>");
    return QLatin1Char('\'') + emulator_data::text(record, key) + QLatin1Char('\'');
}

// Always prints the same six attributes, in a fixed order, from the element's "attributes"
// sub-record.
QString attrs_line(const char* who, const Record* element) {
    const Record* a = emulator_data::sub_record(element, "attributes");
    QString out = TRACE + QLatin1String(who) + QStringLiteral(" attrs:");
    for (const char* key : {"LinkID", "Type Feedback", "Type", "Value", "Enable", "Visible"})
        out += QLatin1Char(' ') + QLatin1String(key) + QLatin1Char('=') + quoted_or_missing(a, key);
    return out;
}

QString accepts_line(const char* who, const Record* element) {
    const Record* a = emulator_data::sub_record(element, "attributes");
    return TRACE + QLatin1String(who) + QStringLiteral(": Type Feedback LinkID with non-empty LinkID=") +
           truth(_element_accepts_linkid_inbound(a)) + QStringLiteral(" (raw LinkID=") + quoted_or_missing(a, "LinkID") +
           QLatin1Char(')');
}

}  // namespace

// The step copies six keys from the action, and any absent key becomes null. same_record needs a
// non-null source that is the same record as the target; same_id needs a non-empty source id equal
// to the target's id. When nothing is sent, each gate that failed adds its own reason, and the
// reasons are joined with "; ".
QString value_trace_text(const ValueTrace& t) {
    json step = json::object();
    for (const char* key : {"target", "property", "value", "link_id", "type", "_from_ws"}) {
        const json* v = emulator_data::member(t.action, key);
        step[key] = v ? *v : json(nullptr);
    }
    const QString target_el = emulator_data::text(t.target, "id");
    const QString source_id = emulator_data::text(t.source, "id");
    QStringList lines;
    lines << RULE;
    lines << TRACE + QStringLiteral("Value step: ") + QString::fromStdString(json_text::dump_line(step));
    lines << TRACE + QStringLiteral("target_id='%1' resolved_element_id='%2'").arg(t.target_id, target_el);
    lines << TRACE + QStringLiteral("source_id='%1' same_record=%2 same_id=%3")
                         .arg(source_id, truth(t.source && t.source == t.target),
                              truth(!source_id.isEmpty() && source_id == target_el));
    lines << attrs_line("source", t.source) << attrs_line("target", t.target);
    lines << TRACE + QStringLiteral("value='%1'").arg(t.value);
    lines << TRACE + QStringLiteral("action link_id (trimmed)='%1'")
                         .arg(emulator_data::text(t.action, "link_id").trimmed());
    lines << accepts_line("source", t.source) << accepts_line("target", t.target);
    lines << TRACE + QStringLiteral("decision: link_id='%1' via %2").arg(t.link_id, t.rule);
    lines << TRACE + QStringLiteral("gates: ws_valid=%1 from_ws=%2 will_send=%3")
                         .arg(truth(t.ws_valid), truth(t.from_ws), truth(t.will_send));
    if (!t.will_send) {
        QStringList reasons;
        if (t.link_id.isEmpty())
            reasons << QStringLiteral("computed link_id is empty (no override / no LinkID branch matched)");
        if (!t.ws_valid)
            reasons << QStringLiteral("WebSocket invalid or disconnected");
        if (t.from_ws)
            reasons << QStringLiteral("inbound _from_ws action \u2014 outbound suppressed");
        lines << TRACE + QStringLiteral("NO OUTBOUND SEND: ") + reasons.join(QStringLiteral("; "));
    }
    lines << RULE;
    return lines.join(QLatin1Char('\n'));
}

// Builds the block and writes it with _ws_log as one write, so its lines stay together.
void _ws_log_link_id_value_trace(const ValueTrace& trace) { _ws_log(value_trace_text(trace)); }

}  // namespace emulator_link
