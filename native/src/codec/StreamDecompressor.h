#pragma once

#include <cstddef>
#include <cstdint>

struct ZSTD_DCtx_s;

namespace tarvo::codec {

// The reading end of a picture stream's zstd stream (see StreamCompressor). Its history is that
// of the frames read since the last restart, so it is only of use for the frame right after them.
class StreamDecompressor
{
public:
    StreamDecompressor();
    ~StreamDecompressor();
    StreamDecompressor(const StreamDecompressor &) = delete;
    StreamDecompressor &operator=(const StreamDecompressor &) = delete;

    // Reads all `packedLength` bytes as the next part of the stream (a new stream when `restart`)
    // into out, which must hold `rawLength` + 1 bytes; true only when they gave exactly
    // `rawLength` bytes. Refuses streams whose history would exceed the format's window.
    bool decompress(bool restart, const uint8_t *packed, size_t packedLength, uint8_t *out, size_t rawLength);
    // The same for a zstd frame of its own, which leaves the stream as it was.
    bool decompressAlone(const uint8_t *packed, size_t packedLength, uint8_t *out, size_t rawLength);

private:
    ZSTD_DCtx_s *m_context = nullptr;
    ZSTD_DCtx_s *m_alone = nullptr;
};

} // namespace tarvo::codec
