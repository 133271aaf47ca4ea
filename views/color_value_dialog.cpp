// The colour cell of the properties tree: text field, swatch, and the press
// handling that opens the colour picker through the controller.
#include "views/color_value_dialog.h"

#include <QColor>
#include <QHBoxLayout>
#include <QMouseEvent>

#include "controllers/main_controller.h"
#include "utils/i18n.h"

namespace color_value {

// Uses the #AARRGGBB form, so transparency in a parsed colour shows on the swatch. Blank or
// unparseable text gets the gradient.
QString swatch_style(const QString& text) {
    const QString t = text.trimmed();
    if (!t.isEmpty()) {
        const QColor c = QColor::fromString(t);
        if (c.isValid())
            return QStringLiteral("QToolButton { background: %1; border: 1px solid #888; }").arg(c.name(QColor::HexArgb));
    }
    return QStringLiteral(
        "QToolButton { background: qlineargradient(x1:0,y1:0,x2:1,y2:1, stop:0 #ccc, stop:1 #fff); "
        "border: 1px solid #888; }");
}

// Example: " red;}x " loses ';' and '}' to become " redx ", then trimming gives "redx".
QString sanitized(const QString& text) {
    QString out = text;
    out.remove(QLatin1Char(';')).remove(QLatin1Char('{')).remove(QLatin1Char('}'));
    return out.trimmed();
}

}  // namespace color_value

ColorPickerStrip::ColorPickerStrip(MainController* controller, QTreeWidgetItem* row, QLineEdit* line_edit,
                                   uint64_t generation, QWidget* parent)
    : QToolButton(parent), _controller(controller), _row(row), _line_edit(line_edit), _generation(generation) {
    setFixedSize(26, 20);
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setToolTip(i18n::tr(QStringLiteral("btn.pick_color")));
    // A null line edit shows the placeholder gradient.
    set_color_value(line_edit ? line_edit->text() : QString());
}

void ColorPickerStrip::set_color_value(const QString& text) { setStyleSheet(color_value::swatch_style(text)); }

void ColorPickerStrip::mousePressEvent(QMouseEvent* event) {
    // Presses are ignored once the controller no longer reports the row alive for this generation.
    // A destroyed controller reads as null through the guarded pointer.
    if (event->button() == Qt::LeftButton && _controller && _controller->_property_row_alive(_row, _generation)) {
        _controller->_open_color_picker_dialog(_row, _line_edit);
        event->accept();
        return;
    }
    QToolButton::mousePressEvent(event);
}

ColorPropertyWidget::ColorPropertyWidget(MainController* controller, QTreeWidgetItem* row, const QString& value,
                                         uint64_t generation, QWidget* parent)
    : QWidget(parent), _controller(controller), _row(row), _generation(generation) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    line_edit = new ColorPropertyLineEdit(value, this);
    line_edit->setFocusPolicy(Qt::StrongFocus);
    line_edit->setStyleSheet(QStringLiteral("padding: 2px;"));
    layout->addWidget(line_edit, 1);
    picker_strip = new ColorPickerStrip(controller, row, line_edit, generation, this);
    layout->addWidget(picker_strip);
    // Each keystroke recolours the swatch, but the value reaches the controller only when editing
    // finishes, and then trimmed.
    connect(line_edit, &QLineEdit::textChanged, picker_strip, &ColorPickerStrip::set_color_value);
    connect(line_edit, &QLineEdit::editingFinished, this, [this] {
        if (_controller && _controller->_property_row_alive(_row, _generation))
            _controller->_apply_color_property_value(_row, line_edit->text().trimmed());
    });
}

void ColorPropertyWidget::set_color_value(const QString& text) {
    {
        // Blocking also suppresses textChanged, so the swatch is updated by hand afterwards.
        QSignalBlocker block(line_edit);
        line_edit->setText(text);
    }
    picker_strip->set_color_value(text);
}

void ColorPropertyWidget::mousePressEvent(QMouseEvent* event) {
    // Only presses on the widget's own area, not on the field or the swatch, open the picker here.
    if (event->button() == Qt::LeftButton && !childAt(event->position().toPoint()) && _controller &&
        _controller->_property_row_alive(_row, _generation)) {
        _controller->_open_color_picker_dialog(_row, line_edit);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}
