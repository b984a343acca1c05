// Feeds arbitrary bytes to the frame decoder. An input is a sequence of frames, each a 4-byte
// little-endian length and the frame, so deltas are tried on top of the keyframe before them; an
// input that is not such a sequence is decoded whole as one frame. The output capacity comes from
// the input too, so the "picture too large" path is reached as well.
#include "codec/FrameDecoder.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr size_t OutCap = 8388608;

uint32_t readLength(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::vector<uint8_t> out(OutCap);
    tarvo::codec::FrameDecoder decoder;
    int width = 0, height = 0;

    std::vector<std::pair<const uint8_t *, size_t>> frames;
    for (size_t at = 0; at + 4 <= size;) {
        const uint32_t length = readLength(data + at);
        if (length > size - at - 4) {
            frames.clear();
            break;
        }
        frames.emplace_back(data + at + 4, length);
        at += 4 + length;
        if (at == size)
            break;
        if (at + 4 > size)
            frames.clear();
    }
    if (frames.empty())
        frames.emplace_back(data, size);

    // A small capacity now and then: the last byte picks it, so the fuzzer can steer it.
    const size_t cap = size > 0 && data[size - 1] == 0xEE ? size_t(data[0]) * 4096 : OutCap;
    for (const auto &[frame, length] : frames) {
        const int result = decoder.decode(frame, length, out.data(), cap, &width, &height);
        if (result == 0 && (width <= 0 || height <= 0 || size_t(width) * size_t(height) * 4 > cap))
            __builtin_trap();
    }
    return 0;
}
