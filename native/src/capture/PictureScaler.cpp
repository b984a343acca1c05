#include "PictureScaler.h"

#include <cmath>
#include <cstring>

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
    m_bilinear = source.width >= 2 && source.height >= 2 && source.width < 2 * target.width &&
                 source.height < 2 * target.height;
    if (m_bilinear) {
        buildTaps(source.width, target.width, m_colIndex, m_colWeight);
        buildTaps(source.height, target.height, m_rowIndex, m_rowWeight);
    } else {
        buildSpans(source.width, target.width, m_colStart, m_colCount);
        buildSpans(source.height, target.height, m_rowStart, m_rowCount);
    }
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
// green in another.
inline uint32_t mix(uint32_t a, uint32_t b, uint32_t w)
{
    const uint32_t v = 256 - w;
    const uint32_t rb = (((a & 0xFF00FF) * v + (b & 0xFF00FF) * w) >> 8) & 0xFF00FF;
    const uint32_t g = (((a & 0xFF00) * v + (b & 0xFF00) * w) >> 8) & 0xFF00;
    return rb | g | 0xFF000000u;
}

} // namespace

void PictureScaler::scaleBilinear(const ConstImage &source, const Image &target, const Rect &area) const
{
    // Rows first: blending two whole source rows is a straight loop the compiler vectorises;
    // the columns are then picked from that one blended row.
    const int firstColumn = m_colIndex[area.x];
    const int lastColumn = m_colIndex[area.right() - 1] + 1;
    std::vector<uint32_t> &row = m_rowBuffer;
    row.resize(static_cast<size_t>(lastColumn - firstColumn + 1));
    for (int ty = area.y; ty < area.bottom(); ++ty) {
        const int sy = m_rowIndex[ty];
        const uint32_t wy = m_rowWeight[ty];
        const auto *top = reinterpret_cast<const uint32_t *>(source.pixels + static_cast<size_t>(sy) * source.stride) + firstColumn;
        const auto *bottom = reinterpret_cast<const uint32_t *>(source.pixels + static_cast<size_t>(sy + 1) * source.stride) + firstColumn;
        const int count = lastColumn - firstColumn + 1;
        uint32_t *blended = row.data();
        for (int i = 0; i < count; ++i)
            blended[i] = mix(top[i], bottom[i], wy);
        auto *out = reinterpret_cast<uint32_t *>(target.pixels + static_cast<size_t>(ty) * target.stride);
        for (int tx = area.x; tx < area.right(); ++tx) {
            const int sx = m_colIndex[tx] - firstColumn;
            out[tx] = mix(blended[sx], blended[sx + 1], m_colWeight[tx]);
        }
    }
}

void PictureScaler::scaleBox(const ConstImage &source, const Image &target, const Rect &area) const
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
