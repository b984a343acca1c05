#pragma once

#include <cstdint>
#include <vector>

// The picture sequence of the full-screen motion workload: a photographic-looking texture panning
// across the screen, with the frame's number written as sixteen large black or white squares in
// the top-left corner. The player shows it; the measuring viewer reads the number off a decoded
// frame, renders the same frame and so knows exactly what the host's screen showed.
class VideoFrames
{
public:
    static constexpr int kBits = 16;
    static constexpr int kSquare = 24;

    VideoFrames(int width, int height);

    int width() const { return m_width; }
    int height() const { return m_height; }
    // Frame `index` as 0x00RRGGBB pixels, rows from the top, no padding.
    void render(uint32_t index, uint32_t *pixels) const;
    // The frame number read back from a picture in the same layout (4 bytes a pixel, red first
    // when `redFirst`, else blue first).
    static uint32_t readIndex(const uint8_t *pixels, int stride, bool redFirst);

private:
    int m_width;
    int m_height;
    int m_period;
    std::vector<uint32_t> m_texture; // (width + period) × (height + period)
};
