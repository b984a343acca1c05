/*
 * Counts handled datagrams per address group in fixed one-second windows: the first datagram at or
 * past the end of a window clears m_counts and starts the next.
 */
#include "DatagramRate.h"

#include "api/ClientAddress.h"

DatagramRate::DatagramRate(int perAddressPerSecond, int maxAddresses)
    : m_perSecond(perAddressPerSecond)
    , m_maxAddresses(maxAddresses)
{
}

bool DatagramRate::admit(const QHostAddress &address, qint64 nowMs)
{
    // A clock set back also starts a new window.
    if (m_windowStartMs < 0 || nowMs - m_windowStartMs >= 1000 || nowMs < m_windowStartMs) {
        m_counts.clear();
        m_windowStartMs = nowMs;
    }
    const QString group = clientAddress::groupOf(address);
    auto it = m_counts.find(group);
    if (it == m_counts.end()) {
        if (m_counts.size() >= m_maxAddresses)
            return false;
        it = m_counts.insert(group, 0);
    }
    if (*it >= m_perSecond)
        return false;
    ++*it;
    return true;
}
