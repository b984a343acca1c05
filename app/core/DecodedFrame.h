#pragma once

#include <QByteArray>
#include <QList>
#include <QRect>

// One decoded picture: width × height pixels, 4 bytes each in the order red, green, blue,
// alpha, rows from the top with no gap between them. Owned by whoever received it.
struct DecodedFrame
{
    int width = 0;
    int height = 0;
    QByteArray pixels;
    // What the last frame decoded into these pixels changed; empty: all of it (or not known).
    QList<QRect> changed;
};
