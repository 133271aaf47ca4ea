// The emulator's link to the controller and the LinkID rules of "Value" steps.
// The window's link is the WebSocket client (emulator_ws_link.h); tests hand
// in a recording one.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <utility>

#include "emulator/emulator_data.h"

class EmulatorLink : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~EmulatorLink() override = default;

    // True while messages can be sent.
    virtual bool is_valid() const { return false; }
    // Sends one text frame; false when nothing was sent.
    virtual bool send_text_message(const QString& text) { return false; }
    // Stops the link for good (the window closes).
    virtual void shut_down() {}
};

namespace emulator_link {

using emulator_data::Record;

inline const QString PROTOCOL = QStringLiteral("vqor_api_v1");

// {"protocol": "vqor_api_v1", "action": "update", "link_id": ..., "value": ...,
//  "updates": [{"LinkID": ..., "Value": ...}]} on one line.
QString update_message(const QString& link_id, const QString& value);

// "[WS] ..." lines go to standard error, flushed at once.
void _ws_log(const QString& line);

QString _link_id_attr(const Record* attributes);
bool _type_feedback_is_linkid(const Record* attributes);
bool _element_accepts_linkid_inbound(const Record* attributes);
// The LinkID a "Value" step sends to and the name of the rule that chose it.
std::pair<QString, QString> _link_id_for_outbound_ws(const Record* action, const Record* source_attributes,
                                                     const Record* target_attributes);
bool _ws_only_value_update(const QString& link_id, const Record* source_attributes,
                           const Record* target_attributes, bool same_element);
bool _ws_value_looks_numeric(const QString& value);
void _set_text_in_all_states(Record* element, const QString& text);

// What one "Value" step decided about the link, for its trace block.
struct ValueTrace {
    const Record* action = nullptr;
    QString target_id;
    const Record* source = nullptr;
    const Record* target = nullptr;
    QString value;
    QString link_id;
    QString rule;
    bool ws_valid = false;
    bool from_ws = false;
    bool will_send = false;
};
// The block of "[WS][LinkID-TRACE]" lines of one "Value" step, between two
// rule lines, written at once.
QString value_trace_text(const ValueTrace& trace);
void _ws_log_link_id_value_trace(const ValueTrace& trace);

}  // namespace emulator_link
