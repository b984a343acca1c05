#include "codec/HalfJpegCoding.h"

#include "codec/JpegCoding.h"

#include <algorithm>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace tarvo::codec {

namespace {

// One output pixel: the rounded mean of up to four (an odd edge repeats its column or row).
inline void meanOfFour(const uint8_t *a, const uint8_t *b, const uint8_t *c, const uint8_t *d, uint8_t *out)
{
    for (int k = 0; k < 4; ++k)
        out[k] = uint8_t((a[k] + b[k] + c[k] + d[k] + 2) >> 2);
}

// Four output pixels from two rows of eight. Two rounding averages in a row instead of one
// exact mean: at most half a level brighter, which the JPEG after it does not keep anyway.
inline int shrinkFast(const uint8_t *top, const uint8_t *bottom, int pairs, uint8_t *out)
{
    int x = 0;
#if defined(__SSE2__) || defined(_M_X64)
    for (; x + 4 <= pairs; x += 4) {
        const __m128i t0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(top + size_t(x) * 8));
        const __m128i t1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(top + size_t(x) * 8 + 16));
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bottom + size_t(x) * 8));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bottom + size_t(x) * 8 + 16));
        const __m128 v0 = _mm_castsi128_ps(_mm_avg_epu8(t0, b0)), v1 = _mm_castsi128_ps(_mm_avg_epu8(t1, b1));
        const __m128i even = _mm_castps_si128(_mm_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + size_t(x) * 4), _mm_avg_epu8(even, odd));
    }
#endif
    return x;
}

} // namespace

void HalfJpegCoding::shrink(const ImageView &image, const Rect &area, uint8_t *out)
{
    const int halfWidth = halfOf(area.width), halfHeight = halfOf(area.height), pairs = area.width / 2;
    for (int y = 0; y < halfHeight; ++y, out += size_t(halfWidth) * 4) {
        const int y0 = area.y + 2 * y;
        const uint8_t *top = image.pixels + size_t(y0) * size_t(image.stride) + size_t(area.x) * 4;
        const uint8_t *bottom = y0 + 1 < area.y + area.height ? top + image.stride : top;
        int x = shrinkFast(top, bottom, pairs, out);
        for (; x < pairs; ++x)
            meanOfFour(top + size_t(x) * 8, top + size_t(x) * 8 + 4, bottom + size_t(x) * 8, bottom + size_t(x) * 8 + 4,
                       out + size_t(x) * 4);
        if (area.width % 2) {
            const uint8_t *t = top + size_t(pairs) * 8, *b = bottom + size_t(pairs) * 8;
            meanOfFour(t, t, b, b, out + size_t(pairs) * 4);
        }
    }
}

// Each output pixel lies a quarter of a half-size pixel from the nearest one: 3/4 of that one and
// 1/4 of its neighbour on that side, in both directions (the edges repeat themselves). Rows
// first: each output row is 3 × its nearest half row + the other one, kept in 16 bits with the
// edge pixels repeated once on each side; then columns, 3 × nearest + neighbour, over 16.
void HalfJpegCoding::enlarge(const uint8_t *half, int width, int height, uint8_t *out, size_t stride, uint16_t *blend)
{
    const int halfWidth = halfOf(width), halfHeight = halfOf(height);
    const size_t halfStride = size_t(halfWidth) * 4;
    for (int y = 0; y < height; ++y) {
        const int hy = y / 2;
        const int ny = std::clamp(y % 2 ? hy + 1 : hy - 1, 0, halfHeight - 1);
        const uint8_t *near = half + size_t(hy) * halfStride, *far = half + size_t(ny) * halfStride;
        uint16_t *v = blend + 4;
        for (size_t i = 0; i < halfStride; ++i)
            v[i] = uint16_t(3 * near[i] + far[i]);
        std::copy(v, v + 4, v - 4);
        std::copy(v + halfStride - 4, v + halfStride, v + halfStride);
        uint8_t *row = out + size_t(y) * stride;
        int x = 0;
#if defined(__SSE2__) || defined(_M_X64)
        // Four output pixels from two half pixels and their neighbours.
        const __m128i round = _mm_set1_epi16(8);
        for (; x + 4 <= width; x += 4) {
            const uint16_t *c = v + size_t(x / 2) * 4;
            const __m128i centre = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c));
            const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c - 4));
            const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i *>(c + 4));
            const __m128i thrice = _mm_add_epi16(_mm_add_epi16(centre, centre), centre);
            const __m128i even = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(thrice, left), round), 4);
            const __m128i odd = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(thrice, right), round), 4);
            const __m128i pixels = _mm_packus_epi16(_mm_unpacklo_epi64(even, odd), _mm_unpackhi_epi64(even, odd));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(row + size_t(x) * 4), pixels);
        }
#endif
        for (; x < width; ++x) {
            const uint16_t *c = v + size_t(x / 2) * 4, *n = x % 2 ? c + 4 : c - 4;
            for (int k = 0; k < 4; ++k)
                row[size_t(x) * 4 + size_t(k)] = uint8_t((3 * c[k] + n[k] + 8) >> 4);
        }
    }
}

bool HalfJpegCoding::encode(const TileJob &job, CodingContext &context, Bytes &out) const
{
    if (!job.image)
        return false;
    const int width = halfOf(job.area.width), height = halfOf(job.area.height);
    Bytes &half = context.scratch2;
    half.resize(size_t(width) * size_t(height) * 4);
    shrink(*job.image, job.area, half.data());
    return compressJpeg(context.jpegCompressor(), half.data(), width, width * 4, height, job.quality, out);
}

bool HalfJpegCoding::decode(const uint8_t *payload, size_t length, const Rect &area, const Canvas &canvas,
                            CodingContext &context) const
{
    // Only the exact half size may be drawn: anything else would spill when enlarged.
    const int width = halfOf(area.width), height = halfOf(area.height);
    Bytes &half = context.scratch;
    half.resize(size_t(width) * size_t(height) * 4);
    if (!decompressJpeg(context.jpegDecompressor(), payload, length, width, height, half.data(), width * 4))
        return false;
    Bytes &blend = context.scratch2;
    blend.resize(size_t(width + 2) * 4 * sizeof(uint16_t));
    enlarge(half.data(), area.width, area.height, canvas.at(area.x, area.y), canvas.stride,
            reinterpret_cast<uint16_t *>(blend.data()));
    return true;
}

} // namespace tarvo::codec
