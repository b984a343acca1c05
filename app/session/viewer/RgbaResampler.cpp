#include "RgbaResampler.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TARVO_RESAMPLE_SSE2 1
#endif

namespace {

// Blends two pixels by `weight`/256 of the second, two channels per multiply.
inline uint32_t blend(uint32_t a, uint32_t b, uint32_t weight)
{
    const uint32_t keep = 256 - weight;
    const uint32_t oddChannels = (((a & 0x00ff00ffu) * keep + (b & 0x00ff00ffu) * weight) >> 8) & 0x00ff00ffu;
    const uint32_t evenChannels = (((a >> 8) & 0x00ff00ffu) * keep + ((b >> 8) & 0x00ff00ffu) * weight) & 0xff00ff00u;
    return oddChannels | evenChannels;
}

// R, G, B, A bytes read as a little-endian word are 0xAABBGGRR; the display wants 0xffRRGGBB.
inline uint32_t toDisplay(uint32_t rgbaWord)
{
    return 0xff000000u | ((rgbaWord & 0xffu) << 16) | (rgbaWord & 0xff00u) | ((rgbaWord >> 16) & 0xffu);
}

#ifdef TARVO_RESAMPLE_SSE2
inline __m128i swapRedBlue(__m128i p)
{
    const __m128i greenAlpha = _mm_set1_epi32(int(0x0000ff00u));
    const __m128i red = _mm_set1_epi32(0x000000ff);
    const __m128i opaque = _mm_set1_epi32(int(0xff000000u));
    return _mm_or_si128(_mm_or_si128(_mm_and_si128(p, greenAlpha), _mm_slli_epi32(_mm_and_si128(p, red), 16)),
                        _mm_or_si128(_mm_and_si128(_mm_srli_epi32(p, 16), red), opaque));
}
#endif

// The two row loops below carry most of the work; with SSE2 (every x86-64 processor) they
// handle four pixels per step.
void blendRows(const uint32_t *upper, const uint32_t *lower, uint32_t weight, uint32_t *out, int width)
{
    int x = 0;
#ifdef TARVO_RESAMPLE_SSE2
    const __m128i zero = _mm_setzero_si128();
    const __m128i second = _mm_set1_epi16(short(weight));
    const __m128i first = _mm_set1_epi16(short(256 - weight));
    for (; x + 4 <= width; x += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(upper + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(lower + x));
        // Each channel times at most 256 stays below 2^16, and so does the weighted sum.
        const __m128i low = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), first),
                                                         _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), second)),
                                           8);
        const __m128i high = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), first),
                                                          _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), second)),
                                            8);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), _mm_packus_epi16(low, high));
    }
#endif
    for (; x < width; ++x)
        out[x] = blend(upper[x], lower[x], weight);
}

void copyToDisplay(const uint32_t *in, uint32_t *out, int width)
{
    int x = 0;
#ifdef TARVO_RESAMPLE_SSE2
    for (; x + 4 <= width; x += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + x));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), swapRedBlue(p));
    }
#endif
    for (; x < width; ++x)
        out[x] = toDisplay(in[x]);
}

} // namespace

std::vector<RgbaResampler::Sample> RgbaResampler::samples(int from, int to)
{
    // Pixel centres map onto pixel centres; the edges repeat their last pixel.
    std::vector<Sample> out(static_cast<size_t>(to));
    const double step = double(from) / to;
    for (int i = 0; i < to; ++i) {
        const double at = std::clamp((i + 0.5) * step - 0.5, 0.0, double(from - 1));
        const int index = std::min(int(at), from - 1);
        uint32_t weight = uint32_t(std::lround((at - index) * 256));
        if (index + 1 >= from)
            weight = 0;
        out[size_t(i)] = {index, std::min<uint32_t>(weight, 256)};
    }
    return out;
}

void RgbaResampler::prepare(QSize sourceSize, QSize targetSize)
{
    if (sourceSize == m_sourceSize && targetSize == m_targetSize)
        return;
    m_sourceSize = sourceSize;
    m_targetSize = targetSize;
    m_columns = samples(sourceSize.width(), targetSize.width());
    // Per column, the weights of its two pixels for all four channels, and where its second
    // pixel is: the column itself at the right edge (weight 0), so nothing past a row is read.
    m_columnWeights.resize(m_columns.size() * 8);
    m_nextColumn.resize(m_columns.size());
    for (size_t i = 0; i < m_columns.size(); ++i) {
        const Sample column = m_columns[i];
        std::fill_n(m_columnWeights.begin() + qsizetype(i * 8), 4, int16_t(256 - column.weight));
        std::fill_n(m_columnWeights.begin() + qsizetype(i * 8 + 4), 4, int16_t(column.weight));
        m_nextColumn[i] = std::min(column.index + 1, sourceSize.width() - 1);
    }
    m_rows = samples(sourceSize.height(), targetSize.height());
    m_blendedRow.resize(size_t(sourceSize.width()));
}

// Each target pixel blends the two source pixels around its centre. With SSE2, two target
// pixels per step: their pixel pairs side by side, each pair times its weights (first pixel,
// second pixel), the halves summed.
void RgbaResampler::sampleRow(const uint32_t *line, uint32_t *out, int from, int to) const
{
    const int width = to;
    int x = from;
#ifdef TARVO_RESAMPLE_SSE2
    const __m128i zero = _mm_setzero_si128();
    for (; x + 2 <= width; x += 2) {
        const Sample a = m_columns[size_t(x)];
        const Sample b = m_columns[size_t(x) + 1];
        const __m128i pairs = _mm_set_epi32(int(line[m_nextColumn[size_t(x) + 1]]), int(line[b.index]),
                                            int(line[m_nextColumn[size_t(x)]]), int(line[a.index]));
        const auto *weights = reinterpret_cast<const __m128i *>(m_columnWeights.data() + size_t(x) * 8);
        const __m128i aWeights = _mm_loadu_si128(weights);
        const __m128i bWeights = _mm_loadu_si128(weights + 1);
        const __m128i aProducts = _mm_mullo_epi16(_mm_unpacklo_epi8(pairs, zero), aWeights);
        const __m128i bProducts = _mm_mullo_epi16(_mm_unpackhi_epi8(pairs, zero), bWeights);
        const __m128i sums = _mm_add_epi16(_mm_unpacklo_epi64(aProducts, bProducts),
                                           _mm_unpackhi_epi64(aProducts, bProducts));
        const __m128i pixels = _mm_packus_epi16(_mm_srli_epi16(sums, 8), zero);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + x), swapRedBlue(pixels));
    }
#endif
    for (; x < width; ++x) {
        const Sample column = m_columns[size_t(x)];
        const uint32_t left = line[column.index];
        const uint32_t pixel = column.weight ? blend(left, line[column.index + 1], column.weight) : left;
        out[x] = toDisplay(pixel);
    }
}

void RgbaResampler::resample(const uint8_t *source, QSize sourceSize, uint8_t *target, QSize targetSize,
                             qsizetype targetStride)
{
    resample(source, sourceSize, target, targetSize, targetStride, QRect(QPoint(), targetSize));
}

void RgbaResampler::resample(const uint8_t *source, QSize sourceSize, uint8_t *target, QSize targetSize,
                             qsizetype targetStride, QRect area)
{
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "pixel words are read as little-endian");
    area &= QRect(QPoint(), targetSize);
    if (sourceSize.isEmpty() || targetSize.isEmpty() || area.isEmpty())
        return;
    const int sourceWidth = sourceSize.width();
    const auto *words = reinterpret_cast<const uint32_t *>(source);

    if (sourceSize == targetSize) {
        for (int y = area.top(); y <= area.bottom(); ++y)
            copyToDisplay(words + qsizetype(y) * sourceWidth + area.left(),
                          reinterpret_cast<uint32_t *>(target + y * targetStride) + area.left(), area.width());
        return;
    }

    prepare(sourceSize, targetSize);
    // The source columns the area's pixels blend: from the first one's left pixel to the last
    // one's right pixel.
    const int firstColumn = m_columns[size_t(area.left())].index;
    const int lastColumn = m_nextColumn[size_t(area.right())];
    const int columns = lastColumn - firstColumn + 1;
    uint32_t *blended = m_blendedRow.data();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const Sample row = m_rows[size_t(y)];
        const uint32_t *upper = words + qsizetype(row.index) * sourceWidth;
        const uint32_t *line = upper;
        if (row.weight != 0) {
            blendRows(upper + firstColumn, upper + sourceWidth + firstColumn, row.weight, blended + firstColumn,
                      columns);
            line = blended;
        }
        sampleRow(line, reinterpret_cast<uint32_t *>(target + y * targetStride), area.left(), area.right() + 1);
    }
}

QRect RgbaResampler::targetArea(QRect changed, QSize sourceSize, QSize targetSize)
{
    if (sourceSize == targetSize || sourceSize.isEmpty())
        return changed & QRect(QPoint(), targetSize);
    // A target pixel blends the two source pixels around its centre; those whose centres fall
    // within one source pixel of a change are affected: up to one source pixel's worth of
    // target pixels, plus one, beyond it on each side.
    const auto span = [](int at, int from, int to) { return int(std::floor(double(at) * to / from)); };
    const auto margin = [](int from, int to) { return int(std::ceil(double(to) / from)) + 1; };
    const int mx = margin(sourceSize.width(), targetSize.width());
    const int my = margin(sourceSize.height(), targetSize.height());
    const QRect area(QPoint(span(changed.left(), sourceSize.width(), targetSize.width()) - mx,
                            span(changed.top(), sourceSize.height(), targetSize.height()) - my),
                     QPoint(span(changed.right() + 1, sourceSize.width(), targetSize.width()) + mx,
                            span(changed.bottom() + 1, sourceSize.height(), targetSize.height()) + my));
    return area & QRect(QPoint(), targetSize);
}
