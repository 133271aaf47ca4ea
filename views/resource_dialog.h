// Picks one of the project's images for an image row, shown as thumbnails.
#pragma once

#include <QDialog>
#include <QImage>
#include <QString>
#include <optional>

class Project;
class QListWidget;
class QPushButton;

class ResourceSelectionDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int ICON_SIZE = 96;

    ResourceSelectionDialog(QWidget* parent, const Project* project);

    // The chosen entry of the project's resources as stored; empty until one is chosen.
    QString selected_path;

    // A thumbnail of a regular image file, decoded at thumbnail size where the
    // format allows and never whole beyond a bound (then a null image); none
    // when the path is no regular file an image reader accepts.
    static std::optional<QImage> load_thumbnail(const QString& path, int size = ICON_SIZE);
    // The folder resource paths are read against: the workspace, else the application root.
    static QString base_folder(QWidget* parent);

    QListWidget* list = nullptr;
    QPushButton* ok_button = nullptr;
};
