#pragma once

#include "codec/Decoder.h"
#include "codec/Encoder.h"

namespace tarvo::codec {

// A baseline 4:2:0 JPEG of BGRX rows, fast DCT, into out; false when TurboJPEG fails. handle is
// the context's compressor.
bool compressJpeg(void *handle, const uint8_t *pixels, int width, int stride, int height, int quality, Bytes &out);

// Decodes a JPEG into RGBA rows at target, only when it is exactly width × height (TurboJPEG
// would silently scale another size) and undamaged. handle is the context's decompressor.
bool decompressJpeg(void *handle, const uint8_t *payload, size_t length, int width, int height, uint8_t *target,
                    int stride);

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
