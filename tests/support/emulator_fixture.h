// Small project copies for emulator tests, and a link that records what the
// emulator sends.
#pragma once

#include <QStringList>
#include <memory>

#include <nlohmann/json.hpp>

#include "emulator/emulator_link.h"
#include "emulator/emulator_window.h"

namespace emulator_fixture {

using json = nlohmann::ordered_json;

// A link that keeps every text it is given; setting connected to false makes sends fail, and those
// texts are not recorded.
class RecordingLink : public EmulatorLink {
public:
    bool connected = true;
    QStringList sent;
    bool is_valid() const override { return connected; }
    bool send_text_message(const QString& text) override {
        if (!connected)
            return false;
        sent << text;
        return true;
    }
    // Only the "update" messages.
    QStringList updates() const {
        QStringList out;
        for (const QString& s : sent)
            if (s.contains(QLatin1String("\"action\": \"update\"")))
                out << s;
        return out;
    }
    // The "value" of every "update" message, in order.
    QStringList update_values() const {
        QStringList out;
        for (const QString& m : updates()) {
            // The pattern is 10 characters long, so i lands on the value's first character; for
            // "value": "on" the slice up to the next quote gives "on".
            const int i = m.indexOf(QLatin1String("\"value\": \"")) + 10;
            out << m.mid(i, m.indexOf(QLatin1Char('"'), i) - i);
        }
        return out;
    }
};

// Extra keys are added or replace the geometry ones: styles(0, 0, 100, 50) gives "0px", "0px",
// "100px", "50px".
inline json styles(int left, int top, int w, int h, json extra = json::object()) {
    json s = {{"left", std::to_string(left) + "px"},
              {"top", std::to_string(top) + "px"},
              {"width", std::to_string(w) + "px"},
              {"height", std::to_string(h) + "px"}};
    for (auto& [k, v] : extra.items())
        s[k] = v;
    return s;
}

// Attributes start with id, "Type Feedback" Local and LinkID "0"; keys in attributes override
// them. Every element starts in state "0" with no children.
inline json element(const std::string& id, const std::string& type, json states, json attributes = json::object(),
                    json action1 = json::array(), json action0 = json::array()) {
    json attrs = {{"id", id}, {"Type Feedback", "Local"}, {"LinkID", "0"}};
    for (auto& [k, v] : attributes.items())
        attrs[k] = v;
    return {{"id", id},       {"type", type},         {"attributes", attrs}, {"states", std::move(states)},
            {"current_state", "0"}, {"action1", std::move(action1)}, {"action0", std::move(action0)},
            {"children", json::array()}};
}

// Both states share one geometry and differ only in background colour, so a state switch shows up
// as a colour change.
inline json two_states(int left = 0, int top = 0, int w = 100, int h = 50) {
    return {{"0", styles(left, top, w, h, {{"background-color", "#112233"}})},
            {"1", styles(left, top, w, h, {{"background-color", "#445566"}})}};
}

inline json page(const std::string& id, json elements = json::array(), bool subpage = false, json action1 = json::array(),
                 json action0 = json::array()) {
    // Subpages get 400 by 300, full pages 1920 by 1200, matching the project's global size below.
    return {{"id", id},          {"name", id},
            {"is_subpage", subpage}, {"x", 0},
            {"y", 0},            {"width", subpage ? 400 : 1920},
            {"height", subpage ? 300 : 1200}, {"background_color", "#ffffff"},
            {"background_image", ""}, {"background_image_opacity", 1.0},
            {"link_id", ""},     {"action1", std::move(action1)},
            {"action0", std::move(action0)}, {"elements", std::move(elements)}};
}

inline json project(json pages, const std::string& start = "") {
    // An empty start leaves start_page empty; _project_path is JSON null.
    return {{"name", "Test"},     {"global_width", 1920},   {"global_height", 1200},
            {"start_page", start}, {"websocket_ip", "127.0.0.1"}, {"panel_id", 1},
            {"pages", std::move(pages)}, {"_project_path", nullptr}, {"_font_aliases", json::object()}};
}

inline json step(const std::string& property, json value, const std::string& target = "") {
    // The state key is always empty here.
    return {{"property", property}, {"value", std::move(value)}, {"target", target}, {"state", ""}};
}

inline json condition(const std::string& cond_type, const std::string& prop, const std::string& op,
                      const std::string& value, json children, const std::string& target = "") {
    // The property is "if"; children holds the steps or conditions nested under this test.
    return {{"type", "CONDITION"}, {"cond_type", cond_type}, {"target", target}, {"cond_property", prop},
            {"operator", op},      {"cond_value", value},    {"children", std::move(children)},
            {"property", "if"}};
}

// A window on the data with a recording link, shown and laid out once; the
// layout scale is 1 (QORSV_EMULATOR_LOGICAL_PX).
struct Emulator {
    std::unique_ptr<EmulatorWindow> window;
    // Typed pointer kept so tests can read back what the window sent.
    RecordingLink* link = nullptr;

    explicit Emulator(const json& data, bool show = true) {
        // Set before the window is built so its layout sees a scale of 1.
        qputenv("QORSV_EMULATOR_LOGICAL_PX", "1");
        window = std::make_unique<EmulatorWindow>(data);
        link = new RecordingLink;
        window->set_link(link);
        // With show false the window is neither shown nor laid out, leaving finalize_layout to the
        // test.
        if (show) {
            window->show();
            window->finalize_layout();
        }
    }
    EmulatorWindow* operator->() { return window.get(); }
    // Null when no widget has this id; attr and state pass that null on to emulator_data.
    emulator_data::Record* record(const QString& id) {
        const auto* e = window->widgets_by_id.find(id);
        return e ? e->record : nullptr;
    }
    QWidget* widget(const QString& id) {
        const auto* e = window->widgets_by_id.find(id);
        return e ? e->widget.data() : nullptr;
    }
    QString attr(const QString& id, const char* key) { return emulator_data::attr(record(id), key); }
    QString state(const QString& id) { return emulator_data::text(record(id), "current_state"); }
};

}  // namespace emulator_fixture
