/*
 * Narrows a picture down to the grid cells that changed since the previous one. The dirty hint is
 * first turned into a per-cell flag, the flagged cells are listed, a thread pool compares them,
 * and the unchanged ones are dropped. Both entry points return a reference to the same member
 * vector, so a result lasts only until the next call of either on that object.
 */
#include "codec/ChangeDetector.h"

#include "codec/FrameFormat.h"

#include <algorithm>
#include <cstring>

namespace tarvo::codec {

namespace {

using format::TileSize;

inline const uint8_t *rowAt(const ImageView &image, int x, int y)
{
    return image.pixels + size_t(y) * size_t(image.stride) + size_t(x) * 4;
}

// Copying through memcpy avoids any alignment demand on the row pointer. Values are only tested
// for equality, so byte order doesn't matter.
inline uint32_t pixel(const uint8_t *row, int x)
{
    uint32_t v;
    std::memcpy(&v, row + size_t(x) * 4, 4);
    return v;
}

// The bounding box of the differing pixels inside `tile`, or an empty rectangle.
Rect changedArea(const ImageView &current, const ImageView &previous, const Rect &tile)
{
    const size_t bytes = size_t(tile.width) * 4;
    auto rowDiffers = [&](int y) {
        return std::memcmp(rowAt(current, tile.x, y), rowAt(previous, tile.x, y), bytes) != 0;
    };
    int top = tile.y;
    const int end = tile.y + tile.height;
    while (top < end && !rowDiffers(top))
        ++top;
    if (top == end)
        return {};
    // The row at top is known to differ, so this upward search stops there at the latest and needs
    // no bounds check.
    int bottom = end - 1;
    while (!rowDiffers(bottom))
        --bottom;

    // Each row is searched only outside the columns found so far. If the first row differs at 10
    // and 20, the next one checks just 0 to 9 and those right of 21 inclusive, and the final width
    // is 20 - 10 + 1 = 11.
    int left = tile.width, right = -1;
    for (int y = top; y <= bottom; ++y) {
        const uint8_t *a = rowAt(current, tile.x, y);
        const uint8_t *b = rowAt(previous, tile.x, y);
        for (int x = 0; x < left; ++x) {
            if (pixel(a, x) != pixel(b, x)) {
                left = x;
                break;
            }
        }
        for (int x = tile.width - 1; x > right; --x) {
            if (pixel(a, x) != pixel(b, x)) {
                right = x;
                break;
            }
        }
    }
    return {tile.x + left, top, right - left + 1, bottom - top + 1};
}

} // namespace

int ChangeDetector::columns(int width)
{
    return (width + TileSize - 1) / TileSize;
}

int ChangeDetector::rows(int height)
{
    return (height + TileSize - 1) / TileSize;
}

// Cells in the last column or row are cut at the picture's edge: at width 100 with 64-pixel tiles,
// cell 1 starts at x 64 and is 36 wide.
Rect ChangeDetector::cellRect(int cell, int width, int height)
{
    const int cols = columns(width);
    const int x = (cell % cols) * TileSize;
    const int y = (cell / cols) * TileSize;
    return {x, y, std::min(TileSize, width - x), std::min(TileSize, height - y)};
}

void ChangeDetector::markCandidates(int width, int height, std::span<const Rect> dirty)
{
    const int cols = columns(width);
    const int count = cols * rows(height);
    m_candidate.assign(size_t(count), dirty.empty() ? 1 : 0);
    for (const Rect &r : dirty) {
        const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
        // 64-bit ends: a hint near INT_MAX must not overflow.
        const int x1 = int(std::min<int64_t>(int64_t(r.x) + r.width, width));
        const int y1 = int(std::min<int64_t>(int64_t(r.y) + r.height, height));
        // A hint wholly outside the picture, or empty, marks nothing; if all are like that, no
        // cell is compared.
        if (x0 >= x1 || y0 >= y1)
            continue;
        // The ends are exclusive, hence the - 1: a hint covering x 64 to 128 marks column 1 only.
        for (int ty = y0 / TileSize; ty <= (y1 - 1) / TileSize; ++ty)
            for (int tx = x0 / TileSize; tx <= (x1 - 1) / TileSize; ++tx)
                m_candidate[size_t(ty * cols + tx)] = 1;
    }
}

const std::vector<ChangedTile> &ChangeDetector::find(const ImageView &current, const ImageView &previous,
                                                     std::span<const Rect> dirty, ThreadPool &pool)
{
    markCandidates(current.width, current.height, dirty);
    m_cells.clear();
    for (size_t i = 0; i < m_candidate.size(); ++i)
        if (m_candidate[i])
            m_cells.push_back(int(i));
    m_found.resize(m_cells.size());
    // Each job writes only the slot of its own index, so no lock is needed and raster order
    // survives whatever order the workers finish in.
    pool.run(int(m_cells.size()), [&](int i, int) {
        const int cell = m_cells[size_t(i)];
        m_found[size_t(i)] = {cell, changedArea(current, previous, cellRect(cell, current.width, current.height))};
    });
    m_changed.clear();
    for (const ChangedTile &tile : m_found)
        if (tile.area.width > 0)
            m_changed.push_back(tile);
    return m_changed;
}

const std::vector<ChangedTile> &ChangeDetector::all(int width, int height)
{
    const int count = columns(width) * rows(height);
    m_changed.resize(size_t(count));
    for (int cell = 0; cell < count; ++cell)
        m_changed[size_t(cell)] = {cell, cellRect(cell, width, height)};
    return m_changed;
}

} // namespace tarvo::codec
