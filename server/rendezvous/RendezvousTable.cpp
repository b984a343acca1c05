#include "RendezvousTable.h"

RendezvousTable::RendezvousTable(int capacity, qint64 lifetimeMs)
    : m_capacity(capacity)
    , m_lifetimeMs(lifetimeMs)
{
}

bool RendezvousTable::alive(const Entry &entry, qint64 nowMs) const
{
    return nowMs - entry.lastSeenMs <= m_lifetimeMs;
}

bool RendezvousTable::registerDevice(const QString &deviceId, const Endpoint &source, const QString &publicKey,
                                     qint64 nowMs)
{
    auto it = m_entries.find(deviceId);
    if (it == m_entries.end()) {
        if (size() >= m_capacity && expire(nowMs) == 0)
            return false;
        it = m_entries.insert(deviceId, Entry{});
    }
    *it = Entry{source, publicKey, nowMs};
    return true;
}

bool RendezvousTable::heartbeat(const QString &deviceId, const Endpoint &source, qint64 nowMs)
{
    const auto it = m_entries.find(deviceId);
    if (it == m_entries.end() || !alive(*it, nowMs) || !(it->source == source))
        return false;
    it->lastSeenMs = nowMs;
    return true;
}

std::optional<RendezvousTable::Entry> RendezvousTable::find(const QString &deviceId, qint64 nowMs) const
{
    const auto it = m_entries.constFind(deviceId);
    if (it == m_entries.cend() || !alive(*it, nowMs))
        return std::nullopt;
    return *it;
}

int RendezvousTable::expire(qint64 nowMs)
{
    int removed = 0;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (alive(*it, nowMs)) {
            ++it;
        } else {
            it = m_entries.erase(it);
            ++removed;
        }
    }
    return removed;
}
