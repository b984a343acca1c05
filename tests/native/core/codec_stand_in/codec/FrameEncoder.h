// Stand-in for the frame codec, used only until the real one is in the tree: whole-picture
// XOR deltas compressed with zstd. Same interface, none of the speed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tarvo::codec {

struct Rect { int x = 0, y = 0, width = 0, height = 0; };
struct ImageView { const uint8_t *pixels; int width; int height; int stride; };

class FrameEncoder {
public:
    explicit FrameEncoder(uint32_t streamId) : m_streamId(streamId) {}
    void requestKeyframe() { m_keyframe = true; }
    int encode(const ImageView &image, std::span<const Rect> dirty, uint8_t *out, int cap);

private:
    uint32_t m_streamId;
    uint32_t m_sequence = 0;
    bool m_keyframe = true;
    int m_width = 0;
    int m_height = 0;
    std::vector<uint8_t> m_previous;
};

} // namespace tarvo::codec
