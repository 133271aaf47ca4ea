// Application-wide key filter that keeps the properties tree from moving
// between rows: page keys step the canvas state, arrows move the canvas
// selection, Up and Down on the "font-size" row step that size.
#pragma once

#include <QObject>
#include <QPointer>

class MainController;

class PropertiesTreeKeyFilter : public QObject {
    Q_OBJECT

public:
    // Parented to the controller's main window; keeps the controller.
    explicit PropertiesTreeKeyFilter(MainController* controller);

    bool eventFilter(QObject* obj, QEvent* event) override;

private:
    QPointer<MainController> _controller;
};
