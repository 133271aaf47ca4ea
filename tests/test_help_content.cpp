// Help folders, table of contents, topic fallbacks, topic maps, the Markdown
// converter and the filter's matching rules.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <stdexcept>

#include "tests/support/test_env.h"
#include "utils/help_content.h"
#include "utils/i18n.h"
#include "utils/path_utils.h"

using namespace help_content;

namespace {

// Returns the text between the first <body> and the last </body>; 6 is the length of "<body>". For
// "<html><body>x</body></html>": a is 6, b is 13, and mid(12, 1) gives "x". If either tag is
// missing, the result is empty.
QString body_of(const QString& html) {
    const qsizetype a = html.indexOf(QStringLiteral("<body>"));
    const qsizetype b = html.lastIndexOf(QStringLiteral("</body>"));
    return a < 0 || b < 0 ? QString() : html.mid(a + 6, b - a - 6);
}

// Creates missing parent folders and replaces any earlier content. If the file cannot be opened,
// qFatal stops the whole test run.
void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("cannot write %s", qPrintable(path));
    f.write(bytes);
}

// Opening tag md_to_html writes for every table; each expected table body starts with it.
const char* const TABLE_START =
    "<table cellspacing=\"0\" cellpadding=\"8\" style=\"border-collapse:collapse;width:100%;margin:10px 0;\">";

}  // namespace

// Runs the help_content functions against a small help tree in a temporary folder. The shipped
// help is checked only in shipped_help_is_complete.
class TestHelpContent : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    // Root of the test help tree; language folders such as en and ru sit below it.
    QString base() const { return _dir.filePath(QStringLiteral("help")); }

private slots:
    // en uses the object form of toc.json (an "items" array) and ru uses the bare array form.
    // only_en.md exists only in English, so loading it in Russian must fall back. Every later test
    // reads through set_help_base_dir(base()).
    void initTestCase() {
        QVERIFY(_dir.isValid());
        write(base() + "/en/toc.json", R"({"items": [{"id": "a", "title": "A"}, {"title": "Group", "children": [{"id": "b"}]}]})");
        write(base() + "/en/a.md", "# A en\n");
        write(base() + "/en/only_en.md", "English only\n");
        write(base() + "/ru/toc.json", R"([{"id": "a", "title": "А"}])");
        write(base() + "/ru/a.md", "# А ru\n");
        set_help_base_dir(base());
    }
    // std::nullopt makes lookups go back to the shipped resource folder, as
    // shipped_help_is_complete relies on.
    void cleanupTestCase() { set_help_base_dir(std::nullopt); }

    // Rules these rows pin down: a single newline inside a paragraph becomes <br/>; CR and
    // trailing blanks are dropped; "#" needs a following space to start a heading; list items need
    // "- " or "* " at column 0; only help: links become anchors; everything else is HTML-escaped.
    void markdown_data() {
        QTest::addColumn<QString>("md");
        QTest::addColumn<QString>("body");
        QTest::newRow("two text lines, one paragraph") << "one\ntwo" << "<p>\none\n<br/>\ntwo\n</p>";
        QTest::newRow("CR LF and trailing blanks") << "one  \r\ntwo\t\r\n" << "<p>\none\n<br/>\ntwo\n</p>";
        QTest::newRow("blank line splits paragraphs") << "a\n\nb" << "<p>\na\n</p>\n<p>\nb\n</p>";
        QTest::newRow("headings") << "# One\n## Two\n### Three" << "<h1>One</h1>\n<h2>Two</h2>\n<h3>Three</h3>";
        QTest::newRow("heading without blank is text") << "#Title" << "<p>\n#Title\n</p>";
        QTest::newRow("heading closes paragraph") << "text\n# H" << "<p>\ntext\n</p>\n<h1>H</h1>";
        QTest::newRow("list then text") << "- item\ntext" << "<ul>\n<li>item</li>\n</ul>\n<p>\ntext\n</p>";
        QTest::newRow("text then list") << "text\n* a\n- b" << "<p>\ntext\n</p>\n<ul>\n<li>a</li>\n<li>b</li>\n</ul>";
        QTest::newRow("indented item is text") << "  - a" << "<p>\n  - a\n</p>";
        QTest::newRow("numbered list is text") << "1. a" << "<p>\n1. a\n</p>";
        // A table needs a separator row whose pieces each have at least three hyphens, optionally
        // with colons. Only bold is applied inside cells.
        QTest::newRow("table") << "| K | V |\n|---|:---:|\n| a | **b** |"
                               << QString(TABLE_START) +
                                      "\n<thead>\n<tr><th>K</th><th>V</th></tr>\n</thead><tbody>\n"
                                      "<tr><td>a</td><td><b>b</b></td></tr>\n</tbody></table>";
        // A later separator line is skipped rather than emitted as a row, and the blank line ends
        // the table before the paragraph.
        QTest::newRow("row after table is a body row, separator skipped")
            << "a|b\n---|---\n1|2\n---|---\n3|4\n\ntext"
            << QString(TABLE_START) +
                   "\n<thead>\n<tr><th>a</th><th>b</th></tr>\n</thead><tbody>\n<tr><td>1</td><td>2</td></tr>\n"
                   "<tr><td>3</td><td>4</td></tr>\n</tbody></table>\n<p>\ntext\n</p>";
        QTest::newRow("table ends at a line without bar") << "a|b\n---|---\n1|2\nafter"
            << QString(TABLE_START) +
                   "\n<thead>\n<tr><th>a</th><th>b</th></tr>\n</thead><tbody>\n<tr><td>1</td><td>2</td></tr>\n"
                   "</tbody></table>\n<p>\nafter\n</p>";
        // With "--" pieces the second line is no separator, so both lines stay one paragraph.
        QTest::newRow("two hyphens are no separator") << "a|b\n--|--" << "<p>\na|b\n<br/>\n--|--\n</p>";
        QTest::newRow("empty piece is no separator") << "a|b\n---||---" << "<p>\na|b\n<br/>\n---||---\n</p>";
        QTest::newRow("bold around code") << "**`x`**" << "<p>\n<b><code>x</code></b>\n</p>";
        // Bold is applied inside code spans too, so the stars do not stay literal.
        QTest::newRow("stars inside code still bold") << "`**x**`" << "<p>\n<code><b>x</b></code>\n</p>";
        QTest::newRow("no italics") << "_a_ *b*" << "<p>\n_a_ *b*\n</p>";
        QTest::newRow("help link") << "[Fonts](help:fonts)" << "<p>\n<a href=\"help:fonts\">Fonts</a>\n</p>";
        QTest::newRow("web link stays text") << "[Site](https://example.org)" << "<p>\n[Site](https://example.org)\n</p>";
        // The quote is escaped as &quot;, so it cannot end the href attribute early.
        QTest::newRow("quote in help target stays in the attribute")
            << "[x](help:a\"b)" << "<p>\n<a href=\"help:a&quot;b\">x</a>\n</p>";
        QTest::newRow("markup is text") << "a < b & <b>c</b>" << "<p>\na &lt; b &amp; &lt;b&gt;c&lt;/b&gt;\n</p>";
        // Empty Markdown gives an empty body; body_of also returns empty when a tag is missing, so
        // this row only shows that no element is written.
        QTest::newRow("empty") << "" << "";
    }
    void markdown() {
        QFETCH(QString, md);
        QFETCH(QString, body);
        QCOMPARE(body_of(md_to_html(md)), body);
    }

    // Every page is wrapped in the same html/head/style frame, whatever the Markdown is.
    void page_frame_and_style() {
        const QString html = md_to_html(QStringLiteral("x"));
        QVERIFY(html.startsWith(QStringLiteral("<html><head><meta charset='utf-8'/><style>body{font-family:Segoe UI,")));
        QVERIFY(html.contains(QStringLiteral("a{color:#7cb7ff;}ul{margin:6px 0 10px 20px;}li{margin:3px 0;}</style></head><body>")));
        QVERIFY(html.endsWith(QStringLiteral("</body></html>")));
    }

    // Language codes are matched case-insensitively, and an unknown language uses the English
    // folder. Without an argument the current i18n language is used. A topic missing in Russian is
    // read from English, and an unknown topic gets a stub page titled with its id.
    void folders_and_fallbacks() {
        QCOMPARE(help_root_dir(QStringLiteral("ru")), base() + "/ru");
        QCOMPARE(help_root_dir(QStringLiteral("RU")), base() + "/ru");
        QCOMPARE(help_root_dir(QStringLiteral("de")), base() + "/en");
        i18n::set_language(QStringLiteral("ru"));
        QCOMPARE(help_root_dir(), base() + "/ru");
        QCOMPARE(load_topic_markdown(QStringLiteral("a")), QStringLiteral("# А ru\n"));
        QCOMPARE(load_topic_markdown(QStringLiteral("only_en")), QStringLiteral("English only\n"));
        QCOMPARE(load_topic_markdown(QStringLiteral("none")), QStringLiteral("# none\n\n_(Topic not found.)_\n"));
        // An empty id and an id that climbs out of the folder both give no file path.
        QVERIFY(!topic_file_path(QString()));
        QVERIFY(!topic_file_path(QStringLiteral("../en/a")));
        i18n::set_language(QStringLiteral("en"));

        // A missing "ru" folder reads English.
        QTemporaryDir only_en;
        // This tree has only an English folder and no toc.json.
        write(only_en.filePath("en/a.md"), "en\n");
        set_help_base_dir(only_en.path());
        QCOMPARE(help_root_dir(QStringLiteral("ru")), only_en.filePath("en"));
        QCOMPARE(load_topic_markdown(QStringLiteral("a"), QStringLiteral("ru")), QStringLiteral("en\n"));
        // A missing toc.json gives an empty list instead of throwing.
        QVERIFY(load_toc(QStringLiteral("ru")).empty());  // no toc.json at all
        set_help_base_dir(base());
    }

    // A group without an id keeps an empty id, and a child without a title takes its id as title.
    // Valid JSON of an unknown shape gives an empty list. Unparseable JSON or bytes that fail to
    // decode throw std::runtime_error, in toc.json and in topic files alike.
    void toc_forms() {
        const auto en = load_toc(QStringLiteral("en"));
        QCOMPARE(en.size(), size_t(2));
        QCOMPARE(en[0].id, QStringLiteral("a"));
        QCOMPARE(en[1].id, QString());
        QCOMPARE(en[1].title, QStringLiteral("Group"));
        QCOMPARE(en[1].children.size(), size_t(1));
        QCOMPARE(en[1].children[0].title, QStringLiteral("b"));  // title falls back to the id
        QCOMPARE(load_toc(QStringLiteral("ru")).at(0).title, QStringLiteral("А"));

        QTemporaryDir d;
        set_help_base_dir(d.path());
        write(d.filePath("en/toc.json"), R"({"other": []})");
        QVERIFY(load_toc(QStringLiteral("en")).empty());
        write(d.filePath("en/toc.json"), "42");
        QVERIFY(load_toc(QStringLiteral("en")).empty());
        write(d.filePath("en/toc.json"), "[{");
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, load_toc(QStringLiteral("en")));
        write(d.filePath("en/toc.json"), "[{\"id\": \"\xff\"}]");
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, load_toc(QStringLiteral("en")));
        write(d.filePath("en/bad.md"), "\xc3\x28");
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, load_topic_markdown(QStringLiteral("bad")));
        set_help_base_dir(base());
    }

    // Element types are trimmed but compared case-sensitively, so "SLIDER" maps to nothing; an
    // empty or absent type also gives no topic.
    void topic_maps() {
        QCOMPARE(topic_for_element_type(QStringLiteral(" Multistate button ")), QStringLiteral("elements.button"));
        QCOMPARE(topic_for_element_type(QStringLiteral("slider")), QStringLiteral("elements.slider"));
        QVERIFY(!topic_for_element_type(QStringLiteral("SLIDER")));
        QVERIFY(!topic_for_element_type(QString()));
        QVERIFY(!topic_for_element_type(std::nullopt));
        QCOMPARE(topic_for_tree_type(QStringLiteral("font_item")), QStringLiteral("fonts"));
        QCOMPARE(topic_for_tree_type(QStringLiteral("open_project")), QStringLiteral("project.settings"));
        QVERIFY(!topic_for_tree_type(QStringLiteral("folder")));
    }

    // Matching folds case, including ß against SS in both directions, and trims the filter. A
    // filter that is empty after trimming, such as one made of a space and a control character,
    // matches everything.
    void filter_rules() {
        QVERIFY(filter_matches(QStringLiteral("Straße"), QStringLiteral("STRASSE")));
        QVERIFY(filter_matches(QStringLiteral("STRASSE"), QStringLiteral("straß")));
        QVERIFY(filter_matches(QStringLiteral("Шрифты"), QStringLiteral("  шРИФ\x1f")));
        QVERIFY(filter_matches(QStringLiteral("anything"), QStringLiteral(" \x1c ")));
        QVERIFY(!filter_matches(QStringLiteral("Fonts"), QStringLiteral("pages")));
    }

    // Every topic the editor names has a file in both languages, and every
    // contents entry and help: link points at a file.
    void shipped_help_is_complete() {
        // Uses the shipped help folders, which must equal the application resource path for each
        // language.
        set_help_base_dir(std::nullopt);
        const QStringList named = {"elements.button", "elements.slider", "elements.text", "elements.stream",
                                   "elements.scrolling", "project.settings", "project.pages", "resources",
                                   "fonts", "app.shortcuts"};
        // Captures the target of each Markdown link of the form ](help:target).
        static const QRegularExpression link(QStringLiteral("\\]\\(help:([^)]*)\\)"));
        for (const QString lang : {QStringLiteral("en"), QStringLiteral("ru")}) {
            const QString dir = path_utils::get_app_resource_path("resources/help/" + lang);
            QCOMPARE(help_root_dir(lang), dir);
            for (const QString& id : named)
                QVERIFY2(QFileInfo::exists(dir + "/" + id + ".md"), qPrintable(lang + ": " + id));
            // Depth-first walk over the whole contents tree, using the vector as a stack. Group
            // rows with an empty id are skipped, so ids holds only topic rows.
            std::vector<TocNode> stack = load_toc(lang);
            QVERIFY(!stack.empty());
            QStringList ids;
            while (!stack.empty()) {
                TocNode n = stack.back();
                stack.pop_back();
                if (!n.id.isEmpty()) ids << n.id;
                for (auto& c : n.children) stack.push_back(c);
            }
            // Every named topic must appear in the contents. Every contents id must have a file,
            // and every help: link in a topic must point at a contents id.
            for (const QString& id : named) QVERIFY2(ids.contains(id), qPrintable(lang + " toc: " + id));
            for (const QString& id : ids) {
                QVERIFY2(QFileInfo::exists(dir + "/" + id + ".md"), qPrintable(lang + " toc file: " + id));
                auto it = link.globalMatch(load_topic_markdown(id, lang));
                while (it.hasNext()) {
                    const QString target = it.next().captured(1);
                    QVERIFY2(ids.contains(target), qPrintable(lang + "/" + id + " links to " + target));
                }
            }
        }
        // Puts the test tree back for any slot that runs later.
        set_help_base_dir(base());
    }
};

QORSV_TEST_MAIN(TestHelpContent)
#include "test_help_content.moc"
