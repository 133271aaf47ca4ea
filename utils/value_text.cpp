// Text forms of JSON values and the number readers every module shares.
#include "utils/value_text.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

#include "utils/json_text.h"

namespace value_text {

// Builds the text from the shortest round-trip digits and their decimal exponent, then lays them
// out plainly or in scientific form. For 1234.5, to_chars gives "1.2345e+03", so digits are
// "12345" and decpt is 4, giving "1234.5". 100.0 gives "1e+02", digits "1" and decpt 3, giving
// "100.0". 0.0 gives "0.0" and -0.0 gives "-0.0".
std::string float_repr(double v) {
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
    char buf[64];
    // Shortest round-trip digits, in scientific form: d[.ddd]e[+-]xx
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, size_t(res.ptr - buf));
    bool neg = false;
    // The sign is taken off here and put back first in out, so the digit and exponent handling
    // below sees only magnitudes.
    if (!sci.empty() && sci[0] == '-') {
        neg = true;
        sci.remove_prefix(1);
    }
    const size_t epos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, epos))
        if (c != '.') digits.push_back(c);
    int exp10 = 0;
    // from_chars rejects a leading '+', so the exponent sign is skipped when it is '+' and kept
    // when it is '-'.
    std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const int decpt = exp10 + 1;  // value = 0.DIGITS x 10^decpt
    std::string out;
    if (neg) out.push_back('-');
    // decpt from -3 to 16 means a decimal exponent from -4 to 15: 0.0001 (decpt -3) stays plain,
    // while 0.00001 (decpt -4) becomes "1e-05" and 1e16 (decpt 17) becomes "1e+16".
    if (decpt > -4 && decpt <= 16) {
        const int nd = int(digits.size());
        // Below 1, zeros are placed after the point: 0.05 has digits "5" and decpt -1, giving "0."
        // + "0" + "5".
        if (decpt <= 0) {
            out += "0.";
            out.append(size_t(-decpt), '0');
            out += digits;
        } else if (decpt >= nd) {
            out += digits;
            out.append(size_t(decpt - nd), '0');
            out += ".0";
        } else {
            out.append(digits, 0, size_t(decpt));
            out.push_back('.');
            out.append(digits, size_t(decpt), std::string::npos);
        }
    } else {
        // A single digit shows no point, so the text is "1e-05" rather than "1.e-05".
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1, std::string::npos);
        }
        const int e = decpt - 1;
        out.push_back('e');
        out.push_back(e < 0 ? '-' : '+');
        const int ae = e < 0 ? -e : e;
        // The exponent has at least two digits: -5 gives "-05", 16 gives "+16" and 123 gives
        // "+123".
        if (ae < 10) out.push_back('0');
        out += std::to_string(ae);
    }
    return out;
}

namespace {

// Containers nested deeper than this are written as "[...]" / "{...}": a value
// from outside (a device reply) can nest far enough to exhaust the stack.
constexpr int MAX_REPR_DEPTH = 200;

// Python-style repr used for containers in text forms.
void append_repr(std::string& out, const ordered_json& v, int depth = 0) {
    // Depth counts only container levels, so scalars at any depth are still written. The check
    // comes before the switch so the cut applies to arrays and objects alike.
    if ((v.is_array() || v.is_object()) && depth >= MAX_REPR_DEPTH) {
        out += v.is_array() ? "[...]" : "{...}";
        return;
    }
    switch (v.type()) {
    case ordered_json::value_t::string: {
        out.push_back('\'');
        // Only backslash and the single quote are escaped; every other byte, including newlines
        // and UTF-8 sequences, goes through unchanged.
        for (char c : v.get_ref<const std::string&>()) {
            if (c == '\\' || c == '\'') out.push_back('\\');
            out.push_back(c);
        }
        out.push_back('\'');
        break;
    }
    case ordered_json::value_t::array: {
        out.push_back('[');
        bool first = true;
        for (const auto& item : v) {
            if (!first) out += ", ";
            first = false;
            append_repr(out, item, depth + 1);
        }
        out.push_back(']');
        break;
    }
    case ordered_json::value_t::object: {
        out.push_back('{');
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out += ", ";
            first = false;
            // Keys are always strings, so they are quoted through the string case. Depth is not
            // passed on because a string never recurses.
            append_repr(out, ordered_json(it.key()));
            out += ": ";
            append_repr(out, it.value(), depth + 1);
        }
        out.push_back('}');
        break;
    }
    default:
        // Numbers, booleans and null take their text form, so a nested true reads "True" and null
        // reads "None". text_form_utf8 sends only containers back here, so the two never loop on a
        // scalar.
        out += text_form_utf8(v);
    }
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// Copies digits of s into out, dropping single underscores between digits.
// Returns false when s is empty or underscores are misplaced or a non-digit occurs.
bool take_digits(std::string_view s, std::string& out) {
    if (s.empty()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c >= '0' && c <= '9') {
            // Digits are appended without clearing out, so callers can build one buffer from sign,
            // integer part, point and fraction.
            out.push_back(c);
        } else if (c == '_') {
            // An underscore needs a digit on each side: "1_000" gives "1000", while "_1", "1_" and
            // "1__0" fail.
            if (i == 0 || i + 1 >= s.size()) return false;
            if (!(s[i - 1] >= '0' && s[i - 1] <= '9') || !(s[i + 1] >= '0' && s[i + 1] <= '9')) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Only a is folded to lower case, so b must already be lower case, as the literals the callers
// pass are.
bool ieq(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (x != b[i]) return false;
    }
    return true;
}

// The locale is created once on first use and shared. strtod_l with it reads '.' as the decimal
// point whatever the process locale is.
locale_t c_locale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", nullptr);
    return loc;
}

}  // namespace

std::string text_form_utf8(const ordered_json& v) {
    switch (v.type()) {
    case ordered_json::value_t::string: return v.get_ref<const std::string&>();
    case ordered_json::value_t::number_integer: return std::to_string(v.get<int64_t>());
    case ordered_json::value_t::number_unsigned: return std::to_string(v.get<uint64_t>());
    case ordered_json::value_t::number_float: return float_repr(v.get<double>());
    case ordered_json::value_t::boolean: return v.get<bool>() ? "True" : "False";
    case ordered_json::value_t::null:
    case ordered_json::value_t::discarded: return "None";
    case ordered_json::value_t::array:
    case ordered_json::value_t::object: {
        std::string out;
        append_repr(out, v);
        return out;
    }
    // Binary values have no text form and give an empty string, as does any type the switch does
    // not list.
    case ordered_json::value_t::binary: return std::string();
    }
    return std::string();
}

QString text_form(const ordered_json& v) {
    // Strings go straight from their UTF-8 bytes; every other type passes through text_form_utf8.
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        return QString::fromUtf8(s.data(), qsizetype(s.size()));
    }
    return QString::fromStdString(text_form_utf8(v));
}

std::optional<int64_t> parse_int(std::string_view text) {
    std::string_view s = trim(text);
    // The sign is split off before take_digits and put back in front, so from_chars sees the full
    // signed value. "-9223372036854775808" fits, "9223372036854775808" fails with a range error,
    // and "+-5" fails at the '-'.
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    std::string digits;
    if (!take_digits(s, digits)) return std::nullopt;
    if (neg) digits.insert(digits.begin(), '-');
    int64_t v = 0;
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (res.ec != std::errc() || res.ptr != digits.data() + digits.size()) return std::nullopt;
    return v;
}

// Qt trims Unicode white space first, then the text goes on as UTF-8 to the byte reader, which
// trims ASCII blanks again.
std::optional<int64_t> parse_int(QStringView text) { return parse_int(std::string_view(text.trimmed().toUtf8().toStdString())); }

// Counts Qt's white space plus the four information separators U+001C to U+001F.
bool is_strip_blank(QChar c) { return c.isSpace() || (c.unicode() >= 0x1c && c.unicode() <= 0x1f); }

QString strip_blanks(QStringView text) {
    qsizetype a = 0, b = text.size();
    while (a < b && is_strip_blank(text[a])) ++a;
    while (b > a && is_strip_blank(text[b - 1])) --b;
    return text.mid(a, b - a).toString();
}

// Rebuilds the number into a clean string of sign, digits, '.', 'e' and exponent sign before
// strtod_l sees it, so forms such as hex never reach strtod. For example, "1_0.2_5e-3" becomes
// "10.25e-3".
std::optional<double> parse_float(std::string_view text) {
    std::string_view s = trim(text);
    std::string_view body = s;
    bool neg = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        neg = body[0] == '-';
        body.remove_prefix(1);
    }
    if (ieq(body, "inf") || ieq(body, "infinity")) return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    // The sign is dropped for NaN, so "-nan" reads as the same quiet NaN.
    if (ieq(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
    // mantissa [exponent]
    size_t epos = body.find_first_of("eE");
    std::string_view mant = body.substr(0, epos);
    std::string clean = neg ? "-" : "";
    const size_t dot = mant.find('.');
    std::string_view ip = mant.substr(0, dot);
    std::string_view fp = dot == std::string_view::npos ? std::string_view() : mant.substr(dot + 1);
    // A lone point has neither part and fails; "5." and ".5" pass, since one part is enough.
    if (ip.empty() && fp.empty()) return std::nullopt;
    if (!ip.empty() && !take_digits(ip, clean)) return std::nullopt;
    if (dot != std::string_view::npos) {
        clean.push_back('.');
        if (!fp.empty() && !take_digits(fp, clean)) return std::nullopt;
    }
    if (epos != std::string_view::npos) {
        std::string_view ex = body.substr(epos + 1);
        clean.push_back('e');
        if (!ex.empty() && (ex[0] == '+' || ex[0] == '-')) {
            clean.push_back(ex[0]);
            ex.remove_prefix(1);
        }
        // An exponent must have digits, so "1e" and "1e+" fail.
        if (!take_digits(ex, clean)) return std::nullopt;
    }
    char* end = nullptr;
    const double v = strtod_l(clean.c_str(), &end, c_locale());
    // strtod_l must consume the whole clean string; anything left over gives nullopt.
    if (end != clean.c_str() + clean.size()) return std::nullopt;
    return v;
}

std::optional<double> parse_float(QStringView text) { return parse_float(std::string_view(text.trimmed().toUtf8().toStdString())); }

QString strip_px(QStringView text) {
    QStringView t = text.trimmed();
    // Only one lower-case "px" is taken off and the rest is not trimmed again, so "5 px" gives "5
    // ", which parse_float then trims.
    if (t.endsWith(u"px")) t.chop(2);
    return t.toString();
}

// "12.5px" becomes "12.5" and reads as 12.5, while "px" alone leaves empty text and fails.
std::optional<double> parse_px_number(QStringView text) { return parse_float(QStringView(strip_px(text))); }

// nearbyint follows the current rounding mode; under the default mode 2.5 gives 2 and 3.5 gives 4.
double round_half_even(double v) { return std::nearbyint(v); }

double truncate(double v) { return std::trunc(v); }

std::optional<int64_t> to_int64(double v) {
    if (!std::isfinite(v)) return std::nullopt;
    const double t = std::trunc(v);
    // 2^63 is exactly representable; anything at or above it overflows.
    if (t >= 9223372036854775808.0 || t < -9223372036854775808.0) return std::nullopt;
    // -2^63 itself passes the bound and converts exactly.
    return int64_t(t);
}

std::optional<int> to_int(double v) {
    if (!std::isfinite(v)) return std::nullopt;
    const double t = std::trunc(v);
    // int's limits are exact in a double, so the bounds compare without rounding; 2147483647.9
    // truncates to the maximum and passes.
    if (t > double(std::numeric_limits<int>::max()) || t < double(std::numeric_limits<int>::min())) return std::nullopt;
    return int(t);
}

int round_to_int_clamped(double v, int lo, int hi, int fallback) {
    if (!std::isfinite(v)) return fallback;
    // With lo 0 and hi 10, 7.5 rounds to 8 and stays, -3 clamps to 0, and 1e10 clamps to 10.
    const double r = std::nearbyint(v);
    if (r < double(lo)) return lo;
    if (r > double(hi)) return hi;
    return int(r);
}

// b must be nonzero. C++ division truncates toward zero, so the quotient drops by one when there
// is a remainder and the signs differ: -7 / 2 gives -3, corrected to -4.
int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// The remainder is moved to b's sign: -7 % 2 is -1, plus 2 gives 1, and 7 % -2 is 1, plus -2 gives
// -1.
int64_t floor_mod(int64_t a, int64_t b) {
    int64_t m = a % b;
    if (m != 0 && ((m < 0) != (b < 0))) m += b;
    return m;
}

}  // namespace value_text
