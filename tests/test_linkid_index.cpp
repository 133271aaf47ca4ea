// The LinkID index: normalising, the scan order over a project, sorting,
// the largest number and the labels of each kind of use.
#include <QtTest/QtTest>
#include <memory>

#include "models/project.h"
#include "tests/support/test_env.h"
#include "utils/linkid_index.h"

using linkid_index::collect_linkid_index;
using linkid_index::normalize_linkid;
using ordered_json = nlohmann::ordered_json;

namespace {

// Builds a shared element with the given tag, title and id and stores the LinkID as its "LinkID"
// attribute; the default tag "button" is the one the scan test's label shows as "(Button)".
ElementPtr element(const QString& id, const QString& title, const QString& link_id, const QString& tag = "button") {
    auto e = std::make_shared<BaseElement>(tag, title, id);
    e->attributes.set("LinkID", link_id);
    return e;
}

// Builds one action record with value "1", an empty state and the given property and target. The
// link_id key is added only when the JSON value is not null, so passing nullptr gives a step with
// no LinkID at all, and passing a number such as 11 keeps it a JSON number rather than a string.
ordered_json step(const char* property, const char* target, const ordered_json& link_id) {
    ordered_json r = ordered_json::object();
    r["value"] = "1";
    r["target"] = target;
    r["state"] = "";
    r["property"] = property;
    if (!link_id.is_null()) r["link_id"] = link_id;
    return r;
}

// A usage of kind "element" with only its link_id filled; the page, element and action fields stay
// empty.
LinkIdUsage usage_of(const QString& id) {
    LinkIdUsage u;
    u.kind = "element";
    u.link_id = id;
    return u;
}

// Goes through LinkIdIndex::add for every id, so normalising and the dropping of empty and zero
// ids apply just as in a real scan.
LinkIdIndex index_of(std::initializer_list<QString> ids) {
    LinkIdIndex index;
    for (const QString& id : ids) index.add(usage_of(id));
    return index;
}

QStringList labels(const std::vector<LinkIdUsage>& usages) {
    QStringList out;
    for (const auto& u : usages) out << u.display_label();
    return out;
}

}  // namespace

class TestLinkIdIndex : public QObject {
    Q_OBJECT

private slots:
    // Rows for normalize_linkid: blanks around the value are trimmed, and a value that is exactly
    // "0" after trimming becomes empty, while other spellings of numbers such as "00", "007" or
    // "+7" are kept as written.
    void normalising_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << "" << "";
        QTest::newRow("zero") << "0" << "";
        QTest::newRow("zero in blanks") << " 0\t" << "";
        QTest::newRow("five in blanks") << "  5 " << "5";
        // The literal is split in two because "\x1f7" would otherwise be read as one hex escape;
        // the value is control character 0x1f, then 7, then 0x1c, and both control characters are
        // trimmed like blanks.
        QTest::newRow("separator blanks") << "\x1f" "7\x1c" << "7";
        QTest::newRow("leading zeros kept") << "007" << "007";
        QTest::newRow("sign kept") << "+7" << "+7";
        QTest::newRow("00 is not 0") << "00" << "00";
        QTest::newRow("text") << " room " << "room";
    }
    void normalising() {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QCOMPARE(normalize_linkid(value), expected);
    }

    // The JSON and optional overloads: JSON null and the number 0 both give an empty result, the
    // number 12 gives "12", and an empty optional gives an empty string.
    void json_values() {
        QCOMPARE(normalize_linkid(ordered_json(nullptr)), QString());
        QCOMPARE(normalize_linkid(ordered_json(12)), QStringLiteral("12"));
        QCOMPARE(normalize_linkid(ordered_json(0)), QString());
        QCOMPARE(normalize_linkid(std::optional<QString>()), QString());
    }

    // sorted_ids puts each id that reads as an integer first, in ascending numeric order, then the
    // rest in code-point order; max_used is the largest of those numbers, and 0 when only text and
    // negatives are present.
    void sorting_and_largest_data() {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("sorted");
        QTest::addColumn<qint64>("max");
        QTest::newRow("numbers then text") << QStringList{"room", "12", "A1", "3"} << QStringList{"3", "12", "A1", "room"} << qint64(12);
        QTest::newRow("only text and negatives") << QStringList{"A1", "-4", "room"} << QStringList{"-4", "A1", "room"} << qint64(0);
        // 7, 007 and +7 all read as 7, so the sort keeps them in the order they were added: 2
        // first, then 7, 007, +7, and the largest is 7.
        QTest::newRow("same number keeps found order") << QStringList{"7", "2", "007", "+7"} << QStringList{"2", "7", "007", "+7"} << qint64(7);
        // "1_000" reads as 1000, so it sorts after 5 and sets the largest; in the next row "1__0"
        // and "_1" have a doubled or leading underscore and count as text.
        QTest::newRow("underscores read as digits") << QStringList{"1_000", "5"} << QStringList{"5", "1_000"} << qint64(1000);
        QTest::newRow("misplaced underscore is text") << QStringList{"1__0", "_1", "2"} << QStringList{"2", "1__0", "_1"} << qint64(2);
        QTest::newRow("non-ASCII digits are text") << QStringList{"\u0663", "4"} << QStringList{"4", "\u0663"} << qint64(4);
        // Twenty nines overflow a 64-bit integer and sort as text after the eleven-digit number,
        // which still fits and is the largest.
        QTest::newRow("past 64 bits is text") << QStringList{"99999999999999999999", "99999999999"}
                                              << QStringList{"99999999999", "99999999999999999999"} << qint64(99999999999);
        // In UTF-16 the emoji's first unit is a surrogate below U+FF21, so a code-unit compare
        // would put it before the fullwidth A; the expected order B, b, U+FF21, U+1F600 holds only
        // when comparing by code point.
        QTest::newRow("code-point order") << QStringList{"\U0001F600", "\uFF21", "b", "B"}
                                          << QStringList{"B", "b", "\uFF21", "\U0001F600"} << qint64(0);
    }
    void sorting_and_largest() {
        QFETCH(QStringList, ids);
        QFETCH(QStringList, sorted);
        QFETCH(qint64, max);
        LinkIdIndex index;
        for (const QString& id : ids) index.add(usage_of(id));
        QCOMPARE(index.sorted_ids(), sorted);
        QCOMPARE(qint64(index.max_used()), max);
    }

    void add_and_lookup() {
        // " 5 " and "5" normalise to the same id and share one entry, while "0" and "" are
        // dropped, leaving two entries: 5 with two usages, and x.
        LinkIdIndex index = index_of({" 5 ", "0", "", "5", "x"});
        QCOMPARE(index.by_id.size(), size_t(2));
        QCOMPARE(index.by_id[0].link_id, QStringLiteral("5"));
        QCOMPARE(index.by_id[0].usages.size(), size_t(2));
        QCOMPARE(index.by_id[0].usages[0].link_id, QStringLiteral("5"));  // written back normalised
        // usages_for normalises its argument, so " 5" finds the entry stored as "5"; an id never
        // added gives an empty list.
        QCOMPARE(index.usages_for(" 5").size(), size_t(2));
        QVERIFY(index.usages_for("7").empty());
        QCOMPARE(index.used_ids(), (QSet<QString>{"5", "x"}));
        // The only number used is 5, which is above the limit 4, so the largest used at or below 4
        // is 0.
        QCOMPARE(qint64(index.max_used_at_most(4)), qint64(0));
    }

    // One project with every kind of use, scanned in the documented order.
    void scan_order_and_labels() {
        Project p;
        // The padded value shows that the project-level LinkID is normalised to 40 like any other.
        p.screensaver_link_id = " 40 ";
        // The plain string entry is not an object and yields no usage; only the DELAY step
        // produces 41.
        p.screensaver_action1 = ordered_json::array({step("DELAY", "", "41"), "not a record"});
        // An empty property makes the label fall back to the target, giving "target=el_9".
        p.screensaver_action0 = ordered_json::array({step("", "el_9", "42")});

        auto main = std::make_shared<Page>("Main", "p1");
        main->link_id = "10";
        // The LinkID is a JSON number here, which the scan reports as "11".
        main->action1 = ordered_json::array({step("SHOW", "", 11)});
        auto lamp = element("el_4", "Lamp", "12");
        ordered_json cond = ordered_json::object();
        cond["type"] = "CONDITION";
        cond["property"] = "if Value == 1";
        // The CONDITION's children hold a second use of 12 and a step with no link_id; the scan
        // descends into children, so 12 gets three usages (the element, the outer step, the nested
        // step) and the step without link_id adds none.
        cond["children"] = ordered_json::array({step("Value", "el_4", "12"), step("Visible", "", nullptr)});
        lamp->action1 = ordered_json::array({step("Value", "el_4", "12"), cond});
        // LinkID "0" counts as unset and adds nothing; so does el_6's "0" below.
        lamp->action0 = ordered_json::array({step("Value", "", "0")});
        auto child = element("el_5", "", "13", "slider");
        // With an empty title and an empty Type attribute the label falls back to the element id
        // and the tag, giving "el_5 (slider)".
        child->attributes.set("Type", QString());
        lamp->children.push_back(child);
        main->elements = {lamp, element("el_6", "Untitled", "0")};

        // An empty name with true as third argument: the usage for A reports is_subpage and its
        // label shows the id sp_2 in place of the name.
        auto nameless = std::make_shared<Page>("", "sp_2", true);
        nameless->link_id = "A";
        auto text = element("el_7", "Caption", "room", "text");
        nameless->elements = {text};
        p.pages = {main, nameless};

        const LinkIdIndex index = collect_linkid_index(&p);
        QCOMPARE(index.sorted_ids(), (QStringList{"10", "11", "12", "13", "40", "41", "42", "A", "room"}));
        QStringList found;
        for (const auto& e : index.by_id) found << e.link_id;
        // Found order: the screensaver's own LinkID, its action1 step, its action0 step, then each
        // page in turn with its link_id, its actions and its elements with their actions and
        // children; the sorted list above holds the same ids in numeric-then-text order.
        QCOMPARE(found, (QStringList{"40", "41", "42", "10", "11", "12", "13", "A", "room"}));

        QCOMPARE(labels(index.usages_for("40")), QStringList{"Screensaver (screensaver_link_id)"});
        QCOMPARE(labels(index.usages_for("41")), QStringList{"? [screensaver_action1] \u2014 DELAY"});
        QCOMPARE(labels(index.usages_for("42")), QStringList{"? [screensaver_action0] \u2014 target=el_9"});
        QCOMPARE(labels(index.usages_for("10")), QStringList{"Page: Main [page.link_id]"});
        QCOMPARE(labels(index.usages_for("11")), QStringList{"Main / Main [action1] \u2014 SHOW"});
        QCOMPARE(labels(index.usages_for("12")),
                 (QStringList{"Main / Lamp (Button)", "Main / Lamp [action1] \u2014 Value \u2192 el_4",
                              "Main / Lamp [action1] \u2014 Value \u2192 el_4"}));
        QCOMPARE(labels(index.usages_for("13")), QStringList{"Main / el_5 (slider)"});
        QCOMPARE(labels(index.usages_for("A")), QStringList{"SubPage: sp_2 [page.link_id]"});
        QCOMPARE(labels(index.usages_for("room")), QStringList{"sp_2 / Caption (Text)"});

        // Index 2 is the nested step; it still carries the outer list's name and the ids of the
        // element and page that hold it.
        const LinkIdUsage inner = index.usages_for("12")[2];
        QCOMPARE(inner.action_list, QStringLiteral("action1"));
        QCOMPARE(inner.element_id, QStringLiteral("el_4"));
        QCOMPARE(inner.page_id, QStringLiteral("p1"));
        const LinkIdUsage ss = index.usages_for("41")[0];
        QVERIFY(ss.page_id.isEmpty() && ss.element_id.isEmpty());
        QVERIFY(index.usages_for("A")[0].is_subpage);

        // A null project gives an empty index.
        QVERIFY(collect_linkid_index(nullptr).by_id.empty());
    }

    // Each row fills one usage's fields in the column order noted below and gives the label it
    // must produce; the screensaver label ignores the fields, a page without a name shows its id,
    // and an element without a page shows "?".
    void labels_by_table_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("fields");  // page_id, page_name, element_id, title, type, list, detail
        QTest::addColumn<QString>("label");
        QTest::newRow("screensaver without detail") << "screensaver" << QStringList{"", "", "", "", "", "", ""}
                                                    << "Screensaver (screensaver_link_id)";
        QTest::newRow("page falls back to id") << "page" << QStringList{"p9", "", "", "", "", "", ""} << "Page: p9 [page.link_id]";
        // With no element the page is the owner, so its name appears on both sides of the slash;
        // an empty detail drops the dash part.
        QTest::newRow("action of a page list") << "action" << QStringList{"p9", "Home", "", "", "", "action0", ""}
                                               << "Home / Home [action0]";
        // Without a list name the label shows "[action]", and without a page the element id stands
        // alone before it.
        QTest::newRow("action without list name") << "action" << QStringList{"", "", "el_1", "", "", "", "x"}
                                                  << "el_1 [action] \u2014 x";
        QTest::newRow("element without anything") << "element" << QStringList{"", "", "el_1", "", "", "", ""}
                                                   << "? / el_1 (element)";
    }
    void labels_by_table() {
        QFETCH(QString, kind);
        QFETCH(QStringList, fields);
        QFETCH(QString, label);
        LinkIdUsage u;
        u.kind = kind;
        u.link_id = "1";
        u.page_id = fields[0];
        u.page_name = fields[1];
        u.element_id = fields[2];
        u.element_title = fields[3];
        u.element_type = fields[4];
        u.action_list = fields[5];
        u.detail = fields[6];
        QCOMPARE(u.display_label(), label);
    }

    // Builds 50000 nested CONDITION records with a single step at the bottom; a scan that recursed
    // once per level could run out of stack at this depth, and this one must still find the step.
    void deep_nesting_does_not_overflow() {
        Project p;
        auto page = std::make_shared<Page>("P", "p");
        ordered_json list = ordered_json::array({step("Value", "", "9")});
        // Each pass wraps the current list as the children of a new CONDITION and makes that the
        // new list; moving instead of copying keeps each pass from duplicating the whole tree
        // built so far.
        for (int i = 0; i < 50000; ++i) {
            ordered_json c = ordered_json::object();
            c["type"] = "CONDITION";
            c["children"] = std::move(list);
            list = ordered_json::array({std::move(c)});
        }
        page->action1 = std::move(list);
        p.pages = {page};
        // The "9" step at the bottom is found exactly once.
        QCOMPARE(collect_linkid_index(&p).usages_for("9").size(), size_t(1));
    }
};

QORSV_TEST_GUILESS_MAIN(TestLinkIdIndex)
#include "test_linkid_index.moc"
