// One read-only view of a JSON value over simdjson's DOM and over ordered_json.
#include "utils/json_view.h"

#include <sys/mman.h>
#include <algorithm>
#include <cstdint>

namespace json_view {

Kind NlohmannView::kind() const {
    switch (_v->type()) {
    case ordered_json::value_t::null:
    case ordered_json::value_t::discarded: return Kind::Null;
    case ordered_json::value_t::boolean: return Kind::Bool;
    case ordered_json::value_t::number_integer: return Kind::Int;
    case ordered_json::value_t::number_unsigned: return Kind::UInt;
    case ordered_json::value_t::number_float: return Kind::Float;
    case ordered_json::value_t::string: return Kind::String;
    case ordered_json::value_t::array: return Kind::Array;
    case ordered_json::value_t::object: return Kind::Object;
    case ordered_json::value_t::binary: break;
    }
    throw ReadError("Binary JSON values are not supported.");
}

std::optional<NlohmannView> NlohmannView::find(std::string_view key) const {
    if (!_v->is_object()) return std::nullopt;
    const auto it = _v->find(key);
    if (it == _v->end()) return std::nullopt;
    return NlohmannView(*it);
}

Kind SimdView::kind() const {
    switch (_e.type()) {
    case simdjson::dom::element_type::NULL_VALUE: return Kind::Null;
    case simdjson::dom::element_type::BOOL: return Kind::Bool;
    case simdjson::dom::element_type::INT64: return Kind::Int;
    case simdjson::dom::element_type::UINT64: return Kind::UInt;
    case simdjson::dom::element_type::DOUBLE: return Kind::Float;
    case simdjson::dom::element_type::STRING: return Kind::String;
    case simdjson::dom::element_type::ARRAY: return Kind::Array;
    case simdjson::dom::element_type::OBJECT: return Kind::Object;
    }
    return Kind::Null;
}

std::optional<SimdView> SimdView::find(std::string_view key) const {
    if (!_e.is_object()) return std::nullopt;
    // The last of duplicate names wins, as in a document parsed into ordered_json
    // (and the original's reader): the view over either gives the same value.
    std::optional<SimdView> found;
    for (auto field : simdjson::dom::object(_e))
        if (field.key == key) found = SimdView(field.value);
    return found;
}

size_t SimdView::size() const {
    if (_e.is_array()) return simdjson::dom::array(_e).size();
    if (_e.is_object()) return simdjson::dom::object(_e).size();
    return 0;
}

ordered_json SimdView::to_json() const {
    switch (kind()) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return get_bool();
    case Kind::Int: return get_int();
    case Kind::UInt: return get_uint();
    case Kind::Float: return get_double();
    case Kind::String: return std::string(get_string());
    case Kind::Array: {
        ordered_json a = ordered_json::array();
        for_each_item([&](SimdView item) { a.push_back(item.to_json()); });
        return a;
    }
    case Kind::Object: {
        ordered_json o = ordered_json::object();
        // Later duplicates replace the value and keep the first position, as a parser would.
        for_each_member([&](std::string_view k, SimdView v) { o[std::string(k)] = v.to_json(); });
        return o;
    }
    }
    return nullptr;
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of a "\uXXXX" escape at text[i] (the backslash), or -1.
long escape_unit(const std::string& text, size_t i) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    long v = 0;
    for (size_t k = 2; k < 6; ++k) {
        const int h = hex_digit(text[i + k]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

// Escapes of lone surrogates ("\ud800" without its pair), which other writers
// put out for text cut inside a pair, replaced by "\ufffd"; false when there are none.
bool repair_lone_surrogates(std::string& text) {
    bool changed = false;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '\\') continue;
        const long u = escape_unit(text, i);
        if (u < 0) {
            ++i;  // any other escape, "\\" included
            continue;
        }
        if (u >= 0xD800 && u <= 0xDBFF) {
            const long lo = escape_unit(text, i + 6);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                i += 11;
                continue;
            }
        } else if (u < 0xDC00 || u > 0xDFFF) {
            i += 5;
            continue;
        }
        text.replace(i + 2, 4, "fffd");
        changed = true;
        i += 5;
    }
    return changed;
}

}  // namespace

void advise_huge_pages(const void* p, size_t n) {
    constexpr uintptr_t HUGE_PAGE = uintptr_t(2) << 20;
    if (!p || n < 4 * HUGE_PAGE) return;
    const uintptr_t from = (uintptr_t(p) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const uintptr_t to = (uintptr_t(p) + n) & ~(HUGE_PAGE - 1);
    // Only advice: where the kernel declines, small pages serve as before.
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

void padded_reserve(std::string& text, size_t n) {
    text.reserve(n + simdjson::SIMDJSON_PADDING);
    advise_huge_pages(text.data(), text.capacity());
}

namespace {

// Takes every event and stops at the first fault, keeping where it was.
struct FaultFinder : nlohmann::json_sax<ordered_json> {
    std::optional<size_t> at;  // byte offset of the fault
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
        at = position > 0 ? position - 1 : 0;  // the position counts the last byte read
        return false;
    }
};

}  // namespace

std::string syntax_error_place(std::string_view text) {
    FaultFinder finder;
    // Only on the way to an error message: nothing is built, and nesting costs no stack.
    ordered_json::sax_parse(text.begin(), text.end(), &finder, nlohmann::detail::input_format_t::json, true, false);
    if (!finder.at) return {};
    size_t fault = std::min(text.size(), *finder.at);
    // A string is read whole before it can be out of place: point at its start.
    if (fault < text.size() && text[fault] == '"')
        for (size_t i = fault; i > 0 && text[i - 1] != '\n';) {
            if (text[--i] != '"') continue;
            size_t escapes = 0;
            while (escapes < i && text[i - 1 - escapes] == '\\') ++escapes;
            if (escapes % 2 == 0) {
                fault = i;
                break;
            }
        }
    size_t line = 1, line_start = 0;
    for (size_t i = 0; i < fault; ++i)
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    size_t column = 1;
    for (size_t i = line_start; i < fault; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;  // UTF-8 lead bytes only
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

simdjson::dom::element parse_document(simdjson::dom::parser& parser, const std::string& text,
                                      size_t enclosing_levels) {
    const size_t max_depth = MAX_DEPTH > enclosing_levels ? MAX_DEPTH - enclosing_levels : 1;
    // A large document: the parser's buffers are made before parsing, so that
    // they can be backed by huge pages before anything touches them.
    if (text.size() >= (size_t(8) << 20) && parser.capacity() < text.size() &&
        !parser.allocate(text.size(), max_depth) && !parser.doc.allocate(text.size())) {
        const size_t cap = parser.capacity();
        advise_huge_pages(parser.implementation->structural_indexes.get(), cap * sizeof(uint32_t));
        advise_huge_pages(parser.doc.tape.get(), cap * sizeof(uint64_t));
        advise_huge_pages(parser.doc.string_buf.get(), cap);
    }
    if (parser.max_depth() != max_depth) {
        // Keeps the buffers; a refusal (no memory) shows in the parse.
        const auto refused = parser.allocate(std::max(parser.capacity(), text.size()), max_depth);
        (void)refused;
    }
    simdjson::dom::element root;
    auto error = parser.parse(text).get(root);
    if (!error) {
        // The document lives in parser.doc; the parse stage's index of a big text
        // (four bytes per token) is not needed to read it.
        if (text.size() >= (size_t(8) << 20)) parser.implementation.reset();
        return root;
    }
    // simdjson refuses lone surrogates; read them as U+FFFD rather than refuse the file.
    std::string repaired;
    if (text.find("\\u") != std::string::npos) {
        repaired = text;
        if (repair_lone_surrogates(repaired)) {
            error = parser.parse(repaired).get(root);
            if (!error) return root;
        } else {
            repaired.clear();
        }
    }
    if (error == simdjson::DEPTH_ERROR)
        throw SyntaxError("The text is not valid JSON: " + std::string(simdjson::error_message(error)) +
                          " (at most " + std::to_string(MAX_DEPTH) + " levels are allowed)");
    const std::string place =
        error == simdjson::MEMALLOC || error == simdjson::CAPACITY ? std::string()
                                                                   : syntax_error_place(repaired.empty() ? text : repaired);
    throw SyntaxError("The text is not valid JSON" + (place.empty() ? std::string() : " at " + place) + ": " +
                      simdjson::error_message(error));
}

}  // namespace json_view
