/*
 * Keeps a list of panel devices as a vector of DeviceRecord, mirrored row for row into a
 * six-column table. Adding or removing a device rebuilds the whole table, while name and online
 * changes patch cells in place; each change to the list is saved through
 * device_list::write_settings. Per-device passwords live in the CredentialStore under
 * device_key(ip), and the shared device password is used wherever a device has none. A discovery
 * thread runs UDP discovery and then a TCP reachability probe and reports through signals, and an
 * upload thread sends a bundle packed by the main controller to one device. Each worker deletes
 * itself after its thread ends; closing waits a bounded time, and the destructor hands any worker
 * still running its own cleanup.
 */
#include "views/device_panel_dialog.h"

#include <QCloseEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "controllers/main_controller.h"
#include "utils/device_address.h"
#include "utils/device_credentials.h"
#include "utils/i18n.h"
#include "utils/qor_panel_password.h"
#include "utils/qor_panel_tcp.h"
#include "utils/qor_panel_udp.h"
#include "utils/qor_panel_upload.h"
#include "views/controller_projects_dialog.h"
#include "views/main_window.h"
#include "views/prompts.h"
#include "views/qor_e_device_edit_dialog.h"
#include "views/text_fit.h"

using device_credentials::CredentialStore;

namespace device_panel_dialog {

namespace {

// Light grey pen colour shared by all row button icons.
const QColor STROKE(235, 235, 235);

// Transparent square canvas, so the icons and dots have no background of their own.
QPixmap blank(int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    return pm;
}

// Round caps and joins keep line ends and corners smooth at the 20-pixel icon size.
QPen stroke(double width) {
    QPen pen(STROKE, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Sets up antialiasing, pen and no brush on a 20x20 canvas, lets the callback draw, and ends the
// painter before the pixmap becomes the icon.
template <typename Draw>
QIcon row_icon(double pen_width, Draw draw) {
    QPixmap pm = blank(20);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(stroke(pen_width));
    p.setBrush(Qt::NoBrush);
    draw(p);
    p.end();
    return QIcon(pm);
}

}  // namespace

// Filled circle at (2, 2) with diameter 14 - 4 = 10, which leaves a 2-pixel margin on every side;
// green when online, red when not.
QPixmap _make_status_dot(bool online) {
    const int size = 14;
    QPixmap pm = blank(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(online ? QColor(60, 200, 90) : QColor(220, 70, 70));
    p.drawEllipse(QRectF(2, 2, size - 4, size - 4));
    return pm;
}

// Magnifier shape: a circle spanning x 3..12 and y 4..13, with a handle from its lower right edge
// to (16, 17).
QIcon _make_search_row_icon() {
    return row_icon(1.75, [](QPainter& p) {
        p.drawEllipse(QRectF(3, 4, 9, 9));
        p.drawLine(QPointF(11, 12), QPointF(16, 17));
    });
}

// An open tray along y = 14 with an arrow from (10, 12) up to its tip at (10, 4).
QIcon _make_upload_row_icon() {
    return row_icon(1.6, [](QPainter& p) {
        p.drawLine(QPointF(4, 14), QPointF(16, 14));
        p.drawLine(QPointF(4, 14), QPointF(4, 8));
        p.drawLine(QPointF(16, 14), QPointF(16, 8));
        p.drawLine(QPointF(10, 12), QPointF(10, 5));
        p.drawLine(QPointF(7, 8), QPointF(10, 4));
        p.drawLine(QPointF(13, 8), QPointF(10, 4));
    });
}

// Two diagonals from corner to corner make a cross inset 5 pixels on each side.
QIcon _make_delete_row_icon() {
    return row_icon(2.2, [](QPainter& p) {
        p.drawLine(QPointF(5, 5), QPointF(15, 15));
        p.drawLine(QPointF(15, 5), QPointF(5, 15));
    });
}

// Maps a phase name reported by the upload worker to an i18n key; any name not listed, such as the
// transfer phase itself, gets the "uploading" text. For example, "connect_sftp" becomes
// dlg.device_sftp_connecting.
QString _upload_phase_key(const QString& phase) {
    if (phase == QLatin1String("connect")) return QStringLiteral("dlg.device_ftp_connecting");
    if (phase == QLatin1String("connect_sftp")) return QStringLiteral("dlg.device_sftp_connecting");
    if (phase == QLatin1String("login")) return QStringLiteral("dlg.device_ftp_logging_in");
    if (phase == QLatin1String("notify_tcp")) return QStringLiteral("dlg.device_tcp_notify_sending");
    return QStringLiteral("dlg.device_ftp_uploading");
}

// A tooltip is set only when the text is longer than tooltip_past characters, so a long device
// message stays readable on hover; a shorter text clears the tooltip left by an earlier long one.
void set_plain_status(QLabel* label, const QString& text, int tooltip_past) {
    label->setText(text);
    // Tooltips guess rich text on their own; convert so device texts stay literal.
    label->setToolTip(text.size() > tooltip_past ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : QString());
}

// Lets a worker outlive its dialog: it drops every connection from the worker to its parent, so no
// slot runs on the dying dialog, and unparents it, so the dialog's destruction does not delete a
// running QThread. A worker that has already finished will not emit finished again, so it is
// queued for deletion at once.
void release_when_finished(QThread* worker) {
    if (!worker) return;
    worker->disconnect(worker->parent());
    worker->setParent(nullptr);
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    if (worker->isFinished()) worker->deleteLater();
}

}  // namespace device_panel_dialog

using namespace device_panel_dialog;

// --- discovery worker ---

_DiscoveryThread::_DiscoveryThread(KnownDevices known_devices, QObject* parent)
    : QThread(parent), _known(std::move(known_devices)) {}

// Known addresses go first and discovered ones after. For example, known [A] and found [B, A] give
// [A, B, A], which the probe reports as A then B.
void _DiscoveryThread::run() {
    QStringList hosts;
    for (const auto& [ip, name] : _known) hosts << ip;
    try {
        const auto found = qor_panel_udp::discover_panel_devices(
            qor_panel_udp::DISCOVERY_TIMEOUT_SEC,
            [this](const QString& ip, const QString& name) { emit device_discovered(ip, name); });
        for (const auto& d : found) hosts << d.ip;
    } catch (const std::exception& e) {
        // No network or a refused broadcast: the known devices are still probed.
        qWarning("device discovery failed: %s", e.what());
    }
    // Sent even when discovery threw, so the status line always moves on to the TCP phase.
    emit udp_finished();
    if (!isInterruptionRequested()) {
        // The probe trims, drops empty addresses and repeats, keeps first-seen order.
        const auto reach = qor_panel_tcp::check_hosts_tcp_reachable_parallel(hosts);
        for (const auto& [ip, online] : reach) {
            // Checked between reports so an interrupted run stops emitting right away.
            if (isInterruptionRequested()) break;
            emit device_checked(ip, online);
        }
    }
    // Emitted on every path, including after an interruption; the dialog relies on it to clear
    // _discovery and re-enable Refresh.
    emit finished_ok();
}

// --- dialog ---

static QString t(const char* key, const i18n::Args& args = {}) { return i18n::tr(QString::fromLatin1(key), args); }

DevicePanelDialog::DevicePanelDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(t("dlg.device_panel_title"));
    setMinimumSize(520, 360);

    // Columns: 0 status dot, 1 name, 2 IP, then 3 check, 4 upload and 5 delete buttons; only the
    // name column stretches.
    _table = new QTableWidget(0, 6, this);
    _table->setHorizontalHeaderLabels({t("dlg.device_col_status"), t("dlg.device_col_name"), t("dlg.device_col_ip"),
                                       t("dlg.device_col_check"), t("dlg.device_col_upload"),
                                       t("dlg.device_col_delete")});
    auto* header = _table->horizontalHeader();
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    // Fixed columns hold cell widgets, which do not size the column themselves.
    for (int c : {0, 3, 4, 5}) header->setSectionResizeMode(c, QHeaderView::Fixed);
    // Room for the dot and the buttons, and for the captions in any language.
    text_fit::widen_sections_to_captions(header, {0}, 44);
    text_fit::widen_sections_to_captions(header, {3, 4, 5}, 52);
    _table->verticalHeader()->setVisible(false);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The right-click menu is built per row by _context_menu_for_row.
    _table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(_table, &QWidget::customContextMenuRequested, this, &DevicePanelDialog::_on_device_table_context_menu);

    // The device password: FTP password of every panel, SSH password of a
    // controller without its own. Typed here, kept in the credential store.
    auto* password_row = new QHBoxLayout;
    auto* password_label = new QLabel(t("dlg.device_password"), this);
    _password_edit = new QLineEdit(this);
    _password_edit->setEchoMode(QLineEdit::Password);
    password_label->setBuddy(_password_edit);
    _password_btn = new QPushButton(t("dlg.device_password_set"), this);
    // Not a default button, so Enter in the password field runs only the returnPressed handler and
    // does not also press a button.
    _password_btn->setAutoDefault(false);
    connect(_password_btn, &QPushButton::clicked, this, &DevicePanelDialog::_on_set_device_password);
    connect(_password_edit, &QLineEdit::returnPressed, this, &DevicePanelDialog::_on_set_device_password);
    password_row->addWidget(password_label);
    password_row->addWidget(_password_edit, 1);
    password_row->addWidget(_password_btn);

    auto* bottom = new QHBoxLayout;
    _add_btn = new QPushButton(t("dlg.device_add"), this);
    _close_btn = new QPushButton(t("dlg.device_close"), this);
    _refresh_btn = new QPushButton(t("dlg.device_refresh"), this);
    for (auto* b : {_add_btn, _close_btn, _refresh_btn}) b->setAutoDefault(false);
    _status = new QLabel(this);
    // Device names and error texts are shown literally, never as rich text.
    _status->setTextFormat(Qt::PlainText);
    _status->setMinimumWidth(280);
    _status->setWordWrap(true);
    _status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    set_plain_status(_status, t("dlg.device_ftp_idle"));
    bottom->addWidget(_add_btn);
    bottom->addWidget(_close_btn);
    bottom->addWidget(_refresh_btn);
    bottom->addWidget(_status, 1);
    connect(_add_btn, &QPushButton::clicked, this, &DevicePanelDialog::_on_add);
    connect(_close_btn, &QPushButton::clicked, this, &QDialog::reject);
    connect(_refresh_btn, &QPushButton::clicked, this, &DevicePanelDialog::_start_discovery);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(_table, 1);
    layout->addLayout(password_row);
    layout->addLayout(bottom);
    // The buttons beside the status line keep their texts whole in every language.
    setMinimumSize(minimumSize().expandedTo(layout->minimumSize()));

    // The device password is loaded before the records, which fall back to it. The notice is
    // deferred with a zero timer so it appears from the event loop rather than inside the
    // constructor.
    device_credentials::load_device_password();
    _load_stored_devices();
    if (CredentialStore::instance().take_unavailable_notice())
        QTimer::singleShot(0, this, [this] {
            prompts::information(this, t("msg.info"), t("dlg.device_password_session_only"));
        });
    _rebuild_table();
    // Discovery starts right away and redraws every row as offline until the probe answers.
    _start_discovery();
}

DevicePanelDialog::~DevicePanelDialog() {
    // Discovery is asked to stop and then deletes itself once its thread ends.
    if (_discovery) {
        _discovery->requestInterruption();
        release_when_finished(_discovery);
    }
    // A running upload is cut off from the dialog so it cannot call back into it; its temp file is
    // removed from its own finished signal, with the path captured by value.
    if (_upload && !_upload->isFinished()) {
        // The bundle goes when the worker no longer reads it.
        const QString temp = _upload_temp_path;
        _upload->disconnect(this);
        if (!temp.isEmpty())
            connect(_upload.data(), &QThread::finished, _upload.data(), [temp] { QFile::remove(temp); });
    } else {
        _remove_temp_file();
    }
}

// --- records ---

void DevicePanelDialog::_load_stored_devices() {
    // A store entry wins over a password kept in the old settings. A non-empty legacy password is
    // moved into the store, and any record that still has the legacy field, even an empty one,
    // marks the list for rewriting.
    _devices.clear();
    auto& store = CredentialStore::instance();
    bool migrated = false;
    for (auto& stored : device_list::read_settings()) {
        DeviceRecord r = stored.record;
        const QString key = device_credentials::device_key(r.ip);
        if (auto pw = store.read(key)) {
            r.ssh_password = *pw;
        } else if (stored.legacy_password) {
            r.ssh_password = *stored.legacy_password;
            if (!r.ssh_password.isEmpty()) store.write(key, r.ssh_password);
        }
        migrated = migrated || stored.legacy_password.has_value();
        _devices.push_back(r);
    }
    // An older list held passwords in the clear: rewrite it without them now.
    if (migrated) _save_devices();
}

// Writes the whole vector each time, in table order.
void DevicePanelDialog::_save_devices() { device_list::write_settings(_devices); }

// Returns the first record whose address matches exactly, with no trimming, or -1. Because
// _rebuild_table keeps the order, this index is also the table row.
int DevicePanelDialog::_find_row_ip(const QString& ip) const {
    for (size_t i = 0; i < _devices.size(); ++i)
        if (_devices[i].ip == ip) return int(i);
    return -1;
}

void DevicePanelDialog::_rebuild_table() {
    // Clearing to zero rows first drops every old cell widget and item, so no stale buttons stay
    // bound to old addresses.
    _table->setRowCount(0);
    _table->setRowCount(int(_devices.size()));
    const QIcon check_icon = _make_search_row_icon(), upload_icon = _make_upload_row_icon(),
                delete_icon = _make_delete_row_icon();
    // Buttons are parented to the table, which takes them over through setCellWidget.
    auto button = [this](const QIcon& icon, const QString& tip) {
        auto* b = new QToolButton(_table);
        b->setIcon(icon);
        b->setAutoRaise(true);
        b->setToolTip(tip);
        return b;
    };
    for (int row = 0; row < int(_devices.size()); ++row) {
        const DeviceRecord& d = _devices[size_t(row)];
        // Handlers capture the address, not the row, and look the row up again when clicked.
        const QString ip = d.ip;
        auto* dot = new QLabel(_table);
        dot->setAlignment(Qt::AlignCenter);
        dot->setPixmap(_make_status_dot(d.online));
        _table->setCellWidget(row, 0, dot);
        for (int col : {1, 2}) {
            auto* item = new QTableWidgetItem(col == 1 ? qor_panel_udp::normalize_panel_device_name(d.name) : ip);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            _table->setItem(row, col, item);
        }
        auto* check = button(check_icon, t("dlg.device_check_tip"));
        connect(check, &QToolButton::clicked, this, [this, ip] { _on_check_device(ip); });
        auto* upload = button(upload_icon, t("dlg.device_upload_tip_ftp"));
        // The object name lets the upload start and finish find every upload button without
        // tracking rows.
        upload->setObjectName(QStringLiteral("upload_button"));
        // A rebuild during an upload keeps the new upload buttons disabled.
        upload->setEnabled(!_upload_busy);
        connect(upload, &QToolButton::clicked, this, [this, ip] { _on_upload(ip); });
        auto* remove = button(delete_icon, t("dlg.device_remove_tip"));
        connect(remove, &QToolButton::clicked, this, [this, ip] { _on_remove(ip); });
        _table->setCellWidget(row, 3, check);
        _table->setCellWidget(row, 4, upload);
        _table->setCellWidget(row, 5, remove);
    }
}

void DevicePanelDialog::_set_row_online(int row, bool online) {
    // Out-of-range rows, including -1 from _find_row_ip, are ignored; nothing is saved here.
    if (row < 0 || row >= int(_devices.size())) return;
    _devices[size_t(row)].online = online;
    if (auto* dot = qobject_cast<QLabel*>(_table->cellWidget(row, 0))) dot->setPixmap(_make_status_dot(online));
}

void DevicePanelDialog::_set_row_name(int row, const QString& name) {
    if (row < 0 || row >= int(_devices.size())) return;
    // Stores the normalized name and updates the name cell in place, without a rebuild.
    _devices[size_t(row)].name = qor_panel_udp::normalize_panel_device_name(name);
    if (auto* item = _table->item(row, 1)) item->setText(_devices[size_t(row)].name);
}

void DevicePanelDialog::_upsert_device(const QString& ip, const QString& name, bool online) {
    // An existing record is patched in place; a new one is appended, which changes the row count
    // and so needs a rebuild.
    const int row = _find_row_ip(ip);
    if (row >= 0) {
        _set_row_name(row, name);
        _set_row_online(row, online);
        _save_devices();
        return;
    }
    DeviceRecord r = device_list::new_record(ip, name);
    r.online = online;
    _devices.push_back(r);
    _save_devices();
    _rebuild_table();
}

std::pair<QString, QString> DevicePanelDialog::_ssh_credentials_for_ip(const QString& ip) const {
    const int row = _find_row_ip(ip);
    // An address not in the list gets the default SSH user and the device password; a listed
    // device has blank fields filled by user_or_root and password_or_default.
    if (row < 0) return {QString::fromLatin1(device_list::DEFAULT_SSH_USER), qor_panel_password::device_password()};
    const DeviceRecord& d = _devices[size_t(row)];
    return {device_list::user_or_root(d.ssh_user), qor_panel_password::password_or_default(d.ssh_password)};
}

QString DevicePanelDialog::_device_name_for_ip(const QString& ip) const {
    const int row = _find_row_ip(ip);
    return qor_panel_udp::normalize_panel_device_name(row < 0 ? QString() : _devices[size_t(row)].name);
}

void DevicePanelDialog::_store_password(const QString& ip, const QString& password) {
    // A device that uses the device password keeps no entry of its own.
    const QString key = device_credentials::device_key(ip);
    // An empty password also removes the entry, so the device falls back to the device password.
    if (password.isEmpty() || password == qor_panel_password::device_password())
        CredentialStore::instance().remove(key);
    else
        CredentialStore::instance().write(key, password);
}

// --- discovery ---

bool DevicePanelDialog::discovery_running() const { return _discovery && !_discovery->isFinished(); }

// Refresh is offered only while neither discovery nor an upload is running.
void DevicePanelDialog::_update_buttons() { _refresh_btn->setEnabled(!_discovery && !_upload_busy); }

void DevicePanelDialog::_start_discovery() {
    // Only one discovery runs at a time.
    if (_discovery) return;
    // Everything is marked offline first, so only devices that answer the probe turn green.
    for (auto& d : _devices) d.online = false;
    _rebuild_table();
    set_plain_status(_status, t("dlg.device_discovering_udp"));
    _DiscoveryThread::KnownDevices known;
    // The worker gets its own copy of the known devices and reads nothing from the dialog while it
    // runs.
    for (const auto& d : _devices) known.emplace_back(d.ip, d.name);
    _discovery = new _DiscoveryThread(std::move(known), this);
    _update_buttons();
    connect(_discovery, &_DiscoveryThread::device_discovered, this, &DevicePanelDialog::_on_device_discovered);
    connect(_discovery, &_DiscoveryThread::udp_finished, this,
            [this] { set_plain_status(_status, t("dlg.device_checking_tcp")); });
    connect(_discovery, &_DiscoveryThread::device_checked, this, &DevicePanelDialog::_on_device_checked);
    connect(_discovery, &_DiscoveryThread::finished_ok, this, &DevicePanelDialog::_on_discovery_finished);
    connect(_discovery, &QThread::finished, _discovery, &QObject::deleteLater);
    _discovery->start();
}

void DevicePanelDialog::_on_device_discovered(const QString& ip, const QString& name) {
    // A new address is appended and the table rebuilt; a known one only has its name refreshed.
    // Both cases are saved.
    const int row = _find_row_ip(ip);
    if (row < 0) {
        _devices.push_back(device_list::new_record(ip, name));
        _save_devices();
        _rebuild_table();
        return;
    }
    _set_row_name(row, name);
    _save_devices();
}

void DevicePanelDialog::_on_device_checked(const QString& ip, bool online) {
    // A device removed while the probe ran stays removed.
    _set_row_online(_find_row_ip(ip), online);
}

void DevicePanelDialog::_on_discovery_finished() {
    // The thread object goes when its thread has ended (deleteLater above).
    _discovery = nullptr;
    _update_buttons();
    _save_devices();
    // An upload in progress keeps its own status text.
    if (!_upload_busy) set_plain_status(_status, t("dlg.device_ftp_idle"));
}

// --- user actions ---

void DevicePanelDialog::_on_add() {
    // Non-modal and deleted on close; a confirmed text is handled by _on_add_text.
    auto* box = new QInputDialog(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("device_add_input"));
    box->setWindowTitle(t("dlg.device_add"));
    box->setLabelText(t("dlg.device_add_prompt"));
    box->setInputMode(QInputDialog::TextInput);
    text_fit::keep_title_whole(box);
    connect(box, &QInputDialog::textValueSelected, this, &DevicePanelDialog::_on_add_text);
    box->open();
}

void DevicePanelDialog::_on_add_text(const QString& text) {
    const QString ip = text.trimmed();
    if (ip.isEmpty()) return;
    if (!device_address::is_valid_ipv4(ip)) {
        prompts::warning(this, t("msg.warning"), t("dlg.device_invalid_ip"));
        return;
    }
    if (_find_row_ip(ip) >= 0) {
        prompts::information(this, t("msg.info"), t("dlg.device_already_in_list"));
        return;
    }
    _devices.push_back(device_list::new_record(ip));
    _save_devices();
    _rebuild_table();
}

void DevicePanelDialog::_on_check_device(const QString& ip) {
    try {
        // Runs on the GUI thread, so the dialog waits while the request runs; a failure is shown
        // as a warning with its text.
        qor_panel_tcp::send_check_device_tcp(ip.trimmed());
    } catch (const std::exception& e) {
        prompts::warning(this, t("msg.warning"),
                         t("dlg.device_check_failed", {{QStringLiteral("error"), QString::fromUtf8(e.what())}}));
    }
}

void DevicePanelDialog::_set_upload_status(const QString& text) { set_plain_status(_status, text); }

void DevicePanelDialog::_on_upload(const QString& ip) {
    // Only one upload at a time, whether it is still in progress or only just reporting.
    if (_upload_busy || _upload) return;
    auto* window = qobject_cast<MainWindow*>(parentWidget());
    // The bundle comes from the main window's controller, so the dialog must have been opened from
    // a MainWindow.
    MainController* controller = window ? window->controller.data() : nullptr;
    if (!controller) {
        prompts::warning(this, t("msg.warning"), t("dlg.device_no_controller"));
        return;
    }
    _set_upload_status(t("dlg.device_ftp_preparing"));
    const auto [path, message] = controller->try_pack_eqor_to_temp_file();
    // A pack failure resets the status and shows the controller's message, or a request for a
    // workspace when there is none.
    if (!path) {
        _set_upload_status(t("dlg.device_ftp_idle"));
        const QString text = message.value_or(QString());
        prompts::warning(this, t("msg.warning"), text.isEmpty() ? t("msg.export_eqor_need_workspace") : text);
        return;
    }
    const QString remote = controller->panel_eqor_remote_filename();
    // Whether the target counts as a qor_e panel depends only on its stored name; it is passed to
    // the worker together with the SSH login.
    const bool qor_e = qor_panel_udp::is_qor_e_panel_device(_device_name_for_ip(ip));
    const auto [user, password] = _ssh_credentials_for_ip(ip);
    // Remembered so the bundle can be removed when the upload ends, on close or in the destructor.
    _upload_temp_path = *path;
    _upload_busy = true;
    for (auto* b : _table->findChildren<QToolButton*>(QStringLiteral("upload_button"))) b->setEnabled(false);
    _update_buttons();
    // No parent, so the worker can outlive the dialog; the destructor relies on that.
    _upload = new _DeviceUploadThread(ip.trimmed(), *path, remote, qor_e, user, password);
    connect(_upload, &_DeviceUploadThread::status_phase, this, &DevicePanelDialog::_on_upload_phase);
    // The worker's own report of its result and error, not QThread::finished.
    connect(_upload, &_DeviceUploadThread::finished, this, &DevicePanelDialog::_on_upload_finished);
    // Kept until its thread has ended, not merely until it reported.
    connect(_upload, &QThread::finished, _upload, &QObject::deleteLater);
    _upload->start();
}

void DevicePanelDialog::_on_upload_phase(const QString& phase) { _set_upload_status(i18n::tr(_upload_phase_key(phase))); }

// The path is cleared in every case, so a second call does nothing.
void DevicePanelDialog::_remove_temp_file() {
    if (!_upload_temp_path.isEmpty() && QFile::exists(_upload_temp_path)) QFile::remove(_upload_temp_path);
    _upload_temp_path.clear();
}

// Three outcomes: ok with an empty error is full success, ok with an error means the file arrived
// but the TCP notice failed, and not ok means the transfer failed.
void DevicePanelDialog::_on_upload_finished(bool ok, const QString& error) {
    // The worker has sent its last byte: the bundle is no longer read.
    _remove_temp_file();
    _upload_busy = false;
    for (auto* b : _table->findChildren<QToolButton*>(QStringLiteral("upload_button"))) b->setEnabled(true);
    _update_buttons();
    const i18n::Args args{{QStringLiteral("error"), error}};
    if (ok && error.isEmpty())
        _set_upload_status(t("dlg.device_ftp_ok"));
    else if (ok)
        _set_upload_status(t("dlg.device_ftp_ok_tcp_failed", args));
    else
        _set_upload_status(t("dlg.device_ftp_failed", args));
}

void DevicePanelDialog::_on_remove(const QString& ip) {
    const size_t before = _devices.size();
    // Every record with that address is removed. The credential entry goes only if a record was
    // removed, but the list is saved and rebuilt either way.
    std::erase_if(_devices, [&](const DeviceRecord& d) { return d.ip == ip; });
    if (_devices.size() != before) CredentialStore::instance().remove(device_credentials::device_key(ip));
    _save_devices();
    _rebuild_table();
}

void DevicePanelDialog::_on_device_table_context_menu(const QPoint& pos) {
    // A click below the last row gives -1 and opens no menu.
    const int row = _table->rowAt(pos.y());
    if (row < 0) return;
    // The position is in viewport coordinates, so it is mapped from the viewport, not from the
    // table.
    if (QMenu* menu = _context_menu_for_row(row)) menu->popup(_table->viewport()->mapToGlobal(pos));
}

QMenu* DevicePanelDialog::_context_menu_for_row(int row) {
    if (row < 0 || row >= int(_devices.size())) return nullptr;
    // A copy of the record, so the actions still work after the list changes while the menu is
    // open.
    const DeviceRecord record = _devices[size_t(row)];
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu->addAction(t("dlg.device_ctx_uploaded_projects")), &QAction::triggered, this, [this, record] {
        // A list-only projects dialog that deletes itself when closed.
        auto* d = new ControllerProjectsDialog(record, this, true);
        d->setAttribute(Qt::WA_DeleteOnClose);
        d->open();
    });
    connect(menu->addAction(t("dlg.device_ctx_edit")), &QAction::triggered, this, [this, record] {
        // The device type comes from its name: a qor_e panel gets the IP-only dialog, any other
        // device gets the controller dialog with its SSH login.
        if (qor_panel_udp::is_qor_e_panel_device(record.name))
            _edit_panel(record.ip);
        else
            _edit_controller(record.ip);
    });
    connect(menu->addAction(t("dlg.device_ctx_delete")), &QAction::triggered, this, [this, record] {
        const QString text = t("dlg.device_remove_confirm",
                               {{QStringLiteral("ip"), record.ip},
                                {QStringLiteral("name"), qor_panel_udp::normalize_panel_device_name(record.name)}});
        // The row button removes a device at once; only this menu action asks first, with No as
        // the default answer.
        if (prompts::question(this, t("msg.warning"), text, prompts::Answer::No) == prompts::Answer::Yes) _on_remove(record.ip);
    });
    return menu;
}

bool DevicePanelDialog::_refuse_listed(const QString& old_ip, const QString& new_ip) {
    // Two records of one address would share one credential entry.
    if (new_ip == old_ip || _find_row_ip(new_ip) < 0) return false;
    prompts::information(this, t("msg.info"), t("dlg.device_already_in_list"));
    return true;
}

void DevicePanelDialog::_edit_panel(const QString& ip) {
    auto* d = new QorEDeviceIpDialog(ip, this);
    d->setAttribute(Qt::WA_DeleteOnClose);
    connect(d, &QDialog::accepted, this, [this, d, ip] {
        const QString new_ip = d->edited_ip();
        // The row is looked up again by the old address, since the list may have changed while the
        // dialog was open.
        const int row = _find_row_ip(ip);
        if (row < 0 || new_ip == ip || _refuse_listed(ip, new_ip)) return;
        auto& store = CredentialStore::instance();
        // The device's own credential entry moves to the new address key; a device with none keeps
        // using the device password.
        const auto own = store.read(device_credentials::device_key(ip));
        store.remove(device_credentials::device_key(ip));
        if (own) store.write(device_credentials::device_key(new_ip), *own);
        _devices[size_t(row)].ip = new_ip;
        _save_devices();
        _rebuild_table();
    });
    d->open();
}

void DevicePanelDialog::_edit_controller(const QString& ip) {
    const int row = _find_row_ip(ip);
    if (row < 0) return;
    // The dialog gets a copy of the record; the result is read back through device_data() only on
    // accept.
    auto* d = new ControllerProjectsDialog(_devices[size_t(row)], this, false);
    d->setAttribute(Qt::WA_DeleteOnClose);
    connect(d, &QDialog::accepted, this, [this, d, ip] {
        const DeviceRecord edited = d->device_data();
        const int row = _find_row_ip(ip);
        if (row < 0 || _refuse_listed(ip, edited.ip)) return;
        DeviceRecord& r = _devices[size_t(row)];
        const bool moved = edited.ip != ip;
        // The entry under the old address is dropped, and _store_password then writes or removes
        // the one under the new address.
        if (moved) CredentialStore::instance().remove(device_credentials::device_key(ip));
        r.ip = edited.ip;
        r.ssh_user = device_list::user_or_root(edited.ssh_user);
        // A password equal to the device password is stored empty. For example, if both are "x",
        // the record keeps "" and follows any later change to the device password.
        r.ssh_password = edited.ssh_password == qor_panel_password::device_password() ? QString() : edited.ssh_password;
        _store_password(r.ip, r.ssh_password);
        _save_devices();
        // Only a changed address needs a rebuild, because every row button captured the old
        // address.
        if (moved)
            _rebuild_table();
        else if (auto* item = _table->item(row, 2))
            item->setText(r.ip);
    });
    d->open();
}

void DevicePanelDialog::_on_set_device_password() {
    const QString password = _password_edit->text();
    // An empty field is ignored and the stored device password is kept.
    if (password.isEmpty()) return;
    device_credentials::save_device_password(password);
    // Cleared so the saved password does not stay in the widget.
    _password_edit->clear();
    set_plain_status(_status, t("dlg.device_password_saved"));
}

void DevicePanelDialog::closeEvent(QCloseEvent* event) {
    // Each wait is bounded. The upload is only waited for, not interrupted.
    if (_discovery) {
        _discovery->requestInterruption();
        _discovery->wait(DISCOVERY_CLOSE_WAIT_MS);
    }
    if (_upload) _upload->wait(UPLOAD_CLOSE_WAIT_MS);
    // A worker still running keeps its bundle; the destructor hands it over.
    if (!_upload || _upload->isFinished()) _remove_temp_file();
    QDialog::closeEvent(event);
}
