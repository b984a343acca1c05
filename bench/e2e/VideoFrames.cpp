/*
 * Generates a numbered, repeatable picture sequence. The constructor computes one noisy texture,
 * render() copies a shifted window of it and stamps the frame number on top, and readIndex()
 * recovers that number from a picture.
 */
#include "VideoFrames.h"

#include <cmath>
#include <cstring>
#include <random>

namespace {

uint8_t clampByte(double v)
{
    return uint8_t(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
}

} // namespace

VideoFrames::VideoFrames(int width, int height)
    : m_width(width)
    , m_height(height)
    , m_period(512)
{
    // One period larger each way, so every offset fits: at width 1920 the largest offset, 511,
    // ends at column 2430 of 2432.
    const int tw = width + m_period, th = height + m_period;
    m_texture.resize(size_t(tw) * size_t(th));
    // The fixed seed gives objects of the same size the same grain, so a frame can be rendered
    // again elsewhere for comparison.
    std::mt19937 noise(1234);
    std::normal_distribution<double> grain(0.0, 6.0);
    const double k = 2 * M_PI / m_period;
    // Smooth colour fields (periodic in the pan's period, so the pan wraps without a seam) with
    // some film grain: it compresses like a photograph, not like flat colour.
    for (int y = 0; y < th; ++y) {
        for (int x = 0; x < tw; ++x) {
            const double r = 128 + 70 * std::sin(k * x) + 40 * std::cos(2 * k * y + 1.0);
            const double g = 120 + 60 * std::cos(k * (x + y)) + 35 * std::sin(3 * k * x);
            const double b = 130 + 80 * std::sin(k * y + 0.5) * std::cos(k * x);
            const double n = grain(noise);
            m_texture[size_t(y) * tw + x] = uint32_t(clampByte(r + n)) << 16 | uint32_t(clampByte(g + n)) << 8
                | clampByte(b + n);
        }
    }
}

// The buffer must hold width × height pixels, and the picture must be at least 384 × 24 for the
// squares to fit.
void VideoFrames::render(uint32_t index, uint32_t *pixels) const
{
    const int tw = m_width + m_period;
    // Frame 100 starts at column 700 % 512 = 188 and row 300.
    const int ox = int((index * 7) % uint32_t(m_period));
    const int oy = int((index * 3) % uint32_t(m_period));
    for (int y = 0; y < m_height; ++y)
        std::memcpy(pixels + size_t(y) * m_width, &m_texture[size_t(y + oy) * tw + ox], size_t(m_width) * 4);
    for (int bit = 0; bit < kBits; ++bit) {
        // The lowest bit is leftmost: index 5 makes squares 0 and 2 white. Bits above the
        // sixteenth are not written, so 65536 reads back as 0.
        const uint32_t colour = (index >> bit) & 1 ? 0xFFFFFF : 0x000000;
        for (int y = 0; y < kSquare; ++y)
            for (int x = 0; x < kSquare; ++x)
                pixels[size_t(y) * m_width + bit * kSquare + x] = colour;
    }
}

uint32_t VideoFrames::readIndex(const uint8_t *pixels, int stride, bool redFirst)
{
    (void)redFirst; // the squares are grey: the channel order does not matter
    uint32_t index = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        // Samples the middle of each square, away from edges that compression blurs; for bit 1
        // that is column 36, row 12.
        const uint8_t *centre = pixels + size_t(kSquare / 2) * stride + size_t(bit * kSquare + kSquare / 2) * 4;
        if (centre[1] > 128)
            index |= 1u << bit;
    }
    return index;
}
