#pragma once

#include <QHash>
#include <QHostAddress>
#include <QString>

// How many datagrams each source address may have handled per second, an IPv6 /64 counting as
// one address (clientAddress::groupOf), as the API counts its clients. Counts live for one
// second at a time, and at most `maxAddresses` addresses are counted in a second: datagrams
// from further addresses in that second are refused, so the bookkeeping cannot grow without end.
class DatagramRate
{
public:
    DatagramRate(int perAddressPerSecond, int maxAddresses);

    // Counts one datagram from the address; false when it is over its allowance.
    bool admit(const QHostAddress &address, qint64 nowMs);

private:
    int m_perSecond;
    int m_maxAddresses;
    qint64 m_windowStartMs = -1;
    QHash<QString, int> m_counts;
};
