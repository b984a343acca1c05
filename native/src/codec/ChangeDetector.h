#pragma once

#include "codec/Image.h"
#include "codec/ThreadPool.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tarvo::codec {

// A cell of the 64×64 tile grid that differs from the previous picture, with the smallest
// rectangle holding every differing pixel of the cell.
struct ChangedTile
{
    int cell = 0;
    Rect area;
    bool refresh = false; // unchanged, but held by the viewer at half resolution: sent again in full
};

// Finds the changed cells of a picture. Only cells that touch the dirty hint are compared (an empty
// hint means all of them); rows are compared with memcmp, so unchanged cells cost one pass of reads.
class ChangeDetector
{
public:
    // Both pictures have the same size. Results are in raster order of the grid.
    const std::vector<ChangedTile> &find(const ImageView &current, const ImageView &previous,
                                         std::span<const Rect> dirty, ThreadPool &pool);

    // Every cell of a picture of this size, each with its full area (what a keyframe sends).
    const std::vector<ChangedTile> &all(int width, int height);

    static Rect cellRect(int cell, int width, int height);
    static int columns(int width);
    static int rows(int height);

private:
    void markCandidates(int width, int height, std::span<const Rect> dirty);

    std::vector<uint8_t> m_candidate;
    std::vector<int> m_cells;
    std::vector<ChangedTile> m_found; // one slot per candidate, area.width 0 when unchanged
    std::vector<ChangedTile> m_changed;
};

} // namespace tarvo::codec
