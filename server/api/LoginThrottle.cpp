#include "LoginThrottle.h"

#include <algorithm>

namespace {
// Beyond this many tracked keys, entries with nothing left to say are dropped so that a
// stream of made-up account names cannot grow the tables without bound.
constexpr int pruneThreshold = 10000;
}

LoginThrottle::LoginThrottle(int accountLimit, int addressLimit, int windowSeconds,
                             int lockoutSeconds)
    : m_accountLimit(accountLimit), m_addressLimit(addressLimit), m_windowSeconds(windowSeconds),
      m_lockoutSeconds(lockoutSeconds)
{
}

qint64 LoginThrottle::remaining(const QHash<QString, Entry> &table, const QString &key,
                                qint64 now) const
{
    const auto it = table.constFind(key);
    if (it == table.cend())
        return 0;
    return std::max<qint64>(0, it->lockedUntil - now);
}

qint64 LoginThrottle::lockedFor(const QString &account, const QString &address, qint64 now) const
{
    return std::max(remaining(m_accounts, account, now), remaining(m_addresses, address, now));
}

void LoginThrottle::fail(QHash<QString, Entry> &table, const QString &key, int limit, qint64 now)
{
    if (limit <= 0)
        return;
    if (table.size() > pruneThreshold)
        prune(table, now);
    Entry &entry = table[key];
    if (entry.failures == 0 || now - entry.windowStart >= m_windowSeconds) {
        entry.failures = 0;
        entry.windowStart = now;
    }
    if (++entry.failures >= limit) {
        entry.lockedUntil = now + m_lockoutSeconds;
        entry.failures = 0; // after the lockout, a fresh count starts
    }
}

void LoginThrottle::recordFailure(const QString &account, const QString &address, qint64 now)
{
    fail(m_accounts, account, m_accountLimit, now);
    fail(m_addresses, address, m_addressLimit, now);
}

void LoginThrottle::recordSuccess(const QString &account)
{
    m_accounts.remove(account);
}

void LoginThrottle::prune(QHash<QString, Entry> &table, qint64 now)
{
    table.removeIf([&](const QHash<QString, Entry>::iterator &it) {
        return it->lockedUntil <= now && now - it->windowStart >= m_windowSeconds;
    });
}
