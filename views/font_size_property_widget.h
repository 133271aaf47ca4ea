// The font-size cell of the properties tree: digits with up and down steps.
#pragma once

#include <QPointer>
#include <QToolButton>
#include <QWidget>
#include <cstdint>

class MainController;
class QLineEdit;
class QTreeWidgetItem;
class FontSizePropertyWidget;

class FontSizeStepButton : public QToolButton {
    Q_OBJECT

public:
    FontSizeStepButton(FontSizePropertyWidget* owner, int step, QWidget* parent = nullptr);
    int step() const { return _step; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    FontSizePropertyWidget* _owner;
    int _step;
};

class FontSizePropertyWidget : public QWidget {
    Q_OBJECT

public:
    static constexpr int STEP = 1;
    static constexpr int MIN_SIZE = 1;
    static constexpr int MAX_SIZE = 999;

    FontSizePropertyWidget(MainController* controller, QTreeWidgetItem* row, const QString& value,
                           uint64_t generation, QWidget* parent = nullptr);

    // Every "px" removed, then the first run of digits with a minus sign right
    // before it; "14" when there are none.
    static QString _parse_digits(const QString& text);

    void _step(int step);
    void _commit();
    QLineEdit* line_edit() const { return _line_edit; }
    FontSizeStepButton* up_button() const { return _up; }
    FontSizeStepButton* down_button() const { return _down; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int _current_value() const;

    QPointer<MainController> _controller;
    QTreeWidgetItem* _row;
    uint64_t _generation;
    QLineEdit* _line_edit = nullptr;
    FontSizeStepButton* _up = nullptr;
    FontSizeStepButton* _down = nullptr;
};
