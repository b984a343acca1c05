#pragma once

#include <QPoint>

// Turns the wheel's angle deltas into the whole steps the host's wheel takes. A notched wheel
// reports 120 (eighths of a degree, 15°) per notch, a smooth wheel or a touchpad a little at a
// time: the remainder is kept until it makes a step, and dropped when the wheel turns the other
// way, so that reversing answers at once. A step is at most kMaxSteps per axis and event; a
// larger delta (a flung touchpad) scrolls that far and no further.
class WheelSteps
{
public:
    static constexpr int kUnitsPerStep = 120;
    static constexpr int kMaxSteps = 100;

    // `angleDelta` as QWheelEvent reports it (x > 0: left, y > 0: away from the user). Returns
    // the steps now due: x to the right, y up.
    QPoint add(QPoint angleDelta);

private:
    static int take(int &pending, int delta);

    int m_pendingRight = 0;
    int m_pendingUp = 0;
};
