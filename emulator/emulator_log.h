// "[EMULATOR]" lines on standard output, flushed at once.
#pragma once

#include <QString>

namespace emulator_log {

void line(const QString& text);
// "True" / "False", as the lines print truth values.
inline QString truth(bool v) { return v ? QStringLiteral("True") : QStringLiteral("False"); }
// A list of texts as ['a', 'b'].
QString list_text(const QStringList& items);

}  // namespace emulator_log
