#include "codec/FrameParser.h"

#include <cstdlib>

namespace tarvo::codec {

using namespace format;

bool FrameParser::parseHeader(const uint8_t *data, size_t len)
{
    m_scroll.reset();
    m_rects.clear();
    return data && readHeader(data, len, &m_header);
}

bool FrameParser::inside(const Rect &r) const
{
    return r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 && r.x + r.width <= m_header.width
           && r.y + r.height <= m_header.height;
}

bool FrameParser::claimCells(const Rect &r)
{
    const int cols = (m_header.width + TileSize - 1) / TileSize;
    for (int ty = r.y / TileSize; ty <= (r.y + r.height - 1) / TileSize; ++ty) {
        for (int tx = r.x / TileSize; tx <= (r.x + r.width - 1) / TileSize; ++tx) {
            uint8_t &cell = m_claimed[size_t(ty) * size_t(cols) + size_t(tx)];
            if (cell)
                return false;
            cell = 1;
        }
    }
    return true;
}

bool FrameParser::parseBody(const uint8_t *data, size_t len)
{
    size_t offset = HeaderSize;
    if (m_header.flags & FlagScroll) {
        if (m_header.keyframe() || len - offset < ScrollSize)
            return false;
        const ScrollBlock scroll = readScroll(data + offset);
        if (!inside(scroll.area) || (scroll.dx == 0 && scroll.dy == 0) || std::abs(scroll.dy) >= scroll.area.height
            || std::abs(scroll.dx) >= scroll.area.width)
            return false;
        m_scroll = scroll;
        offset += ScrollSize;
    }

    const size_t cols = size_t(m_header.width + TileSize - 1) / TileSize;
    const size_t rows = size_t(m_header.height + TileSize - 1) / TileSize;
    // Each rectangle needs its header bytes and a grid cell of its own: a count beyond either is a lie.
    if (m_header.rectCount > (len - offset) / RectHeaderSize || m_header.rectCount > cols * rows)
        return false;
    m_claimed.assign(cols * rows, 0);
    m_rects.reserve(m_header.rectCount);

    uint64_t coveredPixels = 0;
    for (uint32_t i = 0; i < m_header.rectCount; ++i) {
        Rectangle rect;
        if (len - offset < RectHeaderSize || !readRectHeader(data + offset, &rect.header))
            return false;
        offset += RectHeaderSize;
        if (rect.header.length > len - offset || !inside(rect.header.area) || !claimCells(rect.header.area))
            return false;
        rect.payload = data + offset;
        offset += rect.header.length;
        coveredPixels += uint64_t(rect.header.area.width) * uint64_t(rect.header.area.height);
        m_rects.push_back(rect);
    }
    if (offset != len)
        return false;
    // Rectangles never overlap (one per cell), so full coverage is a matter of counting pixels.
    return !m_header.keyframe() || coveredPixels == uint64_t(m_header.width) * uint64_t(m_header.height);
}

} // namespace tarvo::codec
