#include "codec/FrameFormat.h"

namespace tarvo::codec::format {

void writeHeader(uint8_t *p, const FrameHeader &header)
{
    putU32(p, Magic);
    p[4] = Version;
    p[5] = header.flags;
    putU16(p + 6, 0);
    putU32(p + 8, header.streamId);
    putU32(p + 12, header.sequence);
    putU32(p + 16, header.baseSequence);
    putU16(p + 20, uint32_t(header.width));
    putU16(p + 22, uint32_t(header.height));
    putU32(p + 24, header.rectCount);
}

void writeScroll(uint8_t *p, const ScrollBlock &scroll)
{
    putU16(p, uint32_t(scroll.area.x));
    putU16(p + 2, uint32_t(scroll.area.y));
    putU16(p + 4, uint32_t(scroll.area.width));
    putU16(p + 6, uint32_t(scroll.area.height));
    putU16(p + 8, uint32_t(uint16_t(int16_t(scroll.dy))));
    putU16(p + 10, uint32_t(uint16_t(int16_t(scroll.dx))));
}

void writeRectHeader(uint8_t *p, const RectHeader &rect)
{
    putU16(p, uint32_t(rect.area.x));
    putU16(p + 2, uint32_t(rect.area.y));
    putU16(p + 4, uint32_t(rect.area.width));
    putU16(p + 6, uint32_t(rect.area.height));
    p[8] = uint8_t(rect.coding);
    p[9] = 0;
    putU32(p + 10, rect.length);
}

bool readHeader(const uint8_t *p, size_t len, FrameHeader *header)
{
    if (len < HeaderSize || getU32(p) != Magic || p[4] != Version)
        return false;
    header->flags = p[5];
    if ((header->flags & ~KnownFlags) || getU16(p + 6) != 0)
        return false;
    header->streamId = getU32(p + 8);
    header->sequence = getU32(p + 12);
    header->baseSequence = getU32(p + 16);
    header->width = int(getU16(p + 20));
    header->height = int(getU16(p + 22));
    header->rectCount = getU32(p + 24);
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

bool readRectHeader(const uint8_t *p, RectHeader *rect)
{
    rect->area = {int(getU16(p)), int(getU16(p + 2)), int(getU16(p + 4)), int(getU16(p + 6))};
    if (!isKnownCoding(p[8]) || p[9] != 0)
        return false;
    rect->coding = Coding(p[8]);
    rect->length = getU32(p + 10);
    return rect->area.width > 0 && rect->area.height > 0;
}

bool isKnownCoding(uint8_t value)
{
    return value >= uint8_t(Coding::Solid) && value <= uint8_t(Coding::Jpeg);
}

} // namespace tarvo::codec::format
