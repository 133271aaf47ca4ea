// Help topics per language: folders, the table of contents, topic files, the
// element and tree-row topic maps, and the small Markdown converter.
#pragma once

#include <QHash>
#include <QString>
#include <optional>
#include <vector>

namespace help_content {

inline const QString DEFAULT_HELP_TOPIC = QStringLiteral("app.shortcuts");

extern const QHash<QString, QString> ELEMENT_TYPE_TO_TOPIC;
extern const QHash<QString, QString> TREE_TYPE_TO_TOPIC;

// One entry of "toc.json"; an empty id is a heading without a page.
struct TocNode {
    QString id;
    QString title;
    std::vector<TocNode> children;
};

// The folder holding the "<lang>" folders ("resources/help" below the
// application root); tests point it elsewhere, an empty value restores.
void set_help_base_dir(const std::optional<QString>& dir);
QString help_base_dir();

std::optional<QString> topic_for_element_type(const std::optional<QString>& type_name);
std::optional<QString> topic_for_tree_type(const QString& row_type);

// The language's folder, else the English one.
QString help_root_dir(const std::optional<QString>& lang = std::nullopt);

// Throws std::runtime_error for a file that is not UTF-8 JSON.
std::vector<TocNode> load_toc(const std::optional<QString>& lang = std::nullopt);

std::optional<QString> topic_file_path(const QString& topic_id, const std::optional<QString>& lang = std::nullopt);
// The topic's text, or the not-found stub; throws for a file that is not UTF-8.
QString load_topic_markdown(const QString& topic_id, const std::optional<QString>& lang = std::nullopt);

// The whole HTML page for a topic.
QString md_to_html(const QString& markdown);
// The inline part alone (escaping, code, bold, help: links).
QString md_inline(const QString& text);

// The filter's rules, the same for typed text and row texts: the needle
// stripped of blanks (value_text::strip_blanks), both sides fully case-folded.
QString fold_case(const QString& text);
bool filter_matches(const QString& row_text, const QString& needle);

}  // namespace help_content
