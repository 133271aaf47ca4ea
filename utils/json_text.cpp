// Our own JSON writers: project.json's exact pretty form and the one-line wire form.
#include "utils/json_text.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "utils/value_text.h"

namespace json_text {

namespace {

const char HEX[] = "0123456789abcdef";

void append_u(std::string& out, unsigned cu) {
    out += "\\u";
    out.push_back(HEX[(cu >> 12) & 0xF]);
    out.push_back(HEX[(cu >> 8) & 0xF]);
    out.push_back(HEX[(cu >> 4) & 0xF]);
    out.push_back(HEX[cu & 0xF]);
}

// Escape for one ASCII control or special byte; false when it needs none.
inline bool append_special(std::string& out, unsigned c) {
    switch (c) {
    case '"': out += "\\\""; return true;
    case '\\': out += "\\\\"; return true;
    case '\b': out += "\\b"; return true;
    case '\f': out += "\\f"; return true;
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    case '\t': out += "\\t"; return true;
    default:
        if (c < 0x20) {
            append_u(out, c);
            return true;
        }
        return false;
    }
}

// Decodes one UTF-8 sequence at s[i]; malformed bytes give U+FFFD.
char32_t decode_utf8(std::string_view s, size_t& i) {
    const unsigned char c = (unsigned char)s[i];
    // cont yields the six payload bits of the k-th byte after the lead, or -1 when that byte is
    // past the end or is no continuation byte.
    auto cont = [&](size_t k) -> int {
        if (i + k >= s.size()) return -1;
        const unsigned char b = (unsigned char)s[i + k];
        return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
    };
    if (c < 0x80) {
        ++i;
        return c;
    }
    if ((c & 0xE0) == 0xC0) {
        const int b1 = cont(1);
        // c >= 0xC2 rejects overlong two-byte forms with leads C0 and C1. Example: C3 A9 gives
        // (0x03 << 6) | 0x29 = 0xE9.
        if (b1 >= 0 && c >= 0xC2) {
            i += 2;
            return char32_t(((c & 0x1F) << 6) | b1);
        }
    } else if ((c & 0xF0) == 0xE0) {
        const int b1 = cont(1), b2 = cont(2);
        if (b1 >= 0 && b2 >= 0) {
            const char32_t cp = char32_t(((c & 0x0F) << 12) | (b1 << 6) | b2);
            // Encoded surrogates are malformed too: a "\ud800" escape would not read back.
            if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) {
                i += 3;
                return cp;
            }
        }
    } else if ((c & 0xF8) == 0xF0) {
        const int b1 = cont(1), b2 = cont(2), b3 = cont(3);
        if (b1 >= 0 && b2 >= 0 && b3 >= 0) {
            const char32_t cp = char32_t(((c & 0x07) << 18) | (b1 << 12) | (b2 << 6) | b3);
            // The range check rejects overlong four-byte forms and values beyond U+10FFFF.
            if (cp >= 0x10000 && cp <= 0x10FFFF) {
                i += 4;
                return cp;
            }
        }
    }
    // A bad sequence consumes only its lead byte, so the bytes after it are examined again as
    // fresh starts; lone continuation bytes 0x80 to 0xBF also end here.
    ++i;
    return 0xFFFD;
}

}  // namespace

namespace {

// Per byte: 0 copied as is, 1 needs an escape. The pretty form escapes DEL
// and every non-ASCII byte too; the line form copies them raw.
struct ByteTables {
    unsigned char pretty[256];
    unsigned char line[256];
    // Built at compile time: the line form flags only control bytes, the quote and the backslash;
    // the pretty form also flags 0x7F and above, so its output is pure ASCII.
    constexpr ByteTables() : pretty(), line() {
        for (int c = 0; c < 256; ++c) {
            const bool special = c < 0x20 || c == '"' || c == '\\';
            line[c] = special ? 1 : 0;
            pretty[c] = special || c >= 0x7F ? 1 : 0;
        }
    }
};
constexpr ByteTables BYTE_TABLES;

}  // namespace

void append_quoted(std::string& out, std::string_view s, bool ascii_only) {
    const unsigned char* table = ascii_only ? BYTE_TABLES.pretty : BYTE_TABLES.line;
    out.push_back('"');
    const size_t n = s.size();
    size_t run = 0;  // start of a run copied as is
    size_t i = 0;
    for (;;) {
        while (i < n && !table[(unsigned char)s[i]]) ++i;
        out.append(s.data() + run, i - run);
        if (i >= n) break;
        const unsigned char c = (unsigned char)s[i];
        // Flagged bytes below 0x7F are control, quote or backslash bytes; the line form flags
        // nothing else, so the decoding branch is reached only in the pretty form.
        if (c < 0x7F) {
            append_special(out, c);
            ++i;
        } else {
            const char32_t cp = decode_utf8(s, i);
            if (cp >= 0x10000) {
                const char32_t v = cp - 0x10000;
                append_u(out, 0xD800 + unsigned(v >> 10));
                append_u(out, 0xDC00 + unsigned(v & 0x3FF));
            } else {
                append_u(out, unsigned(cp));
            }
        }
        // The next run starts after the escaped byte or sequence.
        run = i;
    }
    out.push_back('"');
}

namespace {

// Encodes a code point as one to four UTF-8 bytes chosen by its range; example: U+00E9 gives C3
// A9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        const char b[2] = {char(0xC0 | (cp >> 6)), char(0x80 | (cp & 0x3F))};
        out.append(b, 2);
    } else if (cp < 0x10000) {
        const char b[3] = {char(0xE0 | (cp >> 12)), char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F))};
        out.append(b, 3);
    } else {
        const char b[4] = {char(0xF0 | (cp >> 18)), char(0x80 | ((cp >> 12) & 0x3F)), char(0x80 | ((cp >> 6) & 0x3F)),
                           char(0x80 | (cp & 0x3F))};
        out.append(b, 4);
    }
}

}  // namespace

void append_quoted(std::string& out, QStringView text, bool ascii_only) {
    out.push_back('"');
    const qsizetype n = text.size();
    const char16_t* u = text.utf16();
    for (qsizetype i = 0; i < n; ++i) {
        // A run of characters copied as they are goes in at once.
        qsizetype j = i;
        while (j < n && u[j] >= 0x20 && u[j] < 0x7F && u[j] != '"' && u[j] != '\\') ++j;
        if (j > i) {
            const size_t at = out.size();
            // The run is written by growing the string once and narrowing each code unit, all of
            // which are below 0x7F here.
            out.resize(at + size_t(j - i));
            char* to = out.data() + at;
            for (qsizetype k = i; k < j; ++k) *to++ = char(u[k]);
            // When the run reaches the end nothing is left to escape; otherwise i now points at
            // the character that stopped it.
            if (j == n) break;
            i = j;
        }
        const unsigned c = u[i];
        if (c < 0x7F) {
            append_special(out, c);
        } else if (!ascii_only && (c < 0xD800 || c > 0xDFFF)) {
            append_utf8(out, c);  // the line form has its text raw (DEL too)
        } else if (c < 0xD800 || c > 0xDFFF) {
            append_u(out, c);
        } else if (c <= 0xDBFF && i + 1 < n && QChar::isLowSurrogate(u[i + 1])) {
            // A surrogate pair maps one to one onto two \u escapes (or its character, raw).
            if (ascii_only) {
                append_u(out, c);
                append_u(out, u[i + 1]);
            } else {
                append_utf8(out, QChar::surrogateToUcs4(char16_t(c), u[i + 1]));
            }
            ++i;
        } else {
            // A lone surrogate (text cut inside a pair) escaped as is would make the
            // file unreadable; "?" is what its UTF-8 conversion (the dictionary form) gives.
            out.push_back('?');
        }
    }
    out.push_back('"');
}

Writer::Writer(std::string& out, Style style) : _out(out), _style(style) {}

namespace {

// ",\n" and enough blanks for 128 levels: a member's lead-in is one append.
constexpr size_t SEP_LEVELS = 128;
struct Separators {
    char text[2 + SEP_LEVELS * 4];
    constexpr Separators() : text() {
        text[0] = ',';
        text[1] = '\n';
        for (size_t i = 2; i < sizeof text; ++i) text[i] = ' ';
    }
};
constexpr Separators SEPARATORS;

}  // namespace

// Starts one byte into the table to skip the comma, giving a new line and four blanks per level;
// depth 2 appends 9 bytes. Past 128 levels the same text is built piece by piece.
void Writer::newline_indent(size_t depth) {
    if (depth <= SEP_LEVELS) {
        _out.append(SEPARATORS.text + 1, 1 + depth * 4);
        return;
    }
    _out.push_back('\n');
    _out.append(depth * 4, ' ');
}

// The comma (when not first) and, in the pretty form, the new line and indent.
void Writer::lead_in(Level& top) {
    // The depth is the number of open containers, so a member of a top-level object gets four
    // blanks. Example at depth 1 after an earlier member: 2 + 4 = 6 bytes, ",\n    "; a first
    // member skips the comma. The line form only puts ", " between members.
    const size_t depth = _stack.size();
    if (_style == Style::Pretty) {
        if (depth <= SEP_LEVELS) {
            const size_t skip = top.empty ? 1 : 0;
            _out.append(SEPARATORS.text + skip, 2 - skip + depth * 4);
        } else {
            if (!top.empty) _out.push_back(',');
            newline_indent(depth);
        }
    } else if (!top.empty) {
        _out += ", ";
    }
    top.empty = false;
}

void Writer::before_value() {
    // A value right after a key takes no lead-in, since key already wrote it; a value at the top
    // level has none either.
    if (_after_key) {
        _after_key = false;
        return;
    }
    if (_stack.empty()) return;
    Level& top = _stack.back();
    if (top.is_object) throw std::logic_error("json_text::Writer: value without a key inside an object");
    lead_in(top);
}

void Writer::begin_object() {
    before_value();
    _out.push_back('{');
    // Marks the new level as an object with no member yet.
    _stack.push_back({true, true});
}

void Writer::end_object() {
    const bool empty = _stack.back().empty;
    _stack.pop_back();
    // An empty container closes on the same line as {}; otherwise the brace goes on a new line at
    // the parent's indent.
    if (!empty && _style == Style::Pretty) newline_indent(_stack.size());
    _out.push_back('}');
    // With a sink set, the buffer is handed on once an object closes with at least a block's worth
    // written.
    if (_sink && _out.size() >= _block) flush();
}

// Carries another writer's style and open containers into a separate buffer, so part of a document
// can be written apart; the key-pending flag is not carried over, hence the refusal between a key
// and its value.
Writer::Writer(std::string& out, const Writer& at) : _out(out), _style(at._style), _stack(at._stack) {
    if (at._after_key) throw std::logic_error("json_text::Writer: cannot start a writer between a key and its value");
}

void Writer::set_sink(Sink sink, size_t block) {
    _sink = std::move(sink);
    _block = block;
    // Reserves room beyond the block, since the size is checked only when an object closes and may
    // have passed the block by then.
    _out.reserve(block + block / 4);
}

void Writer::flush() {
    if (!_sink || _out.empty()) return;
    // The sink receives the whole buffer, which is then emptied for the next block.
    _sink(_out);
    _out.clear();
}

void Writer::begin_array() {
    before_value();
    _out.push_back('[');
    _stack.push_back({false, true});
}

void Writer::end_array() {
    const bool empty = _stack.back().empty;
    _stack.pop_back();
    if (!empty && _style == Style::Pretty) newline_indent(_stack.size());
    _out.push_back(']');
}

void Writer::key(std::string_view utf8) {
    // A key needs an open object on the stack; both forms put ": " after it.
    lead_in(_stack.back());
    append_quoted(_out, utf8, _style == Style::Pretty);
    _out += ": ";
    // Makes the next value skip its lead-in.
    _after_key = true;
}

void Writer::key(QStringView text) {
    lead_in(_stack.back());
    append_quoted(_out, text, _style == Style::Pretty);
    _out += ": ";
    _after_key = true;
}

void Writer::value_string(std::string_view utf8) {
    before_value();
    append_quoted(_out, utf8, _style == Style::Pretty);
}

void Writer::value_string(QStringView text) {
    before_value();
    append_quoted(_out, text, _style == Style::Pretty);
}

void Writer::value_int(int64_t v) {
    before_value();
    // 24 bytes hold any 64-bit integer, which takes at most 20 characters with its minus sign.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    _out.append(buf, size_t(r.ptr - buf));
}

void Writer::value_uint(uint64_t v) {
    before_value();
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    _out.append(buf, size_t(r.ptr - buf));
}

void Writer::value_float(double v) {
    // Checked before before_value, so a rejected number leaves no separator in the output.
    if (!std::isfinite(v)) throw std::runtime_error("A number that is not finite cannot be written as JSON.");
    before_value();
    _out += value_text::float_repr(v);
}

void Writer::value_bool(bool v) {
    before_value();
    _out += v ? "true" : "false";
}

void Writer::value_null() {
    before_value();
    _out += "null";
}

void Writer::value(const ordered_json& v) {
    switch (v.type()) {
    case ordered_json::value_t::string: value_string(std::string_view(v.get_ref<const std::string&>())); break;
    case ordered_json::value_t::number_integer: value_int(v.get<int64_t>()); break;
    case ordered_json::value_t::number_unsigned: value_uint(v.get<uint64_t>()); break;
    case ordered_json::value_t::number_float: value_float(v.get<double>()); break;
    case ordered_json::value_t::boolean: value_bool(v.get<bool>()); break;
    // A discarded value is written as null.
    case ordered_json::value_t::null:
    case ordered_json::value_t::discarded: value_null(); break;
    case ordered_json::value_t::array:
        begin_array();
        // Nesting is walked by recursion, one level of calls per array or object level.
        for (const auto& item : v) value(item);
        end_array();
        break;
    case ordered_json::value_t::object:
        begin_object();
        for (auto it = v.begin(); it != v.end(); ++it) {
            key(std::string_view(it.key()));
            value(it.value());
        }
        end_object();
        break;
    case ordered_json::value_t::binary: throw std::runtime_error("Binary values cannot be written as JSON.");
    }
}

// Writes a whole value into a fresh string, with no sink, so the result is complete on return.
std::string dump(const ordered_json& v, Style style) {
    std::string out;
    Writer w(out, style);
    w.value(v);
    return out;
}

}  // namespace json_text
