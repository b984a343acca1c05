/*
 * Turns failed attempts into waiting times, using an injected monotonic clock. recordFailure()
 * updates two counts, one for the address and one for the whole host, and waitFor() reports the
 * longer of the two waits without changing anything. recordSuccess() resets both.
 */
#include "AttemptLimiter.h"

#include <algorithm>

using namespace std::chrono;

AttemptLimiter::AttemptLimiter(Clock clock)
    : m_clock(std::move(clock))
{
}

seconds AttemptLimiter::remaining(const Failures &failures, int freeFailures, seconds first, seconds longest,
                                  steady_clock::time_point now)
{
    if (failures.count < freeFailures || now - failures.last >= kForgetAfter)
        return seconds::zero();
    // 2^n overflows long before the cap matters: stop doubling once past it.
    seconds wait = first;
    // With 8 failures, 5 of them free, and a first wait of 10 s, three doublings give 80 s. The
    // fifth failure itself already brings the undoubled 10 s.
    for (int extra = failures.count - freeFailures; extra > 0 && wait < longest; --extra)
        wait *= 2;
    wait = std::min(wait, longest);
    // The elapsed time is cut to whole seconds, so the rest rounds up: 9.5 s into a 10 s wait
    // leaves 1 s.
    const auto left = wait - duration_cast<seconds>(now - failures.last);
    return std::max(left, seconds::zero());
}

seconds AttemptLimiter::waitFor(const QHostAddress &address) const
{
    const auto now = m_clock();
    const Failures own = m_byAddress.value(address);
    return std::max(remaining(own, kFreeFailures, kFirstWait, kLongestWait, now),
                    remaining(m_overall, kFreeHostFailures, seconds(1), kLongestHostWait, now));
}

void AttemptLimiter::recordFailure(const QHostAddress &address)
{
    const auto now = m_clock();
    // Must come before the loop takes a pointer into the hash, which a later removal could
    // invalidate.
    forgetStale(now);
    for (Failures *failures : {&m_byAddress[address], &m_overall}) {
        if (now - failures->last >= kForgetAfter)
            failures->count = 0;
        ++failures->count;
        failures->last = now;
    }
}

void AttemptLimiter::recordSuccess(const QHostAddress &address)
{
    m_byAddress.remove(address);
    m_overall = {};
}

void AttemptLimiter::forgetStale(steady_clock::time_point now)
{
    if (m_byAddress.size() < kTrackedAddresses)
        return;
    m_byAddress.removeIf(
        [now](std::pair<const QHostAddress &, Failures &> entry) { return now - entry.second.last >= kForgetAfter; });
    if (m_byAddress.size() < kTrackedAddresses)
        return;
    const auto oldest = std::min_element(m_byAddress.cbegin(), m_byAddress.cend(),
                                         [](const Failures &a, const Failures &b) { return a.last < b.last; });
    m_byAddress.erase(oldest);
}
