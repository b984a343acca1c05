#pragma once

#include "codec/Image.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarvo::codec {

class FrameParser;
class StreamDecompressor;
class ThreadPool;
class CodingContext;

// Rebuilds the picture of one stream from its frames and hands out RGBA copies of it.
class FrameDecoder
{
public:
    // Why a frame was refused (0 is success).
    enum Result : int {
        Ok = 0,
        BadArgument = 1, // null pointers or a negative length
        Malformed = 2,   // header, rectangle or length that does not add up
        WrongStream = 3, // a delta of another stream
        WrongBase = 4,   // a delta not made from the picture held (or nothing held): neither
                         // the picture nor the compression history it needs is there
        TooLarge = 5,    // width × height × 4 exceeds outCap
        BadPayload = 6,  // a payload its coding cannot read; the picture held is lost
    };

    FrameDecoder();
    ~FrameDecoder();
    FrameDecoder(const FrameDecoder &) = delete;
    FrameDecoder &operator=(const FrameDecoder &) = delete;

    // Applies one frame. 0 = success: *width/*height set > 0, out holds width*height*4 bytes RGBA,
    // rows top-down, no gaps. Non-zero = refused (malformed, wrong stream, delta not based on the exact
    // frame the decoder holds — then every delta is refused until the next keyframe, outCap too small).
    // Validates every header, length, rectangle and size before touching memory; never writes past outCap;
    // never crashes on any input. A failure inside the decoding itself (a worker job that throws,
    // memory running out) refuses the frame as BadPayload.
    int decode(const uint8_t *data, size_t len, uint8_t *out, size_t outCap, int *width, int *height);
    // As decode(), but out is taken to hold the picture the last successful call delivered, and
    // only the areas the frame changed are written into it and listed in `changed`. After a
    // keyframe, a scroll, a change of size, or with more than maxAreas areas, the whole picture
    // is written and listed as one area; maxAreas 0 asks for the whole picture.
    int decodeChanges(const uint8_t *data, size_t len, uint8_t *out, size_t outCap, int *width, int *height,
                      std::vector<Rect> &changed, size_t maxAreas);

    bool holdsPicture() const { return m_valid; }

private:
    int refuse(int result);
    int apply(const uint8_t *data, size_t len, uint8_t *out, size_t outCap, int *width, int *height,
              std::vector<Rect> *changed, size_t maxAreas);
    void deliverWhole(uint8_t *out) const;

    std::unique_ptr<ThreadPool> m_pool;
    std::unique_ptr<FrameParser> m_parser;
    std::unique_ptr<StreamDecompressor> m_stream;
    std::vector<uint8_t> m_raw; // the frame's decompressed stream part
    std::vector<std::unique_ptr<CodingContext>> m_contexts;
    std::vector<uint32_t> m_canvas; // R, G, B, A bytes per pixel
    int m_width = 0;
    int m_height = 0;
    uint32_t m_streamId = 0;
    uint32_t m_sequence = 0;
    bool m_valid = false;
    bool m_streamRestartPending = true; // a keyframe came: the next stream part starts afresh
    std::vector<uint8_t> m_failed;
};

} // namespace tarvo::codec
