/*
 * Validates and rewrites dotted-quad IPv4 text through one parser, parse_parts, shared by the
 * three public functions: validity is whether it succeeds, normalising reprints its four numbers
 * in decimal, and the throwing form raises InvalidAddressError with the trimmed text.
 */
#include "utils/device_address.h"

#include <array>

namespace device_address {

InvalidAddressError::InvalidAddressError(const QString& text)
    : std::runtime_error(QStringLiteral("invalid device address: '%1'").arg(text).toStdString()) {}

namespace {

std::optional<std::array<int, 4>> parse_parts(QStringView text) {
    const QStringView t = text.trimmed();
    std::array<int, 4> parts{};
    int index = 0;
    int value = 0;
    int digits = 0;
    // Runs one step past the end so the last part is closed like a part ending in ".".
    for (qsizetype i = 0; i <= t.size(); ++i) {
        if (i == t.size() || t[i] == u'.') {
            // Empty parts ("1..2.3", a trailing ".") and a fifth part fail here.
            if (digits == 0 || index >= 4)
                return std::nullopt;
            parts[index++] = value;
            value = 0;
            digits = 0;
            continue;
        }
        const char16_t c = t[i].unicode();
        // ASCII digits only: other Unicode digits would pass QChar::isDigit.
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        ++digits;
        // "0255" passes as 255; "0300" fails as 300.
        if (value > 255)  // also keeps long runs of digits from overflowing
            return std::nullopt;
    }
    // Fewer than four parts, as in "1.2.3", fail.
    if (index != 4)
        return std::nullopt;
    return parts;
}

}  // namespace

bool is_valid_ipv4(QStringView text) { return parse_parts(text).has_value(); }

std::optional<QString> normalize_ipv4(QStringView text) {
    const auto parts = parse_parts(text);
    if (!parts)
        return std::nullopt;
    return QStringLiteral("%1.%2.%3.%4").arg((*parts)[0]).arg((*parts)[1]).arg((*parts)[2]).arg((*parts)[3]);
}

QString require_ipv4(QStringView text) {
    auto n = normalize_ipv4(text);
    if (!n)
        throw InvalidAddressError(text.trimmed().toString());
    return *n;
}

}  // namespace device_address
