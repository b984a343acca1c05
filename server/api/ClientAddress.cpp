/*
 * Works out which address a request counts under. Addresses pass through plain() before they are
 * compared or returned, so one host written in two forms is still one host.
 */
#include "ClientAddress.h"

namespace clientAddress {

namespace {

// Turns an IPv4-mapped IPv6 address into IPv4 and drops the scope id, either of which would make
// equal hosts compare unequal.
QHostAddress plain(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    QHostAddress result = isV4 ? QHostAddress(v4) : address;
    result.setScopeId(QString());
    return result;
}

} // namespace

QString groupOf(const QHostAddress &address)
{
    const QHostAddress a = plain(address);
    if (a.protocol() != QAbstractSocket::IPv6Protocol)
        return a.toString();
    Q_IPV6ADDR bytes = a.toIPv6Address();
    // Clears the lower 64 bits, so hosts that share the first 8 bytes get one key.
    for (int i = 8; i < 16; ++i)
        bytes[i] = 0;
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

bool isTrusted(const QHostAddress &peer, const QList<QHostAddress> &trustedProxies)
{
    const QHostAddress p = plain(peer);
    for (const QHostAddress &proxy : trustedProxies) {
        if (plain(proxy) == p)
            return true;
    }
    return false;
}

QHostAddress resolve(const QHostAddress &peer, const QByteArray &forwardedFor,
                     const QList<QHostAddress> &trustedProxies)
{
    if (!isTrusted(peer, trustedProxies))
        return plain(peer);
    // Each proxy appends the address it received from: read from the right, past our own.
    const QList<QByteArray> hops = forwardedFor.split(',');
    // With P1 and P2 trusted, the header "A, B, P2" from peer P1 gives B; A, which the client may
    // have written itself, is not read.
    for (qsizetype i = hops.size() - 1; i >= 0; --i) {
        QString text = QString::fromLatin1(hops[i].trimmed());
        if (text.startsWith(QLatin1Char('[')) && text.contains(QLatin1Char(']')))
            text = text.mid(1, text.indexOf(QLatin1Char(']')) - 1);
        QHostAddress hop;
        if (!hop.setAddress(text))
            break; // unreadable: trust nothing further left
        if (!isTrusted(hop, trustedProxies))
            return plain(hop);
    }
    return plain(peer);
}

} // namespace clientAddress
