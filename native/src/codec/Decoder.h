#pragma once

#include "codec/CodingContext.h"
#include "codec/FrameFormat.h"
#include "codec/Image.h"

#include <cstddef>
#include <cstdint>

namespace tarvo::codec {

// The decoder's picture: R, G, B, A bytes per pixel, rows `stride` bytes apart.
struct Canvas
{
    uint8_t *pixels = nullptr;
    int width = 0;
    int height = 0;
    size_t stride = 0;

    uint8_t *at(int x, int y) const { return pixels + size_t(y) * stride + size_t(x) * 4; }
};

// The mirror of Encoder: draws one payload into an area that the frame parser has already checked
// to lie inside the canvas. Must refuse (false) any payload it does not fully understand and must
// write nothing outside the area.
class Decoder
{
public:
    virtual ~Decoder() = default;
    virtual format::Coding coding() const = 0;
    virtual bool decode(const uint8_t *payload, size_t length, const Rect &area, const Canvas &canvas,
                        CodingContext &context) const = 0;
};

} // namespace tarvo::codec
