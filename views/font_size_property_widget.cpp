// The font-size cell: its digit rule, steps held within 1..999, and the
// commit through the row's value text.
#include "views/font_size_property_widget.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTreeWidgetItem>
#include <QVBoxLayout>
#include <algorithm>

#include "controllers/main_controller.h"
#include "utils/value_text.h"

FontSizeStepButton::FontSizeStepButton(FontSizePropertyWidget* owner, int step, QWidget* parent)
    : QToolButton(parent), _owner(owner), _step(step) {
    // Two buttons of 13 pixels, stacked with no spacing, fill the cell's 26-pixel minimum height.
    setFixedSize(20, 13);
    // Without focus, a click on an arrow doesn't pull focus from the line edit, so it fires no
    // editingFinished of its own; _step commits instead.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setAutoRaise(false);
    // The style's own arrow, drawn to the button's size: the standard icon and
    // the application's tool-button padding left two dots in 20 x 13 pixels.
    setStyleSheet(QStringLiteral("QToolButton { padding: 0px; }"));
    setArrowType(step > 0 ? Qt::UpArrow : Qt::DownArrow);
    setIconSize(QSize(12, 8));
}

void FontSizeStepButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Steps on the press itself: a held button in a tree cell sees no release reliably.
        _owner->_step(_step);
        event->accept();
        return;
    }
    // Other mouse buttons keep the tool button's usual handling.
    QToolButton::mousePressEvent(event);
}

FontSizePropertyWidget::FontSizePropertyWidget(MainController* controller, QTreeWidgetItem* row, const QString& value,
                                               uint64_t generation, QWidget* parent)
    : QWidget(parent), _controller(controller), _row(row), _generation(generation) {
    setFocusPolicy(Qt::NoFocus);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    // The cell starts from the digits of the row's value: "16px" shows "16", and text without
    // digits shows "14".
    _line_edit = new QLineEdit(_parse_digits(value), this);
    _line_edit->setFocusPolicy(Qt::StrongFocus);
    // The filter catches Up and Down in the line edit (see eventFilter).
    _line_edit->installEventFilter(this);
    layout->addWidget(_line_edit, 1);
    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _up = new FontSizeStepButton(this, STEP, this);
    _down = new FontSizeStepButton(this, -STEP, this);
    column->addWidget(_up);
    column->addWidget(_down);
    layout->addLayout(column);
    setMinimumHeight(26);
    connect(_line_edit, &QLineEdit::editingFinished, this, &FontSizePropertyWidget::_commit);
    if (controller) controller->_ensure_font_size_tree_key_filter();
}

// Example: "-3px" gives "-3", "12.5" gives "12".
QString FontSizePropertyWidget::_parse_digits(const QString& text) {
    QString t = text;
    t.remove(QStringLiteral("px"));
    static const QRegularExpression digits(QStringLiteral("-?[0-9]+"));
    const QRegularExpressionMatch m = digits.match(t);
    return m.hasMatch() ? m.captured(0) : QStringLiteral("14");
}

int FontSizePropertyWidget::_current_value() const {
    const auto v = value_text::parse_int(QStringView(_parse_digits(_line_edit->text())));
    // Text parse_int can't read, or a value beyond a million either way, counts as 14, which also
    // keeps _step's addition from overflowing.
    if (!v || *v > 1000000 || *v < -1000000) return 14;
    return int(*v);
}

void FontSizePropertyWidget::_step(int step) {
    // Held within 1..999: 999 stepped up stays 999, and "-5" stepped down becomes 1.
    const int next = std::clamp(_current_value() + step, MIN_SIZE, MAX_SIZE);
    {
        // The text is set with the line edit's signals blocked, and the change is committed once,
        // explicitly, below.
        QSignalBlocker block(_line_edit);
        _line_edit->setText(QString::number(next));
    }
    _commit();
}

void FontSizePropertyWidget::_commit() {
    // Nothing is written once the controller is gone or no longer reports this row alive for the
    // generation taken at creation.
    if (!_controller || !_controller->_property_row_alive(_row, _generation)) return;
    const QString value = _parse_digits(_line_edit->text());
    // The row's value column is set only when the digits differ, so an unchanged value isn't
    // written again.
    if (value != _row->text(1)) _row->setText(1, value);
}

// Catches presses that reach this widget instead of a button, mapping the point into the button's
// parent coordinates when needed.
void FontSizePropertyWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QPoint p = event->position().toPoint();
        for (FontSizeStepButton* b : {_up, _down})
            if (b->geometry().contains(b->parentWidget() == this ? p : b->parentWidget()->mapFrom(this, p))) {
                _step(b->step());
                event->accept();
                return;
            }
    }
    QWidget::mousePressEvent(event);
}

bool FontSizePropertyWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _line_edit && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            _step(key == Qt::Key_Up ? STEP : -STEP);
            // Consumed, so the line edit never handles Up or Down itself.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
