// Text forms, number readers, rounding and the two JSON writers.
#include <QtTest/QtTest>
#include <cmath>
#include <limits>

#include "tests/support/test_env.h"
#include "utils/json_text.h"
#include "utils/value_text.h"

using nlohmann::ordered_json;

// TestValueLayer holds data-driven Qt test slots: each slot ending in "_data" adds named rows that
// the slot of the same name without the suffix reads with QFETCH, once per row.
class TestValueLayer : public QObject {
    Q_OBJECT
private slots:
    // float_repr is expected to give the shortest text that reads back to the same double. Whole
    // values get ".0", and exponent form is used below 1e-4 and from 1e16 up, with at least two
    // exponent digits: 0.00001 gives "1e-05" and 1e16 gives "1e+16", while 1e15 stays plain as
    // "1000000000000000.0".
    void float_repr_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << 1.0 << "1.0";
        QTest::newRow("half") << 0.5 << "0.5";
        QTest::newRow("tenth") << 0.1 << "0.1";
        // 0.1 + 0.2 is not the double nearest 0.3, so a round trip needs all 17 digits and the
        // text must not be shortened to "0.3".
        QTest::newRow("sum") << (0.1 + 0.2) << "0.30000000000000004";
        // The sign of negative zero must survive into the text.
        QTest::newRow("neg zero") << -0.0 << "-0.0";
        QTest::newRow("1e-4 plain") << 0.0001 << "0.0001";
        QTest::newRow("1e-5 exp") << 0.00001 << "1e-05";
        QTest::newRow("1e15 plain") << 1e15 << "1000000000000000.0";
        QTest::newRow("1e16 exp") << 1e16 << "1e+16";
        QTest::newRow("1.5e16") << 1.5e16 << "1.5e+16";
        // The largest finite double here and the smallest subnormal on the next row check both
        // ends of the range in exponent form.
        QTest::newRow("big") << 1.7976931348623157e308 << "1.7976931348623157e+308";
        QTest::newRow("tiny") << 5e-324 << "5e-324";
        QTest::newRow("799.7") << 799.7 << "799.7";
        QTest::newRow("neg") << -12.25 << "-12.25";
        QTest::newRow("123456.789") << 123456.789 << "123456.789";
    }
    void float_repr() {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(value_text::float_repr(value)), text);
    }

    // Strings print bare, booleans as True and False, null as None, and containers with
    // single-quoted strings and ", " between items.
    void text_form() {
        QCOMPARE(value_text::text_form(ordered_json("abc")), QString("abc"));
        QCOMPARE(value_text::text_form(ordered_json("Привет")), QString::fromUtf8("Привет"));
        QCOMPARE(value_text::text_form(ordered_json(42)), QString("42"));
        QCOMPARE(value_text::text_form(ordered_json(-7)), QString("-7"));
        // The largest unsigned 64-bit value must print whole and not as a signed, wrapped number.
        QCOMPARE(value_text::text_form(ordered_json(18446744073709551615ull)), QString("18446744073709551615"));
        // A whole float keeps ".0", which tells 2.0 apart from the integer rows above.
        QCOMPARE(value_text::text_form(ordered_json(2.0)), QString("2.0"));
        QCOMPARE(value_text::text_form(ordered_json(true)), QString("True"));
        QCOMPARE(value_text::text_form(ordered_json(false)), QString("False"));
        QCOMPARE(value_text::text_form(ordered_json(nullptr)), QString("None"));
        QCOMPARE(value_text::text_form(ordered_json::parse(R"([1, "a", true])")), QString("[1, 'a', True]"));
        QCOMPARE(value_text::text_form(ordered_json::parse(R"({"k": null})")), QString("{'k': None}"));
        // Nesting beyond 200 levels is elided rather than followed down the stack.
        const std::string deep = std::string(100000, '[') + std::string(100000, ']');
        // The input has 100000 nested arrays. The text keeps 200 levels and writes "[...]" for
        // level 201, so the expected text is 200 brackets, the marker, then 200 closing brackets.
        const QString t = value_text::text_form(ordered_json::parse(deep));
        QCOMPARE(t, QString(200, u'[') + QStringLiteral("[...]") + QString(200, u']'));
        // Exactly 200 levels print in full, which pins the cutoff: only level 201 and below are
        // elided.
        const std::string shallow = std::string(200, '[') + std::string(200, ']');
        QCOMPARE(value_text::text_form(ordered_json::parse(shallow)), QString::fromStdString(shallow));
    }

    // Blanks around the number and one leading sign are allowed, and underscores only one at a
    // time between digits. A fraction, a unit suffix, an exponent or an inner blank fails, and so
    // does a value one past the int64 maximum (no wrap).
    void parse_int_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("value");
        QTest::newRow("plain") << "42" << true << qint64(42);
        QTest::newRow("blanks") << "  7 \t" << true << qint64(7);
        QTest::newRow("plus") << "+3" << true << qint64(3);
        QTest::newRow("minus") << "-12" << true << qint64(-12);
        QTest::newRow("underscore") << "1_000" << true << qint64(1000);
        QTest::newRow("leading zeros") << "007" << true << qint64(7);
        QTest::newRow("double underscore") << "1__0" << false << qint64(0);
        QTest::newRow("leading underscore") << "_1" << false << qint64(0);
        QTest::newRow("trailing underscore") << "1_" << false << qint64(0);
        QTest::newRow("fraction") << "2.0" << false << qint64(0);
        QTest::newRow("px") << "5px" << false << qint64(0);
        QTest::newRow("exponent") << "1e3" << false << qint64(0);
        QTest::newRow("empty") << "" << false << qint64(0);
        QTest::newRow("blank") << "   " << false << qint64(0);
        QTest::newRow("sign only") << "-" << false << qint64(0);
        QTest::newRow("inner blank") << "1 2" << false << qint64(0);
        QTest::newRow("max") << "9223372036854775807" << true << qint64(9223372036854775807LL);
        QTest::newRow("overflow") << "9223372036854775808" << false << qint64(0);
    }
    // Both overloads, QStringView and std::string_view, must agree on which texts they accept; the
    // value is compared only for the UTF-16 one.
    void parse_int() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(qint64, value);
        const auto r = value_text::parse_int(QStringView(text));
        QCOMPARE(r.has_value(), ok);
        if (ok) QCOMPARE(qint64(*r), value);
        // The std::string returned by toStdString lives until the end of the full expression, so
        // the view stays valid for the call.
        QCOMPARE(value_text::parse_int(std::string_view(text.toStdString())).has_value(), ok);
    }

    // A dot may lead or trail, the exponent may carry a sign, underscores separate digits, and
    // infinity spellings are read in any case. Hex, a comma decimal, a bare dot and an exponent
    // without digits fail.
    void parse_float_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<double>("value");
        QTest::newRow("int") << "3" << true << 3.0;
        QTest::newRow("fraction") << " 2.5 " << true << 2.5;
        QTest::newRow("lead dot") << ".5" << true << 0.5;
        QTest::newRow("trail dot") << "1." << true << 1.0;
        QTest::newRow("exp") << "1e3" << true << 1000.0;
        QTest::newRow("exp sign") << "-2.5E-2" << true << -0.025;
        QTest::newRow("underscore") << "1_0.2_5" << true << 10.25;
        // A value beyond the double range reads as infinity; it is not rejected.
        QTest::newRow("huge") << "1e400" << true << std::numeric_limits<double>::infinity();
        QTest::newRow("inf") << "Infinity" << true << std::numeric_limits<double>::infinity();
        QTest::newRow("neg inf") << "-inf" << true << -std::numeric_limits<double>::infinity();
        QTest::newRow("dot only") << "." << false << 0.0;
        QTest::newRow("px") << "5px" << false << 0.0;
        QTest::newRow("exp only") << "e5" << false << 0.0;
        QTest::newRow("empty exp") << "1e" << false << 0.0;
        QTest::newRow("hex") << "0x10" << false << 0.0;
        QTest::newRow("comma") << "1,5" << false << 0.0;
        QTest::newRow("empty") << "" << false << 0.0;
    }
    // NaN cannot be a data row here because it never compares equal; it is checked with isnan in
    // the next slot.
    void parse_float() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(double, value);
        const auto r = value_text::parse_float(QStringView(text));
        QCOMPARE(r.has_value(), ok);
        if (ok) QCOMPARE(*r, value);
    }

    // Both the Qt default locale and the C LC_NUMERIC locale are set to German, whose decimal
    // separator is a comma, so either source of locale rules would show up as a failure.
    void parse_float_nan_and_locale() {
        const auto n = value_text::parse_float(std::string_view("NaN"));
        QVERIFY(n && std::isnan(*n));
        // The user's locale never changes how numbers read.
        QLocale::setDefault(QLocale(QLocale::German));
        // If this locale is not installed, setlocale fails and leaves the C locale, so then only
        // the Qt side is exercised.
        std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
        QCOMPARE(*value_text::parse_float(std::string_view("1.5")), 1.5);
        QVERIFY(!value_text::parse_float(std::string_view("1,5")));
        // Both locales are restored so the slots that run later see the C rules.
        std::setlocale(LC_NUMERIC, "C");
        QLocale::setDefault(QLocale::c());
    }

    // strip_px drops the surrounding blanks and one trailing "px". parse_px_number reads a number
    // with or without the suffix; "px" alone has no number.
    void px_numbers() {
        QCOMPARE(value_text::strip_px(u" 12px "), QString("12"));
        QCOMPARE(*value_text::parse_px_number(u"12.5px"), 12.5);
        QCOMPARE(*value_text::parse_px_number(u"-3"), -3.0);
        QVERIFY(!value_text::parse_px_number(u"px"));
    }

    // Ties go to the even neighbour (0.5 to 0, 1.5 to 2, 2.5 to 2, -2.5 to -2), and truncate cuts
    // toward zero. floor_div rounds the quotient down, so -7/2 gives -4 with remainder 1 (-4*2+1 =
    // -7); 7/-2 gives -4 with remainder -1, so the remainder takes the divisor's sign.
    void rounding_and_division() {
        QCOMPARE(value_text::round_half_even(0.5), 0.0);
        QCOMPARE(value_text::round_half_even(1.5), 2.0);
        QCOMPARE(value_text::round_half_even(2.5), 2.0);
        QCOMPARE(value_text::round_half_even(-2.5), -2.0);
        QCOMPARE(value_text::round_half_even(2.6), 3.0);
        QCOMPARE(value_text::truncate(-2.7), -2.0);
        QCOMPARE(value_text::truncate(799.7), 799.0);
        QCOMPARE(value_text::floor_div(-7, 2), int64_t(-4));
        QCOMPARE(value_text::floor_mod(-7, 2), int64_t(1));
        QCOMPARE(value_text::floor_div(7, -2), int64_t(-4));
        QCOMPARE(value_text::floor_mod(7, -2), int64_t(-1));
        QCOMPARE(value_text::floor_div(6, 3), int64_t(2));
        // to_int and to_int64 give nothing for NaN or for values out of range: 9.3e18 exceeds the
        // int64 maximum of about 9.22e18. Inside the range they truncate, so -3.9 gives -3.
        QVERIFY(!value_text::to_int(1e300));
        QVERIFY(!value_text::to_int(std::nan("")));
        QVERIFY(!value_text::to_int64(9.3e18));
        QCOMPARE(*value_text::to_int(-3.9), -3);
        // Read from these results, the arguments are low, high and fallback: 1e300 clamps to
        // 10000, NaN gives 14, and 0.4 rounds to 0 and is raised to the low end, 1.
        QCOMPARE(value_text::round_to_int_clamped(1e300, 1, 10000, 14), 10000);
        QCOMPARE(value_text::round_to_int_clamped(std::nan(""), 1, 10000, 14), 14);
        QCOMPARE(value_text::round_to_int_clamped(0.4, 1, 10000, 14), 1);
    }

    // The layout expected from dump_pretty: four-space indent, ": " after keys, keys in insertion
    // order (ordered_json), empty containers as "{}" or "[]", floats with ".0", and no trailing
    // newline.
    void pretty_writer() {
        const ordered_json doc = ordered_json::parse(R"({"name": "A", "n": 1, "f": 1.0, "e": [], "o": {}, "l": [1, {"a": null}], "b": false})");
        const std::string expected =
            "{\n"
            "    \"name\": \"A\",\n"
            "    \"n\": 1,\n"
            "    \"f\": 1.0,\n"
            "    \"e\": [],\n"
            "    \"o\": {},\n"
            "    \"l\": [\n"
            "        1,\n"
            "        {\n"
            "            \"a\": null\n"
            "        }\n"
            "    ],\n"
            "    \"b\": false\n"
            "}";
        QCOMPARE(json_text::dump_pretty(doc), expected);
        QCOMPARE(json_text::dump_pretty(ordered_json::object()), std::string("{}"));
        QCOMPARE(json_text::dump_pretty(ordered_json::array()), std::string("[]"));

        // Deep nesting (past the writer's ready-made indents) against an
        // independent pretty printer of the same layout.
        ordered_json deep = {{"leaf", "é"}, {"n", {1, 2}}};
        // Each pass wraps the previous document under a new key next to a small array, so after
        // 150 passes the nesting is far deeper than at the start. The document is nested once per
        // pass, not copied, so its size grows linearly.
        for (int i = 0; i < 150; ++i) deep = {{"k" + std::to_string(i), deep}, {"a", ordered_json::array({i, deep.size()})}};
        QVERIFY(json_text::dump_pretty(deep) == deep.dump(4, ' ', true));
    }

    void escapes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("pretty");
        QTest::addColumn<QString>("line");
        QTest::newRow("quote backslash slash") << "a\"b\\c/d" << "\"a\\\"b\\\\c/d\"" << "\"a\\\"b\\\\c/d\"";
        QTest::newRow("controls") << "\b\f\n\r\t" << "\"\\b\\f\\n\\r\\t\"" << "\"\\b\\f\\n\\r\\t\"";
        QTest::newRow("other control") << QString(QChar(0x01)) << "\"\\u0001\"" << "\"\\u0001\"";
        // DEL is escaped only by the pretty writer; the line writer passes the raw byte through.
        QTest::newRow("del") << QString(QChar(0x7F)) << "\"\\u007f\"" << QString("\"") + QChar(0x7F) + "\"";
        QTest::newRow("cyrillic") << QString::fromUtf8("Проект") << "\"\\u041f\\u0440\\u043e\\u0435\\u043a\\u0442\""
                                  << QString::fromUtf8("\"Проект\"");
        QTest::newRow("astral") << QString::fromUtf8("😀") << "\"\\ud83d\\ude00\"" << QString::fromUtf8("\"😀\"");
        QTest::newRow("e acute") << QString::fromUtf8("é") << "\"\\u00e9\"" << QString::fromUtf8("\"é\"");
        // Lone surrogates (a text cut inside a pair) must not be escaped as such:
        // the file would not read back.
        QTest::newRow("lone high") << QString(QChar(0xD83D)) + "a" << "\"?a\"" << "\"?a\"";
        QTest::newRow("lone low at end") << "a" + QString(QChar(0xDE00)) << "\"a?\"" << "\"a?\"";
        // A reversed pair is two unpaired halves, so it becomes two '?'.
        QTest::newRow("pair reversed") << QString(QChar(0xDE00)) + QChar(0xD83D) << "\"??\"" << "\"??\"";
        QTest::newRow("plain runs around escapes")
            << QString::fromUtf8("ab\"cdé\nxy😀z") << "\"ab\\\"cd\\u00e9\\nxy\\ud83d\\ude00z\""
            << QString::fromUtf8("\"ab\\\"cdé\\nxy😀z\"");
    }
    // Each row is checked through both document writers, then through append_quoted from UTF-16
    // and from UTF-8 in pretty mode (the bytes must match), then in line mode, and the pretty
    // output must parse back.
    void escapes() {
        QFETCH(QString, text);
        QFETCH(QString, pretty);
        QFETCH(QString, line);
        const std::string utf8 = text.toStdString();
        QCOMPARE(QString::fromStdString(json_text::dump_pretty(ordered_json(utf8))), pretty);
        // The line output holds raw UTF-8, so it is decoded with fromUtf8 before the comparison.
        QCOMPARE(QString::fromUtf8(json_text::dump_line(ordered_json(utf8)).c_str()), line);
        // The UTF-16 path gives the same bytes as the UTF-8 path.
        std::string a, b;
        json_text::append_quoted(a, QStringView(text), true);
        json_text::append_quoted(b, std::string_view(utf8), true);
        QCOMPARE(a, b);
        std::string c;
        json_text::append_quoted(c, QStringView(text), false);
        QCOMPARE(QString::fromUtf8(c.c_str()), line);
        // parse with no callback and exceptions off returns a discarded value on failure, so this
        // checks that the escaped text is valid JSON.
        QVERIFY(!nlohmann::ordered_json::parse(a, nullptr, false).is_discarded());
    }

    // The line writer puts everything on one line, with ", " between items and ": " after keys,
    // and leaves non-ASCII text unescaped.
    void line_writer() {
        const ordered_json doc = ordered_json::parse(R"({"cmd": "update", "ids": [1, 2], "o": {}, "x": 0.5, "t": "é"})");
        QCOMPARE(QString::fromStdString(json_text::dump_line(doc)),
                 QString::fromUtf8(R"({"cmd": "update", "ids": [1, 2], "o": {}, "x": 0.5, "t": "é"})"));
    }

    // Writer appends to the given string in the pretty layout as calls arrive, without building a
    // document; begin and end calls pair up, and key comes before each value in an object.
    void streaming_writer_and_non_finite() {
        std::string out;
        json_text::Writer w(out);
        w.begin_object();
        w.key(u"k");
        w.begin_array();
        w.value_string(u"x");
        w.value_float(2.0);
        w.end_array();
        w.end_object();
        QCOMPARE(out, std::string("{\n    \"k\": [\n        \"x\",\n        2.0\n    ]\n}"));
        std::string bad;
        json_text::Writer w2(bad);
        // JSON has no infinity, so writing a non-finite float throws; a fresh writer keeps this
        // apart from the finished output above.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, w2.value_float(std::numeric_limits<double>::infinity()));
    }
};

QORSV_TEST_GUILESS_MAIN(TestValueLayer)
#include "test_value_layer.moc"
