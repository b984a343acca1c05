#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

#include <optional>

// This machine's address for the host screen and the sharing status: the first IPv4 address,
// not loopback, of the interfaces in the order the system lists them.
namespace LocalAddress {

// Each entry is one interface's addresses in the system's order.
using InterfaceAddresses = QList<QList<QHostAddress>>;

// The system's interfaces with their addresses, loopback and link-local addresses left out.
InterfaceAddresses systemInterfaces();

// The first qualifying address in dotted-decimal form, or nothing.
std::optional<QString> firstIpv4(const InterfaceAddresses &interfaces);

} // namespace LocalAddress
