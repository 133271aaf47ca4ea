// The export bundles stored on one device: listed by the TCP "update" request,
// removed by SFTP and then the TCP "delete" request, each on a worker; in edit
// mode also the device's address and SSH login.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QThread>
#include <vector>

#include "utils/device_list.h"
#include "utils/qor_panel_tcp.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

using ProjectList = std::vector<qor_panel_tcp::ControllerProject>;
Q_DECLARE_METATYPE(ProjectList)

// A worker of the dialog: emits exactly one of its two signals.
class _ProjectsWorker : public QThread {
    Q_OBJECT
public:
    using QThread::QThread;
signals:
    void finished_ok(const ProjectList& list);
    void finished_err(const QString& text);
};

class _FetchProjectsThread : public _ProjectsWorker {
    Q_OBJECT
public:
    _FetchProjectsThread(const QString& host, QObject* parent);

protected:
    void run() override;

private:
    QString _host;
};

class _DeleteProjectThread : public _ProjectsWorker {
    Q_OBJECT
public:
    _DeleteProjectThread(const QString& host, const QString& project, const QString& ssh_user,
                         const QString& ssh_password, QObject* parent);

protected:
    void run() override;

private:
    QString _host, _project, _ssh_user, _ssh_password;
};

class ControllerProjectsDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int FETCH_CLOSE_WAIT_MS = 5000;
    static constexpr int DELETE_CLOSE_WAIT_MS = 15000;

    ControllerProjectsDialog(const device_list::DeviceRecord& device, QWidget* parent = nullptr,
                             bool list_only = false);
    ~ControllerProjectsDialog() override;

    QString host() const;
    QString _ssh_user() const;
    QString _ssh_password() const;
    device_list::DeviceRecord device_data() const;

    void _start_fetch();
    void _on_fetch_ok(const ProjectList& list);
    void _on_fetch_err(const QString& text);
    void _on_delete_project(const QString& name);
    void _on_delete_ok(const ProjectList& list);
    void _on_delete_err(const QString& text);
    void _on_ok();
    void _fill_projects_table();
    void _set_busy(bool busy);

    bool list_only() const { return _list_only; }
    const ProjectList& projects() const { return _projects; }
    bool fetch_running() const { return bool(_fetch); }
    bool delete_running() const { return bool(_delete); }
    QLabel* status_label() const { return _status; }
    QTableWidget* table() const { return _table; }
    QPushButton* refresh_button() const { return _refresh_btn; }
    QPushButton* ok_button() const { return _ok_btn; }
    QLineEdit* ip_edit() const { return _ip_edit; }
    QLineEdit* login_edit() const { return _login_edit; }
    QLineEdit* password_edit() const { return _password_edit; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _set_status(const QString& text);
    void _start_worker(_ProjectsWorker* worker, void (ControllerProjectsDialog::*ok)(const ProjectList&),
                       void (ControllerProjectsDialog::*err)(const QString&));

    device_list::DeviceRecord _device;
    bool _list_only;
    ProjectList _projects;
    QString _delete_failure;  // kept in view until the user does something else
    QPointer<_FetchProjectsThread> _fetch;
    QPointer<_DeleteProjectThread> _delete;
    QLabel* _status = nullptr;
    QTableWidget* _table = nullptr;
    QPushButton* _refresh_btn = nullptr;
    QPushButton* _ok_btn = nullptr;
    QLineEdit* _ip_edit = nullptr;
    QLineEdit* _login_edit = nullptr;
    QLineEdit* _password_edit = nullptr;
};
