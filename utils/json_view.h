// A small read-only view of one JSON value, served by a simdjson DOM element
// or by an ordered_json, so the model's readers are written once for both.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "utils/json_kind.h"

namespace json_view {

using ordered_json = nlohmann::ordered_json;

class ReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Text that is not JSON (as opposed to JSON the model cannot read).
class SyntaxError : public ReadError {
public:
    using ReadError::ReadError;
};

// How deep objects and arrays may nest, counted from the document's root
// (the root object is level 1), whichever way the document is read.
inline constexpr size_t MAX_DEPTH = simdjson::DEFAULT_MAX_DEPTH;

// View over an ordered_json value.
class NlohmannView {
public:
    NlohmannView(const ordered_json& v) : _v(&v) {}  // NOLINT: implicit on purpose

    Kind kind() const;
    bool is_null() const { return _v->is_null(); }
    bool is_object() const { return _v->is_object(); }
    bool is_array() const { return _v->is_array(); }
    bool is_string() const { return _v->is_string(); }
    bool is_number() const { return _v->is_number(); }

    bool get_bool() const { return _v->get<bool>(); }
    int64_t get_int() const { return _v->get<int64_t>(); }
    uint64_t get_uint() const { return _v->get<uint64_t>(); }
    double get_double() const { return _v->get<double>(); }
    std::string_view get_string() const { return _v->get_ref<const std::string&>(); }

    // Object member by name (first match), nullopt when absent or not an object.
    std::optional<NlohmannView> find(std::string_view key) const;

    // fn(std::string_view key, NlohmannView value), members in order.
    template <class Fn>
    void for_each_member(Fn&& fn) const {
        for (auto it = _v->begin(); it != _v->end(); ++it) fn(std::string_view(it.key()), NlohmannView(it.value()));
    }
    // fn(NlohmannView item), items in order.
    template <class Fn>
    void for_each_item(Fn&& fn) const {
        for (const auto& item : *_v) fn(NlohmannView(item));
    }
    size_t size() const { return _v->size(); }

    // Deep copy as ordered_json (for members kept as stored).
    ordered_json to_json() const { return *_v; }

private:
    const ordered_json* _v;
};

// View over a simdjson DOM element (the document must outlive the view).
class SimdView {
public:
    SimdView(simdjson::dom::element e) : _e(e) {}  // NOLINT: implicit on purpose

    Kind kind() const;
    bool is_null() const { return _e.is_null(); }
    bool is_object() const { return _e.is_object(); }
    bool is_array() const { return _e.is_array(); }
    bool is_string() const { return _e.is_string(); }
    bool is_number() const { return _e.is_number(); }

    bool get_bool() const { return bool(_e.get_bool()); }
    int64_t get_int() const { return int64_t(_e.get_int64()); }
    uint64_t get_uint() const { return uint64_t(_e.get_uint64()); }
    double get_double() const { return double(_e.get_double()); }
    std::string_view get_string() const { return std::string_view(_e.get_string()); }

    std::optional<SimdView> find(std::string_view key) const;

    template <class Fn>
    void for_each_member(Fn&& fn) const {
        for (auto field : simdjson::dom::object(_e)) fn(std::string_view(field.key), SimdView(field.value));
    }
    template <class Fn>
    void for_each_item(Fn&& fn) const {
        for (auto item : simdjson::dom::array(_e)) fn(SimdView(item));
    }
    size_t size() const;

    ordered_json to_json() const;

private:
    simdjson::dom::element _e;
};

// Parses a whole document with simdjson. Throws SyntaxError with a readable
// message (line and column where they can be told) for text that is not JSON.
// The parser must outlive the element. Text whose capacity leaves simdjson's
// padding (see padded_reserve) is not copied. A piece of a larger document
// (a page) gives how many levels enclose it there, so that it may nest only
// as deep as it could in the whole.
simdjson::dom::element parse_document(simdjson::dom::parser& parser, const std::string& text,
                                      size_t enclosing_levels = 0);

// "line 3, column 5" of the first fault in text that is not JSON (columns
// count characters); empty when none is found.
std::string syntax_error_place(std::string_view text);

// Reserves room for n bytes of text plus simdjson's padding, so the parser reads
// the text in place; a large buffer asks for transparent huge pages.
void padded_reserve(std::string& text, size_t n);

// Asks the kernel to back a large, not yet touched buffer with huge pages: the
// first touch of each 4 KiB page is what a big document costs most.
void advise_huge_pages(const void* p, size_t n);

}  // namespace json_view
