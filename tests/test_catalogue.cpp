// The shipped catalogue: well formed, both languages complete with the same
// placeholders, and a text for every key the code looks up with i18n::tr.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include <nlohmann/json.hpp>

#include "tests/support/test_env.h"
#include "utils/i18n.h"
#include "utils/path_utils.h"

namespace {

using json = nlohmann::ordered_json;

// Placeholder names of a text, "{{" / "}}" skipped.
QSet<QString> placeholders(const QString& text) {
    // The pattern matches, left to right, an escaped "{{", an escaped "}}" or one brace field.
    // Only a field captures a name, which is the text up to the first ':' or '!'. So "{n:>3}"
    // gives "n", while "{{x}}" gives nothing because both of its brace pairs match as escapes.
    QSet<QString> out;
    static const QRegularExpression re(QStringLiteral("\\{\\{|\\}\\}|\\{([^{}:!]*)[^{}]*\\}"));
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        // A field with no name, such as "{}", adds nothing to the set.
        if (m.capturedLength(1) > 0) out.insert(m.captured(1));
    }
    return out;
}

// One i18n::tr call with a literal key, found in a source file.
struct Use {
    QString key;
    QString where;           // file:line
    bool has_args = false;   // the call gives named arguments as a literal list
    // The argument names read from the call's written list, left empty when has_args is false.
    QSet<QString> args;
};

// Skips a C++ string or character literal starting at i; returns the index after it.
int skip_literal(const QString& s, int i) {
    // q is the opening quote. A backslash skips the character after it, so an escaped quote does
    // not end the literal. An unterminated literal runs to the end and returns s.size().
    const QChar q = s[i];
    for (++i; i < s.size(); ++i) {
        if (s[i] == QLatin1Char('\\')) { ++i; continue; }
        if (s[i] == q) return i + 1;
    }
    return i;
}

// The text of a call's parentheses, from just after "(" to its matching ")".
QString call_body(const QString& s, int open) {
    // open is the index of "(" itself, so the first step brings depth to 1. Literals are skipped
    // whole, so a ")" inside quotes, as in f(1, ")"), never closes the call. With no matching ")",
    // the result is empty.
    int depth = 0;
    for (int i = open; i < s.size();) {
        const QChar c = s[i];
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) { i = skip_literal(s, i); continue; }
        if (c == QLatin1Char('(')) ++depth;
        // For s = "f(a(b))" and open = 1, depth goes 1, 2, 1, 0 and closes at index 6, giving
        // "a(b)".
        if (c == QLatin1Char(')') && --depth == 0) return s.mid(open + 1, i - open - 1);
        ++i;
    }
    return {};
}

QList<Use> scan_sources(const QString& root) {
    QList<Use> uses;
    // Matches i18n::tr( followed by an optional QStringLiteral(, QString( or QLatin1String(
    // wrapper, an optional u prefix and a literal with no quote or backslash inside. Capture 1 is
    // the key. A call with a variable key, such as i18n::tr(key), does not match.
    static const QRegularExpression call(QStringLiteral(
        "\\bi18n::tr\\s*\\(\\s*(?:QStringLiteral\\s*\\(\\s*|QString\\s*\\(\\s*|QLatin1String\\s*\\(\\s*)?u?\"([^\"\\\\]+)\""));
    // Matches "{", an optional wrapper and a quoted name, then an optional ")" and an optional _s
    // before a comma. This finds the name of each {name, value} pair.
    static const QRegularExpression arg_name(QStringLiteral(
        "\\{\\s*(?:QStringLiteral\\s*\\(\\s*|QString\\s*\\(\\s*)?u?\"([^\"\\\\]+)\"\\s*\\)?\\s*(?:_s\\s*)?,"));
    QStringList files;
    // Headers and sources under models, utils, controllers and views are searched in all
    // subfolders; main.cpp at the root is added after them.
    for (const QString& dir : {QStringLiteral("models"), QStringLiteral("utils"), QStringLiteral("controllers"), QStringLiteral("views")}) {
        QDirIterator it(root + QLatin1Char('/') + dir, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) files << it.next();
    }
    files << root + QStringLiteral("/main.cpp");
    for (const QString& path : files) {
        QFile f(path);
        // A file that cannot be opened, such as a missing main.cpp, is skipped without a fault.
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QString text = QString::fromUtf8(f.readAll());
        auto it = call.globalMatch(text);
        while (it.hasNext()) {
            const auto m = it.next();
            Use u;
            u.key = m.captured(1);
            u.where = QDir(root).relativeFilePath(path) + QLatin1Char(':') +
                      QString::number(text.left(m.capturedStart()).count(QLatin1Char('\n')) + 1);
            // Named arguments written out in the call: {{"name", value}, ...}
            const int open = int(text.indexOf(QLatin1Char('('), m.capturedStart()));
            const QString body = call_body(text, open);
            // The arguments begin at the first comma after the key's first occurrence in the body.
            // For the body "\"k.two\", {{...}}", the rest after that comma starts with "{". With
            // no comma, the call has no arguments.
            const int comma_at = int(body.indexOf(QLatin1Char(','), int(body.indexOf(u.key)) + int(u.key.size())));
            if (comma_at >= 0) {
                const QString rest = body.mid(comma_at + 1).trimmed();
                // Only a literal braced list counts as written-out arguments. A call that passes a
                // variable keeps has_args false, so its placeholders go unchecked.
                if (rest.startsWith(QLatin1Char('{'))) {
                    u.has_args = true;
                    auto a = arg_name.globalMatch(rest);
                    while (a.hasNext()) u.args.insert(a.next().captured(1));
                }
            }
            uses << u;
        }
    }
    return uses;
}

}  // namespace

class TestCatalogue : public QObject {
    Q_OBJECT

    json _cat;
    QString _path;

    // _cat maps each language to an object of key and text pairs. An absent key reads as an empty
    // string here, so callers use has() to tell absent from empty.
    QString text(const char* lang, const QString& key) const {
        const auto& m = _cat[lang];
        const auto it = m.find(key.toStdString());
        return it == m.end() ? QString() : QString::fromStdString(it->get<std::string>());
    }
    bool has(const char* lang, const QString& key) const {
        return _cat[lang].contains(key.toStdString());
    }

private slots:
    // Every later slot reads _cat, so parsing and the presence of both language objects are
    // checked once, before them.
    void initTestCase() {
        _path = path_utils::get_app_resource_path(QStringLiteral("resources/i18n/strings.json"));
        QFile f(_path);
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(_path));
        const QByteArray data = f.readAll();
        try {
            _cat = json::parse(data.constData(), data.constData() + data.size());
        } catch (const std::exception& e) {
            // A parse error fails the run with the parser's own message.
            QFAIL(e.what());
        }
        QVERIFY(_cat.is_object());
        QVERIFY(_cat.contains("en") && _cat["en"].is_object());
        QVERIFY(_cat.contains("ru") && _cat["ru"].is_object());
    }

    // Every value must be a string. An empty text is accepted only in ru.
    void every_text_is_text() {
        for (const char* lang : {"en", "ru"})
            for (auto it = _cat[lang].begin(); it != _cat[lang].end(); ++it) {
                QVERIFY2(it->is_string(), (std::string(lang) + ": " + it.key()).c_str());
                QVERIFY2(!it->get<std::string>().empty() || std::string(lang) == "ru",
                         (std::string(lang) + ": empty " + it.key()).c_str());
            }
    }

    // Faults are gathered in both directions and reported together, so one run lists every
    // mismatch.
    void languages_have_the_same_keys_and_placeholders() {
        QStringList faults;
        for (auto it = _cat["en"].begin(); it != _cat["en"].end(); ++it) {
            const QString key = QString::fromStdString(it.key());
            if (!has("ru", key)) { faults << key + QStringLiteral(": no Russian text"); continue; }
            const QSet<QString> en = placeholders(text("en", key)), ru = placeholders(text("ru", key));
            if (en != ru)
                faults << key + QStringLiteral(": placeholders differ: {") + QStringList(en.values()).join(QLatin1Char(',')) +
                              QStringLiteral("} vs {") + QStringList(ru.values()).join(QLatin1Char(',')) + QLatin1Char('}');
        }
        for (auto it = _cat["ru"].begin(); it != _cat["ru"].end(); ++it)
            if (!has("en", QString::fromStdString(it.key())))
                faults << QString::fromStdString(it.key()) + QStringLiteral(": no English text");
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }

    // Each placeholder gets the value "x", and one more argument that no text names is added. A
    // text fails here only through its own braces.
    void every_text_can_be_filled() {
        // A stray brace would leave a text unfilled on screen.
        QStringList faults;
        for (const char* lang : {"en", "ru"})
            for (auto it = _cat[lang].begin(); it != _cat[lang].end(); ++it) {
                const QString t = QString::fromStdString(it->get<std::string>());
                i18n::Args args;
                for (const QString& p : placeholders(t)) args.insert(p, QStringLiteral("x"));
                args.insert(QStringLiteral("__unused__"), 1);
                if (!i18n::format_named(t, args))
                    faults << QString::fromLatin1(lang) + QStringLiteral(": ") + QString::fromStdString(it.key());
            }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }

    void scanner_finds_calls() {
        // The scanner itself, on a sample written the ways the code writes calls.
        QTemporaryDir dir;
        // The sample is laid out as views/sample.cpp so the scanner's folder walk finds it.
        QDir().mkpath(dir.filePath(QStringLiteral("views")));
        QFile f(dir.filePath(QStringLiteral("views/sample.cpp")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Four calls: a wrapped key, a bare key with a two-pair list, a call split over lines with
        // ")" inside a string, and a variable key.
        f.write("auto a = i18n::tr(QStringLiteral(\"k.one\"));\n"
                "auto b = i18n::tr(\"k.two\", {{QStringLiteral(\"error\"), e}, {\"path\", p}});\n"
                "auto c = i18n::tr(\n    QStringLiteral(\"k.three\"),\n    {{QStringLiteral(\"n\"), f(1, \")\")}});\n"
                "auto d = i18n::tr(key);\n");
        f.close();
        const QList<Use> uses = scan_sources(dir.path());
        // The variable-key call does not match, so only three uses are found.
        QCOMPARE(uses.size(), 3);
        QCOMPARE(uses[0].key, QStringLiteral("k.one"));
        QVERIFY(!uses[0].has_args);
        QCOMPARE(uses[1].key, QStringLiteral("k.two"));
        QCOMPARE(uses[1].args, (QSet<QString>{QStringLiteral("error"), QStringLiteral("path")}));
        QCOMPARE(uses[2].key, QStringLiteral("k.three"));
        QCOMPARE(uses[2].where, QStringLiteral("views/sample.cpp:3"));
        // The ")" in f(1, ")") is inside a literal, so the body still reaches the list and finds
        // "n".
        QCOMPARE(uses[2].args, QSet<QString>{QStringLiteral("n")});
    }

    void every_key_the_code_uses_has_texts() {
        // Scans the tree named by QORSV_SOURCE_ROOT. The emptiness check keeps a wrong root from
        // passing with nothing scanned.
        const QList<Use> uses = scan_sources(QStringLiteral(QORSV_SOURCE_ROOT));
        QVERIFY(!uses.isEmpty());
        QStringList faults;
        for (const Use& u : uses) {
            for (const char* lang : {"en", "ru"})
                if (!has(lang, u.key)) faults << u.where + QStringLiteral(": ") + u.key + QStringLiteral(" has no text in ") + QLatin1String(lang);
            // Placeholders are checked only for calls with a written list and a key present in en;
            // a missing key is already reported above.
            if (!u.has_args || !has("en", u.key)) continue;
            // Every placeholder must be given, or the text stays unfilled.
            for (const char* lang : {"en", "ru"})
                for (const QString& p : placeholders(text(lang, u.key)))
                    if (!u.args.contains(p))
                        faults << u.where + QStringLiteral(": ") + u.key + QStringLiteral(" (") + QLatin1String(lang) +
                                      QStringLiteral(") needs {") + p + QStringLiteral("}, which the call does not give");
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }
};

QORSV_TEST_GUILESS_MAIN(TestCatalogue)
#include "test_catalogue.moc"
