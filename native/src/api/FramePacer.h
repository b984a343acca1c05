// Keeps a capture stream at most at its frame rate without losing frames to slow calls.
//
// Frames are due on a fixed schedule, one interval apart, counted from the start of the call
// that delivered the previous frame (never from its end: a call that spends most of the
// interval capturing and encoding must not make the next, punctual call look early). A call up
// to a quarter interval early is served, because a caller's timer at the same rate fires a
// little early now and then; the schedule does not drift for it, so the long-run rate stays at
// the frame rate however often the caller polls. After a quiet period the first change is
// served at once.
#pragma once

#include <chrono>
#include <optional>

namespace tarvo::core {

class FramePacer
{
public:
    using Clock = std::chrono::steady_clock;

    explicit FramePacer(int maxFps = 0); // 0: no limit

    void reset() { m_due.reset(); }

    // Whether a call that started at `now` may deliver a frame.
    bool mayDeliver(Clock::time_point now) const { return now >= earliest(); }

    // How long from `now` until a call may deliver; zero when it may now.
    Clock::duration untilAllowed(Clock::time_point now) const;

    // Records that the call which started at `callStart` delivered a frame.
    void delivered(Clock::time_point callStart);

private:
    Clock::time_point earliest() const;

    Clock::duration m_interval{};
    Clock::duration m_tolerance{};
    std::optional<Clock::time_point> m_due;
};

} // namespace tarvo::core
