/*
 * Maps each device id to its endpoint, public key and time last seen, up to a fixed capacity.
 * Entries past their lifetime stay until expire() erases them or a registration overwrites them,
 * so the look-ups test alive() themselves and treat such an entry as absent.
 */
#include "RendezvousTable.h"

RendezvousTable::RendezvousTable(int capacity, qint64 lifetimeMs)
    : m_capacity(capacity)
    , m_lifetimeMs(lifetimeMs)
{
}

bool RendezvousTable::alive(const Entry &entry, qint64 nowMs) const
{
    // The limit is inclusive: with 90000 ms, an entry seen at 10000 lives at 100000 and not at
    // 100001.
    return nowMs - entry.lastSeenMs <= m_lifetimeMs;
}

bool RendezvousTable::registerDevice(const QString &deviceId, const Endpoint &source, const QString &publicKey,
                                     qint64 nowMs, QStringList *expired)
{
    auto it = m_entries.find(deviceId);
    if (it == m_entries.end()) {
        // Only a new id needs room; a known one, even lapsed, is overwritten in place.
        if (size() >= m_capacity && expire(nowMs, expired) == 0)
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

int RendezvousTable::expire(qint64 nowMs, QStringList *removed)
{
    int count = 0;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (alive(*it, nowMs)) {
            ++it;
            continue;
        }
        // The list is appended to, not cleared first; key() is read before erase() invalidates the
        // iterator.
        if (removed)
            removed->append(it.key());
        it = m_entries.erase(it);
        ++count;
    }
    return count;
}

QStringList RendezvousTable::devices(qint64 nowMs) const
{
    QStringList ids;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        if (alive(*it, nowMs))
            ids.append(it.key());
    }
    return ids;
}
