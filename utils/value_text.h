// Text forms of JSON values and the number readers every module shares.
// Rules follow the original's: Python-style repr of floats, int()/float() readers.
#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace value_text {

using ordered_json = nlohmann::ordered_json;

// Shortest text that reads back to the same double, with ".0" on whole values,
// plain notation for decimal exponents -4..15, else "1e-05" / "1.5e+16".
// Non-finite values give "inf", "-inf", "nan".
std::string float_repr(double v);

// Text form of a JSON value: text as is, integers as digits, floats by
// float_repr, true/false as "True"/"False", null as "None"; arrays and objects
// written as their items' forms in brackets, texts quoted ("[1, 'a']").
QString text_form(const ordered_json& v);
std::string text_form_utf8(const ordered_json& v);

// Whole number: blanks around, optional sign, digits with single "_" between
// digits. Nothing else ("2.0", "5px", "1e3" fail). Out of int64 range fails.
std::optional<int64_t> parse_int(std::string_view text);
std::optional<int64_t> parse_int(QStringView text);

// Decimal: blanks around, sign, digits/"_" as above, fraction, exponent, or
// "inf"/"infinity"/"nan" in any case. C locale always.
std::optional<double> parse_float(std::string_view text);
std::optional<double> parse_float(QStringView text);

// Text without the blanks around it, as the original's str.strip() takes them
// (Unicode white space and the separators U+001C..U+001F).
QString strip_blanks(QStringView text);
bool is_strip_blank(QChar c);

// Strips one trailing "px" (after trimming blanks) when present.
QString strip_px(QStringView text);

// A number optionally followed by "px" (the style-value form), as a double.
std::optional<double> parse_px_number(QStringView text);

// Halves to even.
double round_half_even(double v);
// Cut toward zero.
double truncate(double v);

// Guarded conversions: nullopt for non-finite or out-of-range values.
std::optional<int64_t> to_int64(double v);
std::optional<int> to_int(double v);
// Rounds halves to even and clamps into [lo, hi]; non-finite gives fallback.
int round_to_int_clamped(double v, int lo, int hi, int fallback);

// Floor division and modulo as the original's // and % on integers.
int64_t floor_div(int64_t a, int64_t b);
int64_t floor_mod(int64_t a, int64_t b);

}  // namespace value_text
