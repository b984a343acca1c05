#include "codec/HalfJpegCoding.h"

#include <turbojpeg.h>

#include <algorithm>

namespace tarvo::codec {

void HalfJpegCoding::shrink(const ImageView &image, const Rect &area, uint8_t *out)
{
    const int halfWidth = halfOf(area.width), halfHeight = halfOf(area.height);
    for (int y = 0; y < halfHeight; ++y) {
        const int y0 = area.y + 2 * y, rows = std::min(2, area.y + area.height - y0);
        const uint8_t *top = image.pixels + size_t(y0) * size_t(image.stride) + size_t(area.x) * 4;
        const uint8_t *bottom = rows == 2 ? top + image.stride : top;
        for (int x = 0; x < halfWidth; ++x, out += 4) {
            const int right = 2 * x + 1 < area.width ? 4 : 0; // an odd last column pairs with itself
            const uint8_t *a = top + size_t(x) * 8, *b = bottom + size_t(x) * 8;
            for (int c = 0; c < 3; ++c)
                out[c] = uint8_t((a[c] + a[c + right] + b[c] + b[c + right] + 2) >> 2);
            out[3] = 0xff;
        }
    }
}

// Each output pixel lies a quarter of a half-size pixel from the nearest one: 3/4 of that one and
// 1/4 of its neighbour on that side, in both directions (the edges repeat themselves).
void HalfJpegCoding::enlarge(const uint8_t *half, int width, int height, uint8_t *out, size_t stride)
{
    const int halfWidth = halfOf(width), halfHeight = halfOf(height);
    const size_t halfStride = size_t(halfWidth) * 4;
    for (int y = 0; y < height; ++y) {
        const int hy = y / 2;
        const int ny = std::clamp(y % 2 ? hy + 1 : hy - 1, 0, halfHeight - 1);
        const uint8_t *near = half + size_t(hy) * halfStride, *far = half + size_t(ny) * halfStride;
        uint8_t *row = out + size_t(y) * stride;
        for (int x = 0; x < width; ++x, row += 4) {
            const int hx = x / 2;
            const int nx = std::clamp(x % 2 ? hx + 1 : hx - 1, 0, halfWidth - 1);
            const uint8_t *a = near + size_t(hx) * 4, *b = near + size_t(nx) * 4;
            const uint8_t *c = far + size_t(hx) * 4, *d = far + size_t(nx) * 4;
            for (int k = 0; k < 3; ++k)
                row[k] = uint8_t((9 * a[k] + 3 * b[k] + 3 * c[k] + d[k] + 8) >> 4);
            row[3] = 0xff;
        }
    }
}

bool HalfJpegCoding::encode(const TileJob &job, CodingContext &context, Bytes &out) const
{
    tjhandle handle = context.jpegCompressor();
    if (!handle || !job.image)
        return false;
    const int width = halfOf(job.area.width), height = halfOf(job.area.height);
    Bytes &half = context.scratch2;
    half.resize(size_t(width) * size_t(height) * 4);
    shrink(*job.image, job.area, half.data());
    out.resize(tjBufSize(width, height, TJSAMP_420));
    unsigned char *buffer = out.data();
    unsigned long size = out.size();
    if (tjCompress2(handle, half.data(), width, width * 4, height, TJPF_BGRX, &buffer, &size, TJSAMP_420,
                    std::clamp(job.quality, 1, 100), TJFLAG_NOREALLOC | TJFLAG_FASTDCT)
        != 0)
        return false;
    out.resize(size);
    return true;
}

bool HalfJpegCoding::decode(const uint8_t *payload, size_t length, const Rect &area, const Canvas &canvas,
                            CodingContext &context) const
{
    tjhandle handle = context.jpegDecompressor();
    if (!handle || length == 0 || length > 0xffffffffu)
        return false;
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(handle, payload, static_cast<unsigned long>(length), &width, &height, &subsampling,
                            &colourspace)
        != 0)
        return false;
    // Only the exact half size may be drawn: anything else would be scaled by TurboJPEG or spill.
    if (width != halfOf(area.width) || height != halfOf(area.height))
        return false;
    Bytes &half = context.scratch;
    half.resize(size_t(width) * size_t(height) * 4);
    const int flags = TJFLAG_FASTDCT | TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
    if (tjDecompress2(handle, payload, static_cast<unsigned long>(length), half.data(), width, width * 4, height,
                      TJPF_RGBA, flags)
        != 0)
        return false;
    enlarge(half.data(), area.width, area.height, canvas.at(area.x, area.y), canvas.stride);
    return true;
}

} // namespace tarvo::codec
