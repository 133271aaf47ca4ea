// The text editor for an element's "text" style: multi-line plain text with
// its font family, previewed in that family.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <utility>

class QComboBox;
class QPlainTextEdit;
class QPushButton;

class TextEditorDialog : public QDialog {
    Q_OBJECT

public:
    TextEditorDialog(QWidget* parent, const QString& initial_text, const QString& initial_font,
                     const QStringList& font_families);

    // (text, chosen font family).
    std::pair<QString, QString> get_data() const;
    // The editing area's text as typed: non-breaking spaces and line separators
    // kept, only the breaks between paragraphs read as "\n".
    QString text() const;
    // Runs the symbol picker for the chosen family and inserts its character.
    void insert_symbol();

    QComboBox* font_combo = nullptr;
    QPushButton* symbol_button = nullptr;
    QPlainTextEdit* text_edit = nullptr;

private:
    void _apply_preview_font();
};
