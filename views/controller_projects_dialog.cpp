/*
 * Lists the projects stored on a controller and deletes them, running each network call on a
 * worker thread so the dialog stays responsive. The constructor builds either a read-only list for
 * a known device or a form whose IP, login and password edits override the device record, then
 * starts a fetch at once. At most one fetch and one deletion run at a time, tracked by _fetch and
 * _delete. Their ok and err slots clear that pointer, redraw the table, and re-enable the controls
 * only when the other worker is idle. A failed deletion triggers a refetch, and its message stays
 * shown over the fresh list.
 */
#include "views/controller_projects_dialog.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "utils/device_address.h"
#include "utils/i18n.h"
#include "utils/qor_panel_password.h"
#include "utils/qor_panel_sftp.h"
#include "views/device_panel_dialog.h"
#include "views/prompts.h"

// Shorthand that translates a Latin-1 key with optional arguments.
static QString t(const char* key, const i18n::Args& args = {}) { return i18n::tr(QString::fromLatin1(key), args); }

// Registering ProjectList lets it be carried by the queued signals that go from worker threads to
// the dialog; the static initializer runs it once at load.
static const int g_project_list_type = qRegisterMetaType<ProjectList>("ProjectList");

// --- workers ---

_FetchProjectsThread::_FetchProjectsThread(const QString& host, QObject* parent)
    : _ProjectsWorker(parent), _host(host) {}

// Runs on the worker thread. A result is sent through finished_ok, and any std::exception is sent
// through finished_err with its message, so the dialog never sees the exception itself.
void _FetchProjectsThread::run() {
    try {
        emit finished_ok(qor_panel_tcp::fetch_controller_projects_tcp(_host));
    } catch (const std::exception& e) {
        emit finished_err(QString::fromUtf8(e.what()));
    }
}

_DeleteProjectThread::_DeleteProjectThread(const QString& host, const QString& project, const QString& ssh_user,
                                           const QString& ssh_password, QObject* parent)
    : _ProjectsWorker(parent), _host(host), _project(project), _ssh_user(ssh_user), _ssh_password(ssh_password) {}

// A deletion done over TCP returns the updated list in the same call. A failure in either step is
// reported once, through finished_err.
void _DeleteProjectThread::run() {
    try {
        try {
            qor_panel_sftp::delete_project_via_sftp(_host, _project, _ssh_user, _ssh_password);
        } catch (const qor_panel_sftp::RemoteFileNotFoundError&) {
            // Already gone: the device is still told and asked for its list.
        }
        emit finished_ok(qor_panel_tcp::delete_and_fetch_controller_projects_tcp(_host, _project));
    } catch (const std::exception& e) {
        emit finished_err(QString::fromUtf8(e.what()));
    }
}

// --- dialog ---

ControllerProjectsDialog::ControllerProjectsDialog(const device_list::DeviceRecord& device, QWidget* parent,
                                                   bool list_only)
    : QDialog(parent), _device(device), _list_only(list_only) {
    (void)g_project_list_type;
    auto* layout = new QVBoxLayout(this);
    // The stored user and password go through user_or_root and password_or_default before they are
    // used to fill the edits.
    const QString user = device_list::user_or_root(device.ssh_user);
    const QString password = qor_panel_password::password_or_default(device.ssh_password);
    if (list_only) {
        setWindowTitle(t("dlg.uploaded_projects_title"));
        setMinimumSize(560, 380);
        if (!host().isEmpty()) {
            auto* label = new QLabel(t("dlg.uploaded_projects_host", {{QStringLiteral("host"), host()}}), this);
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            layout->addWidget(label);
        }
    } else {
        setWindowTitle(t("dlg.controller_projects_title"));
        setMinimumSize(480, 380);
        auto* form = new QFormLayout;
        _ip_edit = new QLineEdit(device.ip, this);
        _login_edit = new QLineEdit(user, this);
        _password_edit = new QLineEdit(password, this);
        _password_edit->setEchoMode(QLineEdit::Password);
        form->addRow(t("dlg.controller_ip"), _ip_edit);
        form->addRow(t("dlg.controller_login"), _login_edit);
        form->addRow(t("dlg.controller_password"), _password_edit);
        layout->addLayout(form);
    }

    _status = new QLabel(this);
    _status->setTextFormat(Qt::PlainText);
    _status->setWordWrap(true);
    layout->addWidget(_status);

    // There are three columns: name, md5, and a fixed 52-pixel column that holds the delete
    // buttons.
    _table = new QTableWidget(0, 3, this);
    _table->setHorizontalHeaderLabels({t("dlg.controller_projects_col_name"), t("dlg.controller_projects_col_md5"),
                                       t("dlg.controller_projects_col_delete")});
    auto* header = _table->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setSectionResizeMode(2, QHeaderView::Fixed);
    header->resizeSection(2, 52);
    _table->verticalHeader()->setVisible(false);
    _table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _table->setSelectionBehavior(QAbstractItemView::SelectRows);
    layout->addWidget(_table, 1);

    auto* buttons = new QHBoxLayout;
    _refresh_btn = new QPushButton(t("dlg.device_refresh"), this);
    _refresh_btn->setAutoDefault(false);
    auto* close = new QPushButton(t("dlg.device_close"), this);
    close->setAutoDefault(false);
    buttons->addWidget(_refresh_btn);
    buttons->addStretch(1);
    buttons->addWidget(close);
    // Refresh drops any lingering delete-failure message, so the loading status can show again.
    connect(_refresh_btn, &QPushButton::clicked, this, [this] {
        _delete_failure.clear();
        _start_fetch();
    });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    if (!list_only) {
        _ok_btn = new QPushButton(t("dlg.device_ok"), this);
        _ok_btn->setDefault(true);
        buttons->addWidget(_ok_btn);
        connect(_ok_btn, &QPushButton::clicked, this, &ControllerProjectsDialog::_on_ok);
    }
    layout->addLayout(buttons);

    _set_status(t("dlg.controller_projects_loading"));
    _start_fetch();
}

ControllerProjectsDialog::~ControllerProjectsDialog() {
    // Workers still running free themselves when their threads end.
    device_panel_dialog::release_when_finished(_fetch);
    device_panel_dialog::release_when_finished(_delete);
}

// In list-only mode the record's IP is used; otherwise the edit's text is used, which may differ
// from the record. Both are trimmed.
QString ControllerProjectsDialog::host() const {
    return (_list_only || !_ip_edit ? _device.ip : _ip_edit->text()).trimmed();
}

QString ControllerProjectsDialog::_ssh_user() const {
    return device_list::user_or_root(_list_only || !_login_edit ? _device.ssh_user : _login_edit->text());
}

// Unlike the user, a password typed in the edit is used exactly as typed, even when empty; only
// the record's stored password is run through password_or_default.
QString ControllerProjectsDialog::_ssh_password() const {
    if (_list_only || !_password_edit) return qor_panel_password::password_or_default(_device.ssh_password);
    return _password_edit->text();
}

// Returns a copy with the current connection fields; _device itself changes only in _on_ok.
device_list::DeviceRecord ControllerProjectsDialog::device_data() const {
    device_list::DeviceRecord r = _device;
    r.ip = host();
    r.ssh_user = _ssh_user();
    r.ssh_password = _ssh_password();
    return r;
}

void ControllerProjectsDialog::_set_status(const QString& text) { device_panel_dialog::set_plain_status(_status, text); }

// Close is left enabled, so the dialog can be dismissed while a worker runs.
void ControllerProjectsDialog::_set_busy(bool busy) {
    _refresh_btn->setEnabled(!busy);
    if (_ok_btn) _ok_btn->setEnabled(!busy);
    _table->setEnabled(!busy);
}

void ControllerProjectsDialog::_start_fetch() {
    // A fetch already in flight absorbs further requests. An empty host shows a status message and
    // starts nothing.
    if (_fetch) return;
    const QString h = host();
    if (h.isEmpty()) {
        _set_status(t("dlg.device_invalid_ip"));
        return;
    }
    _set_busy(true);
    // Keeps a delete failure on screen while the follow-up fetch runs, instead of replacing it
    // with the loading text.
    if (_delete_failure.isEmpty()) _set_status(t("dlg.controller_projects_loading"));
    _fetch = new _FetchProjectsThread(h, this);
    _start_worker(_fetch, &ControllerProjectsDialog::_on_fetch_ok, &ControllerProjectsDialog::_on_fetch_err);
}

// Both result slots are connected before start(), so a worker that finishes at once still reaches
// the dialog.
void ControllerProjectsDialog::_start_worker(_ProjectsWorker* worker,
                                             void (ControllerProjectsDialog::*ok)(const ProjectList&),
                                             void (ControllerProjectsDialog::*err)(const QString&)) {
    connect(worker, &_ProjectsWorker::finished_ok, this, ok);
    connect(worker, &_ProjectsWorker::finished_err, this, err);
    // Freed once its thread has ended, never while it runs.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

// The dialog stays busy if a deletion is still running. After a plain fetch _delete_failure is
// empty, so the status is cleared.
void ControllerProjectsDialog::_on_fetch_ok(const ProjectList& list) {
    _fetch = nullptr;
    _projects = list;
    _fill_projects_table();
    _set_busy(bool(_delete));
    // A removal that failed stays in view over the list that followed it.
    _set_status(_delete_failure);
}

// Any earlier delete failure is replaced by the fetch error.
void ControllerProjectsDialog::_on_fetch_err(const QString& text) {
    _fetch = nullptr;
    _set_busy(bool(_delete));
    _delete_failure.clear();
    _set_status(t("dlg.controller_projects_fetch_failed", {{QStringLiteral("error"), text}}));
}

void ControllerProjectsDialog::_fill_projects_table() {
    // Resetting to zero rows first discards the old items and cell widgets before the new row
    // count is set.
    _table->setRowCount(0);
    _table->setRowCount(int(_projects.size()));
    const QIcon icon = device_panel_dialog::_make_delete_row_icon();
    for (int row = 0; row < int(_projects.size()); ++row) {
        const auto& p = _projects[size_t(row)];
        for (int col : {0, 1}) {
            auto* item = new QTableWidgetItem(col == 0 ? p.project : p.md5);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            _table->setItem(row, col, item);
        }
        auto* b = new QToolButton(_table);
        b->setIcon(icon);
        b->setAutoRaise(true);
        b->setToolTip(t("dlg.controller_projects_delete_tip"));
        const QString name = p.project;
        // The button captures the project name rather than its row, so a later refill cannot make
        // it act on a different entry.
        connect(b, &QToolButton::clicked, this, [this, name] { _on_delete_project(name); });
        _table->setCellWidget(row, 2, b);
    }
}

void ControllerProjectsDialog::_on_delete_project(const QString& name) {
    // Ignored while a deletion runs, when there is no host, or when the name is blank; the
    // confirmation defaults to No.
    if (_delete || host().isEmpty() || name.isEmpty()) return;
    const QString text = t("dlg.controller_projects_delete_confirm", {{QStringLiteral("project"), name}});
    if (prompts::question(this, t("msg.warning"), text, prompts::Answer::No) != prompts::Answer::Yes) return;
    // The row disappears at once. The list returned by the worker then replaces this optimistic
    // copy, or a refetch does so on failure.
    std::erase_if(_projects, [&](const auto& p) { return p.project == name; });
    _fill_projects_table();
    _set_busy(true);
    _delete_failure.clear();
    _set_status(t("dlg.controller_projects_deleting"));
    _delete = new _DeleteProjectThread(host(), name, _ssh_user(), _ssh_password(), this);
    _start_worker(_delete, &ControllerProjectsDialog::_on_delete_ok, &ControllerProjectsDialog::_on_delete_err);
}

void ControllerProjectsDialog::_on_delete_ok(const ProjectList& list) {
    _delete = nullptr;
    _projects = list;
    _fill_projects_table();
    _set_busy(bool(_fetch));
    _set_status(QString());
}

// The message is kept in _delete_failure, so the refetch started here leaves it visible after the
// list arrives.
void ControllerProjectsDialog::_on_delete_err(const QString& text) {
    _delete = nullptr;
    _set_busy(bool(_fetch));
    _delete_failure = t("dlg.controller_projects_delete_failed", {{QStringLiteral("error"), text}});
    _set_status(_delete_failure);
    _start_fetch();
}

// Only a valid IPv4 host is accepted. On success the edited fields are written back to _device
// before the dialog is accepted.
void ControllerProjectsDialog::_on_ok() {
    if (!device_address::is_valid_ipv4(host())) {
        prompts::warning(this, t("msg.warning"), t("dlg.device_invalid_ip"));
        return;
    }
    _device = device_data();
    accept();
}

// Waits a bounded time for each running worker before closing; closing itself does not stop them.
void ControllerProjectsDialog::closeEvent(QCloseEvent* event) {
    if (_fetch) _fetch->wait(FETCH_CLOSE_WAIT_MS);
    if (_delete) _delete->wait(DELETE_CLOSE_WAIT_MS);
    QDialog::closeEvent(event);
}
