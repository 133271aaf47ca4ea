/*
 * Finds help files for a language below a base folder, reads the table of contents and topic
 * Markdown, and turns Markdown into a styled HTML page. Each lookup goes through help_root_dir or
 * lang_dir, so a folder set with set_help_base_dir applies to every path built afterwards. A
 * language other than "en" or "ru" becomes "en", a missing language folder falls back to the
 * English folder, and a missing topic file falls back to the English file. md_to_html walks the
 * text line by line and keeps flags for an open paragraph, list or table. md_inline handles the
 * spans inside each block. filter_matches folds both sides with fold_case before comparing.
 */
#include "utils/help_content.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "utils/i18n.h"
#include "utils/path_utils.h"
#include "utils/value_text.h"

namespace help_content {

// Both capitalised and lower-case spellings are listed because the lookup trims the name but keeps
// its case, so "BUTTON" finds no topic. A multistate button opens the plain button topic.
const QHash<QString, QString> ELEMENT_TYPE_TO_TOPIC = {
    {QStringLiteral("Button"), QStringLiteral("elements.button")},
    {QStringLiteral("button"), QStringLiteral("elements.button")},
    {QStringLiteral("Multistate button"), QStringLiteral("elements.button")},
    {QStringLiteral("multistate button"), QStringLiteral("elements.button")},
    {QStringLiteral("Slider"), QStringLiteral("elements.slider")},
    {QStringLiteral("slider"), QStringLiteral("elements.slider")},
    {QStringLiteral("Text"), QStringLiteral("elements.text")},
    {QStringLiteral("text"), QStringLiteral("elements.text")},
    {QStringLiteral("Stream"), QStringLiteral("elements.stream")},
    {QStringLiteral("stream"), QStringLiteral("elements.stream")},
    {QStringLiteral("Scrolling"), QStringLiteral("elements.scrolling")},
    {QStringLiteral("scrolling"), QStringLiteral("elements.scrolling")},
};

// Folder rows and their item rows share one topic. Lookup is exact: no trimming and no case
// change.
const QHash<QString, QString> TREE_TYPE_TO_TOPIC = {
    {QStringLiteral("project"), QStringLiteral("project.settings")},
    {QStringLiteral("open_project"), QStringLiteral("project.settings")},
    {QStringLiteral("page"), QStringLiteral("project.pages")},
    {QStringLiteral("subpage"), QStringLiteral("project.pages")},
    {QStringLiteral("resources"), QStringLiteral("resources")},
    {QStringLiteral("resource_item"), QStringLiteral("resources")},
    {QStringLiteral("fonts"), QStringLiteral("fonts")},
    {QStringLiteral("font_item"), QStringLiteral("fonts")},
};

namespace {

// Empty when no override is set, and help_base_dir then uses the application's resource folder.
std::optional<QString> g_base_dir;

// Removes trailing blanks only. Leading indentation stays, so "  - x" fails the list test in
// md_to_html and becomes paragraph text.
QString rstrip(const QString& s) {
    qsizetype n = s.size();
    while (n > 0 && value_text::is_strip_blank(s[n - 1])) --n;
    return s.left(n);
}

// Examples: "RU" gives "ru", "de" gives "en", and no code while i18n's language is empty gives
// "en".
QString normalized_lang(const std::optional<QString>& lang) {
    QString code = lang && !lang->isEmpty() ? *lang : i18n::get_language();
    if (code.isEmpty()) code = QStringLiteral("en");
    code = code.toLower();
    if (code != QLatin1String("en") && code != QLatin1String("ru")) code = QStringLiteral("en");
    return code;
}

// Builds the path only. Whether the folder exists is checked by the callers.
QString lang_dir(const QString& code) { return QDir(help_base_dir()).filePath(code); }

// Throws instead of returning text with replacement characters. Callers check that the file exists
// first, so the open error mostly covers files that cannot be read.
QString read_utf8_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(("Cannot read " + path + ": " + f.errorString()).toStdString());
    const QByteArray bytes = f.readAll();
    // A stateless decoder sees the whole byte array in one call, so hasError reports any invalid
    // sequence, including one cut short at the end.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError()) throw std::runtime_error((path + " is not UTF-8 text").toStdString());
    if (text.startsWith(QChar(0xfeff))) text.remove(0, 1);
    return text;
}

// A JSON null gives empty text, so a null "title" falls back to the id. Numbers and other kinds
// become their text form.
QString json_text(const nlohmann::ordered_json& v) {
    if (v.is_null()) return {};
    return value_text::text_form(v);
}

// A non-array gives an empty list, and items that are not objects are skipped. Example: {"id":"a"}
// gives id "a", title "a" and no children. "children" is read recursively with the same rules.
std::vector<TocNode> read_nodes(const nlohmann::ordered_json& arr) {
    std::vector<TocNode> out;
    if (!arr.is_array()) return out;
    for (const auto& item : arr) {
        if (!item.is_object()) continue;
        TocNode node;
        if (auto it = item.find("id"); it != item.end()) node.id = json_text(*it);
        if (auto it = item.find("title"); it != item.end()) node.title = json_text(*it);
        if (node.title.isEmpty()) node.title = node.id;
        if (auto it = item.find("children"); it != item.end()) node.children = read_nodes(*it);
        out.push_back(std::move(node));
    }
    return out;
}

// Pieces stripped of blanks: ":---", "---:", ":---:" or "---".
bool is_separator_piece(const QString& raw) {
    // At most one colon is dropped from each side, and at least three dashes must remain. ":---:"
    // passes, ":--:" leaves "--" and fails, and an empty piece (from "||") fails.
    QString p = raw.trimmed();
    if (p.startsWith(QLatin1Char(':'))) p.remove(0, 1);
    if (p.endsWith(QLatin1Char(':'))) p.chop(1);
    if (p.size() < 3) return false;
    for (QChar c : p)
        if (c != QLatin1Char('-')) return false;
    return true;
}

// Blanks go first, then every leading and trailing pipe. "| a | b |" becomes " a | b ", which
// splits into two cells.
QString strip_pipes(const QString& line) {
    QString s = value_text::strip_blanks(line);
    qsizetype a = 0, b = s.size();
    while (a < b && s[a] == QLatin1Char('|')) ++a;
    while (b > a && s[b - 1] == QLatin1Char('|')) --b;
    return s.mid(a, b - a);
}

bool is_table_separator(const QString& line) {
    // A pipe is required, so a bare "---" line never counts as a table separator.
    if (!value_text::strip_blanks(line).contains(QLatin1Char('|'))) return false;
    // Every piece must pass: "| --- | :---: |" is a separator, and "| --- | x |" is not.
    const QStringList pieces = strip_pipes(line).split(QLatin1Char('|'));
    for (const QString& p : pieces)
        if (!is_separator_piece(p)) return false;
    return true;
}

QString table_row(const QString& line, bool header) {
    const char* tag = header ? "th" : "td";
    QString out = QStringLiteral("<tr>");
    // Cells are trimmed and run through md_inline, so escaping and inline markup work inside
    // tables too.
    for (const QString& cell : strip_pipes(line).split(QLatin1Char('|')))
        out += QStringLiteral("<%1>%2</%1>").arg(QLatin1String(tag), md_inline(cell.trimmed()));
    out += QStringLiteral("</tr>");
    return out;
}

// Embedded in every page md_to_html returns, with a dark background and light text.
const char* const STYLE_SHEET =
    "body{font-family:Segoe UI,Arial,DejaVu Sans,sans-serif;font-size:13px;color:#e8eaed;background:#1e232b;"
    "margin:14px;line-height:1.5;}"
    "h1{font-size:20px;margin:0 0 12px 0;color:#fff;line-height:1.3;}"
    "h2{font-size:15px;margin:16px 0 8px 0;color:#fff;line-height:1.35;}"
    "h3{font-size:13px;margin:12px 0 6px 0;color:#fff;line-height:1.35;}"
    "p{margin:0 0 10px 0;}"
    "code{background:#2b303b;padding:2px 5px;border-radius:3px;font-family:Consolas,DejaVu Sans Mono,monospace;}"
    "table{border:1px solid #3a4150;border-collapse:collapse;width:100%;}"
    "th,td{border:1px solid #3a4150;padding:8px 10px;text-align:left;vertical-align:middle;line-height:1.45;"
    "word-wrap:break-word;}"
    "th{background:#252a33;color:#fff;font-weight:600;}"
    "td{color:#e8eaed;}"
    "a{color:#7cb7ff;}"
    "ul{margin:6px 0 10px 20px;}"
    "li{margin:3px 0;}";

}  // namespace

void set_help_base_dir(const std::optional<QString>& dir) {
    // An empty string clears the override just as nullopt does.
    g_base_dir = dir && !dir->isEmpty() ? dir : std::nullopt;
}

QString help_base_dir() {
    // The default path is resolved again on each call.
    return g_base_dir ? *g_base_dir : path_utils::get_app_resource_path(QStringLiteral("resources/help"));
}

std::optional<QString> topic_for_element_type(const std::optional<QString>& type_name) {
    if (!type_name || type_name->isEmpty()) return std::nullopt;
    // Blanks around the name are ignored, but case is not.
    const auto it = ELEMENT_TYPE_TO_TOPIC.constFind(type_name->trimmed());
    if (it == ELEMENT_TYPE_TO_TOPIC.constEnd()) return std::nullopt;
    return *it;
}

std::optional<QString> topic_for_tree_type(const QString& row_type) {
    const auto it = TREE_TYPE_TO_TOPIC.constFind(row_type);
    if (it == TREE_TYPE_TO_TOPIC.constEnd()) return std::nullopt;
    return *it;
}

QString help_root_dir(const std::optional<QString>& lang) {
    // When the language folder is missing, the English path is returned even if that folder is
    // also missing.
    const QString dir = lang_dir(normalized_lang(lang));
    if (QFileInfo(dir).isDir()) return dir;
    return lang_dir(QStringLiteral("en"));
}

// A missing "toc.json" gives an empty list, not an error. Text that is not UTF-8 or not JSON
// throws std::runtime_error naming the path.
std::vector<TocNode> load_toc(const std::optional<QString>& lang) {
    const QString path = QDir(help_root_dir(lang)).filePath(QStringLiteral("toc.json"));
    if (!QFileInfo(path).isFile()) return {};
    // The text is encoded again after read_utf8_file has removed any byte-order mark, so the
    // parser never sees one.
    const QByteArray utf8 = read_utf8_file(path).toUtf8();
    nlohmann::ordered_json doc;
    try {
        doc = nlohmann::ordered_json::parse(utf8.constData(), utf8.constData() + utf8.size());
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error((path + " is not valid JSON: ").toStdString() + e.what());
    }
    // Two shapes are accepted: an object whose "items" holds the array, or the bare array. An
    // object without "items", or any other JSON kind, gives an empty list.
    if (doc.is_object()) {
        const auto it = doc.find("items");
        return it == doc.end() ? std::vector<TocNode>{} : read_nodes(*it);
    }
    return read_nodes(doc);
}

std::optional<QString> topic_file_path(const QString& topic_id, const std::optional<QString>& lang) {
    if (topic_id.isEmpty()) return std::nullopt;
    // A topic id names a file in the folder, never a path elsewhere.
    if (topic_id.contains(QLatin1Char('/')) || topic_id.contains(QLatin1Char('\\')) || topic_id.contains(QChar(0)) ||
        topic_id.startsWith(QLatin1Char('.')))
        return std::nullopt;
    const QString file = topic_id + QStringLiteral(".md");
    // Fallback is per file. With lang "ru", "elements.button" gives ru/elements.button.md if it
    // exists, else en/elements.button.md, else nullopt.
    const QString local = QDir(help_root_dir(lang)).filePath(file);
    if (QFileInfo(local).isFile()) return local;
    const QString en = QDir(lang_dir(QStringLiteral("en"))).filePath(file);
    if (QFileInfo(en).isFile()) return en;
    return std::nullopt;
}

QString load_topic_markdown(const QString& topic_id, const std::optional<QString>& lang) {
    if (const auto path = topic_file_path(topic_id, lang)) return read_utf8_file(*path);
    // The stub is still Markdown, so the caller renders it the same way as a real topic.
    return QStringLiteral("# ") + topic_id + QStringLiteral("\n\n_(Topic not found.)_\n");
}

QString md_inline(const QString& text) {
    static const QRegularExpression code(QStringLiteral("`([^`]+)`"));
    static const QRegularExpression bold(QStringLiteral("\\*\\*([^*]+)\\*\\*"));
    static const QRegularExpression link(QStringLiteral("\\[([^\\]]+)\\]\\((help:[^)]*)\\)"));
    QString s = text;
    // '&' is escaped first so the "&lt;" and "&gt;" added next are not escaped again. Escaping
    // happens before markup, so tags written in the text show up as text.
    s.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    s.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    s.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    s.replace(code, QStringLiteral("<code>\\1</code>"));
    s.replace(bold, QStringLiteral("<b>\\1</b>"));
    // Links by hand: a quote in the target must not end the attribute.
    QString out;
    qsizetype pos = 0;
    // Only targets that start with "help:" become links. Other bracket links stay as text.
    // Example: "[Fonts](help:fonts)" gives <a href="help:fonts">Fonts</a>.
    auto it = link.globalMatch(s);
    while (it.hasNext()) {
        const auto m = it.next();
        out += s.mid(pos, m.capturedStart() - pos);
        QString href = m.captured(2);
        href.replace(QLatin1Char('"'), QStringLiteral("&quot;"));
        out += QStringLiteral("<a href=\"") + href + QStringLiteral("\">") + m.captured(1) + QStringLiteral("</a>");
        // pos marks the end of the last match, so the text between matches is copied unchanged.
        pos = m.capturedEnd();
    }
    out += s.mid(pos);
    return out;
}

QString md_to_html(const QString& markdown) {
    QString text = markdown;
    // CRLF line endings become LF first, so no line keeps a trailing '\r'.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QStringList lines = text.split(QLatin1Char('\n'));
    QStringList out;
    bool in_p = false, in_ul = false, in_table = false;
    auto close_p = [&] {
        if (in_p) out << QStringLiteral("</p>");
        in_p = false;
    };
    auto close_ul = [&] {
        if (in_ul) out << QStringLiteral("</ul>");
        in_ul = false;
    };
    auto close_table = [&] {
        if (in_table) out << QStringLiteral("</tbody></table>");
        in_table = false;
    };
    const qsizetype n = lines.size();
    qsizetype i = 0;
    while (i < n) {
        const QString line = rstrip(lines[i]);
        if (value_text::strip_blanks(line).isEmpty()) {
            close_p();
            close_ul();
            close_table();
            ++i;
            continue;
        }
        // A table starts only when a line with a pipe is followed by a separator line. The header
        // uses th cells, and i += 2 skips the separator.
        if (line.contains(QLatin1Char('|')) && i + 1 < n && is_table_separator(rstrip(lines[i + 1]))) {
            close_p();
            close_ul();
            close_table();
            out << QStringLiteral(
                "<table cellspacing=\"0\" cellpadding=\"8\" "
                "style=\"border-collapse:collapse;width:100%;margin:10px 0;\">");
            out << QStringLiteral("<thead>") << table_row(line, true) << QStringLiteral("</thead><tbody>");
            in_table = true;
            i += 2;
            while (i < n) {
                const QString row = rstrip(lines[i]);
                // Rows end at a blank line or a line without a pipe. Further separator lines
                // inside the body are dropped.
                if (value_text::strip_blanks(row).isEmpty() || !row.contains(QLatin1Char('|'))) break;
                if (!is_table_separator(row)) out << table_row(row, false);
                ++i;
            }
            // The table is closed here every time, so in_table never outlasts this block.
            close_table();
            continue;
        }
        static const struct { const char* prefix; const char* tag; } headings[] = {
            {"### ", "h3"}, {"## ", "h2"}, {"# ", "h1"}};
        bool heading = false;
        for (const auto& h : headings) {
            // A heading needs a space after the hashes, so "#Title" is paragraph text.
            if (line.startsWith(QLatin1String(h.prefix))) {
                close_p();
                close_ul();
                close_table();
                out << QStringLiteral("<%1>%2</%1>")
                           .arg(QLatin1String(h.tag), md_inline(line.mid(qsizetype(qstrlen(h.prefix)))));
                heading = true;
                break;
            }
        }
        if (heading) {
            ++i;
            continue;
        }
        // List items keep one ul open until a blank line or another kind of block closes it.
        if (line.startsWith(QLatin1String("- ")) || line.startsWith(QLatin1String("* "))) {
            close_p();
            close_table();
            if (!in_ul) out << QStringLiteral("<ul>");
            in_ul = true;
            out << QStringLiteral("<li>") + md_inline(line.mid(2)) + QStringLiteral("</li>");
            ++i;
            continue;
        }
        close_ul();
        close_table();
        // Lines that follow each other join one paragraph, separated by <br/>. A blank line starts
        // a new paragraph.
        out << (in_p ? QStringLiteral("<br/>") : QStringLiteral("<p>"));
        in_p = true;
        out << md_inline(line);
        ++i;
    }
    close_p();
    close_ul();
    close_table();
    // The page carries a UTF-8 meta tag and the style sheet. Block lines are joined with newlines.
    return QStringLiteral("<html><head><meta charset='utf-8'/><style>") + QLatin1String(STYLE_SHEET) +
           QStringLiteral("</style></head><body>") + out.join(QLatin1Char('\n')) + QStringLiteral("</body></html>");
}

QString fold_case(const QString& text) {
    // Upper then lower case gives the full mappings ("ß" -> "SS" -> "ss").
    return text.toUpper().toLower().toCaseFolded();
}

bool filter_matches(const QString& row_text, const QString& needle) {
    const QString n = fold_case(value_text::strip_blanks(needle));
    // A needle that is empty after stripping matches every row. Example: needle " STRASSE "
    // matches row "Straße", since both fold to "strasse".
    return n.isEmpty() || fold_case(row_text).contains(n);
}

}  // namespace help_content
