#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

struct ZSTD_CCtx_s;
struct ZSTD_DCtx_s;

namespace tarvo::codec {

// Growing a byte buffer leaves the new bytes as they are: every payload buffer is written right
// after it is sized, and zero-filling megabytes of JPEG output space per frame is measurable.
template<class T>
struct UninitializedAllocator : std::allocator<T>
{
    template<class U>
    struct rebind
    {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template<class U>
    UninitializedAllocator(const UninitializedAllocator<U> &) noexcept
    {
    }
    template<class U>
    void construct(U *p) noexcept
    {
        ::new (static_cast<void *>(p)) U;
    }
    template<class U, class... Args>
    void construct(U *p, Args &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};

using Bytes = std::vector<uint8_t, UninitializedAllocator<uint8_t>>;

// What one worker thread keeps between jobs: library handles and scratch memory, created on first
// use and reused for every later tile so that the steady state allocates nothing.
class CodingContext
{
public:
    CodingContext() = default;
    ~CodingContext();
    CodingContext(const CodingContext &) = delete;
    CodingContext &operator=(const CodingContext &) = delete;

    void *jpegCompressor();   // tjhandle; null when TurboJPEG cannot start
    void *jpegDecompressor(); // tjhandle
    ZSTD_CCtx_s *zstdCompressor();
    ZSTD_DCtx_s *zstdDecompressor();

    Bytes scratch;  // raw (uncompressed) payload bytes
    Bytes scratch2; // a second buffer for codings that need two

private:
    void *m_jpegCompressor = nullptr;
    void *m_jpegDecompressor = nullptr;
    ZSTD_CCtx_s *m_zstdCompressor = nullptr;
    ZSTD_DCtx_s *m_zstdDecompressor = nullptr;
};

} // namespace tarvo::codec
