#pragma once

#include <QHash>
#include <QString>

// Counts failed sign-ins per account and per client address and locks a key out for a while
// once it has too many recent failures. Kept in memory: a restart forgives everyone, which is
// acceptable for a guard whose job is to make guessing slow.
class LoginThrottle
{
public:
    LoginThrottle(int accountLimit, int addressLimit, int windowSeconds, int lockoutSeconds);

    // Seconds until the account or the address may try again; 0 when allowed now.
    qint64 lockedFor(const QString &account, const QString &address, qint64 now) const;
    void recordFailure(const QString &account, const QString &address, qint64 now);
    // A correct password clears the account's count; the address keeps its count so that
    // one known account cannot be used to reset guessing at others.
    void recordSuccess(const QString &account);

private:
    struct Entry
    {
        int failures = 0;
        qint64 windowStart = 0;
        qint64 lockedUntil = 0;
    };

    void fail(QHash<QString, Entry> &table, const QString &key, int limit, qint64 now);
    qint64 remaining(const QHash<QString, Entry> &table, const QString &key, qint64 now) const;
    void prune(QHash<QString, Entry> &table, qint64 now);

    QHash<QString, Entry> m_accounts;
    QHash<QString, Entry> m_addresses;
    int m_accountLimit;
    int m_addressLimit;
    int m_windowSeconds;
    int m_lockoutSeconds;
};
