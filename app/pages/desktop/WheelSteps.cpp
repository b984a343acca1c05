#include "WheelSteps.h"

#include <algorithm>

namespace {

constexpr int kLimit = WheelSteps::kMaxSteps * WheelSteps::kUnitsPerStep;

// Bounded first, so that neither turning the sign nor adding overflows.
int bounded(int delta)
{
    return std::clamp(delta, -kLimit, kLimit);
}

} // namespace

QPoint WheelSteps::add(QPoint angleDelta)
{
    return {take(m_pendingRight, -bounded(angleDelta.x())), take(m_pendingUp, bounded(angleDelta.y()))};
}

int WheelSteps::take(int &pending, int delta)
{
    if (delta == 0)
        return 0;
    if ((pending > 0 && delta < 0) || (pending < 0 && delta > 0))
        pending = 0;
    pending = bounded(pending + delta);
    const int steps = pending / kUnitsPerStep; // toward zero: the remainder keeps its sign
    pending -= steps * kUnitsPerStep;
    return steps;
}
