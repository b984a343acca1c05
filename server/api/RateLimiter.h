#pragma once

#include <QHash>
#include <QString>

// An allowance per key that refills evenly over an hour (a token bucket holding an hour's
// worth), for actions that cost the server much, like creating an account.
class RateLimiter
{
public:
    explicit RateLimiter(int perHour);

    // Uses one of the key's allowance; false when it has none left now.
    bool take(const QString &key, qint64 now);

private:
    struct Bucket
    {
        double tokens = 0;
        qint64 updated = 0;
    };

    double refilled(const Bucket &bucket, qint64 now) const;

    QHash<QString, Bucket> m_buckets;
    int m_perHour;
};
