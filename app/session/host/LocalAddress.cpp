/*
 * Collects the system's addresses by interface and derives from that list either one IPv4 address
 * or a bounded list of endpoints. The two derivations work on the list passed in and skip loopback
 * themselves, so they also hold for lists not made by systemInterfaces().
 */
#include "LocalAddress.h"

#include <QNetworkInterface>

namespace LocalAddress {

InterfaceAddresses systemInterfaces()
{
    InterfaceAddresses result;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        QList<QHostAddress> addresses;
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            const QHostAddress address = entry.ip();
            if (!address.isLoopback() && !address.isLinkLocal())
                addresses.append(address);
        }
        // An interface with nothing left still adds its empty list, which the loops below simply
        // pass over.
        result.append(addresses);
    }
    return result;
}

std::optional<QString> firstIpv4(const InterfaceAddresses &interfaces)
{
    for (const QList<QHostAddress> &addresses : interfaces) {
        for (const QHostAddress &address : addresses) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
                return address.toString();
        }
    }
    return std::nullopt;
}

QStringList endpoints(const InterfaceAddresses &interfaces, quint16 port, int max)
{
    QStringList result;
    for (const QList<QHostAddress> &addresses : interfaces) {
        for (QHostAddress address : addresses) {
            if (result.size() >= max)
                return result;
            if (address.isLoopback())
                continue;
            // A scope id names an interface of this machine and means nothing to a viewer
            // elsewhere.
            address.setScopeId({});
            const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
            // Brackets keep the address's colons apart from the port's: fd00::1 with port 5000
            // becomes [fd00::1]:5000.
            const QString host = v6 ? QStringLiteral("[%1]").arg(address.toString()) : address.toString();
            result << QStringLiteral("%1:%2").arg(host).arg(port);
        }
    }
    return result;
}

} // namespace LocalAddress
