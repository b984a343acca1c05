#pragma once

#include "codec/Decoder.h"
#include "codec/Encoder.h"

namespace tarvo::codec {

// Lossless coding for text, icons and flat UI: up to 256 colours and one index byte per pixel.
// The payload is not compressed on its own: it travels in the stream's zstd stream, where a whole
// byte per index lets a glyph seen before match again at any position.
//
//   payload := (colourCount - 1) u8 | colourCount × (R, G, B) | width × height indices
class PaletteCoding
    : public Encoder
    , public Decoder
{
public:
    format::Coding coding() const override { return format::Coding::Palette; }
    bool encode(const TileJob &job, CodingContext &context, Bytes &out) const override;
    bool decode(const uint8_t *payload, size_t length, const Rect &area, const Canvas &canvas,
                CodingContext &context) const override;

    // The bytes of a payload of this many colours for this area.
    static size_t payloadSize(int colours, const Rect &area);
};

} // namespace tarvo::codec
