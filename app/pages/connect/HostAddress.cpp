/*
 * Splits typed text into host and port without refusing anything: " pc:99:1 " gives host "pc" and
 * port 99.
 */
#include "HostAddress.h"

#include <QStringList>

HostAddress HostAddress::parse(const QString &text)
{
    const QStringList pieces = text.trimmed().split(QLatin1Char(':'));
    HostAddress address;
    address.host = pieces.value(0);
    if (pieces.size() > 1) {
        bool ok = false;
        const int port = pieces.at(1).toInt(&ok, 10);
        if (ok)
            address.port = port;
    }
    return address;
}
