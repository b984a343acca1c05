/*
 * Codes areas of few colours as a colour count, the R, G, B table and one index byte per pixel.
 * Encoding reuses the palette and indices that the tile analysis already found and only renumbers
 * them; decoding validates the whole payload before it writes opaque RGBA pixels to the canvas.
 */
#include "codec/PaletteCoding.h"

#include "codec/TileClassifier.h"

#include <algorithm>
#include <cstring>

namespace tarvo::codec {

size_t PaletteCoding::payloadSize(int colours, const Rect &area)
{
    // For 16 colours on 64×64 pixels this is 1 + 48 + 4096 = 4145 bytes.
    return 1 + size_t(colours) * 3 + size_t(area.width) * size_t(area.height);
}

bool PaletteCoding::encode(const TileJob &job, CodingContext &, Bytes &out) const
{
    const TileAnalysis *analysis = job.analysis;
    if (!analysis || analysis->kind == TileAnalysis::Kind::ManyColours || analysis->palette.empty())
        return false;
    const int colours = int(analysis->palette.size());
    const size_t pixels = size_t(job.area.width) * size_t(job.area.height);
    // The indices must cover the area, as the loop at the end reads one per pixel.
    if (analysis->indices.size() < pixels)
        return false;
    // Colours in ascending order, not in order of appearance: the same glyph in the same
    // colours then gives the same bytes wherever it is cut, so the stream finds it again.
    uint8_t order[TileAnalysis::MaxPalette];
    for (int i = 0; i < colours; ++i)
        order[i] = uint8_t(i);
    std::sort(order, order + colours,
              [&](uint8_t a, uint8_t b) { return analysis->palette[a] < analysis->palette[b]; });
    uint8_t remap[TileAnalysis::MaxPalette];
    out.resize(payloadSize(colours, job.area));
    // The count is stored less one so that 256 fits a byte.
    uint8_t *p = out.data();
    *p++ = uint8_t(colours - 1);
    for (int i = 0; i < colours; ++i) {
        // order maps new to old numbers, remap old to new. With the palette {0xFFFFFF, 0x000000}
        // order is {1, 0}, so black pixels change from index 1 to 0.
        remap[order[i]] = uint8_t(i);
        const uint32_t c = analysis->palette[order[i]];
        *p++ = uint8_t(c >> 16);
        *p++ = uint8_t(c >> 8);
        *p++ = uint8_t(c);
    }
    const uint8_t *indices = analysis->indices.data();
    for (size_t i = 0; i < pixels; ++i)
        p[i] = remap[indices[i]];
    return true;
}

bool PaletteCoding::decode(const uint8_t *payload, size_t length, const Rect &area, const Canvas &canvas,
                           CodingContext &) const
{
    if (length < 1)
        return false;
    const int colours = int(payload[0]) + 1;
    // An exact match guarantees that the table and all indices lie inside the payload.
    if (length != payloadSize(colours, area))
        return false;
    const uint8_t *indices = payload + 1 + size_t(colours) * 3;
    const size_t pixels = size_t(area.width) * size_t(area.height);
    // Checked before anything is drawn: a bad index leaves the picture as it was.
    if (*std::max_element(indices, indices + pixels) >= colours)
        return false;
    uint32_t rgba[TileAnalysis::MaxPalette];
    for (int i = 0; i < colours; ++i) {
        const uint8_t *c = payload + 1 + size_t(i) * 3;
        // Red sits in the lowest byte, which on little endian puts R, G, B, A in memory: pure red
        // is 0xff0000ff.
        rgba[i] = uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | 0xff000000u;
    }
    for (int y = 0; y < area.height; ++y, indices += area.width) {
        auto *row = reinterpret_cast<uint32_t *>(canvas.at(area.x, area.y + y));
        for (int x = 0; x < area.width; ++x)
            row[x] = rgba[indices[x]];
    }
    return true;
}

} // namespace tarvo::codec
