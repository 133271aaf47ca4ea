// Project model: project.json's exact text, the round trip, the port and panel
// id rules, legacy members, page reading rules, reading failures and saving.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest/QtTest>
#include <zip.h>
#include <csignal>
#include <random>
#include <sys/resource.h>
#include <unistd.h>

#include "bench/generated_project.h"
#include "controllers/open_project_session.h"
#include "models/project.h"
#include "support/test_env.h"
#include "utils/json_text.h"
#include "utils/byte_scan.h"
#include "utils/json_view.h"
#include "utils/project_loader.h"

using json = nlohmann::ordered_json;
// Registers ordered_json with Qt's meta-type system so that data-driven rows can hold it as a
// column type and QFETCH can copy it back out. Several tests pass raw JSON values this way.
Q_DECLARE_METATYPE(nlohmann::ordered_json)

namespace {

// Loads a file from the model/ fixture folder as raw bytes. A missing fixture stops the whole run
// through qFatal instead of letting a test read empty text and fail for the wrong reason.
std::string read_fixture(const QString& name) {
    QFile f(test_env::fixture(QStringLiteral("model/") + name));
    if (!f.open(QIODevice::ReadOnly)) qFatal("missing fixture %s", qPrintable(name));
    return f.readAll().toStdString();
}

// Short name for the whole-text reader. The other ways of reading are checked against the result
// of this one.
std::unique_ptr<Project> read_text(const std::string& text) { return Project::from_json_text(text); }

// Runs fn and returns the message of a json_view::ReadError if one is thrown. It returns an empty
// string when fn finishes normally, so callers that expect success test isEmpty(). Any other
// exception type is not caught here.
QString read_error(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const json_view::ReadError& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

// A project whose first page holds an unknown member nested down to `levels`
// levels from the root (the page itself is level 3), then a page whose unknown
// text is `pad` bytes long.
QString nested_pages_text(size_t levels, qsizetype pad = 0) {
    // The root object, the pages array and the first page take up the first three levels, so the
    // rest of the depth is filled with empty arrays under "deep". For example, levels = 5 gives
    // arrays = 2, and the member becomes "deep": [[]], whose inner array sits at level 5.
    const qsizetype arrays = qsizetype(levels) - 3;
    // The second page's "pad" text adds only size, never depth. The same nesting can then be made
    // large enough to cross into the page-by-page reading path.
    return R"({"name": "N", "pages": [{"id": "p1", "name": "P1", "deep": )" + QString("[").repeated(arrays) +
           QString("]").repeated(arrays) + R"(}, {"id": "p2", "pad": ")" + QString(pad, QLatin1Char('x')) + R"("}]})";
}

// The exact text a default Project must write: four-space indents, members in this order, and
// screensaver_action1 before screensaver_action0. Comparing whole strings pins spacing and order
// as well as values.
const char* NEW_PROJECT_TEXT = R"({
    "name": "New Project",
    "global_width": 1920,
    "global_height": 1200,
    "scale_elements_mode": "Without Elements",
    "start_page": "",
    "websocket_ip": "127.0.0.1",
    "websocket_port": 9001,
    "panel_id": 1,
    "screensaver_time": "0",
    "screensaver_link_id": "",
    "screensaver_action1": [],
    "screensaver_action0": [],
    "resources": [],
    "fonts": [],
    "pages": []
})";

}  // namespace

// QtTest runs each private slot as a test function. A slot ending in _data fills the table of rows
// that the slot of the same name, without the suffix, then runs once per row.
class TestModelProject : public QObject {
    Q_OBJECT

private slots:
    void new_project_text();
    void page_text();
    void string_escapes_data();
    void string_escapes();
    void fixture_round_trip_is_byte_exact();
    void both_readers_agree();
    void legacy_project();
    void panel_id_rules_data();
    void panel_id_rules();
    void websocket_port_from_data_data();
    void websocket_port_from_data();
    void websocket_members_on_reading_data();
    void websocket_members_on_reading();
    void pages_missing_or_empty();
    void page_reading_defaults();
    void page_link_id_data();
    void page_link_id();
    void page_whole_numbers_data();
    void page_whole_numbers();
    void stored_flags_kept_data();
    void stored_flags_kept();
    void page_opacity_data();
    void page_opacity();
    void screensaver_members_data();
    void screensaver_members();
    void text_members_data();
    void text_members();
    void reading_failures_data();
    void reading_failures();
    void duplicate_members_in_text();
    void not_json();
    void lone_surrogates_on_reading_data();
    void lone_surrogates_on_reading();
    void deep_children_in_text();
    void save_to_file();
    void save_to_file_failures_data();
    void big_project_round_trip_is_byte_exact();
    void parallel_save_is_byte_exact();
    void reading_by_page_agrees_data();
    void reading_by_page_agrees();
    void nesting_limit_whatever_the_size_data();
    void nesting_limit_whatever_the_size();
    void leading_byte_order_marks_kept_data();
    void leading_byte_order_marks_kept();
    void container_end_agrees_with_a_plain_scan();
    void big_file_fault_after_pages_read();
    void save_to_file_failures();
    void session_and_screensaver_host();
    void find_page();
};

void TestModelProject::new_project_text() {
    Project p;
    QVERIFY(p.pages.empty());
    // The streaming writer and the dict path dumped by dump_pretty must give the identical text,
    // so the two writers cannot drift apart.
    const std::string text = p.to_json_text();
    QCOMPARE(QString::fromStdString(text), QString::fromUtf8(NEW_PROJECT_TEXT));
    QCOMPARE(QString::fromStdString(json_text::dump_pretty(p.to_dict())), QString::fromUtf8(NEW_PROJECT_TEXT));
    // 9001 follows from the default panel_id 1, because the port is always 9000 plus the panel id.
    QCOMPARE(p.websocket_port(), 9001);
}

void TestModelProject::page_text() {
    Page page("Main", QStringLiteral("p1"));
    // A width other than the default 800 shows that the member is written from the field and not
    // from a constant. The other members show the defaults, for example an opacity of 1 written as
    // "1.0" with a decimal point.
    page.width = 799;
    const std::string expected = R"J({
    "id": "p1",
    "name": "Main",
    "is_subpage": false,
    "x": 0,
    "y": 0,
    "width": 799,
    "height": 600,
    "background_color": "rgba(0,0,0,0.5)",
    "background_image": "",
    "background_image_opacity": 1.0,
    "locked": false,
    "editor_visible_subpages": [],
    "link_id": "",
    "action1": [],
    "action0": [],
    "elements": []
})J";
    std::string text;
    // The Writer appends to text. Page::write then puts out the page alone at top-level
    // indentation, which is why the expected text starts at column zero.
    json_text::Writer w(text);
    page.write(w);
    QCOMPARE(QString::fromStdString(text), QString::fromStdString(expected));
    QCOMPARE(QString::fromStdString(json_text::dump_pretty(page.to_dict())), QString::fromStdString(expected));
    // A page rebuilt from its own dict must give the same dict back, so the dict round trip loses
    // no member.
    const PagePtr back = Page::from_dict(page.to_dict());
    QCOMPARE(back->to_dict(), page.to_dict());
}

void TestModelProject::string_escapes_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("written");
    QTest::newRow("cyrillic") << QString::fromUtf8("Проект") << R"("\u041f\u0440\u043e\u0435\u043a\u0442")";
    QTest::newRow("beyond U+FFFF") << QString::fromUtf8("a\U0001F600b") << R"("a\ud83d\ude00b")";
    QTest::newRow("quotes, backslash, slash") << R"(a"b\c/d)" << R"("a\"b\\c/d")";
    QTest::newRow("short escapes") << "\b\f\n\r\t" << R"("\b\f\n\r\t")";
    QTest::newRow("other controls") << QString(QChar(1)) + QChar(0x1f) << R"("\u0001\u001f")";
    QTest::newRow("tilde raw, DEL escaped") << QString("~") + QChar(0x7f) << R"("~\u007f")";
    QTest::newRow("latin-1") << QString::fromUtf8("é") << R"("\u00e9")";
}

void TestModelProject::string_escapes() {
    QFETCH(QString, name);
    QFETCH(QString, written);
    Project p(name);
    const QString text = QString::fromStdString(p.to_json_text());
    // The name is the first member, so its written form must follow the opening brace and the
    // four-space indent exactly. On failure the message shows the first 80 characters.
    QVERIFY2(text.startsWith("{\n    \"name\": " + written + ",\n"), qPrintable(text.left(80)));
    // Every written character must be below 0x7f. This is stricter than ASCII, because DEL itself
    // must also be escaped.
    QVERIFY(std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x7f; }));
    // Reading the escaped text back yields the original name, so the escaping is lossless.
    QCOMPARE(read_text(text.toStdString())->name, name);
}

void TestModelProject::fixture_round_trip_is_byte_exact() {
    // The fixture was written by an independent writer of the same text form.
    const std::string text = read_fixture("project_roundtrip.json");
    // The fixture holds a Cyrillic project name and two pages. Both are checked before the byte
    // comparison, so a failed read shows up first.
    const auto p = read_text(text);
    QCOMPARE(p->name, QString::fromUtf8("Проект"));
    QCOMPARE(p->pages.size(), size_t(2));
    const std::string again = p->to_json_text();
    if (again != text) {
        // This finds the first byte where the two texts differ. The warning then prints up to 160
        // bytes starting 80 before it. The i > 80 guard keeps the unsigned start from wrapping: a
        // difference at byte 30 prints from byte 0.
        size_t i = 0;
        while (i < again.size() && i < text.size() && again[i] == text[i]) ++i;
        qWarning("first difference at byte %zu: ...%s", i, again.substr(i > 80 ? i - 80 : 0, 160).c_str());
    }
    QVERIFY(again == text);
    // The model's dict must also equal a plain parse of the fixture, which ties to_dict to the
    // same content as the streaming text.
    QVERIFY(p->to_dict() == json::parse(text));
    // A second cycle is stable too.
    QVERIFY(read_text(again)->to_json_text() == text);
}

void TestModelProject::both_readers_agree() {
    // Both fixtures, the current one and the legacy one, go through the text reader and through
    // from_dict on a parsed document.
    for (const char* name : {"project_roundtrip.json", "legacy_project.json"}) {
        const std::string text = read_fixture(name);
        const auto a = Project::from_json_text(text);
        const auto b = Project::from_dict(json::parse(text));
        // Fresh ids differ: compare with them blanked.
        for (auto* p : {a.get(), b.get()})
            for (auto& page : p->pages)
                if (page->id.size() == 36) page->id.clear();
        QVERIFY2(a->to_json_text() == b->to_json_text(), name);
    }
}

void TestModelProject::legacy_project() {
    const auto p = read_text(read_fixture("legacy_project.json"));
    QCOMPARE(p->websocket_ip, QStringLiteral("192.0.2.20"));
    // The legacy fixture's panel id reads as 3. The written port is checked below as 9003.
    QCOMPARE(parse_panel_id(p->panel_id), 3);
    QCOMPARE(p->screensaver_time, QStringLiteral("0"));
    QCOMPARE(p->screensaver_link_id, QString());
    QVERIFY(p->screensaver_action1 == json::array());
    QCOMPARE(p->pages.size(), size_t(2));

    const Page& main = *p->pages[0];
    // The 36-character length is the only property of a fresh id that these tests rely on.
    QCOMPARE(main.id.size(), 36);  // empty id: a fresh one
    QCOMPARE(main.link_id, QStringLiteral("12"));
    QCOMPARE(main.x, 10);
    QCOMPARE(main.y, 2);
    QCOMPARE(main.width, 800);   // "1024px" cannot be written as a whole number
    QCOMPARE(main.height, 600);  // null likewise
    QCOMPARE(main.background_image_opacity, 0.25);

    const BaseElement& b1 = *main.elements[0];
    QCOMPARE(b1.states.keys(), (QStringList{"0", "1"}));
    QCOMPARE(b1.current_state, QStringLiteral("1"));
    // get_style without a state argument reads the element's current state, here "1". The next
    // line reads state "0" explicitly.
    QCOMPARE(b1.get_style("text"), QStringLiteral("On"));
    QCOMPARE(b1.get_style("background-color", QString(), QStringLiteral("0")), QStringLiteral("#111111"));
    // The element's own "LinkID" attribute is kept as the number 5. It is not turned into text the
    // way a page's legacy LinkID is turned into link_id.
    QVERIFY(*b1.attributes.find("LinkID") == json(5));

    const BaseElement& m1 = *main.elements[1];
    QCOMPARE(m1.states.keys(), (QStringList{"0", "1", "2"}));
    QCOMPARE(m1.current_state, QStringLiteral("2"));
    QCOMPARE(m1.get_style("text"), QStringLiteral("three"));
    // Every one of the three states reads "left" as "5", whichever state it is.
    for (const auto& [k, rec] : m1.states.entries()) QCOMPARE(rec.text("left"), QStringLiteral("5"));
    QCOMPARE(m1.attributes.text("Type"), QStringLiteral("Multistate button"));

    const Page& popup = *p->pages[1];
    QVERIFY(popup.is_subpage);
    QCOMPARE(popup.link_id, QString());  // a present "link_id" wins over "LinkID"

    const std::string text = p->to_json_text();
    // Legacy and unknown members are dropped on writing, and a page's link is written only under
    // "link_id", never under the old "LinkID" name.
    for (const char* gone : {"websocket_url", "hand_added", "legacy_member", "LinkID\": \"12", "styles_off"})
        QVERIFY2(text.find(gone) == std::string::npos, gone);
    // The port is written derived from panel id 3.
    QVERIFY(text.find("\"websocket_port\": 9003") != std::string::npos);
    // Text written from a legacy read is already in the current form, so a further read and write
    // cycle keeps it byte for byte.
    QVERIFY(read_text(text)->to_json_text() == text);
}

// Only a positive whole number is accepted, either as a JSON integer or as text with surrounding
// blanks or a leading "+". Everything else falls back to 1: zero, negatives, fractions (even "2.0"
// or the float 2.0), underscores, empty or blank text, null, booleans, and values too large to
// become a port.
void TestModelProject::panel_id_rules_data() {
    QTest::addColumn<json>("value");
    QTest::addColumn<int>("panel");
    QTest::newRow("text 3") << json("3") << 3;
    QTest::newRow("number 3") << json(3) << 3;
    QTest::newRow("blanks around") << json(" 7 ") << 7;
    QTest::newRow("plus sign") << json("+4") << 4;
    QTest::newRow("zero") << json("0") << 1;
    QTest::newRow("negative") << json("-2") << 1;
    QTest::newRow("word") << json("abc") << 1;
    QTest::newRow("fraction") << json("2.5") << 1;
    QTest::newRow("whole fraction text") << json("2.0") << 1;
    QTest::newRow("float number") << json(2.0) << 1;
    QTest::newRow("underscore") << json("1_0") << 1;
    QTest::newRow("empty") << json("") << 1;
    QTest::newRow("blank") << json("  ") << 1;
    QTest::newRow("missing") << json() << 1;
    QTest::newRow("boolean") << json(true) << 1;
    QTest::newRow("too large for a port") << json("2147483000") << 1;
    QTest::newRow("huge") << json("99999999999999999999999") << 1;
}

void TestModelProject::panel_id_rules() {
    QFETCH(json, value);
    QFETCH(int, panel);
    QCOMPARE(parse_panel_id(value), panel);
    // The second argument is the fallback for a rejected value. Rejected rows therefore expect 5
    // here instead of 1, while accepted values ignore it. The check against json("1") keeps an
    // accepted text "1" from being counted as a rejection.
    QCOMPARE(parse_panel_id(value, 5), panel == 1 && value != json("1") ? 5 : panel);
    // The port is 9000 plus the panel id. For example, " 7 " gives 7 and then 9007, while "abc"
    // gives 1 and then 9001.
    QCOMPARE(websocket_port_for_panel_id(value), 9000 + panel);
    Project p;
    p.panel_id = value;
    QCOMPARE(p.websocket_port(), 9000 + panel);
    // to_dict writes the parsed integer, not the stored value, with the matching port beside it.
    // For example, "+4" is written as 4 with websocket_port 9004.
    const json d = p.to_dict();
    QVERIFY(d["panel_id"] == json(panel));
    QVERIFY(d["websocket_port"] == json(9000 + panel));
}

// A stored websocket_port, either a number or text with blanks, wins over panel_id. An unparsable
// port falls back to panel_id's port: "4" gives 9004. An empty object or a non-object gives 9001.
void TestModelProject::websocket_port_from_data_data() {
    QTest::addColumn<json>("data");
    QTest::addColumn<int>("port");
    QTest::addColumn<std::optional<int>>("parsed_port");
    QTest::newRow("port wins") << json{{"websocket_port", 9005}, {"panel_id", 2}} << 9005 << std::optional<int>(9005);
    QTest::newRow("port text") << json{{"websocket_port", " 8080 "}} << 8080 << std::optional<int>(8080);
    QTest::newRow("bad port, panel id") << json{{"websocket_port", "x"}, {"panel_id", "4"}} << 9004
                                        << std::optional<int>();
    QTest::newRow("nothing") << json::object() << 9001 << std::optional<int>();
    QTest::newRow("not an object") << json::array() << 9001 << std::optional<int>();
}

void TestModelProject::websocket_port_from_data() {
    QFETCH(json, data);
    QFETCH(int, port);
    QFETCH(std::optional<int>, parsed_port);
    QCOMPARE(websocket_port_from_project_data(data), port);
    // A missing port, or data that is not an object, hands null to parse_websocket_port. Null
    // yields an empty optional, just like the unparsable "x".
    const json wp = data.is_object() && data.contains("websocket_port") ? data["websocket_port"] : json();
    QCOMPARE(parse_websocket_port(wp), parsed_port);
    // The fallback overload returns 77 wherever parsing yields no port.
    QCOMPARE(parse_websocket_port(wp, 77), parsed_port.value_or(77));
}

// The legacy websocket_url is split into host and port. A port above 9000 becomes the panel id
// (9004 gives 4). Ports 8080 and 9000 would give zero or less, so they fall back to 1.
void TestModelProject::websocket_members_on_reading_data() {
    QTest::addColumn<json>("data");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("panel");
    QTest::newRow("url gives panel id") << json{{"websocket_url", "ws://198.51.100.5:9004"}} << "198.51.100.5" << 4;
    QTest::newRow("url low port") << json{{"websocket_url", "ws://198.51.100.5:8080"}} << "198.51.100.5" << 1;
    QTest::newRow("url port 9000") << json{{"websocket_url", "ws://198.51.100.5:9000"}} << "198.51.100.5" << 1;
    // An explicit panel_id overrides the panel id taken from the URL's port. An invalid explicit
    // one gives 1, not the URL's 4.
    QTest::newRow("url and panel id") << json{{"websocket_url", "ws://198.51.100.5:9004"}, {"panel_id", 6}}
                                      << "198.51.100.5" << 6;
    QTest::newRow("url and bad panel id") << json{{"websocket_url", "ws://198.51.100.5:9004"}, {"panel_id", "x"}}
                                          << "198.51.100.5" << 1;
    // The scheme is optional and a path after the port is ignored. An empty host is kept as empty
    // text. A port far too large for a panel id falls back to 1.
    QTest::newRow("url without scheme") << json{{"websocket_url", "198.51.100.7:9002"}} << "198.51.100.7" << 2;
    QTest::newRow("url without port") << json{{"websocket_url", "ws://host"}, {"panel_id", "3"}} << "host" << 3;
    QTest::newRow("url with path") << json{{"websocket_url", "ws://host:9007/api"}} << "host" << 7;
    QTest::newRow("url scheme then colon") << json{{"websocket_url", "ws://:9003"}} << "" << 3;
    QTest::newRow("url huge port") << json{{"websocket_url", "ws://h:99999999999999"}} << "h" << 1;
    // A non-empty URL wins over both websocket_ip and websocket_port. An empty URL is ignored, and
    // the other members are read as usual.
    QTest::newRow("url wins over ip") << json{{"websocket_url", "ws://a:9002"}, {"websocket_ip", "b"},
                                              {"websocket_port", 9009}} << "a" << 2;
    QTest::newRow("empty url ignored") << json{{"websocket_url", ""}, {"websocket_ip", "b"}} << "b" << 1;
    // Without any host member the default host is kept. A stored port of 9005 wins over panel_id 2
    // and gives panel 5. A port of 9000 would mean panel 0, so panel_id 2 stays instead.
    QTest::newRow("stored port wins") << json{{"websocket_port", 9005}, {"panel_id", 2}} << "127.0.0.1" << 5;
    QTest::newRow("port 9000 keeps panel id") << json{{"websocket_port", 9000}, {"panel_id", 2}} << "127.0.0.1" << 2;
    QTest::newRow("port text") << json{{"websocket_port", "9003"}, {"websocket_ip", "h"}} << "h" << 3;
    // A host stored as a number is read as its text.
    QTest::newRow("ip as number") << json{{"websocket_ip", 5}} << "5" << 1;
}

void TestModelProject::websocket_members_on_reading() {
    QFETCH(json, data);
    QFETCH(QString, host);
    QFETCH(int, panel);
    const auto p = Project::from_dict(data);
    QCOMPARE(p->websocket_ip, host);
    // Only the panel id is kept after reading. The port is always recomputed as 9000 plus it, so
    // the two members cannot disagree.
    QCOMPARE(parse_panel_id(p->panel_id), panel);
    QCOMPARE(p->websocket_port(), 9000 + panel);
}

void TestModelProject::pages_missing_or_empty() {
    // Both a missing "pages" member and an empty array get one default page named "index", with a
    // fresh id and the default width.
    for (const json& data : {json::object(), json{{"pages", json::array()}}}) {
        const auto p = Project::from_dict(data);
        QCOMPARE(p->pages.size(), size_t(1));
        const Page& page = *p->pages[0];
        QCOMPARE(page.name, QStringLiteral("index"));
        QCOMPARE(page.id.size(), 36);
        QVERIFY(!page.is_subpage);
        QCOMPARE(page.width, 800);
        QVERIFY(Project::from_dict(data, false)->pages.empty());  // undo snapshots add no page
    }
}

void TestModelProject::page_reading_defaults() {
    // Page::from_dict names an unnamed page "untitled". The constructor's default, checked below,
    // is "index".
    const PagePtr p = Page::from_dict(json::object());
    QCOMPARE(p->name, QStringLiteral("untitled"));
    QCOMPARE(p->id.size(), 36);
    QCOMPARE(p->background_color, QStringLiteral("rgba(0,0,0,0.5)"));
    QCOMPARE(p->background_image_opacity, 1.0);
    QCOMPARE(p->width, 800);
    QCOMPARE(p->height, 600);
    QVERIFY(p->action1 == json::array());
    // A null id gets a fresh id like a missing one. A numeric id is kept as its decimal text.
    QCOMPARE(Page::from_dict({{"id", nullptr}})->id.size(), 36);
    QCOMPARE(Page::from_dict({{"id", 42}})->id, QStringLiteral("42"));
    QCOMPARE(Page().name, QStringLiteral("index"));
}

// A present "link_id" wins over the legacy "LinkID" even when it is empty or null. Numbers become
// text, but a numeric 0 or false reads as empty text. The text "0" is kept as written.
void TestModelProject::page_link_id_data() {
    QTest::addColumn<json>("data");
    QTest::addColumn<QString>("link_id");
    QTest::newRow("legacy LinkID") << json{{"LinkID", "12"}} << "12";
    QTest::newRow("empty link_id wins") << json{{"link_id", ""}, {"LinkID", "12"}} << "";
    QTest::newRow("null link_id wins") << json{{"link_id", nullptr}, {"LinkID", "12"}} << "";
    QTest::newRow("number") << json{{"link_id", 12}} << "12";
    QTest::newRow("zero") << json{{"link_id", 0}} << "";
    QTest::newRow("zero text kept") << json{{"link_id", "0"}} << "0";
    QTest::newRow("legacy zero") << json{{"LinkID", 0}} << "";
    QTest::newRow("false") << json{{"link_id", false}} << "";
}

void TestModelProject::page_link_id() {
    QFETCH(json, data);
    QFETCH(QString, link_id);
    QCOMPARE(Page::from_dict(data)->link_id, link_id);
}

void TestModelProject::page_whole_numbers_data() {
    QTest::addColumn<json>("value");
    QTest::addColumn<int64_t>("width");
    QTest::newRow("whole") << json(1024) << int64_t(1024);
    QTest::newRow("fraction cut") << json(799.7) << int64_t(799);
    QTest::newRow("negative fraction cut") << json(-3.9) << int64_t(-3);
    QTest::newRow("digits text") << json(" 640 ") << int64_t(640);
    QTest::newRow("underscore text") << json("1_000") << int64_t(1000);
    QTest::newRow("px text") << json("800px") << int64_t(800);
    QTest::newRow("fraction text") << json("640.5") << int64_t(800);
    QTest::newRow("null") << json() << int64_t(800);
    QTest::newRow("boolean") << json(true) << int64_t(1);
    QTest::newRow("huge float") << json(1e300) << int64_t(800);
    QTest::newRow("huge unsigned") << json(uint64_t(18446744073709551615ull)) << int64_t(800);
    QTest::newRow("array") << json::array({1}) << int64_t(800);
}

void TestModelProject::page_whole_numbers() {
    QFETCH(json, value);
    QFETCH(int64_t, width);
    // The same value goes to both width and x, whose defaults differ: 800 for width and 0 for x.
    const PagePtr p = Page::from_dict({{"width", value}, {"x", value}});
    QCOMPARE(p->width, width);
    // The expectation takes x to be 0 wherever width came out as 800 or the value is null, and
    // otherwise the same number as width.
    QCOMPARE(p->x, value.is_null() || width == 800 ? int64_t(0) : width);
    std::string text;
    json_text::Writer w(text);
    p->write(w);
    // The written width is the integer that was read, followed by a comma, so it is never written
    // as a fraction or as text.
    QVERIFY(text.find("\"width\": " + std::to_string(width) + ",") != std::string::npos);
}

// Truth follows these rows: any non-empty text is true (even "no" and "false"), zero, null, empty
// text and the empty list are false, and 0.5 is true.
void TestModelProject::stored_flags_kept_data() {
    QTest::addColumn<json>("stored");
    QTest::addColumn<bool>("truth");
    QTest::newRow("no") << json("no") << true;
    QTest::newRow("false text") << json("false") << true;
    QTest::newRow("empty text") << json("") << false;
    QTest::newRow("zero") << json(0) << false;
    QTest::newRow("one") << json(1) << true;
    QTest::newRow("fraction") << json(0.5) << true;
    QTest::newRow("null") << json() << false;
    QTest::newRow("empty list") << json::array() << false;
    QTest::newRow("true") << json(true) << true;
    QTest::newRow("false") << json(false) << false;
}

// The page's "is_subpage" and "locked" and an element's "locked" are read by
// their truth and written back as stored, unless an edit changed their truth.
void TestModelProject::stored_flags_kept() {
    QFETCH(json, stored);
    QFETCH(bool, truth);
    const json element = {{"id", "e"}, {"type", "button"}, {"locked", stored}};
    const json page = {{"id", "p"}, {"is_subpage", stored}, {"locked", stored}, {"elements", json::array({element})}};
    const std::string text = json_text::dump_pretty({{"name", "Flags"}, {"pages", json::array({page})}});
    // Both readers must keep the stored value, so the same checks run once on a text read and once
    // on a parsed-document read.
    for (const bool from_text : {true, false}) {
        const auto p = from_text ? Project::from_json_text(text) : Project::from_dict(json::parse(text));
        Page& pg = *p->pages.at(0);
        BaseElement& el = *pg.elements.at(0);
        QCOMPARE(pg.is_subpage, truth);
        QCOMPARE(pg.locked, truth);
        QCOMPARE(el.locked, truth);
        const json out = json::parse(p->to_json_text());
        // Unedited flags go back out exactly as stored, through the streaming writer, to_dict and
        // an element's clone. For example, the stored "no" stays "no" rather than becoming true.
        QCOMPARE(out["pages"][0]["is_subpage"], stored);
        QCOMPARE(out["pages"][0]["locked"], stored);
        QCOMPARE(out["pages"][0]["elements"][0]["locked"], stored);
        QCOMPARE(p->to_dict()["pages"][0]["elements"][0]["locked"], stored);
        QCOMPARE(el.clone()->to_dict()["locked"], stored);

        // An edit that changes the truth writes a boolean.
        pg.locked = !truth;
        el.locked = !truth;
        const json edited = p->to_dict();
        QCOMPARE(edited["pages"][0]["locked"], json(!truth));
        QCOMPARE(edited["pages"][0]["is_subpage"], stored);
        QCOMPARE(edited["pages"][0]["elements"][0]["locked"], json(!truth));
        // After the edit the streaming writer and to_dict must still agree.
        QCOMPARE(json::parse(p->to_json_text()), edited);
    }
}

// Accepted inputs are finite numbers and numeric text, including blanks and exponents. They are
// written in a shortest float form: 1 as "1.0", "5e-1" as "0.5", and 0.00001 as "1e-05". NaN,
// infinities, overflowing text, words, booleans, null and arrays fail the read.
void TestModelProject::page_opacity_data() {
    QTest::addColumn<json>("value");
    QTest::addColumn<QString>("written");  // empty: the read fails
    QTest::newRow("whole number") << json(1) << "1.0";
    QTest::newRow("fraction") << json(0.5) << "0.5";
    QTest::newRow("numeric text") << json(" 0.25 ") << "0.25";
    QTest::newRow("exponent text") << json("5e-1") << "0.5";
    QTest::newRow("tiny") << json(0.00001) << "1e-05";
    QTest::newRow("nan text") << json("nan") << "";
    QTest::newRow("inf text") << json("inf") << "";
    QTest::newRow("overflowing text") << json("1e400") << "";
    QTest::newRow("infinite number") << json(std::numeric_limits<double>::infinity()) << "";
    QTest::newRow("word") << json("abc") << "";
    QTest::newRow("boolean") << json(true) << "";
    QTest::newRow("null") << json() << "";
    QTest::newRow("array") << json::array() << "";
}

void TestModelProject::page_opacity() {
    QFETCH(json, value);
    QFETCH(QString, written);
    const json data = {{"name", "P"}, {"background_image_opacity", value}};
    if (written.isEmpty()) {
        const QString err = read_error([&] { Page::from_dict(data); });
        // The message names the member and also the page, by its "name", so a user can find the
        // fault in a large file.
        QVERIFY2(err.contains("\"background_image_opacity\" must be a finite number"), qPrintable(err));
        QVERIFY2(err.contains("page \"P\""), qPrintable(err));
        return;
    }
    const PagePtr p = Page::from_dict(data);
    std::string text;
    json_text::Writer w(text);
    p->write(w);
    // The written opacity must be followed by a comma, so that "0.5" cannot match a longer number
    // such as "0.55".
    const std::string member = "\"background_image_opacity\": " + written.toStdString() + ",";
    QVERIFY2(text.find(member) != std::string::npos, text.c_str());
}

// Missing, empty or null screensaver_time reads as "0", while a missing, empty or null link id
// reads as empty text. A numeric 0 link id is kept as "0", unlike a page's link_id, where 0 reads
// as empty.
void TestModelProject::screensaver_members_data() {
    QTest::addColumn<json>("data");
    QTest::addColumn<QString>("time");
    QTest::addColumn<QString>("link");
    QTest::newRow("missing") << json::object() << "0" << "";
    QTest::newRow("empty") << json{{"screensaver_time", ""}, {"screensaver_link_id", ""}} << "0" << "";
    QTest::newRow("null") << json{{"screensaver_time", nullptr}, {"screensaver_link_id", nullptr}} << "0" << "";
    QTest::newRow("zero") << json{{"screensaver_time", 0}, {"screensaver_link_id", 0}} << "0" << "0";
    QTest::newRow("numbers") << json{{"screensaver_time", 30}, {"screensaver_link_id", 12}} << "30" << "12";
    QTest::newRow("text") << json{{"screensaver_time", "45"}, {"screensaver_link_id", "L"}} << "45" << "L";
}

void TestModelProject::screensaver_members() {
    QFETCH(json, data);
    QFETCH(QString, time);
    QFETCH(QString, link);
    const auto p = Project::from_dict(data);
    QCOMPARE(p->screensaver_time, time);
    QCOMPARE(p->screensaver_link_id, link);
    // Clearing the time in memory still writes "0", so an empty time never reaches the file.
    p->screensaver_time.clear();
    QVERIFY(p->to_dict()["screensaver_time"] == json("0"));
}

void TestModelProject::text_members_data() {
    QTest::addColumn<json>("data");
    QTest::addColumn<QStringList>("resources");
    QTest::addColumn<QStringList>("subpages");
    QTest::newRow("as stored") << json{{"resources", {"a", "b"}}, {"pages", {{{"editor_visible_subpages", {"s"}}}}}}
                               << QStringList{"a", "b"} << QStringList{"s"};
    // List items that are not text are turned into text: 5 becomes "5", 1.5 becomes "1.5", and
    // true becomes "True" with a capital T.
    QTest::newRow("numbers become text")
        << json{{"resources", {5, 1.5, true}}, {"pages", {{{"editor_visible_subpages", {7}}}}}}
        << QStringList{"5", "1.5", "True"} << QStringList{"7"};
    // A null list reads as empty, while a list holding null fails the read (see the fonts rows
    // below).
    QTest::newRow("null lists are empty")
        << json{{"resources", nullptr}, {"pages", {{{"editor_visible_subpages", nullptr}}}}} << QStringList{}
        << QStringList{};
}

void TestModelProject::text_members() {
    QFETCH(json, data);
    QFETCH(QStringList, resources);
    QFETCH(QStringList, subpages);
    const auto p = Project::from_dict(data);
    QCOMPARE(p->resources, resources);
    QCOMPARE(p->pages[0]->editor_visible_subpages, subpages);
}

// Each message names the member and the kind of value it found. Nested faults are prefixed with
// the page or element they sit in, named by "name" or "id".
void TestModelProject::reading_failures_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message_part");
    QTest::newRow("not an object") << "[]" << "\"project\" must be an object";
    QTest::newRow("pages object") << R"({"pages": {}})" << "\"pages\" must be an array, not an object";
    QTest::newRow("pages null") << R"({"pages": null})" << "\"pages\" must be an array, not null";
    QTest::newRow("page text") << R"({"pages": ["Main"]})" << "\"page\" must be an object, not text";
    QTest::newRow("elements object") << R"({"pages": [{"name": "M", "elements": {}}]})"
                                     << "the page \"M\": \"elements\" must be an array";
    QTest::newRow("element number") << R"({"pages": [{"elements": [3]}]})" << "\"elements\" must hold objects";
    QTest::newRow("element states array") << R"({"pages": [{"elements": [{"id": "e1", "states": []}]}]})"
                                          << "the element \"e1\": \"states\" must be an object";
    QTest::newRow("resources text") << R"({"resources": "a.png"})" << "\"resources\" must be an array of text";
    QTest::newRow("fonts object item") << R"({"fonts": [{}]})" << "\"fonts\" must hold text only, not an object";
    QTest::newRow("fonts null item") << R"({"fonts": [null]})" << "\"fonts\" must hold text only, not null";
    QTest::newRow("subpages array item") << R"({"pages": [{"editor_visible_subpages": [[1]]}]})"
                                         << "\"editor_visible_subpages\" must hold text only";
    QTest::newRow("screensaver list text") << R"({"screensaver_action1": "x"})"
                                           << "\"screensaver_action1\" must be an array";
    QTest::newRow("page action entry") << R"({"pages": [{"action1": [1]}]})" << "\"action1\" must hold objects";
    QTest::newRow("name array") << R"({"name": []})" << "\"name\" must be text, not an array";
    QTest::newRow("start page object") << R"({"start_page": {}})" << "\"start_page\" must be text";
    QTest::newRow("page name object") << R"({"pages": [{"name": {}}]})" << "\"name\" must be text, not an object";
    QTest::newRow("width array") << R"({"global_width": [1]})" << "\"global_width\" must be a number";
    QTest::newRow("opacity word") << R"({"pages": [{"name": "P", "background_image_opacity": "dim"}]})"
                                  << "must be a finite number, not \"dim\"";
}

void TestModelProject::reading_failures() {
    QFETCH(QString, text);
    QFETCH(QString, message_part);
    const std::string t = text.toStdString();
    // Both readers must throw the very same message. The expected part is checked on the text
    // reader's message, and equality carries it over to the other reader.
    const QString a = read_error([&] { Project::from_json_text(t); });
    const QString b = read_error([&] { Project::from_dict(json::parse(t)); });
    QVERIFY2(a.contains(message_part), qPrintable(a));
    QCOMPARE(a, b);
}

void TestModelProject::duplicate_members_in_text() {
    // Duplicates occur at the top level ("name", "screensaver_action0", "pages"), inside
    // attributes, and inside a state. The second "pages" holds only page "p2".
    const std::string text = R"({"name": "a", "name": "b", "pages": [{"elements": [{"id": "e",
        "attributes": {"Type": "Text", "X": "1", "Type": "Slider"},
        "states": {"0": {"z": "1", "text": "one", "z": "2", "text": "two"}}}]}],
        "screensaver_action0": [{"property": "SHOW"}], "screensaver_action0": [], "pages": [{"id": "p2"}]})";
    const auto p = read_text(text);
    // The last duplicate wins everywhere, as in a document parsed into ordered_json.
    QCOMPARE(p->name, QStringLiteral("b"));
    QVERIFY(p->screensaver_action0.empty());
    QCOMPARE(p->pages.size(), size_t(1));
    QCOMPARE(p->pages[0]->id, QStringLiteral("p2"));
    // The text reader must resolve the duplicates exactly as nlohmann's parse into ordered_json
    // does.
    QVERIFY(p->to_json_text() == Project::from_dict(json::parse(text))->to_json_text());

    // The first page of q repeats "Type" in the attributes and "z" and "text" in state "0", with
    // no later duplicate of "pages" to replace that page.
    const auto q = read_text(R"({"name": "a", "pages": [{"elements": [{"id": "e",
        "attributes": {"Type": "Text", "X": "1", "Type": "Slider"},
        "states": {"0": {"z": "1", "text": "one", "z": "2", "text": "two"}}}]}]})");
    const BaseElement& el = *q->pages[0]->elements[0];
    QCOMPARE(el.attributes.text("Type"), QStringLiteral("Slider"));
    // The repeated "Type" counts once, so the attributes hold two members: Type and X.
    QCOMPARE(el.attributes.size(), size_t(2));
    const StateStyles& s = *el.states.find("0");
    // 47 is the size of the state record after reading, with "z" and "text" taking their last
    // values.
    QCOMPARE(s.size(), size_t(47));
    QCOMPARE(s.text("text"), QStringLiteral("two"));
    QCOMPARE(s.text("z"), QStringLiteral("2"));
}

void TestModelProject::not_json() {
    // Text cut off mid-document fails with a ReadError whose message starts with this phrase.
    const QString err = read_error([] { Project::from_json_text("{\"name\": "); });
    QVERIFY2(err.startsWith("The text is not valid JSON"), qPrintable(err));
    // Empty input is also refused, with std::runtime_error or a type derived from it.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, Project::from_json_text(""));
}

// A lone high or low surrogate escape reads as U+FFFD. A valid pair next to a lone one is still
// joined into its one character. After an escaped backslash, "ud83d" is plain text, and only the
// next escape is lone.
void TestModelProject::lone_surrogates_on_reading_data() {
    QTest::addColumn<QString>("escaped");  // the name as written in project.json
    QTest::addColumn<QString>("name");
    const QString fffd(QChar(0xFFFD));
    QTest::newRow("lone high") << R"(a\ud83db)" << "a" + fffd + "b";
    QTest::newRow("lone low") << R"(\ude00)" << fffd;
    QTest::newRow("high then other escape") << R"(\ud83d\u0041)" << fffd + "A";
    QTest::newRow("pair kept beside a lone one") << R"(\ud83d\ude00\udc00)" << QString::fromUtf8("\U0001F600") + fffd;
    QTest::newRow("escaped backslash, not an escape") << R"(\\ud83d\ud83d)" << "\\ud83d" + fffd;
}

void TestModelProject::lone_surrogates_on_reading() {
    // Other writers put these out for text cut inside a pair; the file still opens.
    QFETCH(QString, escaped);
    QFETCH(QString, name);
    const auto p = read_text(("{\"name\": \"" + escaped + "\"}").toStdString());
    QCOMPARE(p->name, name);
    // Writing and reading again keeps U+FFFD. The lone escape itself is not restored.
    QCOMPARE(read_text(p->to_json_text())->name, name);
}

void TestModelProject::deep_children_in_text() {
    std::string el = R"({"id": "leaf"})";
    // Each pass wraps the element in another parent's "children", giving 70 levels of elements
    // below the page, beyond the limit of 64 named in the message.
    for (int i = 0; i < 70; ++i) el = R"({"id": "n", "children": [)" + el + "]}";
    const QString err = read_error([&] { read_text(R"({"pages": [{"elements": [)" + el + "]}]}"); });
    QVERIFY2(err.contains("deeper than 64 levels"), qPrintable(err));
}

void TestModelProject::save_to_file() {
    QTemporaryDir dir;
    const QString path = dir.filePath("project.json");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The target already holds other text, so the test shows that saving replaces an existing
        // file entirely.
        f.write("old contents");
    }
    Project p(QStringLiteral("Saved"));
    p.pages.push_back(std::make_shared<Page>("index", QStringLiteral("p1")));
    p.save_to_file(path);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().toStdString() == p.to_json_text());
    f.close();
    // Only project.json may remain, so any temporary file used for the save must be gone
    // afterwards.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"project.json"});  // no temporary left
}

namespace {

// Ignores SIGXFSZ and caps the size of any file this process writes, for one scope.
class FileSizeCap {
public:
    // Ignoring SIGXFSZ makes a write past the limit fail with an error ("File too large") instead
    // of killing the process. Only the soft limit is lowered, and the hard limit is copied from
    // the old value.
    explicit FileSizeCap(rlim_t bytes) {
        _old_handler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &_old);
        rlimit cap = _old;
        cap.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &cap);
    }
    // The limit is restored before the old handler, so the signal is never left handled the
    // default way while the cap is still on.
    ~FileSizeCap() {
        setrlimit(RLIMIT_FSIZE, &_old);
        std::signal(SIGXFSZ, _old_handler);
    }

private:
    rlimit _old{};
    void (*_old_handler)(int) = nullptr;
};

}  // namespace

// A generated project past the sizes where reading and saving switch to their
// large-document paths (blocks streamed to the file, text freed before building)
// is written to the byte as the in-memory writer gives it, through every reader.
void TestModelProject::big_project_round_trip_is_byte_exact() {
    // 14 is the size argument of the generator. The next line checks that the text it gives is
    // over 10 MiB.
    const auto generated = generated_project::make_project(14);
    const std::string text = generated->to_json_text();
    QVERIFY(text.size() > (size_t(10) << 20));

    QTemporaryDir tmp;
    const QString ws = QDir(tmp.path()).absolutePath();
    const QString path = ws + "/project.json";
    generated->save_to_file(path);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().toStdString() == text);
    f.close();

    QVERIFY(Project::from_json_text(text)->to_json_text() == text);
    // A temporary copy is handed over, so a reader that takes over and frees its input is
    // exercised without touching text.
    QVERIFY(Project::from_json_text(std::string(text))->to_json_text() == text);

    // Opened as a file: asset paths come back inside its folder, nothing else changes.
    std::string expected = text;
    // The generated project stores its image paths under a fixed folder. Opening the file rewrites
    // them into the file's own folder. The loop advances by to.size(), so an inserted path is
    // never searched again. For example, "/work/space/images/a.png" becomes ws + "/images/a.png".
    const std::string from = "/work/space/images/", to = ws.toStdString() + "/images/";
    for (size_t at = 0; (at = expected.find(from, at)) != std::string::npos; at += to.size())
        expected.replace(at, from.size(), to);
    const auto opened = project_loader::open_project_bundle(path);
    QVERIFY(opened.project->to_json_text() == expected);

    // A write failing after the first blocks leaves the old file as it was.
    {
        // The 5 MiB cap is about half of the more than 10 MiB text, so the write fails after some
        // blocks have already gone out. The cap is lifted when the block closes, before the file
        // is read back.
        FileSizeCap cap(5 << 20);
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, opened.project->save_to_file(path));
    }
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().toStdString() == text);
    QCOMPARE(QDir(ws).entryList(QDir::Files), QStringList{"project.json"});
}

// A project big enough that its pages are formatted on several threads is
// written exactly as the single writer writes it; a write failing there (a size
// limit) gives the system's reason and leaves the old file as it was.
void TestModelProject::parallel_save_is_byte_exact() {
    const auto generated = generated_project::make_project(44);
    // Emptying page 3 and adding an empty last page puts empty pages where the text may be split
    // between threads.
    generated->pages[3]->elements.clear();  // a run boundary next to an empty page
    generated->pages.push_back(std::make_shared<Page>("last", QStringLiteral("p_last")));
    const std::string text = generated->to_json_text();
    QVERIFY(text.size() > (size_t(34) << 20));  // two threads beside the calling one
    // Read page by page on threads (the scanning one builds too when they lag behind).
    QVERIFY(Project::from_json_text(text)->to_json_text() == text);

    QTemporaryDir tmp;
    const QString path = tmp.filePath("project.json");
    generated->save_to_file(path);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().toStdString() == text);
    f.close();

    // The failure must look the same in both sync modes. The exact message is "Cannot write", the
    // path, and the system's reason.
    for (const auto sync : {Project::Sync::Durable, Project::Sync::Unpacked}) {
        QString error;
        try {
            // The 12 MiB cap lies well below the more than 34 MiB text, so the save fails
            // part-way. Hidden files are listed afterwards, so a leftover dot-temporary would also
            // be caught.
            FileSizeCap cap(12 << 20);
            generated->save_to_file(path, sync);
        } catch (const std::runtime_error& e) {
            error = QString::fromUtf8(e.what());
        }
        QCOMPARE(error, "Cannot write \"" + path + "\": File too large");
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll().toStdString() == text);
        f.close();
        QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"project.json"});
    }
    // Written as an unpacked file is, the text is the same.
    QVERIFY(QFile::remove(path));
    generated->save_to_file(path, Project::Sync::Unpacked);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().toStdString() == text);
}

// Five causes of failure, each in both sync modes, give ten rows. "nan" fails while the model is
// turned into text, because opacity must be finite; the other causes fail at the file system.
void TestModelProject::save_to_file_failures_data() {
    QTest::addColumn<QString>("failure");
    QTest::addColumn<bool>("unpacked");  // written as an unpacked file is (not synced)
    for (const bool unpacked : {false, true}) {
        const char* how = unpacked ? ", unpacked" : "";
        QTest::addRow("model cannot be written%s", how) << "nan" << unpacked;
        QTest::addRow("write fails part-way%s", how) << "size cap" << unpacked;
        QTest::addRow("target is a folder%s", how) << "folder" << unpacked;
        QTest::addRow("folder missing%s", how) << "missing" << unpacked;
        QTest::addRow("folder not writable%s", how) << "read-only" << unpacked;
    }
}

// A failed save reports the failure and leaves the old file and folder as they were.
void TestModelProject::reading_by_page_agrees_data() {
    // by_page is true where the page-by-page reader takes the text itself. It is false where that
    // reader returns null and leaves the text to the whole read: pages named twice, an escaped
    // "pages" name, no pages or pages that are not a list, a non-object or broken page, trailing
    // text, or a fault outside the pages.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("by_page");  // false: left to the whole read
    // The attribute value holds an escaped quote, brackets and an escaped backslash inside a
    // string. A scanner that misjudged where the string ends would end the page at the wrong byte.
    const QString page = R"({"id": "p%1", "name": "P%1", "elements": [{"id": "e%1", "attributes": {"x": "[{\"]}\\"}}]})";
    QTest::newRow("one line") << R"({"name": "N", "pages": [)" + page.arg(1) + ", " + page.arg(2) + "]}" << true;
    // The pretty row splices a page into a default project's own text, so line breaks and
    // indentation surround the pages.
    QTest::newRow("pretty") << QString::fromStdString(Project().to_json_text()).replace(
                                   "\"pages\": []", "\"pages\": [\n" + page.arg(1) + "\n    ]")
                            << true;
    QTest::newRow("pages named twice")
        << R"({"pages": [)" + page.arg(1) + R"(], "name": "N", "pages": [)" + page.arg(2) + "]}" << false;
    // A "pages" member inside a page must not be mistaken for the document's pages.
    QTest::newRow("pages inside a page") << R"({"pages": [{"id": "p1", "pages": [1, {"pages": []}]}]})" << true;
    QTest::newRow("empty pages") << R"({"name": "N", "pages": []})" << true;
    QTest::newRow("members after the pages") << R"({"pages": [)" + page.arg(1) + R"(], "fonts": ["a"]})" << true;
    QTest::newRow("escaped member name") << R"({"pag\u0065s": [)" + page.arg(1) + "]}" << false;
    QTest::newRow("no pages") << R"({"name": "N"})" << false;
    QTest::newRow("pages not a list") << R"({"pages": {}})" << false;
    QTest::newRow("not a page") << R"({"pages": [3]})" << false;
    QTest::newRow("broken page") << R"({"pages": [)" + page.arg(1) + R"(, {"id": ]})" << false;
    QTest::newRow("text after the end") << R"({"pages": []} x)" << false;
    QTest::newRow("fault outside the pages") << R"({"name": [], "pages": [)" + page.arg(1) + "]}" << false;
    // Nesting counts from the document's root, also for a page read on its own.
    QTest::newRow("nested to the limit") << nested_pages_text(json_view::MAX_DEPTH) << true;
    // One level more than the limit must fail the page-by-page read as well, even though the page,
    // read on its own, sits only a few levels deep.
    QTest::newRow("nested past the limit") << nested_pages_text(json_view::MAX_DEPTH + 1) << false;
}

void TestModelProject::reading_by_page_agrees() {
    QFETCH(QString, text);
    QFETCH(bool, by_page);
    const std::string doc = text.toStdString();
    // The text but a fresh index page's id.
    const auto text_of = [](Project& r) {
        for (auto& pg : r.pages)
            if (pg->id.size() == 36) pg->id.clear();
        return QString::fromStdString(r.to_json_text());
    };
    // An empty filter reads each page as it stands.
    const auto p = Project::from_json_text_by_page(doc, {});
    QCOMPARE(bool(p), by_page);
    // Read from a file a few bytes at a time: the same, however the blocks fall.
    for (const size_t block : {size_t(1), size_t(7), size_t(64), size_t(65)}) {
        size_t at = 0;
        const auto from_blocks = Project::from_json_reader_by_page(
            [&](char* into, size_t room) {
                // The reader copies at most block bytes, never more than room, and never past the
                // end. It returns the count, which becomes 0 once everything has been handed over.
                const size_t n = std::min({block, room, doc.size() - at});
                std::memcpy(into, doc.data() + at, n);
                at += n;
                return n;
            },
            doc.size(), {});
        QCOMPARE(bool(from_blocks), by_page);
        if (p) QCOMPARE(text_of(*from_blocks), text_of(*p));
    }
    if (!p) return;
    // Exactly what the whole read gives.
    QCOMPARE(text_of(*p), text_of(*read_text(doc)));
    // A filter rewrites every piece.
    const auto upper = Project::from_json_text_by_page(
        doc,
        [](std::string& out, std::string_view piece) {
            const size_t at = piece.find("\"P");
            if (at == std::string_view::npos) return false;
            out.assign(piece.data(), piece.size());
            out[at + 1] = 'Q';
            return true;
        });
    // No page name may still start with P, so the filter was applied to every page.
    for (const auto& page : upper->pages) QVERIFY(!page->name.startsWith('P'));
}

void TestModelProject::nesting_limit_whatever_the_size_data() {
    QTest::addColumn<int>("levels");
    // Each depth is tried once in a small file and once in a file padded past the size at which
    // reading switches to page by page.
    QTest::addColumn<bool>("padded");  // past the size from which a file is read page by page
    for (const bool padded : {false, true}) {
        const char* size = padded ? "big file" : "small file";
        QTest::addRow("%s, nested to the limit", size) << int(json_view::MAX_DEPTH) << padded;
        QTest::addRow("%s, nested past the limit", size) << int(json_view::MAX_DEPTH) + 1 << padded;
    }
}

// Whether a file opens does not depend on its size: both ways of reading it
// allow the same nesting, counted from the root.
void TestModelProject::nesting_limit_whatever_the_size() {
    QFETCH(int, levels);
    QFETCH(bool, padded);
    // The padding is 86 << 17 = 11,272,192 bytes. read_by_page decides by size alone, so the
    // unpadded rows stay on the whole read and the padded rows go page by page.
    const std::string text = nested_pages_text(size_t(levels), padded ? (qsizetype(86) << 17) : 0).toStdString();
    QCOMPARE(Project::read_by_page(text.size()), padded);
    QTemporaryDir tmp;
    const QString path = tmp.filePath("Deep.pnxproj");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(text.data(), qint64(text.size())), qint64(text.size()));
    f.close();
    // The page count is only checked when opening succeeds. A failure leaves the message in error
    // instead.
    const QString error = read_error([&] {
        const auto opened = project_loader::open_project_bundle(path);
        QCOMPARE(opened.project->pages.size(), size_t(2));
    });
    // The same text as an archive's project.json, read the way the editor's open
    // reads it (not unpacked, the write-back writes the file).
    const QString archive = tmp.filePath("Deep.vqor");
    {
        // libzip's buffer source does not free the buffer here (its last argument is 0). The text
        // stays alive until zip_close writes the archive out.
        int err = 0;
        zip_t* za = zip_open(QFile::encodeName(archive).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        QVERIFY(za);
        zip_source_t* src = zip_source_buffer(za, text.data(), text.size(), 0);
        QVERIFY(src && zip_file_add(za, "project.json", src, ZIP_FL_ENC_UTF_8) >= 0);
        QCOMPARE(zip_close(za), 0);
    }
    const QString archive_error = read_error([&] {
        const auto opened = project_loader::open_project_bundle(archive, {}, false);
        QCOMPARE(opened.project->pages.size(), size_t(2));
    });
    // At or under the limit both ways open the file. Past it, both messages start with the path,
    // the archive's message also names project.json, and both end with the allowed number of
    // levels.
    if (levels <= int(json_view::MAX_DEPTH)) {
        QVERIFY2(error.isEmpty(), qPrintable(error.left(300)));
        QVERIFY2(archive_error.isEmpty(), qPrintable(archive_error.left(300)));
    } else {
        const QString limit = QStringLiteral("(at most %1 levels are allowed)").arg(json_view::MAX_DEPTH);
        QVERIFY2(error.startsWith("Cannot open \"" + path + "\": The text is not valid JSON: "), qPrintable(error));
        QVERIFY2(error.endsWith(limit), qPrintable(error));
        QVERIFY2(archive_error.startsWith("Cannot open \"" + archive + "\": project.json: The text is not valid JSON: "),
                 qPrintable(archive_error));
        QVERIFY2(archive_error.endsWith(limit), qPrintable(archive_error));
    }
}

void TestModelProject::leading_byte_order_marks_kept_data() {
    QTest::addColumn<bool>("padded");
    QTest::newRow("small file") << false;
    QTest::newRow("big file") << true;
}

// A leading U+FEFF is text like any other: every member keeps it, and the file
// is written back as it was read, whichever way it is read.
void TestModelProject::leading_byte_order_marks_kept() {
    QFETCH(bool, padded);
    const QString bom(QChar(0xFEFF));
    Project made(bom + "Name");
    made.resources = QStringList{bom + "r.png", bom + bom + "twice"};
    made.fonts = QStringList{bom + "f.ttf"};
    made.start_page = bom + "Main";
    auto page = std::make_shared<Page>(bom + "Main", bom + "p1");
    page->link_id = bom + "7";
    auto el = std::make_shared<BaseElement>(QStringLiteral("button"), bom + "Title", bom + "e1");
    el->attributes.set("LinkID", bom + "3");
    el->set_style("text", bom + "Label", QStringLiteral("0"));
    el->action1 = json::array({{{"property", (bom + "SHOW").toStdString()}, {"value", (bom + "Main").toStdString()}}});
    page->add_element(el);
    made.pages.push_back(page);
    if (padded) {
        auto filler = std::make_shared<Page>("filler", QStringLiteral("p2"));
        // This filler color is the same size as the padding in the nesting test, so the padded row
        // crosses into page-by-page reading.
        filler->background_color = QString(qsizetype(86) << 17, QLatin1Char('x'));
        made.pages.push_back(filler);
    }
    const std::string text = made.to_json_text();
    QVERIFY(text.find("\\ufeffName") != std::string::npos);
    QCOMPARE(Project::read_by_page(text.size()), padded);

    const auto whole = read_text(text);
    QCOMPARE(whole->name, bom + "Name");
    QCOMPARE(whole->pages.at(0)->name, bom + "Main");
    QCOMPARE(whole->pages.at(0)->elements.at(0)->title, bom + "Title");
    QCOMPARE(whole->resources, made.resources);
    QVERIFY(whole->to_json_text() == text);
    const auto by_page = Project::from_json_text_by_page(text, {});
    QVERIFY(by_page);
    QVERIFY(by_page->to_json_text() == text);

    // Opened from a file and written back: the same bytes.
    QTemporaryDir tmp;
    const QString path = tmp.filePath("Marks.pnxproj");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text.data(), qint64(text.size()));
    f.close();
    const auto opened = project_loader::open_project_bundle(path);
    opened.project->save_to_file(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.readAll().toStdString() == text);
}

void TestModelProject::container_end_agrees_with_a_plain_scan() {
    // Where a bracket's container ends, byte by byte: strings skipped, an
    // escaped quote no end of one. Outside strings a backslash makes the text
    // invalid anyway; there it only keeps the next byte from being a quote.
    const auto plain = [](const std::string& t) -> size_t {
        long depth = 0;
        bool in_string = false, escaped = false;
        for (size_t i = 0; i < t.size(); ++i) {
            const char c = t[i];
            // std::exchange both reads and clears the escape flag. A quote or backslash right
            // after a backslash is skipped. For example, in \\" the second backslash is consumed
            // and the quote then toggles the string. After \a, the 'a' is handled normally.
            if (std::exchange(escaped, false) && (c == '"' || c == '\\')) continue;
            if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = !in_string;
            } else if (in_string) {
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return i + 1;
            }
        }
        return byte_scan::ContainerEnd::NPOS;
    };
    // A fixed seed makes every run test the same 3000 texts.
    std::mt19937 rng(7);
    // Backslash runs and quotes often, so escapes and strings cross the 64-byte blocks.
    const std::string alphabet = "{[]}\"\\\\\\ax ";
    for (int round = 0; round < 3000; ++round) {
        // Every text starts with "{", so the outermost container opens at byte 0.
        std::string t = "{";
        const size_t n = 1 + rng() % 300;
        for (size_t i = 0; i < n; ++i) t.push_back(alphabet[rng() % alphabet.size()]);
        const size_t expected = plain(t);
        // One call over the whole text, with the last argument true, must find the same end as the
        // plain scan.
        QCOMPARE(byte_scan::ContainerEnd(0).scan(t.data(), 0, t.size(), true), expected);
        // Text coming in pieces, seen from a later start each time.
        byte_scan::ContainerEnd pieces(0);
        size_t got = byte_scan::ContainerEnd::NPOS;
        // The same scanner object keeps its state across calls. Each call grows the known prefix
        // by 1 to 100 bytes, and only the call that covers the whole text is marked as the last
        // one.
        for (size_t known = 0; got == byte_scan::ContainerEnd::NPOS && known < t.size();) {
            known = std::min(t.size(), known + 1 + rng() % 100);
            got = pieces.scan(t.data(), 0, known, known == t.size());
        }
        QCOMPARE(got, expected);
    }
}

void TestModelProject::big_file_fault_after_pages_read() {
    // A big file whose last page is broken: pages read before it were let go, and
    // the message is the one the whole read gives.
    std::string text = generated_project::make_project(10)->to_json_text();
    // make_project(10) is over 8 MiB, which is big enough for the file to be read page by page.
    QVERIFY(text.size() > (size_t(8) << 20));
    const size_t last = text.rfind("\"is_subpage\": false");
    QVERIFY(last != std::string::npos);
    // The last "is_subpage": false lies inside the last page, so inserting a member with no value
    // breaks only that page, after all the earlier pages have been read.
    text.insert(last, "\"x\": ,");
    const QString expected = read_error([&] { read_text(text); });
    QVERIFY(expected.startsWith("The text is not valid JSON"));
    QTemporaryDir tmp;
    const QString path = tmp.path() + "/project.json";
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text.data(), qint64(text.size()));
    f.close();
    // Opening the file gives the whole read's message, prefixed only with "Cannot open" and the
    // path.
    QCOMPARE(read_error([&] { project_loader::open_project_bundle(path); }), "Cannot open \"" + path + "\": " + expected);
}

void TestModelProject::save_to_file_failures() {
    QFETCH(QString, failure);
    QFETCH(bool, unpacked);
    QTemporaryDir tmp;
    const QString dir = tmp.filePath("ws");
    QVERIFY(QDir().mkpath(dir));
    QString path = dir + "/project.json";
    const QByteArray old_text = "{\"name\": \"old\"}";
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(old_text);
    }
    Project p(QStringLiteral("New"));
    auto page = std::make_shared<Page>("index", QStringLiteral("p1"));
    // 200 buttons make the text more than ten times the 64 KiB cap, so the size-cap row fails
    // part-way through the write.
    for (int i = 0; i < 200; ++i) page->add_element(std::make_shared<BaseElement>("button", "Button"));
    p.pages.push_back(page);

    std::unique_ptr<FileSizeCap> cap;
    // Each branch sets up one cause: a NaN opacity, a size cap, a folder where the file should be,
    // a missing parent folder, or a parent folder with no write permission.
    if (failure == "nan") {
        page->background_image_opacity = std::numeric_limits<double>::quiet_NaN();
    } else if (failure == "size cap") {
        cap = std::make_unique<FileSizeCap>(64 * 1024);  // the text is far larger
        QVERIFY(p.to_json_text().size() > 10 * 64 * 1024);
    } else if (failure == "folder") {
        path = dir + "/sub";
        QVERIFY(QDir().mkpath(path));
    } else if (failure == "missing") {
        path = dir + "/missing/project.json";
    } else if (failure == "read-only") {
        // Permissions do not bind root, so the read-only row is skipped there.
        if (geteuid() == 0) QSKIP("permissions do not bind root; the size cap row covers a failing write");
        QVERIFY(QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    QString error;
    try {
        p.save_to_file(path, unpacked ? Project::Sync::Unpacked : Project::Sync::Durable);
    } catch (const std::runtime_error& e) {
        error = QString::fromUtf8(e.what());
    }
    // The cap is lifted and write permission is restored before any check. A failing check returns
    // early, and the temporary folder must still be removable.
    cap.reset();
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY2(!error.isEmpty(), "the failed save was not reported");
    // File-system failures must name the path and give a real reason. The NaN row fails before any
    // file is touched, so its message is not checked for a path.
    if (failure != "nan") QVERIFY2(error.contains(path) && !error.contains("Unknown error"), qPrintable(error));

    QFile f(dir + "/project.json");
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), old_text);
    QStringList left = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    QStringList expected{"project.json"};
    // The folder row leaves its "sub" folder behind. Otherwise only the old project.json may
    // remain.
    if (failure == "folder") expected.append("sub");
    QCOMPARE(left, expected);  // no temporary file left behind
    if (failure == "folder") QVERIFY(QFileInfo(path).isDir());
}

void TestModelProject::session_and_screensaver_host() {
    auto s = OpenProjectSession::create(std::make_unique<Project>());
    // Each session gets a fresh 36-character id, and two sessions never share one.
    QCOMPARE(s->id.size(), 36);
    QVERIFY(s->id != OpenProjectSession::create(std::make_unique<Project>())->id);
    QVERIFY(s->project);
    QVERIFY(!s->project_path && !s->saved_vqor_path && !s->saved_project_bundle_path);
    QVERIFY(s->undo_stack.empty() && s->redo_stack.empty());

    ScreensaverActionHost host(s->project.get());
    // The host's action1() and action0() give access to the project's own screensaver lists.
    // Assigning to one and appending to the other both show up on the project.
    host.action1() = json::array({{{"property", "SHOW"}, {"value", "p"}}});
    host.action0().push_back({{"property", "DELAY"}});
    QCOMPARE(s->project->screensaver_action1.size(), size_t(1));
    QCOMPARE(s->project->screensaver_action0.size(), size_t(1));
    QVERIFY(host.project() == s->project.get());
}

void TestModelProject::find_page() {
    Project p;
    p.pages.push_back(std::make_shared<Page>("Main", QStringLiteral("id_a")));
    p.pages.push_back(std::make_shared<Page>("id_a", QStringLiteral("id_b")));
    // "id_a" is the first page's id and also the second page's name. The id match wins. A name is
    // looked up only when no id matches, as with "Main".
    QCOMPARE(p.find_page("id_a")->name, QStringLiteral("Main"));  // an id first
    QCOMPARE(p.find_page("id_b")->name, QStringLiteral("id_a"));
    QCOMPARE(p.find_page("Main")->id, QStringLiteral("id_a"));
    QVERIFY(!p.find_page("nothing"));
}

QORSV_TEST_GUILESS_MAIN(TestModelProject)
#include "test_model_project.moc"
