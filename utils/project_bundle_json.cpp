/*
 * Finds, decodes and rewrites the string values of raw JSON text without building a tree.
 * scan_strings reports every string token. scan_slashed_strings skips 64-byte blocks whose
 * in-string bytes hold no slash or backslash. rewrite_into drives either scanner: it drops member
 * names and bodies that `want` refuses, decodes the rest and asks fn for a replacement, then
 * copies the untouched stretches between replaced tokens. for_each_text walks a parsed
 * ordered_json tree instead, with an explicit stack.
 */
#include "utils/project_bundle_json.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "utils/byte_scan.h"
#include "utils/json_text.h"

namespace project_bundle::json_scan {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads exactly four hex digits starting at `at`, so "00e9" gives 0xE9. It fails if fewer than
// four bytes remain or any byte is not hex, and out is left unchanged on failure.
bool read_hex4(std::string_view s, size_t at, uint32_t& out) {
    if (at + 4 > s.size()) return false;
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) {
        const int h = hex_value(s[at + i]);
        if (h < 0) return false;
        v = (v << 4) | uint32_t(h);
    }
    out = v;
    return true;
}

// Picks the UTF-8 length from the code point's range; for example, 0xE9 is below 0x800, so it
// becomes the two bytes 0xC3 0xA9.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

bool is_json_blank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Calls on(open_quote, close_quote, is_key) for every string token.
template <class On>
void scan_strings(std::string_view s, On&& on) {
    const char* const begin = s.data();
    const char* const end = begin + s.size();
    const char* p = begin;
    const size_t n = s.size();
    while (p < end) {
        // p always sits outside a string here, so the next quote found opens a token; an index at
        // or past n means no token is left.
        const size_t at = byte_scan::find_any<'"'>(begin, size_t(p - begin), n);
        if (at >= n) return;
        const char* open = begin + at;
        const size_t close_end = byte_scan::string_end(begin, at, n);
        if (close_end == size_t(-1)) return;  // unterminated: leave it to the reader
        // close_end is one past the closing quote, so close points at the quote itself.
        const char* close = begin + close_end - 1;
        const char* after = close + 1;
        while (after < end && is_json_blank(*after)) ++after;
        // A token is a member name when the next non-blank byte is ':'; for example, `"a" : 1`
        // gives true.
        const bool is_key = after < end && *after == ':';
        on(open, close, is_key);
        // Resuming after the closing quote keeps quotes inside a body from being taken as new
        // tokens.
        p = close + 1;
    }
}

// The same for the string tokens holding a '/' or a backslash only: text
// without them is passed over 64 bytes at a time.
template <class On>
void scan_slashed_strings(std::string_view s, On&& on) {
    const char* const begin = s.data();
    const size_t n = s.size();
    constexpr size_t NONE = size_t(-1);
    for (size_t pos = 0; pos < n;) {
        byte_scan::Strings strings;  // outside a string at pos
        size_t last_open = NONE;
        size_t open = NONE;
        byte_scan::for_each_block(begin, pos, n, [&](const byte_scan::Block& b, size_t at) {
            uint64_t quotes;
            const uint64_t inside = strings.inside(b, quotes);
            const uint64_t opens = quotes & inside;
            const uint64_t hits = (b.slash | b.backslash) & inside;
            if (!hits) {
                // With no hit in this block, keep its last opening quote (highest set bit, 63 -
                // clz), because a string opened here may reach a hit in a later block.
                if (opens) last_open = at + 63 - size_t(__builtin_clzll(opens));
                return true;
            }
            // The string holding the first hit opened at the last quote up to it.
            const uint64_t up_to = opens & ((uint64_t(2) << __builtin_ctzll(hits)) - 1);
            // If no quote opened in this block before the hit, the string began in an earlier
            // block.
            open = up_to ? at + 63 - size_t(__builtin_clzll(up_to)) : last_open;
            return false;
        });
        // No in-string slash or backslash is left in the rest of the text.
        if (open == NONE) return;
        const size_t close_end = byte_scan::string_end(begin, open, n);
        if (close_end == size_t(-1)) return;  // unterminated: leave it to the reader
        size_t after = close_end;
        while (after < n && is_json_blank(begin[after])) ++after;
        on(begin + open, begin + close_end - 1, after < n && begin[after] == ':');
        pos = close_end;
    }
}

// copied marks the first input byte not yet written to out. The first replacement writes
// everything before it, so out stays empty until something changes. For `{"p":"a"}` with "a"→"b",
// out gets `{"p":`, then `"b"`, then `}`.
template <class Scan>
bool rewrite_into(std::string& out, std::string_view json, bool (*want)(std::string_view),
                  const std::function<std::optional<QString>(const QString&)>& fn, Scan&& scan) {
    const char* copied = json.data();
    bool changed = false;
    scan(json, [&](const char* open, const char* close, bool is_key) {
        // Member names are never rewritten.
        if (is_key) return;
        const std::string_view raw(open + 1, size_t(close - open - 1));
        if (want && !want(raw)) return;
        const auto text = decode_string(raw);
        // A body with a malformed escape is kept byte for byte.
        if (!text) return;
        const auto replacement = fn(*text);
        if (!replacement) return;
        changed = true;
        out.append(copied, size_t(open - copied));
        json_text::append_quoted(out, QStringView(*replacement), true);
        copied = close + 1;
    });
    // Adds the bytes after the last replaced token.
    if (changed) out.append(copied, size_t(json.data() + json.size() - copied));
    return changed;
}

}  // namespace

std::optional<QString> decode_string(std::string_view raw) {
    // With no escapes, the body is already the UTF-8 text.
    if (raw.find('\\') == std::string_view::npos) return QString::fromUtf8(raw.data(), qsizetype(raw.size()));
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        // A backslash that ends the body is malformed.
        if (++i >= raw.size()) return std::nullopt;
        switch (raw[i]) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
            uint32_t cp = 0;
            if (!read_hex4(raw, i + 1, cp)) return std::nullopt;
            i += 4;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                uint32_t lo = 0;
                if (i + 2 < raw.size() && raw[i + 1] == '\\' && raw[i + 2] == 'u' && read_hex4(raw, i + 3, lo) &&
                    lo >= 0xDC00 && lo <= 0xDFFF) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    i += 6;
                } else {
                    // The byte after an unpaired high surrogate is then read as ordinary text.
                    cp = 0xFFFD;  // lone surrogate
                }
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                cp = 0xFFFD;
            }
            append_utf8(out, cp);
            break;
        }
        default:
            // An unknown escape letter makes the whole body undecodable.
            return std::nullopt;
        }
    }
    return QString::fromUtf8(out.data(), qsizetype(out.size()));
}

bool may_name_asset_dir(std::string_view raw) {
    // One pass: this runs on every text of a whole document.
    for (size_t i = 0; i < raw.size(); ++i) {
        // substr clamps at the end, so a shorter tail simply compares unequal.
        switch (raw[i]) {
        case '\\': return true;
        case 'i': if (raw.substr(i, 6) == "images") return true; break;
        case 'f': if (raw.substr(i, 5) == "fonts") return true; break;
        case 'r': if (raw.substr(i, 9) == "resources") return true; break;
        default: break;
        }
    }
    return false;
}

bool may_hold_asset_folder(std::string_view raw) {
    // Read back, "s/" can only come from "s/", "s\\" (an escaped slash or
    // backslash) or a \u00XX escape, which can stand for any of those bytes.
    for (size_t i = raw.find_first_of("s\\"); i != std::string_view::npos; i = raw.find_first_of("s\\", i + 1)) {
        if (raw[i] == 's') {
            if (i + 1 < raw.size() && (raw[i + 1] == '/' || raw[i + 1] == '\\')) return true;
        } else if (raw.substr(i + 1, 3) == "u00") {
            return true;
        } else {
            ++i;  // an escaped byte is no escape itself
        }
    }
    return false;
}

void for_each_string_value(std::string_view json, bool (*want)(std::string_view),
                           const std::function<void(const QString&)>& visit) {
    scan_strings(json, [&](const char* open, const char* close, bool is_key) {
        if (is_key) return;
        const std::string_view raw(open + 1, size_t(close - open - 1));
        if (want && !want(raw)) return;
        // Bodies that fail to decode are skipped silently.
        if (auto text = decode_string(raw)) visit(*text);
    });
}

bool rewrite_string_values_into(std::string& out, std::string_view json, bool (*want)(std::string_view),
                                const std::function<std::optional<QString>(const QString&)>& fn) {
    // The generic lambda adapts the scanner template to rewrite_into's Scan parameter.
    return rewrite_into(out, json, want, fn, [](std::string_view t, auto&& on) { scan_strings(t, on); });
}

bool rewrite_asset_paths_into(std::string& out, std::string_view json,
                              const std::function<std::optional<QString>(const QString&)>& fn) {
    // The slashed scanner reports only tokens holding a slash or backslash; may_hold_asset_folder
    // then narrows them further.
    return rewrite_into(out, json, may_hold_asset_folder, fn,
                        [](std::string_view t, auto&& on) { scan_slashed_strings(t, on); });
}

std::string rewrite_string_values(std::string_view json, bool (*want)(std::string_view),
                                  const std::function<std::optional<QString>(const QString&)>& fn) {
    std::string out;
    // The reserve leaves room for about 1/64 growth.
    out.reserve(json.size() + json.size() / 64);
    // When nothing is replaced, out is still empty, so it gets a copy of the input.
    if (!rewrite_string_values_into(out, json, want, fn)) out.assign(json.data(), json.size());
    return out;
}

void for_each_text(nlohmann::ordered_json& value, const std::function<void(std::string&)>& fn) {
    // An explicit stack keeps deep nesting off the call stack. Iterating an object yields its
    // values only, so keys never reach fn.
    std::vector<nlohmann::ordered_json*> stack{&value};
    while (!stack.empty()) {
        nlohmann::ordered_json* v = stack.back();
        stack.pop_back();
        if (v->is_string()) {
            fn(v->get_ref<std::string&>());
        } else if (v->is_object() || v->is_array()) {
            // Pushed in reverse so that texts are visited in document order.
            const size_t mark = stack.size();
            for (auto it = v->begin(); it != v->end(); ++it) stack.push_back(&*it);
            // Children go in reversed so the first child is popped first: a, b, c become c, b, a
            // on the stack, and a is taken next.
            std::reverse(stack.begin() + std::ptrdiff_t(mark), stack.end());
        }
    }
}

// Same walk over a read-only tree.
void for_each_text(const nlohmann::ordered_json& value, const std::function<void(const std::string&)>& fn) {
    std::vector<const nlohmann::ordered_json*> stack{&value};
    while (!stack.empty()) {
        const nlohmann::ordered_json* v = stack.back();
        stack.pop_back();
        if (v->is_string()) {
            fn(v->get_ref<const std::string&>());
        } else if (v->is_object() || v->is_array()) {
            const size_t mark = stack.size();
            for (auto it = v->begin(); it != v->end(); ++it) stack.push_back(&*it);
            std::reverse(stack.begin() + std::ptrdiff_t(mark), stack.end());
        }
    }
}

}  // namespace project_bundle::json_scan
