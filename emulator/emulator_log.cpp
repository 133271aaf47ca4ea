// Diagnostic lines of the emulator.
#include "emulator/emulator_log.h"

#include <QStringList>
#include <cstdio>

namespace emulator_log {

// Writes to standard output and flushes at once, so lines keep their order when output is piped.
void line(const QString& text) {
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// No escaping is done. For example, ["a","b"] gives ['a', 'b'], and an empty list gives [].
QString list_text(const QStringList& items) {
    QStringList quoted;
    for (const QString& s : items)
        quoted << QLatin1Char('\'') + s + QLatin1Char('\'');
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

}  // namespace emulator_log
