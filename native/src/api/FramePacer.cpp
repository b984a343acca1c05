/*
 * Keeps the time the next frame is due, which only delivered() moves on, and answers from it.
 */
#include "FramePacer.h"

#include <algorithm>

namespace tarvo::core {

FramePacer::FramePacer(int maxFps)
{
    if (maxFps > 0) {
        m_interval = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / maxFps;
        m_tolerance = m_interval / 4;
    }
}

FramePacer::Clock::time_point FramePacer::earliest() const
{
    if (!m_due || m_interval == Clock::duration::zero())
        return Clock::time_point::min();
    return *m_due - m_tolerance;
}

FramePacer::Clock::duration FramePacer::untilAllowed(Clock::time_point now) const
{
    const Clock::time_point allowed = earliest();
    // Compared before subtracting, because time_point::min() minus a positive now would overflow.
    return allowed > now ? allowed - now : Clock::duration::zero();
}

void FramePacer::delivered(Clock::time_point callStart)
{
    if (m_interval == Clock::duration::zero())
        return;
    // An early call takes the slot that was due; a late one starts the schedule afresh.
    const Clock::time_point slot = m_due ? std::max(*m_due, callStart) : callStart;
    // At 50 frames a second, with 100 ms due, a call at 96 makes 120 due next, one at 130 makes it
    // 150.
    m_due = slot + m_interval;
}

} // namespace tarvo::core
