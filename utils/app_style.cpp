// Loads resources/style.qss and binds its icon prefix.
#include "utils/app_style.h"

#include "utils/path_utils.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

namespace app_style {

// Only the first begin marker and the first end marker count, and the cut runs from the begin
// marker through the end of the end marker, markers included. A missing marker, or an end marker
// before the begin, leaves the text unchanged. The icon marker is not replaced on this path.
QString adapt_stylesheet(const QString& text, bool windows) {
    if (windows) {
        const QString begin = QString::fromLatin1(TREE_BRANCH_BEGIN);
        const QString end = QString::fromLatin1(TREE_BRANCH_END);
        const qsizetype b = text.indexOf(begin);
        const qsizetype e = text.indexOf(end);
        if (b < 0 || e < 0)
            return text;
        const qsizetype cut_end = e + end.size();
        if (cut_end <= b)
            return text;
        return text.left(b) + text.mid(cut_end);
    }
    QString out = text;
    out.replace(QString::fromLatin1(ICONS_MARKER), QString::fromLatin1(ICONS_PREFIX) + QLatin1Char(':'));
    return out;
}

QString load_app_stylesheet() {
    const QString path = path_utils::get_app_resource_path(QStringLiteral("resources/style.qss"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error((path + QStringLiteral(": ") + file.errorString()).toStdString());
    const QString text = QString::fromUtf8(file.readAll());
#ifdef _WIN32
    return adapt_stylesheet(text, true);
#else
    // The search path is bound before the text is returned, so "qorsicons:" urls in the sheet
    // resolve once it is applied.
    QDir::setSearchPaths(QString::fromLatin1(ICONS_PREFIX),
                         {path_utils::get_app_resource_path(QStringLiteral("resources/icons"))});
    return adapt_stylesheet(text, false);
#endif
}

}  // namespace app_style
