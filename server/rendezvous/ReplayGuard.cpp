#include "ReplayGuard.h"

#include <QtEndian>

ReplayGuard::ReplayGuard(int capacity, int perDevice, qint64 keepMs)
    : m_capacity(capacity)
    , m_perDevice(perDevice)
    , m_keepMs(keepMs)
{
}

bool ReplayGuard::admit(qint64 deviceId, const QByteArray &nonce, qint64 nowMs)
{
    forgetOlderThan(nowMs);
    QByteArray key(sizeof(qint64), Qt::Uninitialized);
    qToBigEndian(deviceId, key.data());
    key += nonce;
    if (m_keys.contains(key) || size() >= m_capacity || m_countOf.value(deviceId) >= m_perDevice)
        return false;
    m_keys.insert(key);
    ++m_countOf[deviceId];
    m_order.push_back(Seen{nowMs, deviceId, key});
    return true;
}

void ReplayGuard::forgetOlderThan(qint64 nowMs)
{
    // Accepted in clock order, so the oldest are at the front; a clock stepped back only keeps
    // nonces longer.
    while (!m_order.empty() && nowMs - m_order.front().atMs > m_keepMs) {
        const Seen &oldest = m_order.front();
        m_keys.remove(oldest.key);
        const auto count = m_countOf.find(oldest.deviceId);
        if (--*count <= 0)
            m_countOf.erase(count);
        m_order.pop_front();
    }
}
