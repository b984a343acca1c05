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

} // namespace LocalAddress
