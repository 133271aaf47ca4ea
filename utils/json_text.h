// Our own JSON writers: project.json's exact pretty form and the one-line wire form.
#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace json_text {

using ordered_json = nlohmann::ordered_json;

enum class Style {
    // project.json: 4-space indent, members on their own lines, "{}"/"[]" for
    // empty ones, \u escapes (lower-case hex) for control characters and
    // everything above U+007E, no newline at the end.
    Pretty,
    // Wire lines and the stored device list: one line, ", " between members,
    // ": " after names, non-ASCII raw (control characters still escaped).
    Line,
};

// Streaming writer: emits text straight into `out`, never builds a tree.
class Writer {
public:
    explicit Writer(std::string& out, Style style = Style::Pretty);

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();

    // Object member name; the next call writes its value.
    void key(std::string_view utf8);
    void key(QStringView text);

    void value_string(std::string_view utf8);
    void value_string(QStringView text);
    void value_int(int64_t v);
    void value_uint(uint64_t v);
    // Throws std::runtime_error for non-finite values (not valid JSON).
    void value_float(double v);
    void value_bool(bool v);
    void value_null();
    // Any JSON value (nested objects/arrays in member order).
    void value(const ordered_json& v);

    // A writer into `out` that goes on from where `at` stands (inside the same
    // objects and arrays), so that a part written on its own, on another thread
    // say, continues at's text exactly. `at` is left as it was.
    Writer(std::string& out, const Writer& at);

    // Streaming to a file: whenever an object ends with more than `block` bytes
    // pending, the text so far is handed to the sink and the buffer reused, so
    // a whole document never sits in memory. flush() hands over what is pending
    // at once.
    using Sink = std::function<void(std::string_view)>;
    void set_sink(Sink sink, size_t block);
    void flush();

private:
    struct Level {
        bool is_object;
        bool empty;
    };
    void before_value();
    void lead_in(Level& top);
    void newline_indent(size_t depth);

    std::string& _out;
    Style _style;
    std::vector<Level> _stack;
    bool _after_key = false;
    Sink _sink;
    size_t _block = 0;
};

// Escapes one string with quotes into out. ascii_only escapes above U+007E.
void append_quoted(std::string& out, std::string_view utf8, bool ascii_only);
void append_quoted(std::string& out, QStringView text, bool ascii_only);

std::string dump(const ordered_json& v, Style style);
inline std::string dump_pretty(const ordered_json& v) { return dump(v, Style::Pretty); }
inline std::string dump_line(const ordered_json& v) { return dump(v, Style::Line); }

}  // namespace json_text
