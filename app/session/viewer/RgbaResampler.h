#pragma once

#include <QRect>
#include <QSize>

#include <cstdint>
#include <vector>

// Resamples decoded R, G, B, A pixels into a picture of another size in the display's own
// 32-bit format (0xffRRGGBB per pixel), bilinearly, in one pass that also reorders the bytes.
// A generic painter-based scale of a full-screen frame costs several times more, and this runs
// for every frame a viewer shows. The sampling tables and the row buffer are kept between calls
// of the same sizes, so a stream allocates nothing.
class RgbaResampler
{
public:
    // `source`: width × height pixels, rows without gaps. `target`: rows `targetStride` bytes
    // apart. Equal sizes copy with the byte order changed.
    void resample(const uint8_t *source, QSize sourceSize, uint8_t *target, QSize targetSize, qsizetype targetStride);
    // Only the target pixels within `area`; the rest of the target is left as it is.
    void resample(const uint8_t *source, QSize sourceSize, uint8_t *target, QSize targetSize, qsizetype targetStride,
                  QRect area);
    // The target pixels that the source pixels within `changed` contribute to.
    static QRect targetArea(QRect changed, QSize sourceSize, QSize targetSize);

private:
    struct Sample
    {
        int index;       // the first of the two source pixels (or rows)
        uint32_t weight; // of the second, 0..256
    };
    static std::vector<Sample> samples(int from, int to);
    void prepare(QSize sourceSize, QSize targetSize);
    // Target pixels [from, to) of one row.
    void sampleRow(const uint32_t *line, uint32_t *out, int from, int to) const;

    QSize m_sourceSize;
    QSize m_targetSize;
    std::vector<Sample> m_columns;
    std::vector<Sample> m_rows;
    std::vector<int16_t> m_columnWeights;
    std::vector<int> m_nextColumn;
    std::vector<uint32_t> m_blendedRow;
};
