// Action records: member order of every written form, the caption rule,
// re-targeting on paste, the id remap of element paste, the nesting bound, and
// members the editor does not know surviving a save.
#include <QtTest/QtTest>

#include "models/action_record.h"
#include "models/project.h"
#include "support/test_env.h"

using json = nlohmann::ordered_json;
// Makes json usable as a QTest data column type, which written_forms_data needs.
Q_DECLARE_METATYPE(nlohmann::ordered_json)

namespace ar = action_record;

namespace {

// Member names in stored order. With ordered_json this is insertion order, which the tests compare
// as joined text.
QStringList keys(const json& r) {
    QStringList out;
    for (auto it = r.begin(); it != r.end(); ++it) out << QString::fromStdString(it.key());
    return out;
}

// Each round wraps the list in one more if-condition. For levels = 3 that gives a list holding one
// condition three levels deep, with the innermost condition's children empty.
json nested_conditions(int levels) {
    json list = json::array();
    for (int i = 0; i < levels; ++i) {
        json c = ar::make_condition("if", "el_1", "Value", "==", "1", list);
        list = json::array({c});
    }
    return list;
}

}  // namespace

class TestActionRecords : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs a built record with its expected member order and its dumped text.
    void written_forms_data() {
        QTest::addColumn<json>("record");
        QTest::addColumn<QString>("members");
        QTest::addColumn<QString>("text");
        QTest::newRow("step") << ar::make_step("0", "el_2", "Value") << "value,target,state,property"
                              << R"({"value":"0","target":"el_2","state":"","property":"Value"})";
        QTest::newRow("step without a name") << ar::make_step("7", "", "") << "value,target,state,property"
                                             << R"({"value":"7","target":"","state":"","property":""})";
        QTest::newRow("delay") << ar::make_delay() << "value,target,state,property"
                               << R"({"value":"1000","target":"","state":"","property":"DELAY"})";
        QTest::newRow("page step") << ar::make_page_step("SHOW", "PREVIOUS_PAGE") << "value,target,state,property"
                                   << R"({"value":"PREVIOUS_PAGE","target":"","state":"","property":"SHOW"})";
        QTest::newRow("condition")
            << ar::make_condition("if", "el_3", "Value", "==", "1")
            << "type,cond_type,target,cond_property,operator,cond_value,value,state,property,children"
            << R"({"type":"CONDITION","cond_type":"if","target":"el_3","cond_property":"Value","operator":"==",)"
               R"("cond_value":"1","value":"","state":"","property":"IF el_3[Value] == 1","children":[]})";
        // else drops the test it was given: target, property, operator and value all come out
        // empty.
        QTest::newRow("else empties its test")
            << ar::make_condition("else", "el_3", "Value", "==", "1")
            << "type,cond_type,target,cond_property,operator,cond_value,value,state,property,children"
            << R"({"type":"CONDITION","cond_type":"else","target":"","cond_property":"","operator":"",)"
               R"("cond_value":"","value":"","state":"","property":"ELSE","children":[]})";
    }
    // Checks member order on its own before the full text, so a failure shows whether order or
    // content differs.
    void written_forms() {
        QFETCH(json, record);
        QFETCH(QString, members);
        QFETCH(QString, text);
        QCOMPARE(keys(record).join(','), members);
        QCOMPARE(QString::fromStdString(record.dump()), text);
    }

    void captions_data() {
        QTest::addColumn<QStringList>("parts");
        QTest::addColumn<QString>("expected");
        QTest::newRow("if") << QStringList{"if", "el_3", "Value", "==", "1"} << "IF el_3[Value] == 1";
        // An empty target still writes its brackets, giving "[Value]".
        QTest::newRow("else if, no target") << QStringList{"else if", "", "Value", "!=", "0"} << "ELSE IF [Value] != 0";
        // An empty value leaves the blank after the operator.
        QTest::newRow("empty value keeps its blank") << QStringList{"if", "el_3", "Enable", "==", ""}
                                                     << "IF el_3[Enable] == ";
        // else ignores all of its other parts.
        QTest::newRow("else") << QStringList{"else", "x", "y", "==", "z"} << "ELSE";
    }
    void captions() {
        QFETCH(QStringList, parts);
        QFETCH(QString, expected);
        QCOMPARE(ar::caption(parts[0], parts[1], parts[2], parts[3], parts[4]), expected);
    }

    void kinds() {
        QCOMPARE(ar::kind_of(ar::make_delay()), ar::Kind::Delay);
        QCOMPARE(ar::kind_of(ar::make_page_step("HIDE", "p")), ar::Kind::PageStep);
        QCOMPARE(ar::kind_of(ar::make_condition("else", "", "", "", "")), ar::Kind::Condition);
        // A record with no type member counts as a plain step, and so does an empty object.
        QCOMPARE(ar::kind_of(json{{"property", "State"}, {"value", 2}}), ar::Kind::Step);
        QCOMPARE(ar::kind_of(json::object()), ar::Kind::Step);
        // text() returns a number member as its decimal text.
        QCOMPARE(ar::text(json{{"value", 2}}, "value"), QStringLiteral("2"));  // numbers read as their text
    }

    // Edited members keep their place; members nobody names stay where they were.
    void assigning_keeps_positions_and_unknown_members() {
        // Values are overwritten in place, so property, value and target keep their positions and
        // link_id and extra are untouched. Only state, which r lacked, is appended at the end.
        json r = json::parse(R"({"link_id":"7","property":"Value","value":"1","target":"el_1","extra":{"a":1}})");
        ar::assign_members(r, ar::make_step("5", "el_2", "Enable"));
        QCOMPARE(QString::fromStdString(r.dump()),
                 QStringLiteral(R"({"link_id":"7","property":"Enable","value":"5","target":"el_2","extra":{"a":1},)"
                                R"("state":""})"));
        json cond = ar::make_condition("if", "el_1", "Value", "==", "1", json::array({ar::make_delay()}));
        // Names in the third argument are kept from the target record, so children survive even
        // though the else source has none.
        ar::assign_members(cond, ar::make_condition("else", "", "", "", ""), {QStringLiteral("children")});
        QCOMPARE(cond["property"], json("ELSE"));
        QCOMPARE(cond["children"].size(), size_t(1));
    }

    void retarget_rewrites_only_the_old_id() {
        json cond = ar::make_condition("if", "el_1", "Value", "==", "1",
                                       json::array({ar::make_step("1", "el_1", "Value"), ar::make_step("1", "el_9", "Value"),
                                                    ar::make_step("1", "", "Value")}));
        // cond_target is not written by make_condition, but retarget still rewrites it when it
        // holds the old id.
        cond["cond_target"] = "el_1";
        json other_else = ar::make_condition("else", "", "", "", "");
        other_else["cond_target"] = "el_1";
        // Only values equal to the old id change: el_9 and the empty target stay as they are. The
        // caption is rebuilt from the new target, and an else caption stays ELSE.
        ar::retarget(cond, "el_1", "el_5");
        ar::retarget(other_else, "el_1", "el_5");
        QCOMPARE(cond["target"], json("el_5"));
        QCOMPARE(cond["cond_target"], json("el_5"));
        QCOMPARE(cond["property"], json("IF el_5[Value] == 1"));
        QCOMPARE(cond["children"][0]["target"], json("el_5"));
        QCOMPARE(cond["children"][1]["target"], json("el_9"));
        QCOMPARE(cond["children"][2]["target"], json(""));
        QCOMPARE(other_else["property"], json("ELSE"));
        // Into an owner without id (the screensaver): re-aimed targets become empty.
        json step = ar::make_step("1", "el_5", "Value");
        ar::retarget(step, "el_5", "");
        QCOMPARE(step["target"], json(""));
        json untouched = ar::make_step("1", "el_5", "Value");
        // An empty old id matches nothing, so el_5 is left alone.
        ar::retarget(untouched, "", "el_7");
        QCOMPARE(untouched["target"], json("el_5"));
    }

    void remap_through_an_id_map() {
        json list = json::array({ar::make_condition("if", "el_1", "Value", "==", "1",
                                                    json::array({ar::make_step("1", "el_2", "Value")})),
                                 ar::make_step("0", "el_3", "Value")});
        // Mapped ids change in targets and in the rebuilt caption; el_3 is not in the map and
        // stays.
        ar::remap_targets(list, {{"el_1", "el_11"}, {"el_2", "el_12"}}, {"el_11", "el_12"});
        QCOMPARE(list[0]["property"], json("IF el_11[Value] == 1"));
        QCOMPARE(list[0]["children"][0]["target"], json("el_12"));
        QCOMPARE(list[1]["target"], json("el_3"));
    }

    void nesting_bound() {
        // An empty list has height 1 and each condition level adds one, so three levels give 4.
        QCOMPARE(ar::nesting_height(json::array()), 1);
        const json deep = nested_conditions(3);
        QCOMPARE(ar::nesting_height(deep), 4);  // three children arrays below the list
        // All four cases agree with depth plus height staying within MAX_NESTING. For example,
        // (MAX-4)+4 fits and (MAX-3)+4 does not; a delay list has height 1 and a single condition
        // has height 2.
        QVERIFY(ar::fits_at_depth(ar::MAX_NESTING - 4, deep));
        QVERIFY(!ar::fits_at_depth(ar::MAX_NESTING - 3, deep));
        QVERIFY(ar::fits_at_depth(ar::MAX_NESTING - 1, json::array({ar::make_delay()})));
        QVERIFY(!ar::fits_at_depth(ar::MAX_NESTING - 1, json::array({ar::make_condition("if", "", "", "", "")})));
        // The deepest list the editor allows is one the reader still takes.
        Project p;
        auto page = std::make_shared<Page>("p", "p");
        // MAX_NESTING - 1 condition levels survive a save and read; one level more makes
        // from_json_text throw.
        page->action1 = nested_conditions(ar::MAX_NESTING - 1);
        p.pages.push_back(page);
        QVERIFY(Project::from_json_text(p.to_json_text())->pages[0]->action1.is_array());
        page->action1 = nested_conditions(ar::MAX_NESTING);
        QVERIFY_THROWS_EXCEPTION(std::exception, Project::from_json_text(p.to_json_text()));
    }

    void unknown_members_survive_save_and_read() {
        Project p;
        auto page = std::make_shared<Page>("p", "p");
        // The child carries link_id and an unknown zz array, and the condition carries
        // cond_target. Reading must keep them all.
        json cond = ar::make_condition("if", "el_1", "Value", "==", "1",
                                       json::array({json::parse(R"({"link_id":"42","value":"1","zz":[1,2.5]})")}));
        cond["cond_target"] = "el_1";
        page->action0 = json::array({cond});
        p.pages.push_back(page);
        const std::string text = p.to_json_text();
        const auto back = Project::from_json_text(text);
        QCOMPARE(back->pages[0]->action0, page->action0);
        // Writing again gives the same text byte for byte, including member order.
        QCOMPARE(back->to_json_text(), text);
    }
};

// A guiless main is enough here, because these tests build only records and projects.
QORSV_TEST_GUILESS_MAIN(TestActionRecords)
#include "test_action_records.moc"
