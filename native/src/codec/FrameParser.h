#pragma once

#include "codec/FrameFormat.h"

#include <optional>
#include <vector>

namespace tarvo::codec {

// Reads the structure of a frame without touching any picture: the header, the optional scroll and
// every rectangle with its payload. parse() accepts only frames whose lengths add up exactly, whose
// rectangles lie inside the picture and share no grid cell, and (for keyframes) cover all of it.
class FrameParser {
public:
    struct Rectangle {
        format::RectHeader header;
        const uint8_t *payload = nullptr;
    };

    bool parseHeader(const uint8_t *data, size_t len);   // header only
    bool parseBody(const uint8_t *data, size_t len);     // after parseHeader() succeeded

    const format::FrameHeader &header() const { return m_header; }
    const std::optional<format::ScrollBlock> &scroll() const { return m_scroll; }
    const std::vector<Rectangle> &rectangles() const { return m_rects; }

private:
    bool inside(const Rect &r) const;
    bool claimCells(const Rect &r);

    format::FrameHeader m_header;
    std::optional<format::ScrollBlock> m_scroll;
    std::vector<Rectangle> m_rects;
    std::vector<uint8_t> m_claimed;
};

} // namespace tarvo::codec
