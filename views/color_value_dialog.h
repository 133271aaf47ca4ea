// The colour cell of the properties tree: a text field with a swatch that
// opens the colour picker.
#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QToolButton>
#include <QWidget>
#include <cstdint>

class MainController;
class QTreeWidgetItem;

namespace color_value {
// The swatch's style sheet for a colour text: filled when the toolkit reads it,
// else the grey gradient.
QString swatch_style(const QString& text);
// A colour text as stored: trimmed, without the characters that would end a
// style-sheet declaration.
QString sanitized(const QString& text);
}  // namespace color_value

class ColorPropertyLineEdit : public QLineEdit {
    Q_OBJECT

public:
    using QLineEdit::QLineEdit;
};

class ColorPickerStrip : public QToolButton {
    Q_OBJECT

public:
    ColorPickerStrip(MainController* controller, QTreeWidgetItem* row, QLineEdit* line_edit, uint64_t generation,
                     QWidget* parent = nullptr);
    void set_color_value(const QString& text);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QPointer<MainController> _controller;
    QTreeWidgetItem* _row;
    QPointer<QLineEdit> _line_edit;
    uint64_t _generation;
};

class ColorPropertyWidget : public QWidget {
    Q_OBJECT

public:
    ColorPropertyWidget(MainController* controller, QTreeWidgetItem* row, const QString& value, uint64_t generation,
                        QWidget* parent = nullptr);
    // Shows a colour without finishing an edit, so nothing is committed.
    void set_color_value(const QString& text);

    ColorPropertyLineEdit* line_edit = nullptr;
    ColorPickerStrip* picker_strip = nullptr;

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QPointer<MainController> _controller;
    QTreeWidgetItem* _row;
    uint64_t _generation;
};
