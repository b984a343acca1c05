#pragma once

#include "codec/Decoder.h"
#include "codec/Encoder.h"

namespace tarvo::codec {

// Content in sustained motion at half resolution: a baseline 4:2:0 JPEG of the area's 2×2
// averages (ceil(width / 2) × ceil(height / 2) pixels), which the decoder scales back up to the
// area with a bilinear filter. A quarter of the pixels to code and send; the encoder sends the
// area again at full resolution once it stops changing.
class HalfJpegCoding
    : public Encoder
    , public Decoder
{
public:
    format::Coding coding() const override { return format::Coding::HalfJpeg; }
    bool encode(const TileJob &job, CodingContext &context, Bytes &out) const override;
    bool decode(const uint8_t *payload, size_t length, const Rect &area, const Canvas &canvas,
                CodingContext &context) const override;

    static int halfOf(int length) { return (length + 1) / 2; }
    // Averages each 2×2 block of the area, to within half a level (a block cut by an odd edge
    // averages what it has).
    static void shrink(const ImageView &image, const Rect &area, uint8_t *out);
    // Scales a half-size R, G, B, A picture up to width × height at out, rows `stride` apart;
    // `blend` holds 4 × (ceil(width / 2) + 2) values.
    static void enlarge(const uint8_t *half, int width, int height, uint8_t *out, size_t stride, uint16_t *blend);
};

} // namespace tarvo::codec
