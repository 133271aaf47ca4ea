// The editor's home page: product name, version, create / open / about and
// the recent projects.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QWidget>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

class WelcomeScreen : public QWidget {
    Q_OBJECT

public:
    explicit WelcomeScreen(QWidget* parent = nullptr);

    void apply_language();
    void refresh_recent();

    // These accessors return the stored widget pointers unchanged, so outside code can reach the
    // buttons and list directly as well as through the signals below.
    QListWidget* recent_list() const { return _recent_list; }
    QPushButton* create_button() const { return _create_btn; }
    QPushButton* open_button() const { return _open_btn; }
    QPushButton* about_button() const { return _about_btn; }

signals:
    void create_requested();
    void open_requested();
    void about_requested();
    // Unlike the other three signals, this one carries data: the path of a recent project.
    void recent_requested(const QString& path);

private:
    // Takes a list entry, matching the item signature of QListWidget's click signals.
    void _on_recent_item(QListWidgetItem* item);

    // Each widget pointer starts as nullptr until it is assigned.
    QLabel* _title = nullptr;
    QLabel* _subtitle = nullptr;
    QLabel* _version = nullptr;
    QPushButton* _create_btn = nullptr;
    QPushButton* _open_btn = nullptr;
    QPushButton* _about_btn = nullptr;
    QLabel* _recent_header = nullptr;
    QListWidget* _recent_list = nullptr;
    // Held as members, so one click's time and path persist into later calls.
    QElapsedTimer _last_click;
    QString _last_click_path;
};
