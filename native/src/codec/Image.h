#pragma once

#include <cstdint>

namespace tarvo::codec {

struct Rect
{
    int x = 0, y = 0, width = 0, height = 0;
};

// 32-bit pixels in memory byte order B, G, R, X (what an X11 ZPixmap of depth 24 gives on little endian).
struct ImageView
{
    const uint8_t *pixels;
    int width;
    int height;
    int stride;
};

} // namespace tarvo::codec
