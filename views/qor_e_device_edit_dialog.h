// The small address editor of a QOR-E panel in the device manager.
#pragma once

#include <QDialog>

class QLineEdit;

class QorEDeviceIpDialog : public QDialog {
    Q_OBJECT
public:
    QorEDeviceIpDialog(const QString& ip, QWidget* parent = nullptr);

    // The field's text, trimmed.
    QString edited_ip() const;
    QLineEdit* ip_edit() const { return _edit; }

    void _on_ok();

private:
    QLineEdit* _edit = nullptr;
};
