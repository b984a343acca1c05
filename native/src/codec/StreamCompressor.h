#pragma once

#include <cstddef>
#include <cstdint>

struct ZSTD_CCtx_s;

namespace tarvo::codec {

// The compressing end of a picture stream's zstd stream: restarted at every keyframe, continued
// and flushed by every delta, so that each frame can refer to everything sent since the keyframe.
class StreamCompressor
{
public:
    StreamCompressor();
    ~StreamCompressor();
    StreamCompressor(const StreamCompressor &) = delete;
    StreamCompressor &operator=(const StreamCompressor &) = delete;

    // The most bytes compress() or compressAlone() writes for `rawLength` bytes.
    static size_t bound(size_t rawLength);
    // Parts larger than this are compressed alone: the stream's thorough level would take too long.
    static constexpr size_t MaxStreamPart = 64 * 1024;

    // Compresses raw as the next part of the stream (a new stream when `restart`) into out and
    // returns the byte count, or 0 when out was too small or compression failed: the stream is
    // then unusable until the next restart.
    size_t compress(bool restart, const uint8_t *raw, size_t rawLength, uint8_t *out, size_t cap);
    // Compresses raw as a zstd frame of its own, quickly, without touching the stream; 0 on failure.
    size_t compressAlone(const uint8_t *raw, size_t rawLength, uint8_t *out, size_t cap);

private:
    ZSTD_CCtx_s *m_context = nullptr;
    ZSTD_CCtx_s *m_alone = nullptr;
};

} // namespace tarvo::codec
