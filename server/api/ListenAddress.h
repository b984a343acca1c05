#pragma once

#include <QString>

#include <optional>

// The "IP:port" texts a host reports for where it listens on its own networks.
namespace listenAddress {

// The address in its canonical form, or nullopt when it is not exactly a dotted-quad IPv4
// address or a bracketed IPv6 address (no zone), a colon and a port from 1 to 65535 written
// without a sign or leading zeros.
std::optional<QString> canonical(const QString &text);

} // namespace listenAddress
