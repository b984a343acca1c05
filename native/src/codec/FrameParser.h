#pragma once

#include "codec/FrameFormat.h"

#include <optional>
#include <vector>

namespace tarvo::codec {

// Reads the structure of a frame without touching any picture, in two steps: the header with the
// framing of its body (the packed stream bytes and the tail), then, once the packed bytes are
// decompressed, the scroll and every rectangle with its payload. Accepts only frames whose lengths
// add up exactly, whose rectangles lie inside the picture and share no grid cell, and (for
// keyframes) cover all of it.
class FrameParser
{
public:
    struct Rectangle
    {
        format::RectHeader header;
        const uint8_t *payload = nullptr;
    };

    bool parseHeader(const uint8_t *data, size_t len);
    bool parseRaw(const uint8_t *raw, size_t len); // after parseHeader() succeeded

    const format::FrameHeader &header() const { return m_header; }
    uint32_t rawLength() const { return m_rawLength; }
    const uint8_t *packed() const { return m_packed; }
    size_t packedLength() const { return m_packedLength; }
    const std::optional<format::ScrollBlock> &scroll() const { return m_scroll; }
    const std::vector<Rectangle> &rectangles() const { return m_rects; }

private:
    bool inside(const Rect &r) const;
    bool claimCells(const Rect &r);
    bool readScroll(const uint8_t *raw, size_t len, size_t &offset);

    format::FrameHeader m_header;
    uint32_t m_rawLength = 0;
    const uint8_t *m_packed = nullptr;
    size_t m_packedLength = 0;
    const uint8_t *m_tail = nullptr;
    size_t m_tailLength = 0;
    std::optional<format::ScrollBlock> m_scroll;
    std::vector<Rectangle> m_rects;
    std::vector<uint8_t> m_claimed;
};

} // namespace tarvo::codec
