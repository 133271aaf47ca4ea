// Catalogue look-up, language setting and named placeholders.
#include <QSettings>
#include <QTemporaryDir>

#include "tests/support/test_env.h"
#include "utils/i18n.h"

// Each slot loads its own catalogue or setting and switches back to English, so later slots do not
// inherit a language.
class TestI18n : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;

    // Writes the JSON to a file in the temporary folder and returns its path. Writing the same
    // name again replaces the earlier content.
    QString write_catalogue(const QByteArray& json, const QString& name = QStringLiteral("strings.json")) {
        const QString path = _dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("cannot write %s", qPrintable(path));
        f.write(json);
        return path;
    }

    // English holds every key, and Russian holds an own text, an empty text and a null. The de
    // entry belongs to no supported language. The number under "num" is read back as text.
    void load_sample() {
        i18n::load_catalog(write_catalogue(R"({
            "en": {"a": "A en", "b": "B en", "empty": "E en", "nullkey": "N en", "num": 5,
                   "open": "Open {path}", "pair": "{a} and {b}", "both": "{{x}} {path}"},
            "ru": {"a": "A ru", "empty": "", "nullkey": null, "open": "Открыть {path}"},
            "de": {"a": "ignored"}
        })"));
    }

    // Uses the same settings store and "language" key that set_language writes. An invalid
    // QVariant removes the key, so init sees no stored language.
    static void store_language(const QVariant& v) {
        QSettings s(QStringLiteral("QORV"), QStringLiteral("Plenorix"));
        if (v.isValid())
            s.setValue(QStringLiteral("language"), v);
        else
            s.remove(QStringLiteral("language"));
        s.sync();
    }

private slots:
    void initTestCase() { QVERIFY(_dir.isValid()); }

    // QtTest runs slots in declaration order, so this checks the language before any slot changes
    // it.
    void starts_in_english() { QCOMPARE(i18n::get_language(), QStringLiteral("en")); }

    // Missing or null Russian texts fall back to English, but an empty Russian text is kept. A key
    // absent everywhere is returned as is, and without arguments placeholders stay unfilled.
    void lookup_data() {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ru own text") << "ru" << "a" << "A ru";
        QTest::newRow("ru falls back to en") << "ru" << "b" << "B en";
        QTest::newRow("ru null falls back") << "ru" << "nullkey" << "N en";
        QTest::newRow("ru empty stays empty") << "ru" << "empty" << "";
        QTest::newRow("absent everywhere gives key") << "ru" << "no.such.key" << "no.such.key";
        QTest::newRow("en text") << "en" << "a" << "A en";
        QTest::newRow("en number as text") << "en" << "num" << "5";
        QTest::newRow("en unfilled without args") << "en" << "open" << "Open {path}";
    }
    void lookup() {
        QFETCH(QString, lang);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        // Reloaded for every row so the result does not depend on whichever catalogue was loaded
        // last.
        load_sample();
        i18n::set_language(lang);
        QCOMPARE(i18n::tr(key), expected);
        i18n::set_language(QStringLiteral("en"));
    }

    // Arguments fill the translated text. An argument whose name is not in the text leaves it
    // unchanged, and doubled braces become single ones.
    void fills_named_arguments() {
        load_sample();
        i18n::set_language(QStringLiteral("ru"));
        QCOMPARE(i18n::tr(QStringLiteral("open"), {{QStringLiteral("path"), QStringLiteral("/p/a.vqor")}}),
                 QStringLiteral("Открыть /p/a.vqor"));
        QCOMPARE(i18n::tr(QStringLiteral("open"), {{QStringLiteral("other"), 1}}), QStringLiteral("Открыть {path}"));
        i18n::set_language(QStringLiteral("en"));
        // Never filled in part: one missing argument leaves the whole text.
        QCOMPARE(i18n::tr(QStringLiteral("pair"), {{QStringLiteral("a"), QStringLiteral("x")}}),
                 QStringLiteral("{a} and {b}"));
        QCOMPARE(i18n::tr(QStringLiteral("both"), {{QStringLiteral("path"), QStringLiteral("p")}}),
                 QStringLiteral("{x} p"));
        // The key itself is filled when the catalogue lacks it.
        QCOMPARE(i18n::tr(QStringLiteral("missing {n}"), {{QStringLiteral("n"), 2}}), QStringLiteral("missing 2"));
    }

    // Each row fills one named field with one value. Anything that cannot be filled makes
    // format_named return nullopt, shown as "<unfilled>". The expected texts match Python's
    // str.format with keyword arguments: True, None, repr of floats, format specs and !r.
    void format_named_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("expected");  // "<unfilled>" when it cannot be filled
        const QString U = QStringLiteral("<unfilled>");
        QTest::newRow("text") << "Open {path}" << "path" << QVariant(QStringLiteral("/x")) << "Open /x";
        QTest::newRow("int") << "{n} items" << "n" << QVariant(3) << "3 items";
        QTest::newRow("float repr") << "{x}" << "x" << QVariant(2.0) << "2.0";
        QTest::newRow("float short repr") << "{x}" << "x" << QVariant(0.1) << "0.1";
        QTest::newRow("bool") << "{x}" << "x" << QVariant(true) << "True";
        QTest::newRow("none") << "{x}" << "x" << QVariant() << "None";
        QTest::newRow("doubled braces") << "{{x}} {x}" << "x" << QVariant(1) << "{x} 1";
        QTest::newRow("other name") << "{path}" << "x" << QVariant(1) << U;
        QTest::newRow("no name") << "{} {x}" << "x" << QVariant(1) << U;
        QTest::newRow("positional") << "{0}" << "x" << QVariant(1) << U;
        QTest::newRow("unclosed") << "{x" << "x" << QVariant(1) << U;
        QTest::newRow("lone close") << "x} {x}" << "x" << QVariant(1) << U;
        QTest::newRow("brace in field") << "{x{y}" << "x" << QVariant(1) << U;
        QTest::newRow("attribute") << "{x.real}" << "x" << QVariant(1) << U;
        QTest::newRow("spec d") << "{x:d}" << "x" << QVariant(42) << "42";
        QTest::newRow("spec d on text") << "{x:d}" << "x" << QVariant(QStringLiteral("a")) << U;
        QTest::newRow("spec d on float") << "{x:d}" << "x" << QVariant(1.5) << U;
        QTest::newRow("spec on none") << "{x:>3}" << "x" << QVariant() << U;
        QTest::newRow("spec .2f") << "{x:.2f}" << "x" << QVariant(3.14159) << "3.14";
        QTest::newRow("spec f on int") << "{x:.1f}" << "x" << QVariant(2) << "2.0";
        QTest::newRow("spec width right") << "[{x:>4}]" << "x" << QVariant(7) << "[   7]";
        QTest::newRow("spec text default left") << "[{x:4}]" << "x" << QVariant(QStringLiteral("ab")) << "[ab  ]";
        // Centring "ab" in width 7 leaves 5 fill characters: 2 go before and 3 after.
        QTest::newRow("spec centre fill") << "[{x:*^7}]" << "x" << QVariant(QStringLiteral("ab")) << "[**ab***]";
        // The sign counts toward the width of 5, so zero-padding -2.5 gives "-02.5".
        QTest::newRow("spec zero pad") << "{x:05.1f}" << "x" << QVariant(-2.5) << "-02.5";
        QTest::newRow("spec grouping") << "{x:,}" << "x" << QVariant(1234567) << "1,234,567";
        QTest::newRow("spec hex alt") << "{x:#x}" << "x" << QVariant(255) << "0xff";
        // The value is multiplied by 100 and printed with no decimals: 0.25 becomes "25%".
        QTest::newRow("spec percent") << "{x:.0%}" << "x" << QVariant(0.25) << "25%";
        QTest::newRow("spec g") << "{x:g}" << "x" << QVariant(1e20) << "1e+20";
        // Three significant digits in general form: 100.0 prints as 1e+02, while 1.0 keeps its
        // ".0".
        QTest::newRow("spec general precision") << "{x:.3}" << "x" << QVariant(100.0) << "1e+02";
        QTest::newRow("spec general keeps point") << "{x:.3}" << "x" << QVariant(1.0) << "1.0";
        // For text, precision cuts the string: "abcdef" with .2 gives "ab".
        QTest::newRow("spec text precision") << "{x:.2}" << "x" << QVariant(QStringLiteral("abcdef")) << "ab";
        QTest::newRow("spec sign on text") << "{x:+}" << "x" << QVariant(QStringLiteral("a")) << U;
        QTest::newRow("spec bad") << "{x:q}" << "x" << QVariant(1) << U;
        QTest::newRow("conversion r") << "{x!r}" << "x" << QVariant(QStringLiteral("a")) << "'a'";
        QTest::newRow("conversion bad") << "{x!z}" << "x" << QVariant(1) << U;
    }
    void format_named() {
        QFETCH(QString, text);
        QFETCH(QString, name);
        QFETCH(QVariant, value);
        QFETCH(QString, expected);
        const auto got = i18n::format_named(text, {{name, value}});
        QCOMPARE(got.value_or(QStringLiteral("<unfilled>")), expected);
    }

    // Codes are matched case-insensitively; unknown, empty or absent codes select English.
    void set_language_data() {
        QTest::addColumn<QVariant>("code");  // invalid: none
        QTest::addColumn<QString>("expected");
        QTest::newRow("RU") << QVariant(QStringLiteral("RU")) << "ru";
        QTest::newRow("ru") << QVariant(QStringLiteral("ru")) << "ru";
        QTest::newRow("EN") << QVariant(QStringLiteral("EN")) << "en";
        QTest::newRow("de") << QVariant(QStringLiteral("de")) << "en";
        QTest::newRow("empty") << QVariant(QString()) << "en";
        QTest::newRow("none") << QVariant() << "en";
    }
    void set_language() {
        QFETCH(QVariant, code);
        QFETCH(QString, expected);
        // Switches to the other language first, so the check sees a real change and not a value
        // left by an earlier row.
        i18n::set_language(QStringLiteral("ru") == expected ? QStringLiteral("en") : QStringLiteral("ru"));
        i18n::set_language(code.isValid() ? std::optional<QString>(code.toString()) : std::nullopt);
        QCOMPARE(i18n::get_language(), expected);
        QSettings s(QStringLiteral("QORV"), QStringLiteral("Plenorix"));
        // The normalized code is also stored in settings, not the text that was passed in.
        QCOMPARE(s.value(QStringLiteral("language")).toString(), expected);
    }

    // A stored code is matched case-insensitively but not trimmed, so " ru" falls back to English.
    // A number or a missing value also gives English.
    void init_reads_setting_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Ru") << QVariant(QStringLiteral("Ru")) << "ru";
        QTest::newRow("ru") << QVariant(QStringLiteral("ru")) << "ru";
        QTest::newRow("fr") << QVariant(QStringLiteral("fr")) << "en";
        QTest::newRow("number") << QVariant(5) << "en";
        QTest::newRow("padded") << QVariant(QStringLiteral(" ru")) << "en";
        QTest::newRow("missing") << QVariant() << "en";
    }
    void init_reads_setting() {
        QFETCH(QVariant, stored);
        QFETCH(QString, expected);
        i18n::set_language(expected == QLatin1String("ru") ? QStringLiteral("en") : QStringLiteral("ru"));
        store_language(stored);
        // init reads the stored language from settings, as at program start.
        i18n::init();
        QCOMPARE(i18n::get_language(), expected);
    }

    // Dialog buttons and other texts of the toolkit follow the switch.
    void toolkit_texts_follow_the_language() {
        // Uses Qt's own translation of a standard dialog button text, which depends on the
        // system's Qt translation files.
        const auto cancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel"); };
        i18n::set_language(QStringLiteral("ru"));
        QVERIFY2(cancel() != QLatin1String("Cancel"), "qt6-translations-l10n is needed");
        i18n::set_language(QStringLiteral("en"));
        QCOMPARE(cancel(), QStringLiteral("Cancel"));
        // init with a stored language also switches the toolkit texts, not only the catalogue.
        store_language(QStringLiteral("ru"));
        i18n::init();
        QVERIFY(cancel() != QLatin1String("Cancel"));
        i18n::set_language(QStringLiteral("en"));
    }

    void init_loads_the_shipped_catalogue() {
        store_language(QStringLiteral("ru"));
        // With no path given, init loads the shipped catalogue.
        i18n::init();
        // The shipped catalogue has texts; a key of it is not echoed back.
        QVERIFY(i18n::tr(QStringLiteral("menu.file")) != QLatin1String("menu.file"));
        i18n::set_language(QStringLiteral("en"));
    }

    // A missing file, broken JSON, or an object whose "en" is absent or null clears the catalogue,
    // so tr echoes the key. A JSON array or a string at the top leaves the earlier catalogue in
    // place.
    void load_failures_data() {
        QTest::addColumn<QByteArray>("content");  // "<missing>" for no file
        QTest::addColumn<QString>("expected_a");
        QTest::newRow("missing file empties") << QByteArray("<missing>") << "a";
        QTest::newRow("broken json empties") << QByteArray("{\"en\": {") << "a";
        QTest::newRow("array keeps maps") << QByteArray("[1, 2]") << "A en";
        QTest::newRow("text keeps maps") << QByteArray("\"x\"") << "A en";
        QTest::newRow("object without en empties") << QByteArray("{\"ru\": {}}") << "a";
        QTest::newRow("en null empties") << QByteArray("{\"en\": null}") << "a";
    }
    void load_failures() {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected_a);
        load_sample();
        i18n::set_language(QStringLiteral("en"));
        QCOMPARE(i18n::tr(QStringLiteral("a")), QStringLiteral("A en"));
        // "<missing>" marks the row that loads a file name that was never written.
        if (content == "<missing>")
            i18n::load_catalog(_dir.filePath(QStringLiteral("nope.json")));
        else
            i18n::load_catalog(write_catalogue(content, QStringLiteral("other.json")));
        QCOMPARE(i18n::tr(QStringLiteral("a")), expected_a);
    }
};

QORSV_TEST_GUILESS_MAIN(TestI18n)
#include "test_i18n.moc"
