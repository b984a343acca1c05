/*
 * Counts frames and publishes the count as the rate when a window closes.
 */
#include "FrameRate.h"

#include <QElapsedTimer>

#include <memory>

FrameRate::FrameRate()
{
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    // The lambda shares ownership of the timer, which must outlive this constructor.
    setClock([started] { return started->nsecsElapsed() / 1000; });
}

void FrameRate::setClock(Clock clock)
{
    m_clock = std::move(clock);
    m_windowStart = m_clock();
}

bool FrameRate::count()
{
    ++m_frames;
    const qint64 now = m_clock();
    if (now - m_windowStart < kWindowUs)
        return false;
    m_fps = m_frames;
    m_frames = 0;
    m_windowStart = now;
    return true;
}
