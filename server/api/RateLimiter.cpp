/*
 * Credits a key for the time since its last call, then spends one token or refuses, storing the
 * bucket either way.
 */
#include "RateLimiter.h"

#include <algorithm>

namespace {
// Beyond this many keys, the ones whose allowance is whole again are dropped.
constexpr int pruneThreshold = 10000;
} // namespace

RateLimiter::RateLimiter(int perHour)
    : m_perHour(perHour)
{
}

double RateLimiter::refilled(const Bucket &bucket, qint64 now) const
{
    // At 10 per hour, 360 seconds earn one token. A clock stepping back earns 0 instead of
    // removing tokens.
    const double earned = double(std::max<qint64>(0, now - bucket.updated)) * m_perHour / 3600.0;
    return std::min<double>(m_perHour, bucket.tokens + earned);
}

bool RateLimiter::take(const QString &key, qint64 now)
{
    // A rate of zero or less means no limit.
    if (m_perHour <= 0)
        return true;
    if (m_buckets.size() > pruneThreshold) {
        // Dropping a full bucket loses nothing: an unknown key starts full.
        m_buckets.removeIf([&](const QHash<QString, Bucket>::iterator &it) { return refilled(*it, now) >= m_perHour; });
    }
    const auto it = m_buckets.find(key);
    Bucket bucket = it == m_buckets.end() ? Bucket{double(m_perHour), now} : *it;
    bucket.tokens = refilled(bucket, now);
    bucket.updated = now;
    if (bucket.tokens < 1.0) {
        // Stored even when refused, so the fraction earned so far is kept.
        m_buckets.insert(key, bucket);
        return false;
    }
    bucket.tokens -= 1.0;
    m_buckets.insert(key, bucket);
    return true;
}
