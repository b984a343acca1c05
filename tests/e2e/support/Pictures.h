#pragma once

#include <QImage>
#include <QRect>
#include <QRgb>
#include <QString>

namespace Pictures {

// Peak signal-to-noise ratio of `picture` against `reference` over red, green and blue, in dB
// (99 for identical pictures). Both must have the same size.
double psnr(const QImage &picture, const QImage &reference);

// The smallest rectangle holding every pixel within `tolerance` of `colour` in each channel;
// empty when there is none.
QRect boundsOf(const QImage &image, QRgb colour, int tolerance);

// The text a reader sees in `image` (Chinese and English), with all white space removed.
QString readText(const QImage &image);

} // namespace Pictures
