/*
 * A modal editor for one controller IPv4 address. The field starts with the given address trimmed,
 * and Close rejects the dialog. OK accepts only when the trimmed text is a valid IPv4 address;
 * otherwise it shows a warning and the dialog stays open. Callers read the result through
 * edited_ip after an accepted exec.
 */
#include "views/qor_e_device_edit_dialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "utils/device_address.h"
#include "utils/i18n.h"
#include "views/prompts.h"
#include "views/text_fit.h"

QorEDeviceIpDialog::QorEDeviceIpDialog(const QString& ip, QWidget* parent) : QDialog(parent) {
    setWindowTitle(i18n::tr(QStringLiteral("dlg.qor_e_edit_title")));
    setMinimumWidth(360);
    auto* form = new QFormLayout;
    _edit = new QLineEdit(ip.trimmed(), this);
    form->addRow(i18n::tr(QStringLiteral("dlg.controller_ip")), _edit);
    auto* buttons = new QHBoxLayout;
    auto* close = new QPushButton(i18n::tr(QStringLiteral("dlg.device_close")), this);
    auto* ok = new QPushButton(i18n::tr(QStringLiteral("dlg.device_ok")), this);
    // OK is the default button and Close is not auto-default, so Enter always goes through the
    // address check in _on_ok.
    close->setAutoDefault(false);
    ok->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(close);
    buttons->addWidget(ok);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok, &QPushButton::clicked, this, &QorEDeviceIpDialog::_on_ok);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    text_fit::keep_title_whole(this);
}

QString QorEDeviceIpDialog::edited_ip() const { return _edit->text().trimmed(); }

void QorEDeviceIpDialog::_on_ok() {
    // The check uses the same trimmed text that edited_ip returns, so an address with surrounding
    // spaces passes.
    if (!device_address::is_valid_ipv4(edited_ip())) {
        prompts::warning(this, i18n::tr(QStringLiteral("msg.warning")), i18n::tr(QStringLiteral("dlg.device_invalid_ip")));
        return;
    }
    accept();
}
