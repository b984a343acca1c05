#include "codec/PaletteCoding.h"

#include "codec/TileClassifier.h"

#include <zstd.h>

#include <cstring>

namespace tarvo::codec {

namespace {

size_t rowBytes(int width, int bits)
{
    return (size_t(width) * size_t(bits) + 7) / 8;
}

void packRow(const uint8_t *indices, int width, int bits, uint8_t *out)
{
    if (bits == 8) {
        std::memcpy(out, indices, size_t(width));
        return;
    }
    const int perByte = 8 / bits;
    for (int x = 0; x < width; x += perByte) {
        uint8_t byte = 0;
        for (int k = 0; k < perByte && x + k < width; ++k)
            byte |= uint8_t(indices[x + k] << (8 - bits * (k + 1)));
        *out++ = byte;
    }
}

// Expands one packed row; false when an index names a colour the palette does not have.
bool unpackRow(const uint8_t *packed, int width, int bits, int colours, const uint32_t *rgba, uint32_t *row)
{
    const uint32_t mask = (1u << bits) - 1;
    for (int x = 0; x < width; ++x) {
        const size_t bit = size_t(x) * size_t(bits);
        const uint32_t index = (packed[bit / 8] >> (8 - bits - int(bit % 8))) & mask;
        if (int(index) >= colours)
            return false;
        row[x] = rgba[index];
    }
    return true;
}

} // namespace

int PaletteCoding::bitsPerIndex(int colours)
{
    return colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8;
}

bool PaletteCoding::encode(const TileJob &job, CodingContext &context, Bytes &out) const
{
    const TileAnalysis *analysis = job.analysis;
    if (!analysis || analysis->kind == TileAnalysis::Kind::ManyColours || analysis->palette.empty())
        return false;
    const int colours = int(analysis->palette.size());
    const int bits = bitsPerIndex(colours);
    const int width = job.area.width;
    const size_t stride = rowBytes(width, bits);
    const size_t rawSize = size_t(colours) * 3 + stride * size_t(job.area.height);

    Bytes &raw = context.scratch;
    raw.resize(rawSize);
    uint8_t *p = raw.data();
    for (uint32_t c : analysis->palette) {
        *p++ = uint8_t(c >> 16);
        *p++ = uint8_t(c >> 8);
        *p++ = uint8_t(c);
    }
    for (int y = 0; y < job.area.height; ++y, p += stride)
        packRow(analysis->indices.data() + size_t(y) * size_t(width), width, bits, p);

    ZSTD_CCtx *zstd = context.zstdCompressor();
    if (!zstd)
        return false;
    out.resize(1 + ZSTD_compressBound(rawSize));
    out[0] = uint8_t(colours - 1);
    const size_t packed = ZSTD_compress2(zstd, out.data() + 1, out.size() - 1, raw.data(), rawSize);
    if (ZSTD_isError(packed))
        return false;
    out.resize(1 + packed);
    return true;
}

bool PaletteCoding::decode(const uint8_t *payload, size_t length, const Rect &area, const Canvas &canvas,
                           CodingContext &context) const
{
    if (length < 2)
        return false;
    const int colours = int(payload[0]) + 1;
    const int bits = bitsPerIndex(colours);
    const size_t stride = rowBytes(area.width, bits);
    const size_t rawSize = size_t(colours) * 3 + stride * size_t(area.height);
    if (ZSTD_getFrameContentSize(payload + 1, length - 1) != rawSize)
        return false;

    ZSTD_DCtx *zstd = context.zstdDecompressor();
    Bytes &raw = context.scratch;
    raw.resize(rawSize);
    if (!zstd || ZSTD_decompressDCtx(zstd, raw.data(), rawSize, payload + 1, length - 1) != rawSize)
        return false;

    uint32_t rgba[TileAnalysis::MaxPalette];
    const uint8_t *p = raw.data();
    for (int i = 0; i < colours; ++i, p += 3)
        rgba[i] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | 0xff000000u;
    for (int y = 0; y < area.height; ++y, p += stride) {
        auto *row = reinterpret_cast<uint32_t *>(canvas.at(area.x, area.y + y));
        if (!unpackRow(p, area.width, bits, colours, rgba, row))
            return false;
    }
    return true;
}

} // namespace tarvo::codec
