#pragma once

#include "DecodedFrame.h"
#include "RgbaResampler.h"

#include <QImage>
#include <QSize>

#include <array>

// Turns decoded RGBA pixels into a picture ready to paint: the display's native pixel format at
// the size the picture is painted at in a body of the given size, so that painting it is a plain
// copy. Pictures are drawn into a few canvases that are reused once whoever showed them has
// let go, so a stream of frames allocates nothing.
class PictureConverter
{
public:
    // `view`: the body the picture is fitted into; empty keeps the decoded size.
    QImage convert(const DecodedFrame &frame, QSize view);

private:
    QImage &freeCanvas(QSize size);

    RgbaResampler m_resampler;
    std::array<QImage, 3> m_canvases;
    QImage m_spare;
};
