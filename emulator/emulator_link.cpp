// Outbound messages of the link and the LinkID rules that decide where a
// "Value" step goes.
#include "emulator/emulator_link.h"

#include <cstdio>

#include "utils/json_text.h"

namespace emulator_link {

using emulator_data::json;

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

void _ws_log(const QString& line) {
    std::fputs(line.toUtf8().constData(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

QString _link_id_attr(const Record* attributes) {
    return emulator_data::text(attributes, "LinkID").trimmed();
}

bool _type_feedback_is_linkid(const Record* attributes) {
    return emulator_data::text(attributes, "Type Feedback", QStringLiteral("Local")) == QLatin1String("LinkID");
}

bool _element_accepts_linkid_inbound(const Record* attributes) {
    return _type_feedback_is_linkid(attributes) && !_link_id_attr(attributes).isEmpty();
}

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
    if (!target.isEmpty() && target != QLatin1String("0"))
        return {target, QStringLiteral("target LinkID")};
    if (!source.isEmpty() && source != QLatin1String("0"))
        return {source, QStringLiteral("source LinkID")};
    return {QString(), QStringLiteral("none")};
}

bool _ws_only_value_update(const QString& link_id, const Record* source_attributes,
                           const Record* target_attributes, bool same_element) {
    if (link_id.isEmpty())
        return false;
    if (_type_feedback_is_linkid(target_attributes) && _link_id_attr(target_attributes) == link_id)
        return true;
    return same_element && _type_feedback_is_linkid(source_attributes) && _link_id_attr(source_attributes) == link_id;
}

bool _ws_value_looks_numeric(const QString& value) {
    const QString t = value.trimmed();
    return !t.isEmpty() && emulator_data::px_number(t).has_value();
}

void _set_text_in_all_states(Record* element, const QString& text) {
    Record* states = emulator_data::sub_record(element, "states");
    if (!states)
        return;
    for (auto& [key, styles] : *states)
        if (key != "All States" && styles.is_object())
            emulator_data::set(emulator_data::object_of(&styles), "text", text.toStdString());
}

}  // namespace emulator_link
