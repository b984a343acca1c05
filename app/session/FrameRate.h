#pragma once

#include <QtGlobal>

#include <functional>

// Frames per second as a screen shows it: the number of frames counted since the last
// computation, made once a whole window has passed, however long ago that was.
class FrameRate
{
public:
    static constexpr qint64 kWindowUs = 1000000;

    // Microseconds from a fixed start.
    using Clock = std::function<qint64()>;

    FrameRate(); // on a monotonic clock
    void setClock(Clock clock);

    // Counts one frame; true when the rate was computed anew.
    bool count();
    int fps() const { return m_fps; }
    // Frames counted in the window still open.
    int framesInWindow() const { return m_frames; }

private:
    Clock m_clock;
    qint64 m_windowStart = 0;
    int m_frames = 0;
    int m_fps = 0;
};
