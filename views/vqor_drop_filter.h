// Project archives dropped onto the main window outside the project tree, and
// the archive paths named by drag data (shared with the project tree).
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QMimeData;

namespace vqor_drop_filter {
// Existing ".vqor" files named by the data's file URLs, then by its text;
// normalised, in order, without repeats.
QStringList vqor_paths_from_mime(const QMimeData* mime);
}  // namespace vqor_drop_filter

class VqorFileDropFilter : public QObject {
    Q_OBJECT

public:
    explicit VqorFileDropFilter(QObject* parent = nullptr);

    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void vqorDropped(const QString& path);
};
