// Scaling of captured pictures: the size a screen is sent at, and an area-averaging scaler
// that can refresh just the part of the scaled picture a change touched.
#pragma once

#include "Picture.h"

#include <vector>

namespace tarvo::capture {

// Every frame must fit the viewer's 8 MiB RGBA decode buffer.
constexpr long long kMaxPicturePixels = 2097152;

// The largest size with the screen's aspect that has at most maxPixels pixels; the screen's own
// size when it already fits.
Size fitToPixelCount(Size screen, long long maxPixels = kMaxPicturePixels);

// The screen's size scaled so that its longer side is at most longerSide.
Size fitToLongerSide(Size screen, int longerSide);

class PictureScaler
{
public:
    void configure(Size source, Size target);
    Size source() const { return m_source; }
    Size target() const { return m_target; }
    bool isIdentity() const { return m_source == m_target; }

    // The part of the target that depends on the given part of the source.
    Rect mapToTarget(const Rect &sourceRect) const;
    // Where a source point lands in the target.
    int mapX(int x) const;
    int mapY(int y) const;

    // Recomputes targetRect of the target picture from the source picture.
    void scale(const ConstImage &source, const Image &target, const Rect &targetRect) const;

private:
    void scaleBilinear(const ConstImage &source, const Image &target, const Rect &area) const;
    void scaleBox(const ConstImage &source, const Image &target, const Rect &area) const;
    void scaleBoxPlain(const ConstImage &source, const Image &target, const Rect &area) const;
    void buildReciprocals();

    // Below half size an area average keeps detail that two-by-two sampling would skip; above
    // it, sampling is close enough and several times faster.
    bool m_bilinear = false;
    std::vector<int> m_colIndex, m_rowIndex;        // bilinear: first source column/row
    std::vector<uint32_t> m_colWeight, m_rowWeight; // and the weight of the second, 0..256
    std::vector<uint16_t> m_colWeightPairs;         // bilinear: 256 - w four times, then w four times
    mutable std::vector<uint32_t> m_rowBuffer;
    mutable std::vector<int> m_columnBuffer;
    Size m_source;
    Size m_target;
    // For each target column and row, the first source index and the count averaged.
    std::vector<int> m_colStart, m_colCount, m_rowStart, m_rowCount;
    std::vector<uint64_t> m_reciprocal; // box: ceil(2^32 / n) by pixel count n; empty for huge spans
    mutable std::vector<uint16_t> m_sumBuffer;
};

} // namespace tarvo::capture
