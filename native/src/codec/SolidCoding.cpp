/*
 * Stores a tile already analysed as a single colour in three bytes, and fills the whole area with
 * that colour when decoding.
 */
#include "codec/SolidCoding.h"

#include "codec/TileClassifier.h"

#include <algorithm>

namespace tarvo::codec {

bool SolidCoding::encode(const TileJob &job, CodingContext &, Bytes &out) const
{
    // On refusal out is left untouched.
    if (!job.analysis || job.analysis->kind != TileAnalysis::Kind::Solid)
        return false;
    const uint32_t c = job.analysis->colour;
    out.assign({uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    return true;
}

bool SolidCoding::decode(const uint8_t *payload, size_t length, const Rect &area, const Canvas &canvas,
                         CodingContext &) const
{
    if (length != 3)
        return false;
    // Red goes in the lowest byte, so a little-endian machine stores R, G, B, 0xff in memory, as
    // RawCoding does.
    const uint32_t rgba = uint32_t(payload[0]) | uint32_t(payload[1]) << 8 | uint32_t(payload[2]) << 16 | 0xff000000u;
    for (int y = 0; y < area.height; ++y) {
        auto *row = reinterpret_cast<uint32_t *>(canvas.at(area.x, area.y + y));
        std::fill(row, row + area.width, rgba);
    }
    return true;
}

} // namespace tarvo::codec
