#include "PictureScaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvo::capture {

Size fitToPixelCount(Size screen, long long maxPixels)
{
    long long pixels = static_cast<long long>(screen.width) * screen.height;
    if (screen.width <= 0 || screen.height <= 0 || pixels <= maxPixels)
        return screen;
    double factor = std::sqrt(static_cast<double>(maxPixels) / static_cast<double>(pixels));
    Size fitted{std::max(1, static_cast<int>(screen.width * factor)),
                std::max(1, static_cast<int>(screen.height * factor))};
    // Rounding in floating point may land one row or column over the limit.
    while (static_cast<long long>(fitted.width) * fitted.height > maxPixels) {
        if (fitted.width >= fitted.height)
            --fitted.width;
        else
            --fitted.height;
    }
    return fitted;
}

Size fitToLongerSide(Size screen, int longerSide)
{
    int longer = std::max(screen.width, screen.height);
    if (longer <= longerSide || longer <= 0)
        return screen;
    auto shrink = [&](int side) {
        return std::max(1, static_cast<int>(std::lround(static_cast<double>(side) * longerSide / longer)));
    };
    return {std::min(longerSide, shrink(screen.width)), std::min(longerSide, shrink(screen.height))};
}

namespace {

// Target index i covers source [floor(i*s/t), ceil((i+1)*s/t)).
void buildSpans(int source, int target, std::vector<int> &start, std::vector<int> &count)
{
    start.resize(target);
    count.resize(target);
    for (int i = 0; i < target; ++i) {
        long long first = static_cast<long long>(i) * source / target;
        long long last = (static_cast<long long>(i + 1) * source + target - 1) / target;
        start[i] = static_cast<int>(first);
        count[i] = static_cast<int>(std::max(1LL, last - first));
    }
}

// Target index i samples at source position (i + 0.5) * s / t - 0.5, between two neighbours.
void buildTaps(int source, int target, std::vector<int> &index, std::vector<uint32_t> &weight)
{
    index.resize(target);
    weight.resize(target);
    for (int i = 0; i < target; ++i) {
        double position = (i + 0.5) * source / target - 0.5;
        position = std::clamp(position, 0.0, static_cast<double>(source - 1));
        int first = std::min(static_cast<int>(position), std::max(0, source - 2));
        index[i] = first;
        weight[i] = static_cast<uint32_t>(std::lround((position - first) * 256));
    }
}

} // namespace

void PictureScaler::configure(Size source, Size target)
{
    m_source = source;
    m_target = target;
    m_bilinear = source.width >= 2 && source.height >= 2 && source.width < 2 * target.width
        && source.height < 2 * target.height;
    if (m_bilinear) {
        buildTaps(source.width, target.width, m_colIndex, m_colWeight);
        buildTaps(source.height, target.height, m_rowIndex, m_rowWeight);
        // Per column, the weights of its two neighbours laid out for four channels each.
        m_colWeightPairs.resize(8 * static_cast<size_t>(target.width));
        for (int i = 0; i < target.width; ++i) {
            std::fill_n(m_colWeightPairs.begin() + 8 * i, 4, static_cast<uint16_t>(256 - m_colWeight[i]));
            std::fill_n(m_colWeightPairs.begin() + 8 * i + 4, 4, static_cast<uint16_t>(m_colWeight[i]));
        }
    } else {
        buildSpans(source.width, target.width, m_colStart, m_colCount);
        buildSpans(source.height, target.height, m_rowStart, m_rowCount);
        buildReciprocals();
    }
}

// For a sum x of n pixels, x < 256 * n, (x * ceil(2^32 / n)) >> 32 is x / n exactly as long
// as 256 * n * n < 2^32, so up to n = 4000. Beyond that, or when 16-bit column sums could
// overflow, the plain per-pixel average is used.
void PictureScaler::buildReciprocals()
{
    m_reciprocal.clear();
    if (m_rowCount.empty() || m_colCount.empty())
        return;
    const int rows = *std::max_element(m_rowCount.begin(), m_rowCount.end());
    const int cols = *std::max_element(m_colCount.begin(), m_colCount.end());
    if (rows > 257 || static_cast<long long>(rows) * cols > 4000)
        return;
    m_reciprocal.resize(static_cast<size_t>(rows) * cols + 1);
    for (size_t n = 1; n < m_reciprocal.size(); ++n)
        m_reciprocal[n] = ((uint64_t(1) << 32) + n - 1) / n;
}

int PictureScaler::mapX(int x) const
{
    return m_source.width > 0 ? static_cast<int>(static_cast<long long>(x) * m_target.width / m_source.width) : 0;
}

int PictureScaler::mapY(int y) const
{
    return m_source.height > 0 ? static_cast<int>(static_cast<long long>(y) * m_target.height / m_source.height) : 0;
}

Rect PictureScaler::mapToTarget(const Rect &sourceRect) const
{
    if (isIdentity())
        return sourceRect.intersected({0, 0, m_target.width, m_target.height});
    // One extra column and row each side: a target pixel may average source pixels on both
    // sides of the rectangle's edge.
    int left = mapX(sourceRect.x) - 1;
    int top = mapY(sourceRect.y) - 1;
    int right = mapX(sourceRect.right()) + 2;
    int bottom = mapY(sourceRect.bottom()) + 2;
    return Rect{left, top, right - left, bottom - top}.intersected({0, 0, m_target.width, m_target.height});
}

void PictureScaler::scale(const ConstImage &source, const Image &target, const Rect &targetRect) const
{
    Rect area = targetRect.intersected({0, 0, m_target.width, m_target.height});
    if (area.isEmpty())
        return;
    if (isIdentity()) {
        for (int y = area.y; y < area.bottom(); ++y) {
            std::memcpy(target.pixels + static_cast<size_t>(y) * target.stride + area.x * 4,
                        source.pixels + static_cast<size_t>(y) * source.stride + area.x * 4,
                        static_cast<size_t>(area.width) * 4);
        }
        return;
    }
    if (m_bilinear)
        scaleBilinear(source, target, area);
    else
        scaleBox(source, target, area);
}

namespace {

// Mixes two B,G,R,X pixels, weight w (0..256) on the second: blue and red in one multiply,
// green in another. Each channel comes out as (a * (256 - w) + b * w) >> 8, the same as the
// vector forms below, so every path gives the same picture.
inline uint32_t mix(uint32_t a, uint32_t b, uint32_t w)
{
    const uint32_t v = 256 - w;
    const uint32_t rb = (((a & 0xFF00FF) * v + (b & 0xFF00FF) * w) >> 8) & 0xFF00FF;
    const uint32_t g = (((a & 0xFF00) * v + (b & 0xFF00) * w) >> 8) & 0xFF00;
    return rb | g | 0xFF000000u;
}

#if defined(__SSE2__)

// Channels as 16-bit lanes: a * v + b * w is at most 255 * 256 and fits.
inline __m128i mixWide(__m128i a, __m128i b, __m128i v, __m128i w)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), v),
                                     _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), w));
    const __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), v),
                                     _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), w));
    return _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8));
}

void blendRows(const uint32_t *top, const uint32_t *bottom, uint32_t *out, int count, uint32_t w)
{
    const __m128i vw = _mm_set1_epi16(static_cast<short>(256 - w));
    const __m128i ww = _mm_set1_epi16(static_cast<short>(w));
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(top + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bottom + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_or_si128(mixWide(a, b, vw, ww), alpha));
    }
    for (; i < count; ++i)
        out[i] = mix(top[i], bottom[i], w);
}

// One neighbour pair of the blended row, weighted: lanes 0..3 the first pixel's channels times
// (256 - w), lanes 4..7 the second's times w.
inline __m128i weightedPair(const uint32_t *pair, const uint16_t *weights)
{
    const __m128i pixels = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(pair)),
                                             _mm_setzero_si128());
    return _mm_mullo_epi16(pixels, _mm_loadu_si128(reinterpret_cast<const __m128i *>(weights)));
}

// Two target pixels from their neighbour pairs: the halves of each weighted pair summed.
inline __m128i twoColumns(const uint32_t *row, const int *index, const uint16_t *weights)
{
    const __m128i a = weightedPair(row + index[0], weights);
    const __m128i b = weightedPair(row + index[1], weights + 8);
    return _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b)), 8);
}

void pickColumns(const uint32_t *row, const int *index, const uint16_t *weights, const uint32_t *scalarWeight,
                 uint32_t *out, int count)
{
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i lo = twoColumns(row, index + i, weights + 8 * i);
        const __m128i hi = twoColumns(row, index + i + 2, weights + 8 * (i + 2));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_or_si128(_mm_packus_epi16(lo, hi), alpha));
    }
    for (; i < count; ++i)
        out[i] = mix(row[index[i]], row[index[i] + 1], scalarWeight[i]);
}

#else

void blendRows(const uint32_t *top, const uint32_t *bottom, uint32_t *out, int count, uint32_t w)
{
    for (int i = 0; i < count; ++i)
        out[i] = mix(top[i], bottom[i], w);
}

void pickColumns(const uint32_t *row, const int *index, const uint16_t *, const uint32_t *scalarWeight, uint32_t *out,
                 int count)
{
    for (int i = 0; i < count; ++i)
        out[i] = mix(row[index[i]], row[index[i] + 1], scalarWeight[i]);
}

#endif

} // namespace

void PictureScaler::scaleBilinear(const ConstImage &source, const Image &target, const Rect &area) const
{
    // Rows first: two whole source rows blend in one straight pass; the columns are then
    // picked from that one blended row. Column indices are made relative to the blended
    // part once per call rather than once per pixel.
    const int firstColumn = m_colIndex[area.x];
    const int lastColumn = m_colIndex[area.right() - 1] + 1;
    const int count = lastColumn - firstColumn + 1;
    m_rowBuffer.resize(static_cast<size_t>(count));
    m_columnBuffer.resize(static_cast<size_t>(area.width));
    for (int i = 0; i < area.width; ++i)
        m_columnBuffer[i] = m_colIndex[area.x + i] - firstColumn;
    const uint16_t *weights = m_colWeightPairs.data() + 8 * static_cast<size_t>(area.x);
    for (int ty = area.y; ty < area.bottom(); ++ty) {
        const int sy = m_rowIndex[ty];
        const auto *top = reinterpret_cast<const uint32_t *>(source.pixels + static_cast<size_t>(sy) * source.stride)
            + firstColumn;
        const auto *bottom = reinterpret_cast<const uint32_t *>(source.pixels
                                                                + static_cast<size_t>(sy + 1) * source.stride)
            + firstColumn;
        blendRows(top, bottom, m_rowBuffer.data(), count, m_rowWeight[ty]);
        auto *out = reinterpret_cast<uint32_t *>(target.pixels + static_cast<size_t>(ty) * target.stride) + area.x;
        pickColumns(m_rowBuffer.data(), m_columnBuffer.data(), weights, m_colWeight.data() + area.x, out, area.width);
    }
}

namespace {

// Column sums of `rows` source rows from firstRow, four 16-bit channels per source pixel;
// callers keep rows at most 257 so that 255 * rows fits.
#if defined(__SSE2__)
void sumRows(const ConstImage &source, int firstRow, int rows, int firstColumn, int count, uint16_t *sums)
{
    const uint8_t *base = source.pixels + static_cast<size_t>(firstRow) * source.stride + firstColumn * 4;
    const __m128i zero = _mm_setzero_si128();
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        __m128i lo = zero, hi = zero;
        const uint8_t *in = base + i * 4;
        for (int r = 0; r < rows; ++r, in += source.stride) {
            const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
            lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(pixels, zero));
            hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(pixels, zero));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(sums + i * 4), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(sums + i * 4 + 8), hi);
    }
    for (int c = i * 4; c < count * 4; ++c) {
        uint16_t sum = 0;
        for (int r = 0; r < rows; ++r)
            sum = static_cast<uint16_t>(sum + base[static_cast<size_t>(r) * source.stride + c]);
        sums[c] = sum;
    }
}
#else
void sumRows(const ConstImage &source, int firstRow, int rows, int firstColumn, int count, uint16_t *sums)
{
    const uint8_t *in = source.pixels + static_cast<size_t>(firstRow) * source.stride + firstColumn * 4;
    std::fill_n(sums, static_cast<size_t>(count) * 4, uint16_t(0));
    for (int r = 0; r < rows; ++r, in += source.stride)
        for (int c = 0; c < count * 4; ++c)
            sums[c] = static_cast<uint16_t>(sums[c] + in[c]);
}
#endif

} // namespace

// Sums each target row's source rows once, then each target pixel adds up its columns of
// those sums; the rounded mean comes from a multiply by a precomputed reciprocal.
void PictureScaler::scaleBox(const ConstImage &source, const Image &target, const Rect &area) const
{
    if (m_reciprocal.empty()) {
        scaleBoxPlain(source, target, area);
        return;
    }
    const int firstColumn = m_colStart[area.x];
    const int count = m_colStart[area.right() - 1] + m_colCount[area.right() - 1] - firstColumn;
    m_sumBuffer.resize(static_cast<size_t>(count) * 4);
    for (int ty = area.y; ty < area.bottom(); ++ty) {
        const int rows = m_rowCount[ty];
        sumRows(source, m_rowStart[ty], rows, firstColumn, count, m_sumBuffer.data());
        uint8_t *out = target.pixels + static_cast<size_t>(ty) * target.stride + area.x * 4;
        for (int tx = area.x; tx < area.right(); ++tx, out += 4) {
            const uint16_t *in = m_sumBuffer.data() + static_cast<size_t>(m_colStart[tx] - firstColumn) * 4;
            const int cols = m_colCount[tx];
            uint32_t b = 0, g = 0, r = 0;
            for (int i = 0; i < cols; ++i, in += 4) {
                b += in[0];
                g += in[1];
                r += in[2];
            }
            const uint32_t n = static_cast<uint32_t>(rows * cols);
            const uint64_t reciprocal = m_reciprocal[n];
            out[0] = static_cast<uint8_t>(((b + n / 2) * reciprocal) >> 32);
            out[1] = static_cast<uint8_t>(((g + n / 2) * reciprocal) >> 32);
            out[2] = static_cast<uint8_t>(((r + n / 2) * reciprocal) >> 32);
            out[3] = 0xFF;
        }
    }
}

void PictureScaler::scaleBoxPlain(const ConstImage &source, const Image &target, const Rect &area) const
{
    for (int ty = area.y; ty < area.bottom(); ++ty) {
        const int sy0 = m_rowStart[ty];
        const int rows = m_rowCount[ty];
        uint8_t *out = target.pixels + static_cast<size_t>(ty) * target.stride + area.x * 4;
        for (int tx = area.x; tx < area.right(); ++tx, out += 4) {
            const int sx0 = m_colStart[tx];
            const int cols = m_colCount[tx];
            uint32_t b = 0, g = 0, r = 0;
            for (int sy = sy0; sy < sy0 + rows; ++sy) {
                const uint8_t *in = source.pixels + static_cast<size_t>(sy) * source.stride + sx0 * 4;
                for (int i = 0; i < cols; ++i, in += 4) {
                    b += in[0];
                    g += in[1];
                    r += in[2];
                }
            }
            const uint32_t n = static_cast<uint32_t>(rows * cols);
            out[0] = static_cast<uint8_t>((b + n / 2) / n);
            out[1] = static_cast<uint8_t>((g + n / 2) / n);
            out[2] = static_cast<uint8_t>((r + n / 2) / n);
            out[3] = 0xFF;
        }
    }
}

} // namespace tarvo::capture
