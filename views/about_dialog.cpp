// The about box, built anew each time so it shows the current language and version.
#include "views/about_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "utils/app_version.h"
#include "utils/i18n.h"

namespace {

// Selectors match the object names given through make_label and to the OK button, so renaming
// either one loses its styling.
const char* const ABOUT_STYLE = R"(
QDialog { background-color: #2b2b2b; }
QLabel#AboutProduct { color: #ffffff; font-size: 22px; font-weight: 700; }
QLabel#AboutTagline { color: #c8c8c8; font-size: 13px; }
QLabel#AboutVersion { color: #e8e8e8; font-size: 13px; margin-top: 10px; }
QLabel#AboutDescription { color: #b0b0b0; font-size: 12px; margin-top: 8px; }
QPushButton#AboutOk {
    background-color: #3a3a3a; color: #f0f0f0; border: 1px solid #555555; border-radius: 2px;
    padding: 6px 22px; min-width: 72px;
}
QPushButton#AboutOk:hover { background-color: #484848; }
)";

// The label is owned by parent, which deletes it; wrap decides whether long text breaks across
// lines.
QLabel* make_label(QWidget* parent, const QString& text, const char* name, bool wrap) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(wrap);
    return label;
}

}  // namespace

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(i18n::tr(QStringLiteral("about.title")));
    setModal(true);
    setMinimumWidth(420);
    setStyleSheet(QString::fromUtf8(ABOUT_STYLE));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 16);
    layout->setSpacing(6);
    layout->addWidget(make_label(this, i18n::tr(QStringLiteral("about.product")), "AboutProduct", true));
    layout->addWidget(make_label(this, i18n::tr(QStringLiteral("about.tagline")), "AboutTagline", true));
    // The version text fills the "version" placeholder of the translated line.
    QLabel* version = make_label(
        this,
        i18n::tr(QStringLiteral("about.version_line"), {{QStringLiteral("version"), app_version::format_app_version_display()}}),
        "AboutVersion", false);
    // The version is selectable so it can be copied, and it does not wrap, which keeps it on one
    // line.
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(version);
    layout->addWidget(make_label(this, i18n::tr(QStringLiteral("about.description")), "AboutDescription", true));
    layout->addSpacing(12);

    auto* row = new QHBoxLayout();
    // The stretch pushes the OK button to the right edge.
    row->addStretch(1);
    auto* ok = new QPushButton(i18n::tr(QStringLiteral("about.ok")), this);
    ok->setObjectName(QStringLiteral("AboutOk"));
    // As the default button, it lets Enter close the dialog through accept.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(ok);
    layout->addLayout(row);
}
