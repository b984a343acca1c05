/*
 * Turns the header, scroll block and rectangle entries of a frame into little-endian bytes at
 * fixed offsets and back, and codes lengths as varints. The writers take no buffer size, so the
 * caller provides the room, and a value too wide for its field loses its upper bits. Of the
 * readers, readHeader() and readEntry() refuse values no frame may carry, while readScroll()
 * converts whatever it finds and leaves the judgement to FrameParser.
 */
#include "codec/FrameFormat.h"

namespace tarvo::codec::format {

size_t putVarint(uint8_t *p, uint32_t v)
{
    size_t n = 0;
    // Low seven bits go first, the top bit saying that more follow: 300 becomes 0xAC 0x02.
    while (v >= 0x80) {
        p[n++] = uint8_t(v | 0x80);
        v >>= 7;
    }
    p[n++] = uint8_t(v);
    return n;
}

size_t getVarint(const uint8_t *p, size_t len, uint32_t *v)
{
    // Five groups of seven bits make 35, so the sum needs 64 bits for the overflow check to see
    // what exceeds 32.
    uint64_t value = 0;
    for (size_t n = 0; n < len && n < MaxVarintSize; ++n) {
        value |= uint64_t(p[n] & 0x7f) << (7 * n);
        if (!(p[n] & 0x80)) {
            if (value > 0xffffffffu)
                return 0;
            *v = uint32_t(value);
            return n + 1;
        }
    }
    return 0;
}

void writeHeader(uint8_t *p, const FrameHeader &header)
{
    putU32(p, Magic);
    p[4] = Version;
    p[5] = header.flags;
    putU32(p + 6, header.streamId);
    putU32(p + 10, header.sequence);
    putU16(p + 14, uint32_t(header.width));
    putU16(p + 16, uint32_t(header.height));
}

void writeScroll(uint8_t *p, const ScrollBlock &scroll)
{
    putU16(p, uint32_t(scroll.area.x));
    putU16(p + 2, uint32_t(scroll.area.y));
    putU16(p + 4, uint32_t(scroll.area.width));
    putU16(p + 6, uint32_t(scroll.area.height));
    // Negative shifts travel as two's complement: -3 is stored as 0xFFFD, and readScroll() needs
    // its int16_t cast to get -3 back.
    putU16(p + 8, uint32_t(uint16_t(int16_t(scroll.dy))));
    putU16(p + 10, uint32_t(uint16_t(int16_t(scroll.dx))));
}

void writeEntry(uint8_t *p, const RectHeader &rect)
{
    putU16(p, uint32_t(rect.area.x));
    putU16(p + 2, uint32_t(rect.area.y));
    putU16(p + 4, uint32_t(rect.area.width));
    putU16(p + 6, uint32_t(rect.area.height));
    p[8] = uint8_t(rect.coding);
    putU32(p + 9, rect.length);
}

bool readHeader(const uint8_t *p, size_t len, FrameHeader *header)
{
    // The length is tested first, so a short buffer is not read. After a false result the header
    // may be partly filled.
    if (len < HeaderSize || getU32(p) != Magic || p[4] != Version)
        return false;
    header->flags = p[5];
    if (header->flags & ~KnownFlags)
        return false;
    header->streamId = getU32(p + 6);
    header->sequence = getU32(p + 10);
    header->width = int(getU16(p + 14));
    header->height = int(getU16(p + 16));
    return header->width > 0 && header->height > 0;
}

ScrollBlock readScroll(const uint8_t *p)
{
    ScrollBlock scroll;
    scroll.area = {int(getU16(p)), int(getU16(p + 2)), int(getU16(p + 4)), int(getU16(p + 6))};
    scroll.dy = int(int16_t(uint16_t(getU16(p + 8))));
    scroll.dx = int(int16_t(uint16_t(getU16(p + 10))));
    return scroll;
}

bool readEntry(const uint8_t *p, RectHeader *rect)
{
    rect->area = {int(getU16(p)), int(getU16(p + 2)), int(getU16(p + 4)), int(getU16(p + 6))};
    if (!isKnownCoding(p[8]))
        return false;
    rect->coding = Coding(p[8]);
    rect->length = getU32(p + 9);
    return rect->area.width > 0 && rect->area.height > 0;
}

bool isKnownCoding(uint8_t value)
{
    // A range test is enough because the codings are numbered without gaps from Solid to Raw.
    return value >= uint8_t(Coding::Solid) && value <= uint8_t(Coding::Raw);
}

size_t maxRawLength(int width, int height)
{
    // Partly covered cells count as whole ones: 100×50 gives 2 cells, hence 12 + 4 + 2 × 782 +
    // 15000 = 16580 bytes.
    const size_t cells = size_t((width + TileSize - 1) / TileSize) * size_t((height + TileSize - 1) / TileSize);
    // Per rectangle its entry and at most a full palette; per pixel at most three bytes (raw).
    return ScrollSize + 4 + cells * (EntrySize + 1 + 256 * 3) + size_t(width) * size_t(height) * 3;
}

} // namespace tarvo::codec::format
