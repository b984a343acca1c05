#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// This machine's addresses: for the host screen and the sharing status the first IPv4 address,
// not loopback, of the interfaces in the order the system lists them; for the account's viewers
// every one of them.
namespace LocalAddress {

// Each entry is one interface's addresses in the system's order.
using InterfaceAddresses = QList<QList<QHostAddress>>;

// The system's interfaces with their addresses, loopback and link-local addresses left out.
InterfaceAddresses systemInterfaces();

// The first qualifying address in dotted-decimal form, or nothing.
std::optional<QString> firstIpv4(const InterfaceAddresses &interfaces);

// Where a viewer on one of these networks reaches `port`: "IP:port" and "[IPv6]:port", in the
// system's order, at most `max` of them.
QStringList endpoints(const InterfaceAddresses &interfaces, quint16 port, int max = 8);

} // namespace LocalAddress
