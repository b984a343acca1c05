/*
 * Sorts an area into one colour, up to 256 colours, or more than that, in one pass. analyse() asks
 * indexOf() only where the colour changes along the way, and indexOf() finds or adds the colour in
 * a hash table with linear probing. The table outlives the call: each call raises m_stamp, which
 * makes every older slot count as empty without clearing it.
 */
#include "codec/TileClassifier.h"

#include <cstring>

namespace tarvo::codec {

namespace {

inline uint32_t pixelAt(const uint8_t *row, int x)
{
    uint32_t v;
    std::memcpy(&v, row + size_t(x) * 4, 4);
    return v & 0x00ffffffu;
}

inline uint32_t hashColour(uint32_t colour)
{
    return (colour * 0x9E3779B1u) >> 22; // top 10 bits: TableSize slots
}

} // namespace

TileClassifier::TileClassifier()
    : m_table(TableSize, Slot{0, 0, 0})
{
}

int TileClassifier::indexOf(uint32_t colour, TileAnalysis &result)
{
    for (uint32_t h = hashColour(colour);; h = (h + 1) & (TableSize - 1)) {
        Slot &slot = m_table[h];
        // An outdated slot ends the probe: the colour is new. At most 256 of 1024 slots are
        // current, so one is always reached.
        if (slot.stamp != m_stamp) {
            if (int(result.palette.size()) == TileAnalysis::MaxPalette)
                return -1;
            slot = {m_stamp, colour, uint32_t(result.palette.size())};
            result.palette.push_back(colour);
            return int(slot.index);
        }
        if (slot.colour == colour)
            return int(slot.index);
    }
}

void TileClassifier::analyse(const ImageView &image, const Rect &area, TileAnalysis &result)
{
    if (++m_stamp == 0) { // stamps wrapped: forget every old entry once
        for (Slot &slot : m_table)
            slot.stamp = 0;
        m_stamp = 1;
    }
    result.palette.clear();
    result.indices.resize(size_t(area.width) * size_t(area.height));
    uint8_t *index = result.indices.data();
    // Read before the loops, so the area must hold at least one pixel.
    uint32_t last = pixelAt(image.pixels + size_t(area.y) * image.stride, area.x);
    int lastIndex = indexOf(last, result);
    for (int y = 0; y < area.height; ++y) {
        const uint8_t *row = image.pixels + size_t(area.y + y) * image.stride + size_t(area.x) * 4;
        for (int x = 0; x < area.width; ++x) {
            const uint32_t colour = pixelAt(row, x);
            if (colour != last) {
                lastIndex = indexOf(colour, result);
                if (lastIndex < 0) {
                    // The palette and indices stay behind half filled and mean nothing for this
                    // kind.
                    result.kind = TileAnalysis::Kind::ManyColours;
                    return;
                }
                last = colour;
            }
            *index++ = uint8_t(lastIndex);
        }
    }
    if (result.palette.size() == 1) {
        result.kind = TileAnalysis::Kind::Solid;
        result.colour = result.palette.front();
    } else {
        result.kind = TileAnalysis::Kind::FewColours;
    }
}

} // namespace tarvo::codec
