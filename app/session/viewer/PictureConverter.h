#pragma once

#include "DecodedFrame.h"
#include "RgbaResampler.h"

#include <QImage>
#include <QRegion>
#include <QSize>

#include <array>

// Turns decoded RGBA pixels into a picture ready to paint: the display's native pixel format at
// the size the picture is painted at in a body of the given size, so that painting it is a plain
// copy. Pictures are drawn into a few canvases that are reused once whoever showed them has
// let go, so a stream of frames allocates nothing. Each canvas remembers what changed since it
// was last drawn, and only that is converted again: a typed key costs a few rows, not a screen.
class PictureConverter
{
public:
    // Every decoded frame is noted, converted or not, so that each canvas knows what it misses.
    void noteChanges(const DecodedFrame &frame);
    // `view`: the body the picture is fitted into; empty keeps the decoded size.
    QImage convert(const DecodedFrame &frame, QSize view);
    // Where the picture convert() returned last differs from the one it returned before, in the
    // picture's pixels: all of it when the size changed.
    QRegion lastChange() const { return m_lastChange; }

private:
    struct Canvas
    {
        QImage image;
        QSize source;  // the decoded size it was drawn from
        QRegion stale; // in the decoded picture's pixels; ignored while `source` differs
    };
    Canvas &freeCanvas(QSize size);

    RgbaResampler m_resampler;
    std::array<Canvas, 3> m_canvases;
    Canvas m_spare;
    QRegion m_sinceLastConversion; // in the decoded picture's pixels
    QSize m_lastSource;
    QSize m_lastSize;
    QRegion m_lastChange;
};
