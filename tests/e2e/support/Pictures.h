#pragma once

#include <QImage>
#include <QList>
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

// Whether the two pictures have the same size and differ in at most `pixels` pixels.
bool nearlySame(const QImage &a, const QImage &b, int pixels);

// One word that a reader sees in a picture, where it is, and the line it belongs to.
struct Word
{
    QString text;
    QRect box;
    QString line;
};

// The words a reader sees in `image` (Chinese, with Latin letters and digits). Reading takes
// seconds on a busy machine: read a picture once and look in its words as often as needed.
QList<Word> readWords(const QImage &image);
// All the words in reading order, with no white space.
QString textOf(const QList<Word> &words);
// Only the letters and digits of `text`: what a person reads, whatever signs and spaces the
// reader took the punctuation for ("（" read as "〈" or "(", "？" as "?").
QString plainWords(const QString &text);

// Where `text` is written among `words`, by its letters and digits alone within one line of
// text: the box of the words that spell it, or an empty rectangle when it cannot be read there.
// A line that reads exactly `text` wins over a longer line that contains it ("登录" the button,
// not "登录 TARVO").
QRect findText(const QList<Word> &words, const QString &text);

// The same for a picture read once: its text with all white space removed, and where `text` is.
QString readText(const QImage &image);
QRect findText(const QImage &image, const QString &text);

} // namespace Pictures
