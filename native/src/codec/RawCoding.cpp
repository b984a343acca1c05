/*
 * Turns an area of captured pixels into per-channel differences from the left neighbour, and sums
 * them back into opaque pixels in R, G, B, A order. Both directions start each row from zero and
 * walk it left to right, so no row depends on another.
 */
#include "codec/RawCoding.h"

namespace tarvo::codec {

bool RawCoding::encode(const TileJob &job, CodingContext &, Bytes &out) const
{
    const ImageView &image = *job.image;
    const Rect &a = job.area;
    out.resize(payloadSize(a));
    uint8_t *p = out.data();
    for (int y = 0; y < a.height; ++y) {
        // The capture's pixels are B, G, R, X.
        const uint8_t *row = image.pixels + size_t(a.y + y) * size_t(image.stride) + size_t(a.x) * 4;
        uint8_t r = 0, g = 0, b = 0;
        for (int x = 0; x < a.width; ++x, row += 4) {
            *p++ = uint8_t(row[2] - r);
            *p++ = uint8_t(row[1] - g);
            *p++ = uint8_t(row[0] - b);
            r = row[2];
            g = row[1];
            b = row[0];
        }
    }
    return true;
}

bool RawCoding::decode(const uint8_t *payload, size_t length, const Rect &area, const Canvas &canvas,
                       CodingContext &) const
{
    // The loops below read the payload without further checks, so its length must match exactly.
    if (length != payloadSize(area))
        return false;
    for (int y = 0; y < area.height; ++y) {
        uint8_t *row = canvas.at(area.x, area.y + y);
        uint8_t r = 0, g = 0, b = 0;
        for (int x = 0; x < area.width; ++x, row += 4) {
            r = uint8_t(r + *payload++);
            g = uint8_t(g + *payload++);
            b = uint8_t(b + *payload++);
            row[0] = r;
            row[1] = g;
            row[2] = b;
            row[3] = 0xff;
        }
    }
    return true;
}

} // namespace tarvo::codec
