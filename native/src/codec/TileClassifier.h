#pragma once

#include "codec/CodingContext.h"
#include "codec/Image.h"

#include <cstdint>
#include <vector>

namespace tarvo::codec {

// What the encode manager learnt about one area before choosing its coding. Colours are 0xRRGGBB
// (the B, G, R bytes of a pixel read as little endian, with the X byte dropped).
struct TileAnalysis
{
    enum class Kind { Solid, FewColours, ManyColours };
    static constexpr int MaxPalette = 256;

    Kind kind = Kind::ManyColours;
    uint32_t colour = 0;           // Solid
    std::vector<uint32_t> palette; // FewColours: colours in order of first appearance
    Bytes indices;                 // FewColours: one palette index per pixel, row by row
};

// Reads an area once, finding a single colour or up to 256 colours with each pixel's index; gives
// up as soon as there are more. Holds its hash table between calls: one instance per worker.
class TileClassifier
{
public:
    TileClassifier();
    void analyse(const ImageView &image, const Rect &area, TileAnalysis &result);

private:
    int indexOf(uint32_t colour, TileAnalysis &result);

    static constexpr int TableSize = 1024; // four times the largest palette keeps probes short
    struct Slot
    {
        uint32_t stamp;
        uint32_t colour;
        uint32_t index;
    };
    std::vector<Slot> m_table;
    uint32_t m_stamp = 0;
};

} // namespace tarvo::codec
