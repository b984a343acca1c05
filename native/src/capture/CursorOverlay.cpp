/*
 * Clips the pointer image to the picture, then blends the visible part into the caller's pixels in
 * place, one colour channel at a time.
 */
#include "CursorOverlay.h"

namespace tarvo::capture {

namespace {

// Premultiplied "over": out = src + dst * (255 - alpha) / 255, rounded.
inline uint8_t over(uint32_t src, uint32_t dst, uint32_t inverseAlpha)
{
    // Divides by 255 without a division: 200 * 127 gives t = 25528, then (25528 + 99) >> 8 = 100,
    // for 99.6.
    uint32_t t = dst * inverseAlpha + 128;
    uint32_t value = src + ((t + (t >> 8)) >> 8);
    return static_cast<uint8_t>(value > 255 ? 255 : value);
}

} // namespace

Rect drawCursor(const Image &picture, const CursorImage &cursor, int x, int y)
{
    if (cursor.argb.size() < static_cast<size_t>(cursor.width) * cursor.height)
        return {};
    Rect area = Rect{x, y, cursor.width, cursor.height}.intersected({0, 0, picture.width, picture.height});
    if (area.isEmpty())
        return {};
    for (int py = area.y; py < area.bottom(); ++py) {
        // Skips the clipped rows and columns: with x = -3, area.x is 0 and reading starts at
        // column 3.
        const uint32_t *src = cursor.argb.data() + static_cast<size_t>(py - y) * cursor.width + (area.x - x);
        uint8_t *dst = picture.pixels + static_cast<size_t>(py) * picture.stride + area.x * 4;
        for (int px = 0; px < area.width; ++px, dst += 4) {
            const uint32_t pixel = src[px];
            const uint32_t alpha = pixel >> 24;
            // Zero alpha with colour still adds light, so only all-zero pixels are skipped.
            if (alpha == 0 && (pixel & 0xFFFFFF) == 0)
                continue;
            const uint32_t inverse = 255 - alpha;
            dst[0] = over(pixel & 0xFF, dst[0], inverse);
            dst[1] = over((pixel >> 8) & 0xFF, dst[1], inverse);
            dst[2] = over((pixel >> 16) & 0xFF, dst[2], inverse);
        }
    }
    return area;
}

} // namespace tarvo::capture
