#pragma once

#include <QHash>
#include <QString>

// Counts failed sign-ins per account and client address together, and per client address
// over all accounts, and makes a key wait once it has too many recent failures; each wait
// doubles the one before it. An account is never locked for everyone: a guesser elsewhere
// only slows himself. Kept in memory: a restart forgives everyone, which is acceptable for a
// guard whose job is to make guessing slow.
class LoginThrottle
{
public:
    LoginThrottle(int accountLimit, int addressLimit, int windowSeconds, int lockoutSeconds);

    // Seconds until the account may be tried again from the address; 0 when allowed now.
    qint64 lockedFor(const QString &account, const QString &address, qint64 now) const;
    void recordFailure(const QString &account, const QString &address, qint64 now);
    // A correct password clears the account's count for that address; the address keeps its
    // own count so that one known account cannot be used to reset guessing at others.
    void recordSuccess(const QString &account, const QString &address);

    // The longest wait, as a multiple of the first.
    static constexpr int maxDoublings = 6;

private:
    struct Entry
    {
        int failures = 0;
        int lockouts = 0;
        qint64 windowStart = 0;
        qint64 lastFailure = 0;
        qint64 lockedUntil = 0;
    };

    static QString pairKey(const QString &account, const QString &address);
    void fail(QHash<QString, Entry> &table, const QString &key, int limit, qint64 now);
    qint64 remaining(const QHash<QString, Entry> &table, const QString &key, qint64 now) const;
    void prune(QHash<QString, Entry> &table, qint64 now);

    QHash<QString, Entry> m_pairs;
    QHash<QString, Entry> m_addresses;
    int m_accountLimit;
    int m_addressLimit;
    int m_windowSeconds;
    int m_lockoutSeconds;
};
