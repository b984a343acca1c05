// Stand-in decoder matching codec/FrameEncoder.h of this folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvo::codec {

class FrameDecoder {
public:
    int decode(const uint8_t *data, size_t len, uint8_t *out, size_t outCap, int *width, int *height);

private:
    bool m_valid = false;
    uint32_t m_streamId = 0;
    uint32_t m_sequence = 0;
    int m_width = 0;
    int m_height = 0;
    std::vector<uint8_t> m_picture;
};

} // namespace tarvo::codec
