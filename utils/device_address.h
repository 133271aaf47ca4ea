// Device addresses as they come from discovery replies, stored lists or the
// user: only plain dotted-quad IPv4 is accepted, and every part is rewritten
// in plain decimal so that resolvers never read "010" as octal.
#pragma once

#include <QString>
#include <QStringView>
#include <optional>
#include <stdexcept>

namespace device_address {

// Raised by the transports when a host is not a dotted-quad IPv4 address.
class InvalidAddressError : public std::runtime_error {
public:
    explicit InvalidAddressError(const QString& text);
};

// Exactly four parts separated by ".", each of the ASCII digits 0-9 only and of
// a value 0..255; leading zeros are allowed. Blanks around the whole are
// trimmed first; blanks inside fail.
bool is_valid_ipv4(QStringView text);

// The trimmed address with each part in plain decimal ("010.001.0.7" gives
// "10.1.0.7"); nullopt when it fails the test above.
std::optional<QString> normalize_ipv4(QStringView text);

// Like normalize_ipv4, but raises InvalidAddressError; for the transports,
// which must never hand a name or "user@host" to a resolver.
QString require_ipv4(QStringView text);

}  // namespace device_address
