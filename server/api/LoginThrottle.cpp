#include "LoginThrottle.h"

#include <algorithm>

namespace {
// Beyond this many tracked keys, entries with nothing left to say are dropped so that a
// stream of made-up account names cannot grow the tables without bound.
constexpr int pruneThreshold = 10000;
} // namespace

LoginThrottle::LoginThrottle(int accountLimit, int addressLimit, int windowSeconds, int lockoutSeconds)
    : m_accountLimit(accountLimit)
    , m_addressLimit(addressLimit)
    , m_windowSeconds(windowSeconds)
    , m_lockoutSeconds(lockoutSeconds)
{
}

QString LoginThrottle::pairKey(const QString &account, const QString &address)
{
    return account + QLatin1Char('\n') + address;
}

qint64 LoginThrottle::remaining(const QHash<QString, Entry> &table, const QString &key, qint64 now) const
{
    const auto it = table.constFind(key);
    if (it == table.cend())
        return 0;
    return std::max<qint64>(0, it->lockedUntil - now);
}

qint64 LoginThrottle::lockedFor(const QString &account, const QString &address, qint64 now) const
{
    return std::max(remaining(m_pairs, pairKey(account, address), now), remaining(m_addresses, address, now));
}

void LoginThrottle::fail(QHash<QString, Entry> &table, const QString &key, int limit, qint64 now)
{
    if (limit <= 0)
        return;
    if (table.size() > pruneThreshold)
        prune(table, now);
    Entry &entry = table[key];
    // Quiet for a whole window after its last failure and its last wait: all is forgiven.
    if (entry.lockouts > 0 && now - std::max(entry.lastFailure, entry.lockedUntil) >= m_windowSeconds)
        entry = Entry();
    if (entry.failures == 0 || now - entry.windowStart >= m_windowSeconds) {
        entry.failures = 0;
        entry.windowStart = now;
    }
    entry.lastFailure = now;
    if (++entry.failures >= limit) {
        entry.lockedUntil = now + (qint64(m_lockoutSeconds) << std::min(entry.lockouts, maxDoublings));
        ++entry.lockouts;
        entry.failures = 0; // after the wait, a fresh count starts
    }
}

void LoginThrottle::recordFailure(const QString &account, const QString &address, qint64 now)
{
    fail(m_pairs, pairKey(account, address), m_accountLimit, now);
    fail(m_addresses, address, m_addressLimit, now);
}

void LoginThrottle::recordSuccess(const QString &account, const QString &address)
{
    m_pairs.remove(pairKey(account, address));
}

void LoginThrottle::prune(QHash<QString, Entry> &table, qint64 now)
{
    table.removeIf([&](const QHash<QString, Entry>::iterator &it) {
        return now - std::max(it->lastFailure, it->lockedUntil) >= m_windowSeconds;
    });
}
