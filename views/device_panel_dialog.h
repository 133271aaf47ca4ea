// The device manager: the stored list of panels and controllers, discovery
// with reachability probes, the check notice, uploads of the active project,
// editing and removal; with its workers and the drawn row icons.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QPixmap>
#include <QPointer>
#include <QThread>
#include <utility>
#include <vector>

#include "utils/device_list.h"

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableWidget;
class _DeviceUploadThread;

using device_list::DeviceRecord;

namespace device_panel_dialog {

QPixmap _make_status_dot(bool online);
QIcon _make_search_row_icon();
QIcon _make_upload_row_icon();
QIcon _make_delete_row_icon();

// Catalogue key of an upload phase.
QString _upload_phase_key(const QString& phase);

// Shows device texts (names, replies, errors) literally; long ones also as tooltip.
void set_plain_status(QLabel* label, const QString& text, int tooltip_past = 120);

// Frees a worker whose owner goes away while it still runs: it deletes itself
// when its thread has ended, never before.
void release_when_finished(QThread* worker);

}  // namespace device_panel_dialog

// Discovery, then a reachability probe of the known and found devices.
class _DiscoveryThread : public QThread {
    Q_OBJECT
public:
    using KnownDevices = std::vector<std::pair<QString, QString>>;  // ip, name
    _DiscoveryThread(KnownDevices known_devices, QObject* parent);

signals:
    void device_discovered(const QString& ip, const QString& name);
    void udp_finished();
    void device_checked(const QString& ip, bool online);
    void finished_ok();

protected:
    void run() override;

private:
    KnownDevices _known;
};

class DevicePanelDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* SETTINGS_KEY = device_list::SETTINGS_KEY;
    static constexpr int DISCOVERY_CLOSE_WAIT_MS = 3000;
    static constexpr int UPLOAD_CLOSE_WAIT_MS = 120000;

    explicit DevicePanelDialog(QWidget* parent);
    ~DevicePanelDialog() override;

    const std::vector<DeviceRecord>& devices() const { return _devices; }

    void _load_stored_devices();
    void _save_devices();
    void _rebuild_table();
    int _find_row_ip(const QString& ip) const;
    void _set_row_online(int row, bool online);
    void _set_row_name(int row, const QString& name);
    void _upsert_device(const QString& ip, const QString& name, bool online);
    std::pair<QString, QString> _ssh_credentials_for_ip(const QString& ip) const;
    QString _device_name_for_ip(const QString& ip) const;

    void _on_add();
    void _on_add_text(const QString& text);
    void _on_check_device(const QString& ip);
    void _on_upload(const QString& ip);
    void _on_remove(const QString& ip);
    void _on_device_table_context_menu(const QPoint& pos);
    // The row menu (uploaded projects, edit, delete); the caller shows it.
    QMenu* _context_menu_for_row(int row);
    void _start_discovery();
    void _on_set_device_password();
    void _on_device_discovered(const QString& ip, const QString& name);
    void _on_device_checked(const QString& ip, bool online);
    void _on_discovery_finished();

    bool discovery_running() const;
    bool upload_running() const { return _upload_busy; }

    QTableWidget* table() const { return _table; }
    QLabel* status_label() const { return _status; }
    QPushButton* refresh_button() const { return _refresh_btn; }
    QLineEdit* device_password_edit() const { return _password_edit; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _on_upload_phase(const QString& phase);
    void _on_upload_finished(bool ok, const QString& error);
    void _set_upload_status(const QString& text);
    void _update_buttons();
    void _edit_panel(const QString& ip);
    void _edit_controller(const QString& ip);
    bool _refuse_listed(const QString& old_ip, const QString& new_ip);
    void _store_password(const QString& ip, const QString& password);
    void _remove_temp_file();

    std::vector<DeviceRecord> _devices;
    QTableWidget* _table = nullptr;
    QPushButton* _add_btn = nullptr;
    QPushButton* _close_btn = nullptr;
    QPushButton* _refresh_btn = nullptr;
    QLabel* _status = nullptr;
    QLineEdit* _password_edit = nullptr;
    QPushButton* _password_btn = nullptr;
    QPointer<_DiscoveryThread> _discovery;
    QPointer<_DeviceUploadThread> _upload;
    bool _upload_busy = false;
    QString _upload_temp_path;
};
