#pragma once

#include "codec/Decoder.h"
#include "codec/Encoder.h"

namespace tarvo::codec {

// One colour for the whole area: three bytes R, G, B.
class SolidCoding
    : public Encoder
    , public Decoder
{
public:
    format::Coding coding() const override { return format::Coding::Solid; }
    bool encode(const TileJob &job, CodingContext &context, Bytes &out) const override;
    bool decode(const uint8_t *payload, size_t length, const Rect &area, const Canvas &canvas,
                CodingContext &context) const override;
};

} // namespace tarvo::codec
