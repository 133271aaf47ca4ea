// Element model: construction defaults, state keys and the reference state,
// style reads and writes, the two alignments, legacy numbering and forms, and reading failures.
#include <QtTest/QtTest>

#include "models/element.h"
#include "support/test_env.h"
#include "utils/json_text.h"
#include "utils/json_view.h"

using json = nlohmann::ordered_json;
// Registering the JSON type with Qt's meta-type system lets the data tables use it as a column
// type (addColumn<json> and QFETCH(json, ...)); without this those tables would not compile.
Q_DECLARE_METATYPE(nlohmann::ordered_json)

namespace {

// Collects the keys in entry order rather than as a set, so every comparison that uses it checks
// order as well as membership.
QStringList record_keys_of(const OrderedRecord& r) {
    QStringList out;
    for (const auto& e : r.entries()) out << QString::fromStdString(e.first);
    return out;
}

// A record read from a document's text by the whole-document reader (as an
// element's attributes, without the "Type" the reader adds).
OrderedRecord model_read_record_from_text(simdjson::dom::parser& parser, const std::string& record_text) {
    // Wraps the record text as the "attributes" of a minimal element with id "e", so the value
    // goes through the same whole-document reading path a saved file takes.
    const std::string doc = "{\"id\": \"e\", \"attributes\": " + record_text + "}";
    const ElementPtr el = BaseElement::from_view(json_view::SimdView(json_view::parse_document(parser, doc)), 0);
    OrderedRecord r = el->attributes;
    // The reader always gives an element a display type, so "Type" is dropped here; otherwise the
    // result could not equal OrderedRecord::from_json of the same text.
    r.remove("Type");
    return r;
}

// Gives the template's style keys in template order; every new or read state is expected to start
// with exactly this list.
QStringList default_keys() {
    QStringList out;
    for (const auto& k : BaseElement::default_style_keys()) out << QString::fromStdString(k);
    return out;
}

// A states map whose records hold one style each, for the state rules.
StatesMap states_of(const QStringList& keys) {
    // Each record holds "text" = "t" + its key, for example "t2" for key "2", so a test can tell
    // afterwards which record went under which key. Because insert_or_assign is used, a repeated
    // key replaces the earlier record in place.
    StatesMap m;
    for (const QString& k : keys) {
        StateStyles s;
        s.set("text", json(("t" + k).toStdString()));
        m.insert_or_assign(k, s);
    }
    return m;
}

// Builds the dictionary form of one element with a fixed id and title; the defaults give current
// state "0" and tag "button" unless the caller overrides them.
json element_with_states(const json& states, const json& current = "0", const char* tag = "button") {
    return json{{"id", "el_1"}, {"type", tag}, {"title", "T"}, {"states", states}, {"current_state", current}};
}

}  // namespace

// Each slot whose name ends in _data fills a table, and QtTest then runs the slot of the same name
// once for each row of that table.
class TestModelElement : public QObject {
    Q_OBJECT

private slots:
    void record_values_keep_kind_and_text_data();
    void record_values_keep_kind_and_text();
    void record_values_compare_and_stamp();
    void new_elements_data();
    void new_elements();
    void new_button_defaults();
    void new_text_element();
    void reference_state_key_data();
    void reference_state_key();
    void shared_keys_come_from_reference_state();
    void set_style_data();
    void set_style();
    void set_style_none_removes();
    void set_style_creates_missing_state_from_reference();
    void copy_state_while_storage_grows();
    void text_type_defaults();
    void migrate_legacy_numbering_data();
    void migrate_legacy_numbering();
    void reading_renumbers_deleted_state_zero();
    void reading_all_states();
    void reading_aligns_geometry();
    void reading_aligns_slider_keys_data();
    void reading_aligns_slider_keys();
    void reading_display_type_data();
    void reading_display_type();
    void reading_keeps_attributes_as_stored();
    void reading_keeps_extra_keys_and_value_kinds();
    void reading_text_element_text();
    void reading_legacy_forms();
    void reading_converts_text_members_data();
    void reading_converts_text_members();
    void reading_failures_data();
    void reading_failures();
    void children_nesting_limit();
    void dictionary_form_order_and_stream();
    void clone_is_deep();
    void record_lookups();
    void big_record_order_and_replace();
};

// Each value must be written back with exactly the bytes it was read from, and its text form must
// match the second column. The integer rows reach both ends of the 64-bit ranges, the float rows
// keep their exponent or trailing ".0", and the two 26- and 27-character rows lie on either side
// of the length the row names call inline.
void TestModelElement::record_values_keep_kind_and_text_data() {
    QTest::addColumn<QString>("value");  // as read and as written back
    QTest::addColumn<QString>("text");   // its text form
    QTest::newRow("integer") << "-7" << "-7";
    QTest::newRow("whole float") << "1.0" << "1.0";
    QTest::newRow("negative zero") << "-0.0" << "-0.0";
    QTest::newRow("small float") << "1e-05" << "1e-05";
    QTest::newRow("big float") << "1e+16" << "1e+16";
    QTest::newRow("big unsigned") << "18446744073709551615" << "18446744073709551615";
    QTest::newRow("smallest integer") << "-9223372036854775808" << "-9223372036854775808";
    // The text form of true is "True" and of null is "None"; arrays and objects use the same form,
    // with single quotes and ", " between items, as the last two rows show.
    QTest::newRow("true") << "true" << "True";
    QTest::newRow("null") << "null" << "None";
    QTest::newRow("empty text") << R"("")" << "";
    QTest::newRow("inline at most") << R"("abcdefghijklmnopqrstuvwxyz")" << "abcdefghijklmnopqrstuvwxyz";
    QTest::newRow("one past inline") << R"("abcdefghijklmnopqrstuvwxyz0")" << "abcdefghijklmnopqrstuvwxyz0";
    QTest::newRow("escapes") << R"("\"\\\n\u0001/")" << "\"\\\n\x01/";
    QTest::newRow("non-ASCII") << R"("\u00e9\ud83d\ude00")" << QString::fromUtf8("é\U0001F600");
    // The array sits one level inside the document, so the writer indents its items by eight
    // spaces and its closing bracket by four.
    QTest::newRow("array") << "[\n        1,\n        \"a\",\n        []\n    ]" << "[1, 'a', []]";
    QTest::newRow("object") << "{\n        \"a\": {}\n    }" << "{'a': {}}";
}

void TestModelElement::record_values_keep_kind_and_text() {
    QFETCH(QString, value);
    QFETCH(QString, text);
    // The document uses a four-space indent and a newline before the closing brace; the writer has
    // to reproduce exactly this layout for the byte comparison below to pass.
    const std::string doc = "{\n    \"k\": " + value.toStdString() + "\n}";
    // Both readers, written back byte for byte.
    simdjson::dom::parser parser;
    // Two readers: one goes through the text parser, the other through an already-parsed
    // ordered_json. Both must produce the same record.
    const OrderedRecord from_text = model_read_record_from_text(parser, doc);
    const OrderedRecord from_dict = OrderedRecord::from_json(json::parse(doc));
    for (const OrderedRecord* r : {&from_text, &from_dict}) {
        std::string out;
        json_text::Writer w(out);
        // Writing through json_text::Writer must give the original bytes. For example "1.0" must
        // not come back as "1", and "-0.0" must keep its sign.
        r->write(w);
        QCOMPARE(QString::fromStdString(out), QString::fromStdString(doc));
        QCOMPARE(r->text("k"), text);
        // Converting back to ordered_json must give a value equal to a fresh parse, so the kind
        // (integer, unsigned, float) survives as well as the text.
        QVERIFY(r->to_json() == json::parse(doc));
    }
    QVERIFY(from_text == from_dict);
}

void TestModelElement::record_values_compare_and_stamp() {
    // Numbers compare by value across kinds, as the dictionary form does; text never equals a number.
    QVERIFY(RecordValue(1) == RecordValue(1.0));
    QVERIFY(RecordValue(uint64_t(5)) == RecordValue(int64_t(5)));
    // A string "1" and the integer 1 are different values even though their text forms are the
    // same.
    QVERIFY(RecordValue("1") != RecordValue(1));
    QVERIFY(RecordValue(std::string(40, 'x')) == RecordValue(json(std::string(40, 'x'))));
    QVERIFY(RecordValue(json::array({1})) != RecordValue(json::array({2})));
    // A lone surrogate in a stored text reads as U+FFFD and is written so.
    simdjson::dom::parser parser;
    const OrderedRecord lone = model_read_record_from_text(parser, R"({"k": "a\ud800b"})");
    QCOMPARE(lone.text("k"), QString::fromUtf8("a\uFFFDb"));

    // Each record carries a change stamp. A copy compares equal to its source but gets its own
    // stamp; const look-ups leave the stamp alone, while a non-const find and any set change it.
    OrderedRecord r;
    r.set("z-index", json(3));
    r.set("a very long extra key that no table knows", json("x"));
    const OrderedRecord copy = r;
    QVERIFY(copy == r);
    QVERIFY(copy.stamp() != r.stamp());
    uint64_t s = r.stamp();
    std::as_const(r).find("z-index");
    QCOMPARE(r.stamp(), s);
    QVERIFY(r.find("z-index"));  // may be written through: counts as a change
    QVERIFY(r.stamp() != s);
    s = r.stamp();
    r.set("z-index", json(4));
    QVERIFY(r.stamp() != s);
    QCOMPARE(r.text("z-index"), QStringLiteral("4"));
    // index_of gives the position in entry order as a long, and -1 when the key is absent.
    QCOMPARE(r.index_of("a very long extra key that no table knows"), 1L);
    QCOMPARE(r.index_of("a key nobody used"), -1L);
    OrderedRecord over;
    over.set("width", json("5"));
    over.set("z-index", json(1.5));
    // overlay replaces keys the record already has in place (z-index stays first and becomes 1.5)
    // and appends new ones ("width") after the existing entries, in the order of the overlaid
    // record.
    r.overlay(over);
    QCOMPARE(record_keys_of(r), (QStringList{"z-index", "a very long extra key that no table knows", "width"}));
    QCOMPARE(r.text("z-index"), QStringLiteral("1.5"));
}

// Expected shape of a freshly built element for each tag. The class is always "pnx-" plus the tag.
// "div" and unknown tags get the display type "Button". A text element has one state, every other
// tag has two, and "scrolling" has three attributes more than the usual 11.
void TestModelElement::new_elements_data() {
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("cls");
    QTest::addColumn<int>("attribute_count");
    QTest::addColumn<QStringList>("states");
    QTest::newRow("button") << "button" << "Button" << "pnx-button" << 11 << QStringList{"0", "1"};
    QTest::newRow("slider") << "slider" << "Slider" << "pnx-slider" << 11 << QStringList{"0", "1"};
    QTest::newRow("stream") << "stream" << "Stream" << "pnx-stream" << 11 << QStringList{"0", "1"};
    QTest::newRow("text") << "text" << "Text" << "pnx-text" << 11 << QStringList{"0"};
    QTest::newRow("scrolling") << "scrolling" << "Scrolling" << "pnx-scrolling" << 14 << QStringList{"0", "1"};
    QTest::newRow("div") << "div" << "Button" << "pnx-div" << 11 << QStringList{"0", "1"};
    QTest::newRow("other tag") << "gauge" << "Button" << "pnx-gauge" << 11 << QStringList{"0", "1"};
}

void TestModelElement::new_elements() {
    QFETCH(QString, tag);
    QFETCH(QString, type);
    QFETCH(QString, cls);
    QFETCH(int, attribute_count);
    QFETCH(QStringList, states);
    // The third argument is the id, so these elements do not get a generated one.
    BaseElement el(tag, "Title", QStringLiteral("el_9"));
    QCOMPARE(el.type, tag);
    QCOMPARE(el.attributes.text("Type"), type);
    QCOMPARE(el.attributes.text("class"), cls);
    QCOMPARE(int(el.attributes.size()), attribute_count);
    QCOMPARE(el.states.keys(), states);
    QCOMPARE(el.current_state, QStringLiteral("0"));
    // Every state starts as a full copy of the template, with all of its keys in template order.
    for (const auto& [k, rec] : el.states.entries()) QCOMPARE(record_keys_of(rec), default_keys());
}

void TestModelElement::new_button_defaults() {
    BaseElement el("button", "Button");
    // With no id given, the element gets a generated 36-character id, which is then also stored as
    // its "id" attribute.
    QCOMPARE(el.id.size(), 36);  // a fresh UUID
    QCOMPARE(el.attributes.text("id"), el.id);
    QCOMPARE(record_keys_of(el.attributes), (QStringList{"id", "class", "Type", "Visible", "Enable", "Touch", "Value",
                                                         "Type Feedback", "LinkID", "Time", "Selected"}));
    QCOMPARE(el.attributes.text("Type Feedback"), QStringLiteral("Local"));
    QCOMPARE(el.attributes.text("LinkID"), QStringLiteral("0"));
    QCOMPARE(el.attributes.text("Selected"), QStringLiteral("False"));
    // Both button states start with identical records, so state "1" looks like state "0" until one
    // of them is edited.
    QVERIFY(*el.states.find("0") == *el.states.find("1"));
    QCOMPARE(el.get_style("background-color"), QStringLiteral("#cccccc"));
    QCOMPARE(el.get_style("font-family"), QStringLiteral("Arial"));
    QCOMPARE(el.get_style("delay_fb"), QStringLiteral("0"));
    // action1 starts as an empty JSON array, not null, so code that appends to it needs no null
    // check.
    QVERIFY(el.action1.is_array() && el.action1.empty());
    QVERIFY(el.children.empty());
    QVERIFY(!el.locked);
    // An empty QString id is treated as no id, and a fresh one is generated.
    QCOMPARE(BaseElement(QStringLiteral("div"), QStringLiteral("x"), QString()).id.size(), 36);

    BaseElement scroll("scrolling", "Scrolling");
    const auto& e = scroll.attributes.entries();
    // Entry 11 is the first after the 11 common attributes, so the scrolling extras are appended
    // after them and not mixed in among them.
    QCOMPARE(QString::fromStdString(e[11].first), QStringLiteral("SubPage Show"));
    QCOMPARE(scroll.attributes.text("SubPage Show"), QString());
    QCOMPARE(scroll.attributes.text("Type Scrolling"), QStringLiteral("Vertical"));
    QCOMPARE(scroll.attributes.text("Scrollbar Visible"), QStringLiteral("1"));
}

void TestModelElement::new_text_element() {
    BaseElement el("text", "Text");
    // A new text element differs from the template: transparent background and border, border
    // width "0", text "Text", and a 100 by 100 size.
    QCOMPARE(el.get_style("background-color"), QStringLiteral("transparent"));
    QCOMPARE(el.get_style("border-color"), QStringLiteral("transparent"));
    QCOMPARE(el.get_style("border-width"), QStringLiteral("0"));
    QCOMPARE(el.get_style("text"), QStringLiteral("Text"));
    QCOMPARE(el.get_style("width"), QStringLiteral("100"));
    QCOMPARE(el.get_style("height"), QStringLiteral("100"));
    // Only a text element puts its default text into styles_off; for a button that field stays
    // empty.
    QCOMPARE(el.styles_off.text("text"), QStringLiteral("Text"));
    QCOMPARE(BaseElement("button").styles_off.text("text"), QString());
}

// Rules for choosing the reference state. "0" wins if present. Otherwise the all-digit keys are
// compared by numeric value, so "010" counts as ten and a 23-digit key does not overflow. Digit
// keys come before any word key, and among word keys the first in order is chosen, skipping "All
// States". An empty map, or one holding only "All States", gives "0". "-1" is not all digits, so
// it counts as the first word.
void TestModelElement::reference_state_key_data() {
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << QStringList{} << "0";
    QTest::newRow("zero wins") << QStringList{"5", "0", "1"} << "0";
    QTest::newRow("lowest number") << QStringList{"2", "10"} << "2";
    QTest::newRow("numeric not text order") << QStringList{"10", "9"} << "9";
    QTest::newRow("leading zeros") << QStringList{"010", "9"} << "9";
    QTest::newRow("huge digits") << QStringList{"99999999999999999999999", "3"} << "3";
    QTest::newRow("digits before words") << QStringList{"b", "3"} << "3";
    QTest::newRow("first word") << QStringList{"a", "b"} << "a";
    QTest::newRow("only All States") << QStringList{"All States"} << "0";
    QTest::newRow("All States skipped") << QStringList{"All States", "x"} << "x";
    QTest::newRow("signed is not digits") << QStringList{"-1", "x"} << "-1";
}

void TestModelElement::reference_state_key() {
    QFETCH(QStringList, keys);
    QFETCH(QString, expected);
    QCOMPARE(BaseElement::reference_state_key(states_of(keys)), expected);
}

// Geometry and slider keys are shared: they are read from the reference state whatever the current
// or requested state is. Other keys such as "text" are read from the current state, or from the
// state that is asked for.
void TestModelElement::shared_keys_come_from_reference_state() {
    BaseElement el("slider");
    el.states.find("1")->set("width", json("300"));
    el.states.find("1")->set("slider-step", json("9"));
    el.states.find("1")->set("text", json("one"));
    el.current_state = "1";
    // State "1" says 300, but width is shared, so the reference state "0" answers with the
    // template's 100.
    QCOMPARE(el.get_style("width"), QStringLiteral("100"));
    QCOMPARE(el.get_style("slider-step"), QStringLiteral("1"));
    QCOMPARE(el.get_style("width", QString(), QStringLiteral("1")), QStringLiteral("100"));
    QCOMPARE(el.get_style("text"), QStringLiteral("one"));
    QCOMPARE(el.get_style(QStringLiteral("text"), QString(), QStringLiteral("0")), QString());
    // A state name with no record falls back to the reference state "0", whose button text is
    // empty; the empty text is returned, not the default.
    QCOMPARE(el.get_style("text", QString(), QStringLiteral("7")), QString());  // unknown state: reference
    QCOMPARE(el.get_style("no-such-key", QStringLiteral("dflt")), QStringLiteral("dflt"));
    // With "All States" current, the effective state is the reference key, "0" for this element.
    el.current_state = BaseElement::ALL_STATES;
    QCOMPARE(el.effective_state_key(), QStringLiteral("0"));
    el.states.clear();
    // With no states left there is no record to read, so the given default is returned.
    QCOMPARE(el.get_style("text", QStringLiteral("dflt")), QStringLiteral("dflt"));
}

// Where set_style writes. Geometry keys and slider keys (even "delay_fb" on a button) go to every
// state, whatever state is named. Other keys go to the named state, or to the current one when
// none is named. "All States", as the argument or as the current state with no argument, writes
// every state. A named state takes precedence over a current "All States". A name that matches no
// state, whether passed in or current, writes the reference state. No state is ever created here.
void TestModelElement::set_style_data() {
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("state");  // "-" for none
    QTest::addColumn<QStringList>("changed");
    QTest::newRow("geometry into every state") << "1" << "left" << "1" << QStringList{"0", "1"};
    QTest::newRow("geometry ignores the state") << "0" << "top" << "-" << QStringList{"0", "1"};
    QTest::newRow("slider key into every state") << "0" << "slider-step" << "0" << QStringList{"0", "1"};
    QTest::newRow("slider key on any tag") << "1" << "delay_fb" << "-" << QStringList{"0", "1"};
    QTest::newRow("current state") << "1" << "text" << "-" << QStringList{"1"};
    QTest::newRow("current All States") << "All States" << "text" << "-" << QStringList{"0", "1"};
    QTest::newRow("All States argument") << "1" << "text" << "All States" << QStringList{"0", "1"};
    QTest::newRow("named over All States") << "All States" << "text" << "1" << QStringList{"1"};
    QTest::newRow("unknown state goes to reference") << "1" << "text" << "7" << QStringList{"0"};
    QTest::newRow("current names no state") << "9" << "text" << "-" << QStringList{"0"};
}

void TestModelElement::set_style() {
    QFETCH(QString, current);
    QFETCH(QString, key);
    QFETCH(QString, state);
    QFETCH(QStringList, changed);
    BaseElement el("button");
    el.current_state = current;
    // The "-" marker in the table becomes std::nullopt, meaning no state argument.
    el.set_style(key, QStringLiteral("X"), state == "-" ? std::nullopt : std::optional<QString>(state));
    QStringList got;
    // Lists the states whose value for the key is now "X", in state order, to compare with the
    // expected list.
    for (const auto& [k, rec] : el.states.entries())
        if (rec.text(key) == "X") got << k;
    QCOMPARE(got, changed);
    QCOMPARE(el.states.keys(), (QStringList{"0", "1"}));  // no state created
}

// A nullopt value removes the key and follows the same routing as a write. "text" is removed only
// from the current state; "width" is shared, so it is removed from both states even though state
// "1" was named.
void TestModelElement::set_style_none_removes() {
    BaseElement el("button");
    el.current_state = "1";
    el.set_style("text", std::nullopt);
    QVERIFY(el.states.find("0")->contains("text"));
    QVERIFY(!el.states.find("1")->contains("text"));
    el.set_style("width", std::nullopt, QStringLiteral("1"));
    QVERIFY(!el.states.find("0")->contains("width"));
    QVERIFY(!el.states.find("1")->contains("width"));
    // Re-adding a removed key appends it at the end.
    el.set_style("text", QStringLiteral("back"), QStringLiteral("1"));
    QCOMPARE(QString::fromStdString(el.states.find("1")->entries().back().first), QStringLiteral("text"));
}

// When there are no states, a shared key has no reference record to go to and is dropped. A
// non-shared key creates the reference state "0" holding only that key, not a full template copy.
void TestModelElement::set_style_creates_missing_state_from_reference() {
    BaseElement el("button");
    el.states.clear();
    el.set_style("width", QStringLiteral("5"));  // shared key, no real state: nothing written
    QVERIFY(el.states.empty());
    el.set_style("text", QStringLiteral("hello"));
    QCOMPARE(el.states.keys(), QStringList{"0"});
    QCOMPARE(el.states.find("0")->size(), size_t(1));
    QCOMPARE(el.get_style("text"), QStringLiteral("hello"));
}

// shrink_to_fit makes capacity equal size, so each new key forces the storage to grow and move
// every record, including the source "0". Each returned copy must still equal the saved state
// zero.
void TestModelElement::copy_state_while_storage_grows() {
    BaseElement el("text");
    el.states.find("0")->set("text", QStringLiteral("zero"));
    const StateStyles zero = *el.states.find("0");
    // Full storage: each new key moves every record, the source too.
    el.states.entries().shrink_to_fit();
    for (int i = 1; i <= 9; ++i) {
        const StateStyles& copied = el.states.copy_state("0", QString::number(i));
        QVERIFY(copied == zero);
    }
    QCOMPARE(el.states.keys(), (QStringList{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
    QVERIFY(*el.states.find("9") == zero);
    // An existing key keeps its place; a copy of itself changes nothing.
    el.states.find("5")->set("text", QStringLiteral("five"));
    // Copying onto an existing key replaces its record in place (key "2" stays at index 2), and
    // copying a state onto itself leaves it as it was.
    el.states.copy_state("5", "2");
    el.states.copy_state("2", "2");
    QCOMPARE(el.states.find("2")->text("text"), QStringLiteral("five"));
    QCOMPARE(el.states.keys().indexOf("2"), 2);
    // A missing source gives an empty record.
    QVERIFY(el.states.copy_state("missing", "3").empty());
    QCOMPARE(el.states.size(), size_t(10));
    QVERIFY(!el.states.contains("missing"));
}

// _apply_text_type_defaults replaces blank text (here only spaces) with "Text", sets the
// background to transparent, and fills a missing size with 120 by 40. Text that is already set and
// a width that is present are kept.
void TestModelElement::text_type_defaults() {
    StateStyles s;
    s.set("text", json("   "));
    s.set("background-color", json("#123456"));
    BaseElement::_apply_text_type_defaults(s);
    QCOMPARE(s.text("text"), QStringLiteral("Text"));
    QCOMPARE(s.text("background-color"), QStringLiteral("transparent"));
    QCOMPARE(s.text("width"), QStringLiteral("120"));
    QCOMPARE(s.text("height"), QStringLiteral("40"));
    StateStyles kept = BaseElement::default_styles("button");
    kept.set("text", json("Hi"));
    BaseElement::_apply_text_type_defaults(kept);
    QCOMPARE(kept.text("text"), QStringLiteral("Hi"));
    QCOMPARE(kept.text("width"), QStringLiteral("100"));
    // The full template has 46 style keys, and applying the text defaults adds none to it.
    QCOMPARE(kept.size(), size_t(46));
}

// Legacy 1-based numbering is shifted down only when the numeric keys are distinct and run without
// gaps from 1. Each numeric key then drops by one where it stands, so order is kept, and word keys
// stay as they are. A numeric current state is shifted too, never below "0", even past the last
// state ("100" becomes "99"), while word keys and "All States" are kept. A gap, a zero-based set,
// two keys of equal value ("1" and "01"), a key too long to compare, only word keys, or no keys at
// all leave everything as it was.
void TestModelElement::migrate_legacy_numbering_data() {
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QStringList>("expected_keys");
    QTest::addColumn<QString>("expected_current");
    QTest::newRow("1,2 shift") << QStringList{"1", "2"} << "2" << QStringList{"0", "1"} << "1";
    QTest::newRow("order kept") << QStringList{"2", "1"} << "1" << QStringList{"1", "0"} << "0";
    QTest::newRow("gap stays") << QStringList{"1", "3"} << "3" << QStringList{"1", "3"} << "3";
    QTest::newRow("zero based stays") << QStringList{"0", "1"} << "1" << QStringList{"0", "1"} << "1";
    QTest::newRow("All States survives") << QStringList{"1", "2"} << "All States" << QStringList{"0", "1"}
                                         << "All States";
    QTest::newRow("words kept") << QStringList{"1", "x", "2"} << "x" << QStringList{"0", "x", "1"} << "x";
    QTest::newRow("current never below zero") << QStringList{"1"} << "0" << QStringList{"0"} << "0";
    QTest::newRow("current beyond states") << QStringList{"1", "2"} << "100" << QStringList{"0", "1"} << "99";
    QTest::newRow("leading zero key") << QStringList{"01", "2"} << "01" << QStringList{"0", "1"} << "0";
    QTest::newRow("duplicate values stay") << QStringList{"1", "01"} << "1" << QStringList{"1", "01"} << "1";
    QTest::newRow("only words stay") << QStringList{"a", "b"} << "a" << QStringList{"a", "b"} << "a";
    QTest::newRow("empty stays") << QStringList{} << "3" << QStringList{} << "3";
    QTest::newRow("huge key stays") << QStringList{"1", "99999999999999999999"} << "1"
                                    << QStringList{"1", "99999999999999999999"} << "1";
}

void TestModelElement::migrate_legacy_numbering() {
    QFETCH(QStringList, keys);
    QFETCH(QString, current);
    QFETCH(QStringList, expected_keys);
    QFETCH(QString, expected_current);
    const StatesMap in = states_of(keys);
    // Returns the renamed map and the adjusted current state together; the input map is not
    // changed.
    const auto [out, cur] = migrate_legacy_1based_states_if_needed(in, current);
    QCOMPARE(out.keys(), expected_keys);
    QCOMPARE(cur, expected_current);
    // Records travel with their keys.
    for (qsizetype i = 0; i < keys.size(); ++i)
        QCOMPARE(out.entries()[size_t(i)].second.text("text"), "t" + keys[i]);
}

// With state "0" deleted, the saved states are "1" and "2". Reading treats this as legacy
// numbering and shifts them to "0" and "1", so current "2" becomes "1" and still shows the text
// "second".
void TestModelElement::reading_renumbers_deleted_state_zero() {
    BaseElement el("button", "B", QStringLiteral("el_1"));
    el.states.insert_or_assign("2", *el.states.find("1"));
    el.states.find("2")->set("text", json("second"));
    el.states.remove("0");
    el.current_state = "2";
    const ElementPtr back = BaseElement::from_dict(el.to_dict());
    QCOMPARE(back->states.keys(), (QStringList{"0", "1"}));
    QCOMPARE(back->current_state, QStringLiteral("1"));
    QCOMPARE(back->get_style("text"), QStringLiteral("second"));
}

// A stored "All States" record is dropped when read, leaving only the numbered states. "All
// States" as the current state is kept and written back unchanged.
void TestModelElement::reading_all_states() {
    const StateStyles d = BaseElement::default_styles("button");
    json states = json::object();
    states["All States"] = d.to_json();
    states["0"] = d.to_json();
    states["1"] = d.to_json();
    const ElementPtr el = BaseElement::from_dict(element_with_states(states, "All States"));
    QCOMPARE(el->states.keys(), (QStringList{"0", "1"}));
    QCOMPARE(el->current_state, QStringLiteral("All States"));
    QCOMPARE(QString::fromStdString(el->to_dict()["current_state"].get<std::string>()), QStringLiteral("All States"));
}

// On reading, geometry is copied from the reference state to every state. With keys "3", "2" and
// "x", the reference is "2". Its "left" 20 goes to all three, and because it has no "top", the
// template's "0" is used everywhere.
void TestModelElement::reading_aligns_geometry() {
    const json states = {{"3", {{"left", "30"}, {"top", "7"}}}, {"2", {{"left", "20"}}}, {"x", {{"left", "99"}}}};
    const ElementPtr el = BaseElement::from_dict(element_with_states(states, "x"));
    // Reference is "2" (lowest number); its "top" is the template's, so every state gets "0".
    for (const auto& [k, rec] : el->states.entries()) {
        QCOMPARE(rec.text("left"), QStringLiteral("20"));
        QCOMPARE(rec.text("top"), QStringLiteral("0"));
    }
    // Direct alignment leaves geometry keys alone that the reference lacks.
    BaseElement b("button");
    b.states.find("0")->remove("height");
    b.states.find("1")->set("height", json("55"));
    b.states.find("1")->set("width", json("55"));
    b.sync_geometry_across_states();
    QCOMPARE(b.states.find("1")->text("height"), QStringLiteral("55"));
    QCOMPARE(b.states.find("1")->text("width"), QStringLiteral("100"));
}

// For sliders, reading copies each slider key from the first state whose value differs from the
// default to every state. The steps 1, 5, 2 become 5, 5, 5; all-default steps stay; other tags are
// left untouched.
void TestModelElement::reading_aligns_slider_keys_data() {
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("first non-default wins") << "slider" << QStringList{"1", "5", "2"} << QStringList{"5", "5", "5"};
    QTest::newRow("all default") << "slider" << QStringList{"1", "1", "1"} << QStringList{"1", "1", "1"};
    QTest::newRow("not a slider") << "button" << QStringList{"1", "5", "2"} << QStringList{"1", "5", "2"};
}

void TestModelElement::reading_aligns_slider_keys() {
    QFETCH(QString, tag);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    json states = json::object();
    for (qsizetype i = 0; i < steps.size(); ++i)
        states[std::to_string(i)] = {{"slider-step", steps[i].toStdString()}, {"slider-up-limit", "100"}};
    // The number 50 differs from the default "100" by its text form, so it is the value copied,
    // and it keeps its number kind.
    states["1"]["slider-up-limit"] = 50;  // a number differs from the default "100" by its text form
    const ElementPtr el = BaseElement::from_dict(element_with_states(states, "0", tag.toUtf8().constData()));
    QStringList got;
    for (const auto& [k, rec] : el->states.entries()) got << rec.text("slider-step");
    QCOMPARE(got, expected);
    if (tag == "slider")
        for (const auto& [k, rec] : el->states.entries()) QVERIFY(*rec.find("slider-up-limit") == json(50));
}

// A stored display type is kept only when the reader knows it: "Multistate button" and "Slider"
// are kept even on a button, but "Label" and "Gauge" are not. An unknown, missing or non-text type
// is derived from the tag, and an unknown tag gives "Button".
void TestModelElement::reading_display_type_data() {
    QTest::addColumn<QString>("tag");
    QTest::addColumn<json>("stored");
    QTest::addColumn<QString>("expected");
    QTest::newRow("kept") << "button" << json("Multistate button") << "Multistate button";
    QTest::newRow("kept even against the tag") << "button" << json("Slider") << "Slider";
    QTest::newRow("missing") << "slider" << json() << "Slider";
    QTest::newRow("unknown") << "text" << json("Label") << "Text";
    QTest::newRow("unknown tag") << "gauge" << json("Gauge") << "Button";
    QTest::newRow("not text") << "stream" << json(3) << "Stream";
}

void TestModelElement::reading_display_type() {
    QFETCH(QString, tag);
    QFETCH(json, stored);
    QFETCH(QString, expected);
    json attrs = {{"Visible", "0"}};
    if (!stored.is_null()) attrs["Type"] = stored;
    const ElementPtr el = BaseElement::from_dict({{"type", tag.toStdString()}, {"attributes", attrs}});
    QCOMPARE(el->attributes.text("Type"), expected);
    // "Visible" remains the first attribute, so setting the display type does not move it ahead of
    // the stored keys.
    QCOMPARE(QString::fromStdString(el->attributes.entries()[0].first), QStringLiteral("Visible"));
}

// Stored attributes are read as they are: no default keys are added, values keep their kind (12
// stays a number), null reads as "None", and the dictionary form writes them back unchanged.
void TestModelElement::reading_keeps_attributes_as_stored() {
    const ElementPtr el = BaseElement::from_dict(
        {{"type", "button"}, {"attributes", {{"LinkID", 12}, {"Type", "Button"}, {"Custom", nullptr}}}});
    QCOMPARE(record_keys_of(el->attributes), (QStringList{"LinkID", "Type", "Custom"}));
    QVERIFY(!el->attributes.contains("Visible"));
    QVERIFY(*el->attributes.find("LinkID") == json(12));
    QCOMPARE(el->attributes.text("LinkID"), QStringLiteral("12"));
    QCOMPARE(el->attributes.text("Custom"), QStringLiteral("None"));
    QVERIFY(el->to_dict()["attributes"] == el->attributes.to_json());
    // Without "attributes" the record stays empty except for the display type.
    QCOMPARE(record_keys_of(BaseElement::from_dict({{"type", "text"}})->attributes), QStringList{"Type"});
}

// A read state is the template's 46 keys in order, followed by any extra keys, here "z-index" at
// position 46. Values keep their kind: 18 stays an integer, 0.5 a float, and true reads as the
// text "True".
void TestModelElement::reading_keeps_extra_keys_and_value_kinds() {
    const json states = {{"0", {{"z-index", "4"}, {"font-size", 18}, {"opacity", 0.5}, {"left", true}}},
                         {"1", {{"custom", {{"a", json::array()}}}}}};
    const ElementPtr el = BaseElement::from_dict(element_with_states(states));
    const StateStyles& s0 = *el->states.find("0");
    QCOMPARE(s0.size(), size_t(47));
    QCOMPARE(QString::fromStdString(s0.entries()[46].first), QStringLiteral("z-index"));
    QCOMPARE(record_keys_of(s0).mid(0, 46), default_keys());
    QVERIFY(*s0.find("font-size") == json(18));
    QVERIFY(s0.find("opacity")->is_number_float());
    QCOMPARE(el->get_style("font-size"), QStringLiteral("18"));
    QCOMPARE(el->get_style("left"), QStringLiteral("True"));
    // Geometry copied with its JSON kind.
    QVERIFY(*el->states.find("1")->find("left") == json(true));
    QVERIFY(*el->states.find("1")->find("custom") == json({{"a", json::array()}}));
    const json back = el->to_dict();
    QVERIFY(back["states"]["0"]["font-size"] == json(18));
    // Reading the written form again and writing it once more yields the same dictionary.
    QCOMPARE(BaseElement::from_dict(back)->to_dict(), back);
}

// For a text element, a state with no "text" gets "Text", while a stored empty "text" stays empty.
void TestModelElement::reading_text_element_text() {
    const json states = {{"0", {{"width", "50"}}}, {"1", {{"text", ""}}}};
    const ElementPtr el = BaseElement::from_dict(element_with_states(states, "0", "text"));
    QCOMPARE(el->get_style("text", QString(), QStringLiteral("0")), QStringLiteral("Text"));
    QCOMPARE(el->get_style("text", QString(), QStringLiteral("1")), QString());
    QCOMPARE(el->get_style("background-color"), QStringLiteral("transparent"));
}

// Legacy forms. styles_off and styles_on become states "0" and "1", even for a text element, and
// "On" selects "1". Geometry then comes from the reference, so state "1"'s "left" becomes 4, not
// 9.
void TestModelElement::reading_legacy_forms() {
    const ElementPtr on = BaseElement::from_dict({{"type", "text"},
                                                  {"styles_off", {{"text", "off"}, {"left", "4"}}},
                                                  {"styles_on", {{"text", "on"}, {"left", "9"}}},
                                                  {"current_state", "On"}});
    QCOMPARE(on->states.keys(), (QStringList{"0", "1"}));  // two states, also for a text element
    QCOMPARE(on->current_state, QStringLiteral("1"));
    QCOMPARE(on->get_style("text", QString(), QStringLiteral("0")), QStringLiteral("off"));
    QCOMPARE(on->get_style("text", QString(), QStringLiteral("1")), QStringLiteral("on"));
    QCOMPARE(on->states.find("1")->text("left"), QStringLiteral("4"));  // geometry from the reference

    // A single legacy "styles" record fills both states identically, and "Off" selects "0".
    const ElementPtr styles = BaseElement::from_dict({{"type", "button"}, {"styles", {{"text", "same"}}},
                                                      {"current_state", "Off"}});
    QVERIFY(*styles->states.find("0") == *styles->states.find("1"));
    QCOMPARE(styles->current_state, QStringLiteral("0"));
    QCOMPARE(styles->get_style("text"), QStringLiteral("same"));

    // With no states and no legacy form, both states copy styles_off; the element also gets a
    // generated id and the title "Div Block".
    const ElementPtr bare = BaseElement::from_dict({{"type", "button"}});
    QCOMPARE(bare->states.keys(), (QStringList{"0", "1"}));
    QVERIFY(*bare->states.find("0") == bare->styles_off);
    QCOMPARE(bare->id.size(), 36);
    QCOMPARE(bare->title, QStringLiteral("Div Block"));
}

// Non-text values for id, type, title and current_state are turned into their text forms, for
// example 1.5 to "1.5" and true to "True". An empty id is kept as it is. Null members take the
// defaults, and an id of "*" in the table means a generated 36-character id is expected.
void TestModelElement::reading_converts_text_members_data() {
    QTest::addColumn<json>("data");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("current");
    QTest::newRow("numbers") << json{{"id", 5}, {"type", 7}, {"title", 1.5}, {"states", json::object()}, {"current_state", 1}} << "5" << "7"
                             << "1.5" << "1";
    QTest::newRow("booleans") << json{{"id", true}, {"title", false}} << "True" << "div" << "False" << "0";
    QTest::newRow("empty id kept") << json{{"id", ""}} << "" << "div" << "Div Block" << "0";
    QTest::newRow("nulls are defaults") << json{{"type", nullptr}, {"title", nullptr}, {"states", json::object()}, {"current_state", nullptr}}
                                        << "*" << "div" << "Div Block" << "0";
}

void TestModelElement::reading_converts_text_members() {
    QFETCH(json, data);
    QFETCH(QString, id);
    QFETCH(QString, type);
    QFETCH(QString, title);
    QFETCH(QString, current);
    const ElementPtr el = BaseElement::from_dict(data);
    if (id == "*")
        QCOMPARE(el->id.size(), 36);
    else
        QCOMPARE(el->id, id);
    QCOMPARE(el->type, type);
    QCOMPARE(el->title, title);
    QCOMPARE(el->current_state, current);
}

// Each malformed input must raise json_view::ReadError. The message starts with "Cannot read " and
// names the member, along with the expected kind and, where shown, the kind that was found.
void TestModelElement::reading_failures_data() {
    QTest::addColumn<json>("data");
    QTest::addColumn<QString>("message_part");
    QTest::newRow("not an object") << json::array() << "must be an object";
    QTest::newRow("states array") << json{{"states", json::array()}} << "\"states\" must be an object, not an array";
    QTest::newRow("state record text") << json{{"states", {{"0", "x"}}}} << "\"states\" must be an object, not text";
    QTest::newRow("attributes text") << json{{"attributes", "x"}} << "\"attributes\" must be an object";
    QTest::newRow("attributes null") << json{{"attributes", nullptr}} << "\"attributes\" must be an object, not null";
    QTest::newRow("children object") << json{{"children", json::object()}} << "\"children\" must be an array";
    QTest::newRow("child not object") << json{{"children", {1}}} << "\"children\" must hold objects, not a number";
    QTest::newRow("legacy styles array") << json{{"styles_off", json::array()}} << "\"styles_off\" must be an object";
    QTest::newRow("action list object") << json{{"action1", json::object()}} << "\"action1\" must be an array";
    QTest::newRow("action entry text") << json{{"action0", {"SHOW"}}} << "\"action0\" must hold objects, not text";
    // For a CONDITION entry, the message names the nested "children" member and the action list
    // that holds it.
    QTest::newRow("condition children text")
        << json{{"action1", {{{"type", "CONDITION"}, {"children", "x"}}}}} << "\"children\" of an entry in \"action1\"";
    QTest::newRow("id array") << json{{"id", json::array()}} << "\"id\" must be text, not an array";
    QTest::newRow("title object") << json{{"title", json::object()}} << "\"title\" must be text, not an object";
    QTest::newRow("current state array") << json{{"states", json::object()}, {"current_state", {1}}} << "\"current_state\" must be text";
    QTest::newRow("content object") << json{{"content", json::object()}} << "\"content\" must be text";
    QTest::newRow("non-finite style value")
        << json{{"states", {{"0", {{"opacity", std::numeric_limits<double>::infinity()}}}}}} << "not finite";
}

void TestModelElement::reading_failures() {
    QFETCH(json, data);
    QFETCH(QString, message_part);
    try {
        BaseElement::from_dict(data);
        QFAIL("the read did not fail");
    } catch (const json_view::ReadError& e) {
        const QString what = QString::fromUtf8(e.what());
        QVERIFY2(what.contains(message_part), qPrintable(what));
        QVERIFY2(what.startsWith("Cannot read "), qPrintable(what));
    }
}

// Element nesting is limited to 64 levels counting the leaf: 64 are read in full and 65 raise
// "deeper than 64 levels".
void TestModelElement::children_nesting_limit() {
    auto nested = [](int levels) {
        json el = {{"id", "leaf"}, {"type", "div"}};
        // Each pass wraps the element so far as the only child of a new one, so "levels" counts
        // the leaf as level one.
        for (int i = 1; i < levels; ++i) el = {{"id", "n" + std::to_string(i)}, {"children", {el}}};
        return el;
    };
    const ElementPtr ok = BaseElement::from_dict(nested(64));
    const BaseElement* p = ok.get();
    int depth = 1;
    while (!p->children.empty()) {
        p = p->children[0].get();
        ++depth;
    }
    QCOMPARE(depth, 64);
    QCOMPARE(p->id, QStringLiteral("leaf"));
    try {
        BaseElement::from_dict(nested(65));
        QFAIL("65 levels were read");
    } catch (const json_view::ReadError& e) {
        QVERIFY2(QString(e.what()).contains("deeper than 64 levels"), e.what());
    }
    // Conditions inside action lists are bounded the same way.
    json list = json::array({{{"property", "DELAY"}, {"value", "1"}}});
    // One leaf entry inside 64 CONDITION wrappers makes 65 levels, one past the limit, so this
    // read must fail.
    for (int i = 0; i < 64; ++i) list = json::array({{{"type", "CONDITION"}, {"children", list}}});
    QVERIFY_THROWS_EXCEPTION(json_view::ReadError, BaseElement::from_dict({{"action1", list}}));
}

// The dictionary form has a fixed member order; unknown members inside action entries (here "x")
// are kept; and streaming with write must give the same text as dump_pretty of the dictionary
// form.
void TestModelElement::dictionary_form_order_and_stream() {
    BaseElement el("button", "Button", QStringLiteral("el_1"));
    el.action1 = json::array({{{"target", ""}, {"property", "DELAY"}, {"value", "5"}, {"state", ""}, {"x", 1}}});
    el.children.push_back(std::make_shared<BaseElement>("text", "Text", QStringLiteral("el_2")));
    el.content = "c";
    const json d = el.to_dict();
    QStringList keys;
    for (auto it = d.begin(); it != d.end(); ++it) keys << QString::fromStdString(it.key());
    QCOMPARE(keys, (QStringList{"id", "type", "title", "attributes", "states", "current_state", "action1", "action0",
                                "content", "locked", "children"}));
    QVERIFY(d["action1"][0]["x"] == json(1));
    std::string text;
    json_text::Writer w(text);
    el.write(w);
    QCOMPARE(QString::fromStdString(text), QString::fromStdString(json_text::dump_pretty(d)));
    // Reading the form back and writing it again changes nothing.
    const ElementPtr back = BaseElement::from_dict(d);
    QCOMPARE(back->to_dict(), d);
}

// clone copies the children as well as the element: changing the clone's child title or style
// leaves the original untouched.
void TestModelElement::clone_is_deep() {
    BaseElement el("button", "B", QStringLiteral("el_1"));
    el.children.push_back(std::make_shared<BaseElement>("text", "T", QStringLiteral("el_2")));
    const ElementPtr c = el.clone();
    QCOMPARE(c->to_dict(), el.to_dict());
    c->children[0]->title = "changed";
    c->set_style("text", QStringLiteral("changed"));
    QCOMPARE(el.children[0]->title, QStringLiteral("T"));
    QCOMPARE(el.get_style("text"), QString());
}

void TestModelElement::record_lookups() {
    StateStyles s = BaseElement::default_styles("button");
    // A record in another order still finds every key.
    StateStyles reversed;
    // append_new builds the template in reverse order; look-ups must not depend on template
    // positions, so every key is still found, at index 45 minus its original index.
    for (auto it = s.entries().rbegin(); it != s.entries().rend(); ++it) reversed.append_new(it->first, it->second);
    for (const auto& k : BaseElement::default_style_keys()) {
        QVERIFY(reversed.find(k) != nullptr);
        QCOMPARE(reversed.index_of(k), long(45 - s.index_of(k)));
    }
    s.set("z-index", json("3"));
    QCOMPARE(s.index_of("z-index"), 46L);
    s.set("width", json("7"));  // replacing keeps the position
    // Setting "width" again keeps it at index 0. Removing it moves "height" up to index 0, so
    // later entries shift down by one.
    QCOMPARE(s.index_of("width"), 0L);
    QVERIFY(s.remove("width"));
    QVERIFY(!s.contains("width"));
    QCOMPARE(s.index_of("height"), 0L);
    // Attribute names such as "id" are not part of the style template, so a style record does not
    // find them.
    QVERIFY(s.find("id") == nullptr);  // an attribute key is not a style key
    // Duplicate names in a stored record: the last value wins at the first position.
    const OrderedRecord dup = OrderedRecord::from_json(json::parse(R"({"a":"1","b":"2","a":"3"})"));
    QCOMPARE(record_keys_of(dup), (QStringList{"a", "b"}));
    QCOMPARE(dup.text("a"), QStringLiteral("3"));
    QVERIFY_THROWS_EXCEPTION(json_view::ReadError, OrderedRecord::from_json(json::array()));

    // Keys given as QString: ASCII, non-ASCII and longer than any table key.
    const QString long_key = QString(80, QLatin1Char('k'));
    // The keys are ASCII, Cyrillic, 80 characters long and empty; each must set, read and remove
    // like a template key.
    for (const QString& k : {QStringLiteral("text"), QString::fromUtf8("цвет"), long_key, QString()}) {
        StateStyles r = BaseElement::default_styles("button");
        r.set(k, QStringLiteral("v"));
        QCOMPARE(r.text(k), QStringLiteral("v"));
        QVERIFY(r.find(k.toStdString()) != nullptr);
        QVERIFY(r.remove(k));
        QVERIFY(!r.contains(k.toStdString()));
    }
    BaseElement el("button", "B", QStringLiteral("e"));
    // The Cyrillic key is not shared, so it is written only to state "1", and state "0" answers
    // with the default.
    el.set_style(QString::fromUtf8("цвет"), QStringLiteral("red"), QStringLiteral("1"));
    QCOMPARE(el.get_style(QString::fromUtf8("цвет"), QString(), QStringLiteral("1")), QStringLiteral("red"));
    QCOMPARE(el.get_style(QString::fromUtf8("цвет"), QStringLiteral("none"), QStringLiteral("0")), QStringLiteral("none"));
}

// Records past the size where look-ups go through an index behave as small
// ones: insertion order, replacing in place, removing, copying and overlaying.
void TestModelElement::big_record_order_and_replace() {
    // INDEX_FROM is the record size from which look-ups go through an index; the tests below cross
    // it in both directions.
    const size_t threshold = OrderedRecord::INDEX_FROM;
    StateStyles r = BaseElement::default_styles("button");
    QStringList expected = record_keys_of(r);
    const auto extra = [](size_t i) { return "extra-" + std::to_string(i); };
    // Grow one key at a time through the threshold, checking every key each step.
    for (size_t i = 0; r.size() < threshold * 3; ++i) {
        r.set(extra(i), RecordValue(int64_t(i)));
        expected << QString::fromStdString(extra(i));
        // Near the threshold (within two entries either side), every key's position is checked
        // after each insert, so a step where the index is built or updated cannot give a wrong
        // position.
        if (r.size() + 2 >= threshold && r.size() <= threshold + 2) {
            for (qsizetype k = 0; k < expected.size(); ++k)
                QCOMPARE(r.index_of(expected[k].toStdString()), long(k));
        }
    }
    QCOMPARE(record_keys_of(r), expected);
    // Replacing keeps the position, for a table key and for an extra one.
    r.set("width", RecordValue("7"));
    r.set(extra(5), RecordValue("five"));
    QCOMPARE(record_keys_of(r), expected);
    QCOMPARE(r.index_of(extra(5)), long(expected.indexOf(QString::fromStdString(extra(5)))));
    QCOMPARE(r.text(extra(5)), QStringLiteral("five"));
    QCOMPARE(r.text("width"), QStringLiteral("7"));
    QVERIFY(!r.contains("never-used-anywhere"));
    // Removing shifts what follows; the index follows the shift.
    QVERIFY(r.remove("width"));
    QVERIFY(r.remove(extra(3)));
    expected.removeAll(QStringLiteral("width"));
    expected.removeAll(QString::fromStdString(extra(3)));
    QCOMPARE(record_keys_of(r), expected);
    for (qsizetype k = 0; k < expected.size(); ++k) QCOMPARE(r.index_of(expected[k].toStdString()), long(k));
    QVERIFY(!r.contains("width"));
    QVERIFY(!r.contains(extra(3)));
    // A key removed and set again goes to the end.
    r.set(extra(3), RecordValue("back"));
    expected << QString::fromStdString(extra(3));
    QCOMPARE(r.index_of(extra(3)), long(expected.size() - 1));

    // Copies and moves look up by their own entries.
    StateStyles copy = r;
    copy.set(extra(1), RecordValue("copy"));
    QCOMPARE(r.text(extra(1)), QStringLiteral("1"));
    StateStyles moved = std::move(copy);
    QCOMPARE(moved.text(extra(1)), QStringLiteral("copy"));
    QCOMPARE(record_keys_of(moved), expected);
    QVERIFY(copy.empty());
    QVERIFY(!copy.contains(extra(1)));
    copy.set(extra(1), RecordValue("again"));
    QCOMPARE(record_keys_of(copy), QStringList{QString::fromStdString(extra(1))});

    // Shrinking below the threshold again.
    while (moved.size() > threshold / 2) {
        QVERIFY(moved.remove(expected.back().toStdString()));
        expected.removeLast();
    }
    QCOMPARE(record_keys_of(moved), expected);
    for (qsizetype k = 0; k < expected.size(); ++k) QCOMPARE(moved.index_of(expected[k].toStdString()), long(k));

    // Overlaying a big record: shared keys in place, new ones after, in order.
    StateStyles base, over;
    QStringList order;
    for (size_t i = 0; i < threshold * 2; ++i) {
        base.append_new(extra(i), RecordValue("base"));
        order << QString::fromStdString(extra(i));
    }
    // over shares keys threshold to 2*threshold-1 with base and adds 2*threshold to 4*threshold-1.
    // The shared keys take over's value but keep base's positions, and the new keys are appended
    // in order.
    for (size_t i = threshold; i < threshold * 4; ++i) over.append_new(extra(i), RecordValue("over"));
    for (size_t i = threshold * 2; i < threshold * 4; ++i) order << QString::fromStdString(extra(i));
    base.overlay(over);
    QCOMPARE(record_keys_of(base), order);
    QCOMPARE(base.text(extra(0)), QStringLiteral("base"));
    QCOMPARE(base.text(extra(threshold)), QStringLiteral("over"));
    QCOMPARE(base.index_of(extra(threshold * 4 - 1)), long(order.size() - 1));

    // Duplicate names in a big stored record: the last value at the first position.
    json stored = json::object();
    // Going to the underlying vector of the ordered map lets emplace_back add a second "extra-2",
    // which the map's own insert would merge, so the stored object really holds the name twice.
    auto& members = static_cast<json::object_t::Container&>(stored.get_ref<json::object_t&>());
    for (size_t i = 0; i < threshold * 2; ++i) members.emplace_back(extra(i), "first");
    members.emplace_back(extra(2), "last");
    const OrderedRecord dup = OrderedRecord::from_json(stored);
    // The repeated name counts once, so the size is 2*threshold; "extra-2" keeps its first
    // position, 2, but holds the later value, "last".
    QCOMPARE(dup.size(), threshold * 2);
    QCOMPARE(dup.index_of(extra(2)), 2L);
    QCOMPARE(dup.text(extra(2)), QStringLiteral("last"));
}

QORSV_TEST_GUILESS_MAIN(TestModelElement)
#include "test_model_element.moc"
