#pragma once

#include <QHash>
#include <QHostAddress>

#include <chrono>
#include <functional>

// Slows down password guessing on the host. Every password check a viewer starts counts as a
// failure until it succeeds.
//
// Per source address: the first kFreeFailures failures cost nothing; each further attempt
// waits kFirstWait after the last failure, doubling up to kLongestWait. A success from the
// address clears its count.
//
// Per host overall, more loosely, because a relay hides addresses and many addresses must not
// guess fast either: past kFreeHostFailures, the next attempt from anywhere waits a second,
// doubling up to kLongestHostWait, so a stranger never locks the owner out for longer than that.
// Any success clears it. Counts fade after kForgetAfter without failures.
//
// At most kTrackedAddresses addresses are remembered; the one idle longest makes room.
class AttemptLimiter
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr int kFreeFailures = 5;
    static constexpr std::chrono::seconds kFirstWait{10};
    static constexpr std::chrono::seconds kLongestWait{3600};
    static constexpr int kFreeHostFailures = 20;
    static constexpr std::chrono::seconds kLongestHostWait{60};
    static constexpr std::chrono::seconds kForgetAfter{86400};
    static constexpr int kTrackedAddresses = 4096;

    explicit AttemptLimiter(Clock clock = std::chrono::steady_clock::now);

    // How long `address` must wait before its next attempt: zero when it may try now.
    std::chrono::seconds waitFor(const QHostAddress &address) const;
    void recordFailure(const QHostAddress &address);
    void recordSuccess(const QHostAddress &address);

private:
    struct Failures
    {
        int count = 0;
        std::chrono::steady_clock::time_point last;
    };

    static std::chrono::seconds remaining(const Failures &failures, int freeFailures, std::chrono::seconds first,
                                          std::chrono::seconds longest, std::chrono::steady_clock::time_point now);
    void forgetStale(std::chrono::steady_clock::time_point now);

    Clock m_clock;
    QHash<QHostAddress, Failures> m_byAddress;
    Failures m_overall;
};
