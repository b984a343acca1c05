/*
 * Checks a received frame and locates its parts without copying pixel data. parseHeader() splits
 * the buffer into header, packed bytes and tail; the caller decompresses the packed bytes to
 * rawLength() bytes and hands them to parseRaw(), which reads the scroll, then the entries, and
 * gives each rectangle a pointer to its payload. Those pointers lead into the raw buffer or the
 * tail of the original one, so both must outlive their use. The results count only after both
 * calls returned true.
 */
#include "codec/FrameParser.h"

#include <cstdlib>

namespace tarvo::codec {

using namespace format;

bool FrameParser::parseHeader(const uint8_t *data, size_t len)
{
    // parseRaw() appends to m_rects, so the leftovers of the previous frame have to go here,
    // before any early return.
    m_scroll.reset();
    m_rects.clear();
    if (!data || !readHeader(data, len, &m_header))
        return false;
    size_t offset = HeaderSize;
    uint32_t packedLength = 0;
    const size_t rawField = getVarint(data + offset, len - offset, &m_rawLength);
    if (!rawField)
        return false;
    offset += rawField;
    const size_t packedField = getVarint(data + offset, len - offset, &packedLength);
    if (!packedField)
        return false;
    offset += packedField;
    // Every frame has at least its rectangle count in the stream.
    if (packedLength == 0 || packedLength > len - offset || m_rawLength < 4
        || m_rawLength > maxRawLength(m_header.width, m_header.height))
        return false;
    m_packed = data + offset;
    m_packedLength = packedLength;
    m_tail = m_packed + packedLength;
    // Whatever follows the packed bytes is tail; parseRaw() later insists that the JPEG payloads
    // use it up exactly.
    m_tailLength = len - offset - packedLength;
    return true;
}

bool FrameParser::inside(const Rect &r) const
{
    // The fields were read from 16 bits, so these sums stay below 131071 and cannot overflow an
    // int.
    return r.x >= 0 && r.y >= 0 && r.width > 0 && r.height > 0 && r.x + r.width <= m_header.width
        && r.y + r.height <= m_header.height;
}

bool FrameParser::claimCells(const Rect &r)
{
    const int cols = (m_header.width + TileSize - 1) / TileSize;
    // Both ends are inclusive cells: x = 60 with width 10 reaches pixel 69 and so claims columns 0
    // and 1. Cells marked before a clash stay marked, which is harmless as the whole frame is then
    // refused.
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

bool FrameParser::readScroll(const uint8_t *raw, size_t len, size_t &offset)
{
    if (!(m_header.flags & FlagScroll))
        return true;
    // A keyframe has no earlier picture to move, so a scroll in one is refused.
    if (m_header.keyframe() || len - offset < ScrollSize)
        return false;
    const ScrollBlock scroll = format::readScroll(raw + offset);
    // The shift must be smaller than the area so that some content remains in it: at height 100, a
    // dy of 99 passes and -100 does not.
    if (!inside(scroll.area) || (scroll.dx == 0 && scroll.dy == 0) || std::abs(scroll.dy) >= scroll.area.height
        || std::abs(scroll.dx) >= scroll.area.width)
        return false;
    m_scroll = scroll;
    offset += ScrollSize;
    return true;
}

bool FrameParser::parseRaw(const uint8_t *raw, size_t len)
{
    size_t offset = 0;
    // readScroll() runs first because it moves offset past the block. It does so only after
    // checking the length, so len - offset cannot wrap around.
    if (!raw || !readScroll(raw, len, offset) || len - offset < 4)
        return false;
    const uint32_t count = getU32(raw + offset);
    offset += 4;

    const size_t cols = size_t(m_header.width + TileSize - 1) / TileSize;
    const size_t rows = size_t(m_header.height + TileSize - 1) / TileSize;
    // Each rectangle needs its entry and a grid cell of its own: a count beyond either is a lie.
    if (count > (len - offset) / EntrySize || count > cols * rows)
        return false;
    // The count is bounded by now, so a forged one cannot cause a huge reservation.
    m_claimed.assign(cols * rows, 0);
    m_rects.reserve(count);

    // Payloads follow the entries (inline codings) or sit in the tail (JPEG), in entry order.
    const uint8_t *inlineAt = raw + offset + size_t(count) * EntrySize;
    size_t inlineLeft = len - offset - size_t(count) * EntrySize;
    const uint8_t *tailAt = m_tail;
    size_t tailLeft = m_tailLength;
    uint64_t coveredPixels = 0;
    for (uint32_t i = 0; i < count; ++i, offset += EntrySize) {
        Rectangle rect;
        if (!readEntry(raw + offset, &rect.header) || !inside(rect.header.area) || !claimCells(rect.header.area))
            return false;
        // References, not copies: advancing them below moves the cursor of the chosen region for
        // the next rectangle of that kind.
        const uint8_t *&at = isInline(rect.header.coding) ? inlineAt : tailAt;
        size_t &left = isInline(rect.header.coding) ? inlineLeft : tailLeft;
        if (rect.header.length > left)
            return false;
        rect.payload = at;
        at += rect.header.length;
        left -= rect.header.length;
        coveredPixels += uint64_t(rect.header.area.width) * uint64_t(rect.header.area.height);
        m_rects.push_back(rect);
    }
    // Leftover bytes in either region mean that the lengths do not add up.
    if (inlineLeft != 0 || tailLeft != 0)
        return false;
    // Rectangles never overlap (one per cell), so full coverage is a matter of counting pixels.
    return !m_header.keyframe() || coveredPixels == uint64_t(m_header.width) * uint64_t(m_header.height);
}

} // namespace tarvo::codec
