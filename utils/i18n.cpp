/*
 * Keeps the current language ("en" or "ru") and two string catalogues read from one JSON file, all
 * guarded by one shared mutex: tr and get_language take shared locks, and writers take exclusive
 * ones. tr looks a key up in the current language, then in English, then returns the key itself.
 * It then fills named "{name}" fields through format_named, which supports fill, alignment, sign,
 * '#', '0', width, grouping, precision and type, plus the "!s" and "!r" conversions. Any
 * formatting failure leaves the text unfilled. init must run before tr gives real texts: until
 * load_catalog succeeds both maps are empty and tr returns keys. init and set_language also swap
 * the toolkit's own translator.
 */
#include "utils/i18n.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>
#include <QSettings>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "utils/path_utils.h"
#include "utils/value_text.h"

namespace i18n {

namespace {

using TextMap = QHash<QString, std::optional<QString>>;

// An entry holding nullopt comes from a JSON null. tr treats it like a missing key.
struct Catalogue {
    std::shared_mutex lock;
    QString language = QStringLiteral("en");
    TextMap en;
    TextMap ru;
};

Catalogue& catalogue() {
    // Built on first use, so no call depends on the order in which static objects start up.
    static Catalogue c;
    return c;
}

// A missing or non-object member gives an empty map. Values that are not null become their text
// form, so 5 is stored as "5".
TextMap member_map(const nlohmann::ordered_json& root, const char* name) {
    TextMap out;
    const auto it = root.find(name);
    if (it == root.end() || !it->is_object()) return out;
    out.reserve(int(it->size()));
    for (auto m = it->begin(); m != it->end(); ++m) {
        const QString key = QString::fromStdString(m.key());
        if (m->is_null())
            out.insert(key, std::nullopt);
        else
            out.insert(key, value_text::text_form(*m));
    }
    return out;
}

// ---- named placeholders -------------------------------------------------

enum class Kind { None, Bool, Int, UInt, Float, Text };

// Tagged value: only the field that matches kind is meaningful.
struct Value {
    Kind kind = Kind::None;
    bool b = false;
    long long i = 0;
    unsigned long long u = 0;
    double f = 0;
    QString s;
};

Value classify(const QVariant& v) {
    Value out;
    // Invalid variants and null pointers both become None, which plain_text prints as "None" and
    // any format spec rejects.
    if (!v.isValid() || v.metaType().id() == QMetaType::Nullptr) return out;
    switch (v.metaType().id()) {
    case QMetaType::Bool: out.kind = Kind::Bool; out.b = v.toBool(); break;
    case QMetaType::Int: case QMetaType::Short: case QMetaType::Long:
    case QMetaType::LongLong: case QMetaType::SChar:
        out.kind = Kind::Int; out.i = v.toLongLong(); break;
    case QMetaType::UInt: case QMetaType::UShort: case QMetaType::ULong:
    case QMetaType::ULongLong: case QMetaType::UChar:
        out.kind = Kind::UInt; out.u = v.toULongLong(); break;
    case QMetaType::Double: case QMetaType::Float:
        out.kind = Kind::Float; out.f = v.toDouble(); break;
    // Byte arrays are read as UTF-8. Every other unlisted type goes through QVariant::toString.
    case QMetaType::QByteArray: out.kind = Kind::Text; out.s = QString::fromUtf8(v.toByteArray()); break;
    default: out.kind = Kind::Text; out.s = v.toString(); break;
    }
    return out;
}

// Used both for a field without a spec and for "!s". Examples: 3 gives "3", true gives "True", a
// missing value gives "None".
QString plain_text(const Value& v) {
    switch (v.kind) {
    case Kind::None: return QStringLiteral("None");
    case Kind::Bool: return v.b ? QStringLiteral("True") : QStringLiteral("False");
    case Kind::Int: return QString::number(v.i);
    case Kind::UInt: return QString::number(v.u);
    case Kind::Float: return QString::fromStdString(value_text::float_repr(v.f));
    case Kind::Text: return v.s;
    }
    return {};
}

QString repr_text(const Value& v) {
    if (v.kind != Kind::Text) return plain_text(v);
    // Single quotes are used unless the text has a single quote and no double one. Example: it's
    // gives "it's", while a'b"c gives 'a\'b"c'.
    const QChar q = v.s.contains(QLatin1Char('\'')) && !v.s.contains(QLatin1Char('"')) ? QLatin1Char('"') : QLatin1Char('\'');
    QString out(q);
    for (QChar c : v.s) {
        if (c == QLatin1Char('\\') || c == q) out += QLatin1Char('\\');
        if (c == QLatin1Char('\n')) { out += QStringLiteral("\\n"); continue; }
        if (c == QLatin1Char('\t')) { out += QStringLiteral("\\t"); continue; }
        if (c == QLatin1Char('\r')) { out += QStringLiteral("\\r"); continue; }
        out += c;
    }
    out += q;
    return out;
}

// A width or precision of -1 and a null QChar all mean "not given".
struct Spec {
    QChar fill = QLatin1Char(' ');
    QChar align;  // '<', '>', '=', '^' or null
    QChar sign;   // '+', '-', ' ' or null
    bool alt = false;
    bool zero = false;
    bool zero_align = false;  // '=' came from the "0" flag
    int width = -1;
    QChar grouping;  // ',' or '_' or null
    int precision = -1;
    QChar type;
};

bool is_align(QChar c) {
    return c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('=') || c == QLatin1Char('^');
}

std::optional<Spec> parse_spec(const QString& s) {
    Spec sp;
    int i = 0;
    const int n = int(s.size());
    // A fill character counts only when the second character is an alignment. "*^10.2f" gives fill
    // '*', align '^', width 10, precision 2, type 'f'.
    if (n >= 2 && is_align(s[1])) { sp.fill = s[0]; sp.align = s[1]; i = 2; }
    else if (n >= 1 && is_align(s[0])) { sp.align = s[0]; i = 1; }
    if (i < n && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-') || s[i] == QLatin1Char(' '))) sp.sign = s[i++];
    if (i < n && s[i] == QLatin1Char('#')) { sp.alt = true; ++i; }
    if (i < n && s[i] == QLatin1Char('0')) { sp.zero = true; ++i; }
    auto read_num = [&](int& out) {
        const int start = i;
        long long v = 0;
        // Only ASCII digits count, and a width or precision above 100000 rejects the whole spec.
        while (i < n && s[i].isDigit() && s[i].unicode() < 128) {
            v = v * 10 + (s[i].unicode() - '0');
            if (v > 100000) return false;  // no sane text is that wide
            ++i;
        }
        if (i > start) out = int(v);
        return true;
    };
    if (!read_num(sp.width)) return std::nullopt;
    if (i < n && (s[i] == QLatin1Char(',') || s[i] == QLatin1Char('_'))) sp.grouping = s[i++];
    if (i < n && s[i] == QLatin1Char('.')) {
        ++i;
        const int before = i;
        if (!read_num(sp.precision)) return std::nullopt;
        // A '.' with no digits after it is rejected.
        if (i == before) return std::nullopt;
    }
    if (i < n) sp.type = s[i++];
    // Every character must be used. A leftover character, such as "5dd", rejects the spec.
    if (i != n) return std::nullopt;
    if (!sp.type.isNull() && !QStringLiteral("bcdeEfFgGnosxX%").contains(sp.type)) return std::nullopt;
    // The '0' flag only matters when no alignment was given. "08,d" becomes fill '0', align '=',
    // width 8, grouping ',', type 'd'.
    if (sp.zero && sp.align.isNull()) {
        sp.fill = QLatin1Char('0');
        sp.align = QLatin1Char('=');
        sp.zero_align = true;
    }
    return sp;
}

// A separator goes before each digit whose remaining count divides evenly. "1234567" with ','
// every 3 gives "1,234,567".
QString group_digits(const QString& digits, QChar sep, int every) {
    if (sep.isNull() || digits.size() <= every) return digits;
    QString out;
    const int n = int(digits.size());
    for (int k = 0; k < n; ++k) {
        if (k > 0 && (n - k) % every == 0) out += sep;
        out += digits[k];
    }
    return out;
}

// sign_prefix holds the sign plus any base prefix. '=' puts fill between that prefix and the body,
// and '^' puts the odd extra fill on the right: "ab" at width 7 with fill '*' gives "**ab***".
QString pad(const QString& sign_prefix, const QString& body, const Spec& sp, QChar default_align) {
    const QChar align = sp.align.isNull() ? default_align : sp.align;
    const int len = int(sign_prefix.size() + body.size());
    if (sp.width <= len) return sign_prefix + body;
    const int fill_n = sp.width - len;
    const QString f(fill_n, sp.fill);
    if (align == QLatin1Char('<')) return sign_prefix + body + f;
    if (align == QLatin1Char('>')) return f + sign_prefix + body;
    if (align == QLatin1Char('=')) return sign_prefix + f + body;
    const int left = fill_n / 2;
    return QString(left, sp.fill) + sign_prefix + body + QString(fill_n - left, sp.fill);
}

// The '-' option prints the same as no sign option: only negatives get a sign.
QString sign_of(bool negative, const Spec& sp) {
    if (negative) return QStringLiteral("-");
    if (sp.sign == QLatin1Char('+')) return QStringLiteral("+");
    if (sp.sign == QLatin1Char(' ')) return QStringLiteral(" ");
    return {};
}

// The '0' flag turns into left alignment while keeping '0' as fill, so "{x:05}" with "ab" gives
// "ab000". Precision cuts the text: ".3" on "abcdef" gives "abc".
std::optional<QString> format_text(const QString& s, const Spec& sp) {
    if (!sp.type.isNull() && sp.type != QLatin1Char('s')) return std::nullopt;
    if (!sp.sign.isNull() || sp.alt || !sp.grouping.isNull()) return std::nullopt;
    Spec t = sp;
    if (t.zero_align) t.align = QLatin1Char('<');
    if (t.align == QLatin1Char('=')) return std::nullopt;
    const QString body = t.precision >= 0 ? s.left(t.precision) : s;
    return pad({}, body, t, QLatin1Char('<'));
}

// No type but a precision: like 'g', but scientific from exponent p-1 on and
// always a digit after the point in fixed form.
std::string general_repr(double x, int prec) {
    // The first %e call finds the decimal exponent after rounding. With prec 3, x=0.5 has exponent
    // -1 and prints fixed as "0.5". x=100 has exponent 2, which is not below 2, so it prints as
    // "1e+02".
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*e", prec - 1, x);
    std::string e(buf);
    const size_t epos = e.find('e');
    const int exp = std::atoi(e.c_str() + epos + 1);
    auto strip = [](std::string m) {
        if (m.find('.') != std::string::npos) {
            while (!m.empty() && m.back() == '0') m.pop_back();
            if (!m.empty() && m.back() == '.') m.pop_back();
        }
        return m;
    };
    if (exp >= -4 && exp < prec - 1) {
        std::snprintf(buf, sizeof buf, "%.*f", prec - 1 - exp, x);
        std::string f = strip(buf);
        if (f.find('.') == std::string::npos) f += ".0";
        return f;
    }
    return strip(e.substr(0, epos)) + e.substr(epos);
}

std::optional<QString> format_float(double v, const Spec& sp) {
    QChar t = sp.type;
    if (!t.isNull() && QStringLiteral("bcdosxX").contains(t)) return std::nullopt;
    // Uses signbit, so -0.0 gets a '-'. A NaN never gets one.
    const bool neg = std::signbit(v) && !std::isnan(v);
    const double a = std::fabs(v);
    QString body;
    bool percent = false;
    if (t == QLatin1Char('%')) { percent = true; t = QLatin1Char('f'); }
    // Non-finite values skip precision and grouping. F, E and G print them upper case, and '%'
    // still appends its sign.
    if (!std::isfinite(a)) {
        body = std::isnan(a) ? QStringLiteral("nan") : QStringLiteral("inf");
        if (t == QLatin1Char('F') || t == QLatin1Char('E') || t == QLatin1Char('G')) body = body.toUpper();
        if (percent) body += QLatin1Char('%');
    } else if (t.isNull() && sp.precision < 0) {
        body = QString::fromStdString(value_text::float_repr(a));
    } else {
        char fmt[8] = "%#.*g";
        int prec = sp.precision < 0 ? 6 : sp.precision;
        char conv = 'g';
        bool strip_zeros = false;
        bool general_default = false;
        if (t == QLatin1Char('f') || t == QLatin1Char('F')) conv = 'f';
        else if (t == QLatin1Char('e') || t == QLatin1Char('E')) conv = char(t.unicode());
        else {
            // 'g', 'G', 'n' and no type with a precision
            conv = t == QLatin1Char('G') ? 'G' : 'g';
            if (prec == 0) prec = 1;
            strip_zeros = !sp.alt;
            general_default = t.isNull();
        }
        // '#' is always passed for g and G so trailing zeros survive. They are then removed unless
        // the '#' option was given.
        std::snprintf(fmt, sizeof fmt, "%%%s.*%c", sp.alt || conv == 'g' || conv == 'G' ? "#" : "", conv);
        const double x = percent ? a * 100.0 : a;
        char buf[512];
        const int len = std::snprintf(buf, sizeof buf, fmt, prec, x);
        // Output that does not fit the buffer, such as a huge value with 'f', fails the field.
        if (len < 0 || len >= int(sizeof buf)) return std::nullopt;
        std::string r(buf, size_t(len));
        if (strip_zeros) {
            const size_t e = r.find_first_of("eE");
            std::string mant = e == std::string::npos ? r : r.substr(0, e);
            const std::string exp = e == std::string::npos ? std::string() : r.substr(e);
            if (mant.find('.') != std::string::npos) {
                while (!mant.empty() && mant.back() == '0') mant.pop_back();
                if (!mant.empty() && mant.back() == '.') mant.pop_back();
            }
            if (general_default && exp.empty() && mant.find('.') == std::string::npos) mant += ".0";
            r = mant + exp;
        }
        // No type with a precision takes its result from general_repr.
        if (general_default) r = general_repr(x, prec);
        body = QString::fromLatin1(r.c_str());
        // Only the leading run of digits is grouped. 1234567.5 with ",.1f" gives "1,234,567.5".
        if (!sp.grouping.isNull()) {
            int end = 0;
            while (end < int(body.size()) && body[end].isDigit()) ++end;
            body = group_digits(body.left(end), sp.grouping, 3) + body.mid(end);
        }
        // '%' has already scaled by 100 with 'f': 0.256 with ".1%" gives "25.6%".
        if (percent) body += QLatin1Char('%');
    }
    return pad(sign_of(neg, sp), body, sp, QLatin1Char('>'));
}

// Float types are sent on to format_float as a double. Any other type with a precision is
// rejected.
std::optional<QString> format_integer(bool neg, unsigned long long mag, const Spec& sp) {
    const QChar t = sp.type;
    if (t == QLatin1Char('e') || t == QLatin1Char('E') || t == QLatin1Char('f') || t == QLatin1Char('F') ||
        t == QLatin1Char('g') || t == QLatin1Char('G') || t == QLatin1Char('%')) {
        const double d = neg ? -double(mag) : double(mag);
        return format_float(d, sp);
    }
    if (sp.precision >= 0) return std::nullopt;
    if (t == QLatin1Char('c')) {
        if (neg || mag > 0x10FFFF || !sp.sign.isNull() || sp.alt || !sp.grouping.isNull()) return std::nullopt;
        // 'c' prints the code point as one character. Negative values, values above U+10FFFF, a
        // sign, '#' or grouping reject it.
        return pad({}, QString::fromUcs4(reinterpret_cast<const char32_t*>(&mag), 1), sp, QLatin1Char('<'));
    }
    int base = 10;
    QString prefix;
    if (t == QLatin1Char('b')) { base = 2; prefix = QStringLiteral("0b"); }
    else if (t == QLatin1Char('o')) { base = 8; prefix = QStringLiteral("0o"); }
    else if (t == QLatin1Char('x')) { base = 16; prefix = QStringLiteral("0x"); }
    else if (t == QLatin1Char('X')) { base = 16; prefix = QStringLiteral("0X"); }
    if (sp.grouping == QLatin1Char(',') && base != 10) return std::nullopt;
    QString digits = QString::number(mag, base);
    if (t == QLatin1Char('X')) digits = digits.toUpper();
    // '_' groups binary, octal and hex digits in fours. ',' is only for decimal.
    digits = group_digits(digits, sp.grouping, base == 10 ? 3 : 4);
    // The base prefix shows only with '#'. 5 with "#010b" gives "0b00000101", because '=' puts the
    // zeros after the prefix.
    return pad(sign_of(neg, sp) + (sp.alt ? prefix : QString()), digits, sp, QLatin1Char('>'));
}

std::optional<QString> format_value(const Value& v, const QString& spec_text) {
    // An empty spec prints the plain text form, so a bool shows "True" while "{b:d}" gives "1".
    if (spec_text.isEmpty()) return plain_text(v);
    const auto sp = parse_spec(spec_text);
    if (!sp) return std::nullopt;
    switch (v.kind) {
    case Kind::None: return std::nullopt;  // None takes no format
    case Kind::Text: return format_text(v.s, *sp);
    case Kind::Float: return format_float(v.f, *sp);
    case Kind::Bool:
        if (sp->type == QLatin1Char('s')) return std::nullopt;
        return format_integer(false, v.b ? 1 : 0, *sp);
    case Kind::Int: {
        const bool neg = v.i < 0;
        // Negating in unsigned arithmetic gives the magnitude even for the smallest long long.
        const unsigned long long mag = neg ? 0ULL - static_cast<unsigned long long>(v.i) : static_cast<unsigned long long>(v.i);
        if (sp->type == QLatin1Char('s')) return std::nullopt;
        return format_integer(neg, mag, *sp);
    }
    case Kind::UInt:
        if (sp->type == QLatin1Char('s')) return std::nullopt;
        return format_integer(false, v.u, *sp);
    }
    return std::nullopt;
}

}  // namespace

// Plain text of one argument, the same text an unformatted field gets.
QString arg_text(const QVariant& v) { return plain_text(classify(v)); }

// "{{" and "}}" give literal braces. A lone '}' or a field that is not closed makes the whole
// result nullopt. Example: "{count:>4} of {total}" with count 7 and total 10 gives "   7 of 10".
std::optional<QString> format_named(const QString& text, const Args& args) {
    QString out;
    out.reserve(text.size() + 16);
    const int n = int(text.size());
    for (int i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('}')) {
            if (i + 1 < n && text[i + 1] == QLatin1Char('}')) { out += c; ++i; continue; }
            return std::nullopt;  // a lone closing brace
        }
        if (c != QLatin1Char('{')) { out += c; continue; }
        if (i + 1 < n && text[i + 1] == QLatin1Char('{')) { out += c; ++i; continue; }
        // A field: up to the closing brace; nested fields are not supported.
        const int start = i + 1;
        int j = start;
        while (j < n && text[j] != QLatin1Char('}') && text[j] != QLatin1Char('{')) ++j;
        if (j >= n || text[j] != QLatin1Char('}')) return std::nullopt;
        const QString field = text.mid(start, j - start);
        i = j;
        // The name ends at the first ':' or '!'. The rest is an optional one-letter conversion,
        // then an optional spec.
        int cut = -1;
        for (int k = 0; k < int(field.size()); ++k)
            if (field[k] == QLatin1Char(':') || field[k] == QLatin1Char('!')) { cut = k; break; }
        const QString name = cut < 0 ? field : field.left(cut);
        QString conversion;
        QString spec;
        if (cut >= 0) {
            QString rest = field.mid(cut);
            if (rest.startsWith(QLatin1Char('!'))) {
                if (rest.size() < 2) return std::nullopt;
                conversion = rest.mid(1, 1);
                rest = rest.mid(2);
                // "!r:>5" is accepted, while "!rx" is rejected because text follows the conversion
                // without a ':'.
                if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':'))) return std::nullopt;
            }
            if (rest.startsWith(QLatin1Char(':'))) spec = rest.mid(1);
        }
        bool all_digits = !name.isEmpty();
        for (QChar d : name) all_digits = all_digits && d.isDigit();
        if (name.isEmpty() || all_digits || name.contains(QLatin1Char('.')) || name.contains(QLatin1Char('[')))
            return std::nullopt;  // positional fields and attribute access have nothing to take
        // A name missing from args fails the whole text. tr then falls back to the unfilled text.
        const auto it = args.constFind(name);
        if (it == args.constEnd()) return std::nullopt;
        Value v = classify(*it);
        if (!conversion.isEmpty()) {
            // Both conversions give Text, so a spec after them follows text rules. "{n!r}" with
            // "a" gives "'a'".
            if (conversion == QLatin1String("s")) v = Value{Kind::Text, false, 0, 0, 0, plain_text(v)};
            else if (conversion == QLatin1String("r")) v = Value{Kind::Text, false, 0, 0, 0, repr_text(v)};
            else return std::nullopt;
        }
        const auto piece = format_value(v, spec);
        if (!piece) return std::nullopt;
        out += *piece;
    }
    return out;
}

namespace {

// The toolkit's own texts (dialog buttons and the like) follow the language.
void apply_toolkit_translations(const QString& lang) {
    // QPointer clears itself if the application object deletes the translator first. Each call
    // removes the previous translator before perhaps installing a new one.
    static QPointer<QTranslator> translator;  // dies with the application object
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    if (translator) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    // English installs no translator. A translation file that fails to load also leaves none
    // installed.
    if (lang == QLatin1String("en")) return;
    auto* t = new QTranslator(app);
    if (!t->load(QStringLiteral("qtbase_") + lang, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete t;
        return;
    }
    QCoreApplication::installTranslator(t);
    translator = t;
}

}  // namespace

// Reads the saved language only when it is stored as a string. Any other stored value, or any code
// besides "en" or "ru" in any case, gives "en". The language is set before the catalogue loads,
// and nothing is written back to the settings.
void init() {
    QString lang = QStringLiteral("en");
    {
        QSettings settings(QStringLiteral("QORV"), QStringLiteral("Plenorix"));
        const QVariant v = settings.value(QStringLiteral("language"));
        if (v.metaType().id() == QMetaType::QString) {
            const QString low = v.toString().toLower();
            if (low == QLatin1String("en") || low == QLatin1String("ru")) lang = low;
        }
    }
    {
        std::unique_lock guard(catalogue().lock);
        catalogue().language = lang;
    }
    apply_toolkit_translations(lang);
    load_catalog();
}

// The catalogue file below the application's resource folder.
void load_catalog() { load_catalog(path_utils::get_app_resource_path(QStringLiteral("resources/i18n/strings.json"))); }

void load_catalog(const QString& path) {
    Catalogue& c = catalogue();
    QFile f(path);
    nlohmann::ordered_json root;
    bool ok = f.open(QIODevice::ReadOnly);
    if (ok) {
        const QByteArray data = f.readAll();
        // Parsing without exceptions gives a discarded value for bad JSON instead of throwing.
        root = nlohmann::ordered_json::parse(data.constData(), data.constData() + data.size(), nullptr, false);
        ok = !root.is_discarded();
    }
    std::unique_lock guard(c.lock);
    // A file that cannot be read or parsed clears both maps, so tr then returns keys.
    if (!ok) {
        c.en.clear();
        c.ru.clear();
        return;
    }
    // A JSON object replaces both maps. A missing "en" or "ru" member becomes an empty map.
    if (!root.is_object()) return;  // another JSON kind: keep what we had
    c.en = member_map(root, "en");
    c.ru = member_map(root, "ru");
}

QString get_language() {
    std::shared_lock guard(catalogue().lock);
    return catalogue().language;
}

void set_language(const std::optional<QString>& code) {
    // An empty or unknown code becomes "en". The catalogue is not reloaded, since both maps stay
    // in memory.
    QString lang = code && !code->isEmpty() ? code->toLower() : QStringLiteral("en");
    if (lang != QLatin1String("en") && lang != QLatin1String("ru")) lang = QStringLiteral("en");
    {
        std::unique_lock guard(catalogue().lock);
        catalogue().language = lang;
    }
    QSettings settings(QStringLiteral("QORV"), QStringLiteral("Plenorix"));
    settings.setValue(QStringLiteral("language"), lang);
    // The choice is written out at once, so init in a later run reads it.
    settings.sync();
    apply_toolkit_translations(lang);
}

QString tr(const QString& key, const Args& args) {
    QString text;
    {
        Catalogue& c = catalogue();
        std::shared_lock guard(c.lock);
        // A key that is absent or null in the current language falls back to English, then to the
        // key itself.
        const TextMap& cur = c.language == QLatin1String("ru") ? c.ru : c.en;
        auto it = cur.constFind(key);
        if (it != cur.constEnd() && it->has_value()) {
            text = **it;
        } else {
            it = c.en.constFind(key);
            text = it != c.en.constEnd() && it->has_value() ? **it : key;
        }
    }
    // Without args, text is returned as stored, so "{{" stays doubled. A field that fails to fill
    // also returns the unfilled text.
    if (args.isEmpty()) return text;
    auto filled = format_named(text, args);
    return filled ? *filled : text;
}

}  // namespace i18n
