#pragma once

#include "codec/Decoder.h"
#include "codec/Encoder.h"

namespace tarvo::codec {

// Lossless coding for any content, photographs included: every pixel as R, G, B, each channel
// written as its difference (mod 256) from the pixel to its left, the first of a row as it is.
// Smooth areas then turn into runs of small numbers that the stream's zstd packs well. Used only
// when the picture must be exact; elsewhere JPEG costs a fraction of it.
//
//   payload := width × height × (dR, dG, dB)
class RawCoding
    : public Encoder
    , public Decoder
{
public:
    format::Coding coding() const override { return format::Coding::Raw; }
    bool encode(const TileJob &job, CodingContext &context, Bytes &out) const override;
    bool decode(const uint8_t *payload, size_t length, const Rect &area, const Canvas &canvas,
                CodingContext &context) const override;

    static size_t payloadSize(const Rect &area) { return size_t(area.width) * size_t(area.height) * 3; }
};

} // namespace tarvo::codec
