// The welcome page of the central stack, with its own dark style.
#include "views/welcome_screen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "utils/app_version.h"
#include "utils/i18n.h"
#include "utils/recent_projects.h"

namespace {

// The selectors match the object names set in the constructor. Applied on this widget, the style
// reaches all of its children.
const char* const WELCOME_STYLE = R"(
QWidget#WelcomeScreen { background-color: #1e1e1e; }
QLabel#WelcomeTitle { color: #ffffff; font-size: 48px; font-weight: 700; letter-spacing: 2px; }
QLabel#WelcomeSubtitle { color: #c8c8c8; font-size: 14px; font-weight: 400; margin-bottom: 4px; }
QLabel#WelcomeVersion { color: #aaaaaa; font-size: 12px; margin-bottom: 18px; }
QLabel#WelcomeRecentHeader { color: #aaaaaa; font-size: 12px; margin-top: 16px; margin-bottom: 4px; }
QPushButton#WelcomeActionBtn {
    background-color: #2d2d2d; color: #f0f0f0; border: 1px solid #555555; border-radius: 2px;
    padding: 10px 28px; min-width: 220px; font-size: 13px; text-align: center;
}
QPushButton#WelcomeActionBtn:hover { background-color: #3a3a3a; border-color: #777777; }
QPushButton#WelcomeActionBtn:pressed { background-color: #252525; }
QListWidget#WelcomeRecentList {
    background: transparent; border: none; color: #e0e0e0; outline: none;
    min-width: 320px; max-height: 220px;
}
QListWidget#WelcomeRecentList::item { padding: 6px 8px; border-radius: 2px; }
QListWidget#WelcomeRecentList::item:hover { background-color: #2d2d2d; }
QListWidget#WelcomeRecentList::item:selected { background-color: #3a3a3a; color: #ffffff; }
)";

// Asks for the width of its widest row, so a path is shown whole wherever the
// window has room; the layout narrows it (down to its minimum) where it has not.
class RecentList : public QListWidget {
public:
    using QListWidget::QListWidget;
    QSize sizeHint() const override {
        QSize hint = QListWidget::sizeHint();
        // sizeHintForColumn gives the widest row, padding included. An empty list gives 0, and the
        // base hint is then kept.
        const int rows = sizeHintForColumn(0);  // the rows' padding included
        if (rows > 0)
            hint.setWidth(std::max(hint.width(), rows + 2 * frameWidth() + verticalScrollBar()->sizeHint().width()));
        return hint;
    }
};

}  // namespace

WelcomeScreen::WelcomeScreen(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("WelcomeScreen"));
    // A plain QWidget paints a style-sheet background only with this attribute set.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QString::fromUtf8(WELCOME_STYLE));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    // The stretches above and below, and on both sides in the row, keep the column centred in the
    // page.
    outer->addStretch(1);
    auto* row = new QHBoxLayout();
    outer->addLayout(row);
    outer->addStretch(1);

    row->addStretch(1);
    auto* column = new QVBoxLayout();
    column->setSpacing(10);
    column->setAlignment(Qt::AlignHCenter);
    row->addLayout(column);
    row->addStretch(1);

    // The title is fixed text; apply_language sets every other caption.
    _title = new QLabel(QStringLiteral("QORS-V"), this);
    _title->setObjectName(QStringLiteral("WelcomeTitle"));
    _title->setAlignment(Qt::AlignCenter);
    column->addWidget(_title, 0, Qt::AlignHCenter);

    _subtitle = new QLabel(this);
    _subtitle->setObjectName(QStringLiteral("WelcomeSubtitle"));
    _subtitle->setAlignment(Qt::AlignCenter);
    column->addWidget(_subtitle, 0, Qt::AlignHCenter);

    _version = new QLabel(this);
    _version->setObjectName(QStringLiteral("WelcomeVersion"));
    _version->setAlignment(Qt::AlignCenter);
    column->addWidget(_version, 0, Qt::AlignHCenter);

    // Each button emits the signal passed in as a member pointer; its caption comes later from
    // apply_language.
    auto make_button = [&](QPushButton*& btn, void (WelcomeScreen::*sig)()) {
        btn = new QPushButton(this);
        btn->setObjectName(QStringLiteral("WelcomeActionBtn"));
        btn->setCursor(Qt::PointingHandCursor);
        connect(btn, &QPushButton::clicked, this, [this, sig] { emit(this->*sig)(); });
        column->addWidget(btn, 0, Qt::AlignHCenter);
    };
    make_button(_create_btn, &WelcomeScreen::create_requested);
    make_button(_open_btn, &WelcomeScreen::open_requested);
    make_button(_about_btn, &WelcomeScreen::about_requested);

    _recent_header = new QLabel(this);
    _recent_header->setObjectName(QStringLiteral("WelcomeRecentHeader"));
    _recent_header->setAlignment(Qt::AlignCenter);
    column->addWidget(_recent_header, 0, Qt::AlignHCenter);

    _recent_list = new RecentList(this);
    _recent_list->setObjectName(QStringLiteral("WelcomeRecentList"));
    // The horizontal bar is off, so the list's width comes from RecentList's hint.
    _recent_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(_recent_list, 0, Qt::AlignHCenter);

    // Records which path was clicked and when, for the double-click check below.
    connect(_recent_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const QString path = item ? item->data(Qt::UserRole).toString() : QString();
        _last_click_path = path;
        _last_click.start();
        _on_recent_item(item);
    });
    // A double click is reported as a click first: one request is enough.
    connect(_recent_list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        const QString path = item ? item->data(Qt::UserRole).toString() : QString();
        // A double click on the same path within the system double-click interval is dropped. For
        // example, with a 400 ms interval, a click on X then a double click on X 300 ms later
        // sends one request. Invalidating the timer keeps a later double click from matching this
        // old click.
        if (_last_click.isValid() && path == _last_click_path &&
            _last_click.elapsed() <= QApplication::doubleClickInterval()) {
            _last_click.invalidate();
            return;
        }
        _on_recent_item(item);
    });

    // Texts are set before the list is filled.
    apply_language();
    refresh_recent();
}

void WelcomeScreen::apply_language() {
    _subtitle->setText(i18n::tr(QStringLiteral("welcome.subtitle")));
    _version->setText(i18n::tr(QStringLiteral("welcome.version"),
                               {{QStringLiteral("version"), app_version::format_app_version_display()}}));
    _create_btn->setText(i18n::tr(QStringLiteral("welcome.create")));
    _open_btn->setText(i18n::tr(QStringLiteral("welcome.open")));
    _about_btn->setText(i18n::tr(QStringLiteral("welcome.about")));
    _recent_header->setText(i18n::tr(QStringLiteral("welcome.recent")));
}

void WelcomeScreen::refresh_recent() {
    _recent_list->clear();
    // The list holds exactly the paths that recent_projects::remove_missing() returns.
    const QStringList paths = recent_projects::remove_missing();
    if (paths.isEmpty()) {
        auto* item = new QListWidgetItem(i18n::tr(QStringLiteral("welcome.recent_empty")));
        // The placeholder has no flags and no stored path, so it can be neither selected nor
        // opened.
        item->setFlags(Qt::NoItemFlags);
        item->setTextAlignment(Qt::AlignCenter);
        _recent_list->addItem(item);
        // The contents changed, so the layout must ask RecentList for its width again.
        _recent_list->updateGeometry();
        return;
    }
    for (const QString& path : paths) {
        // Each item shows two lines: the file name, then the full path.
        auto* item = new QListWidgetItem(QFileInfo(path).fileName() + QLatin1Char('\n') + path);
        // The click handlers read the path back from UserRole.
        item->setData(Qt::UserRole, path);
        item->setToolTip(path);
        _recent_list->addItem(item);
    }
    _recent_list->updateGeometry();
}

void WelcomeScreen::_on_recent_item(QListWidgetItem* item) {
    // Nothing is requested for a null item, or for one with no stored path such as the
    // placeholder.
    if (!item) return;
    const QString path = item->data(Qt::UserRole).toString();
    if (path.isEmpty()) return;
    emit recent_requested(path);
}
