// Archive drops on the main window and the archive paths of drag data.
#include "views/vqor_drop_filter.h"

#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include "views/project_tree_view.h"

namespace vqor_drop_filter {

QStringList vqor_paths_from_mime(const QMimeData* mime) {
    QStringList out;
    // A null pointer gives an empty list.
    if (!mime) return out;
    auto take = [&out](const QString& candidate) {
        // The suffix check ignores case, so "A.VQOR" qualifies. The path must name an existing
        // regular file, which rejects directories ending in ".vqor".
        if (candidate.isEmpty() || !candidate.endsWith(QStringLiteral(".vqor"), Qt::CaseInsensitive)) return;
        if (!QFileInfo(candidate).isFile()) return;
        // Repeats are checked after cleanPath, so "/a/./b.vqor" and "/a/b.vqor" count once.
        const QString normalised = QDir::cleanPath(candidate);
        if (!out.contains(normalised)) out << normalised;
    };
    // Only local file URLs count; the text form is read after them, so a path in both is kept
    // once.
    if (mime->hasUrls())
        for (const QUrl& url : mime->urls())
            if (url.isLocalFile()) take(url.toLocalFile());
    if (mime->hasText()) {
        QString text = mime->text().trimmed();
        // Strips one pair of surrounding quotes from a quoted path. The size check keeps a lone
        // '"' from being treated as a quoted pair.
        if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"')))
            text = text.mid(1, text.size() - 2);
        if (text.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive)) {
            const QUrl url(text);
            if (url.isLocalFile()) take(url.toLocalFile());
        } else {
            take(text);
        }
    }
    return out;
}

}  // namespace vqor_drop_filter

VqorFileDropFilter::VqorFileDropFilter(QObject* parent) : QObject(parent) {}

bool VqorFileDropFilter::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type t = event->type();
    // Every other event passes through untouched.
    if (t != QEvent::DragEnter && t != QEvent::DragMove && t != QEvent::Drop) return false;
    auto* drop = static_cast<QDropEvent*>(event);
    const QStringList archives = vqor_drop_filter::vqor_paths_from_mime(drop->mimeData());
    // Drags that name no archive go on to the watched widget as usual.
    if (archives.isEmpty()) return false;
    // The project tree decides itself (its Resources and Fonts rows take archives as files).
    for (QObject* o = watched; o; o = o->parent())
        if (qobject_cast<ProjectTreeView*>(o)) return false;
    // Enter and move must be accepted too, or the drop itself is not delivered. Returning true
    // keeps the widget from handling the event.
    drop->acceptProposedAction();
    if (t == QEvent::Drop)
        for (const QString& path : archives) emit vqorDropped(path);
    return true;
}
