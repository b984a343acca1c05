#pragma once

#include <QHash>

// Relay keys per account: a token bucket of `burst` keys refilled at `perSecond`, so that one
// account cannot take the relay's keys faster than a person clicks "connect".
class AccountAllowance
{
public:
    AccountAllowance(double perSecond, int burst);

    // Uses one key of the account's allowance; false when it has none left now.
    bool take(qint64 accountId, qint64 nowMs);

private:
    struct Bucket
    {
        double tokens = 0;
        qint64 updatedMs = 0;
    };

    double refilled(const Bucket &bucket, qint64 nowMs) const;

    double m_perSecond;
    int m_burst;
    QHash<qint64, Bucket> m_buckets;
};
