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

// Where `text` is written in `image` (white space ignored, within one line of text): the box of
// the words that spell it, or an empty rectangle when it cannot be read there. A line that reads
// exactly `text` wins over a longer line that contains it ("登录" the button, not "登录 TARVO").
QRect findText(const QImage &image, const QString &text);

} // namespace Pictures
