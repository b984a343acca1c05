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

} // namespace

void PictureScaler::configure(Size source, Size target)
{
    m_source = source;
    m_target = target;
    buildSpans(source.width, target.width, m_colStart, m_colCount);
    buildSpans(source.height, target.height, m_rowStart, m_rowCount);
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
