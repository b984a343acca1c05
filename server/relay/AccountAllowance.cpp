/*
 * Keeps one token bucket per account and refills it on demand, from the time passed since its last
 * use, so no timer is needed. take computes the refilled level, spends one token if there is a
 * whole one, and stores the result either way.
 */
#include "AccountAllowance.h"

#include <algorithm>

namespace {
// Beyond this many accounts, the ones whose allowance is whole again are dropped.
constexpr int pruneThreshold = 10000;
} // namespace

AccountAllowance::AccountAllowance(double perSecond, int burst)
    : m_perSecond(perSecond)
    , m_burst(burst)
{
}

double AccountAllowance::refilled(const Bucket &bucket, qint64 nowMs) const
{
    // At 0.5 per second, 1000 ms earn 0.5 tokens. A clock that has gone back earns nothing rather
    // than taking tokens away.
    const double earned = double(std::max<qint64>(0, nowMs - bucket.updatedMs)) * m_perSecond / 1000.0;
    return std::min<double>(m_burst, bucket.tokens + earned);
}

bool AccountAllowance::take(qint64 accountId, qint64 nowMs)
{
    // Dropping a full bucket changes nothing for its account, because an unknown account starts
    // with a full one.
    if (m_buckets.size() > pruneThreshold)
        m_buckets.removeIf([&](const QHash<qint64, Bucket>::iterator &it) { return refilled(*it, nowMs) >= m_burst; });
    const auto it = m_buckets.constFind(accountId);
    Bucket bucket = it == m_buckets.cend() ? Bucket{double(m_burst), nowMs} : *it;
    bucket.tokens = refilled(bucket, nowMs);
    // The time never moves back, so a stretch of time is not credited twice after the clock is set
    // back.
    bucket.updatedMs = std::max(bucket.updatedMs, nowMs);
    const bool allowed = bucket.tokens >= 1.0;
    if (allowed)
        bucket.tokens -= 1.0;
    // A refusal is stored too, which keeps the fraction: 0.2 tokens plus 0.5 earned is refused at
    // 0.7, and another second makes it 1.2.
    m_buckets.insert(accountId, bucket);
    return allowed;
}
