#pragma once

#include <cstdint>
#include <vector>

struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;

namespace tarvo::codec {

using Bytes = std::vector<uint8_t>;

// What one worker thread keeps between jobs: library handles and scratch memory, created on first
// use and reused for every later tile so that the steady state allocates nothing.
class CodingContext {
public:
    CodingContext() = default;
    ~CodingContext();
    CodingContext(const CodingContext &) = delete;
    CodingContext &operator=(const CodingContext &) = delete;

    void *jpegCompressor();   // tjhandle; null when TurboJPEG cannot start
    void *jpegDecompressor(); // tjhandle
    ZSTD_CCtx_s *zstdCompressor();
    ZSTD_DCtx_s *zstdDecompressor();

    Bytes scratch;   // raw (uncompressed) payload bytes
    Bytes scratch2;  // a second buffer for codings that need two

private:
    void *m_jpegCompressor = nullptr;
    void *m_jpegDecompressor = nullptr;
    ZSTD_CCtx_s *m_zstdCompressor = nullptr;
    ZSTD_DCtx_s *m_zstdDecompressor = nullptr;
};

} // namespace tarvo::codec
