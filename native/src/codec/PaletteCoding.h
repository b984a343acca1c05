#pragma once

#include "codec/Decoder.h"
#include "codec/Encoder.h"

namespace tarvo::codec {

// Lossless coding for text, icons and flat UI: up to 256 colours and one packed index per pixel
// (1, 2, 4 or 8 bits, each row starting on a byte), compressed together with zstd.
//
//   payload := (colourCount - 1) u8 | zstd( colourCount × (R, G, B) | packed index rows )
class PaletteCoding : public Encoder, public Decoder {
public:
    format::Coding coding() const override { return format::Coding::Palette; }
    bool encode(const TileJob &job, CodingContext &context, Bytes &out) const override;
    bool decode(const uint8_t *payload, size_t length, const Rect &area, const Canvas &canvas,
                CodingContext &context) const override;

    static int bitsPerIndex(int colours);
};

} // namespace tarvo::codec
