/*
 * Answers secret look-ups from m_entries and falls back to the store when an entry is missing or
 * out of date. Such a read must first get a token from takeLookup(), and its result, a secret or
 * the lack of one, is kept with its own lifetime, after makeRoom() if the map is full.
 */
#include "DeviceSecrets.h"

#include "ServerLogging.h"
#include "store/Store.h"

#include <algorithm>

DeviceSecrets::DeviceSecrets(Store &store, const Limits &limits)
    : m_store(store)
    , m_limits(limits)
    , m_lookupTokens(limits.lookupsPerSecond)
{
}

DeviceSecrets::Outcome DeviceSecrets::find(qint64 deviceId, qint64 nowMs, QByteArray *secret)
{
    const auto it = m_entries.constFind(deviceId);
    if (it != m_entries.cend() && it->expiresMs > nowMs) {
        if (!it->secret)
            return Outcome::Unknown;
        *secret = *it->secret;
        return Outcome::Found;
    }
    if (!takeLookup(nowMs))
        return Outcome::Deferred;
    std::optional<QByteArray> stored;
    try {
        stored = m_store.deviceSecret(deviceId);
    } catch (const StoreError &e) {
        // A failed read leaves no new entry, so a later find() tries again, though this token is
        // spent.
        qCWarning(lcRendezvous, "device secret look-up failed: %s", e.what());
        return Outcome::Deferred;
    }
    // Refreshing a lapsed entry does not grow the map, so it evicts nothing.
    if (!m_entries.contains(deviceId) && m_entries.size() >= m_limits.capacity)
        makeRoom();
    const qint64 lifetime = stored ? m_limits.knownLifetimeMs : m_limits.unknownLifetimeMs;
    m_entries.insert(deviceId, Entry{stored, nowMs + lifetime});
    if (!stored)
        return Outcome::Unknown;
    *secret = *stored;
    return Outcome::Found;
}

void DeviceSecrets::secretReplaced(qint64 deviceId)
{
    m_entries.remove(deviceId);
}

// A token bucket of one second's look-ups, refilled evenly.
bool DeviceSecrets::takeLookup(qint64 nowMs)
{
    if (m_lookupRefilledMs >= 0 && nowMs > m_lookupRefilledMs) {
        // At 200 a second, 50 ms earn 10 tokens.
        const double earned = double(nowMs - m_lookupRefilledMs) * m_limits.lookupsPerSecond / 1000.0;
        m_lookupTokens = std::min<double>(m_limits.lookupsPerSecond, m_lookupTokens + earned);
    }
    // Keeps the latest time seen, so a clock set back cannot earn the same span twice.
    m_lookupRefilledMs = std::max(m_lookupRefilledMs, nowMs);
    if (m_lookupTokens < 1.0)
        return false;
    m_lookupTokens -= 1.0;
    return true;
}

// Full: devices without a secret go first, as they cost only a look-up to learn again; when
// every one has a secret, one of them.
void DeviceSecrets::makeRoom()
{
    const qint64 before = m_entries.size();
    m_entries.removeIf([](const QHash<qint64, Entry>::iterator &it) { return !it->secret; });
    if (m_entries.size() == before && !m_entries.isEmpty())
        m_entries.erase(m_entries.begin());
}
