#pragma once

#include "codec/Decoder.h"
#include "codec/Encoder.h"

namespace tarvo::codec {

// Photographic content: a baseline 4:2:0 JPEG of exactly the area, made and read by TurboJPEG.
class JpegCoding
    : public Encoder
    , public Decoder
{
public:
    format::Coding coding() const override { return format::Coding::Jpeg; }
    bool encode(const TileJob &job, CodingContext &context, Bytes &out) const override;
    bool decode(const uint8_t *payload, size_t length, const Rect &area, const Canvas &canvas,
                CodingContext &context) const override;
};

} // namespace tarvo::codec
