// Small helpers over the core's C interface for the tests: buffers of the sizes the application
// uses, polling for the next frame, decoding into a picture.
#pragma once

#include "tarvo_core.h"

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

inline const char *kCoreConfig = "{\"rendezvous_port\": 21115, \"relay_server_port\": 21116}";
constexpr int32_t kFrameCapacity = 4194304;
constexpr int32_t kDecodeCapacity = 8388608;

struct Picture
{
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;

    const uint8_t *pixel(int x, int y) const { return rgba.data() + (static_cast<size_t>(y) * width + x) * 4; }
    uint32_t rgb(int x, int y) const
    {
        const uint8_t *p = pixel(x, y);
        return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    }
};

// The next frame the core produces within the time limit, or an empty vector.
inline std::vector<uint8_t> nextFrame(int timeoutMs = 5000)
{
    std::vector<uint8_t> buffer(kFrameCapacity);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        int32_t length = tarvo_capture_frame(buffer.data(), kFrameCapacity);
        if (length > 0) {
            buffer.resize(static_cast<size_t>(length));
            return buffer;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return {};
}

// Decodes with the core's own decoder; an empty picture when the frame was dropped.
inline Picture decode(const std::vector<uint8_t> &frame)
{
    Picture picture;
    picture.rgba.resize(kDecodeCapacity);
    int32_t width = 0;
    int32_t height = 0;
    if (tarvo_decode_frame(frame.data(), static_cast<int32_t>(frame.size()), picture.rgba.data(), kDecodeCapacity,
                           &width, &height)
        != 0)
        return {};
    picture.width = width;
    picture.height = height;
    picture.rgba.resize(static_cast<size_t>(width) * height * 4);
    return picture;
}
