#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

// Who a request comes from, for limits and logs.
namespace clientAddress {

// The key that limits count by: an IPv4 address as it is, an IPv6 address by its /64 (one
// subscriber usually holds a whole /64), an IPv4-mapped IPv6 address as its IPv4 address.
QString groupOf(const QHostAddress &address);

// The client's address: the peer itself, or, when the peer is one of the trusted proxies,
// the right-most address in its X-Forwarded-For that is not a trusted proxy as well.
QHostAddress resolve(const QHostAddress &peer, const QByteArray &forwardedFor,
                     const QList<QHostAddress> &trustedProxies);

bool isTrusted(const QHostAddress &peer, const QList<QHostAddress> &trustedProxies);

} // namespace clientAddress
