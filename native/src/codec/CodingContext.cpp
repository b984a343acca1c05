/*
 * Creates compression handles on first request and frees them with the object. The getters take no
 * lock, so a context must not be shared by threads running at once. A failed creation returns null
 * and is tried again on the next request.
 */
#include "codec/CodingContext.h"

#include <turbojpeg.h>
#include <zstd.h>

namespace tarvo::codec {

namespace {
// Small tiles compress as well at a low level; higher levels only cost time here.
constexpr int ZstdLevel = 3;
} // namespace

CodingContext::~CodingContext()
{
    if (m_jpegCompressor)
        tjDestroy(m_jpegCompressor);
    if (m_jpegDecompressor)
        tjDestroy(m_jpegDecompressor);
    // Unlike the TurboJPEG handles, these need no check, as zstd's free functions accept null.
    ZSTD_freeCCtx(m_zstdCompressor);
    ZSTD_freeDCtx(m_zstdDecompressor);
}

void *CodingContext::jpegCompressor()
{
    if (!m_jpegCompressor)
        m_jpegCompressor = tjInitCompress();
    return m_jpegCompressor;
}

void *CodingContext::jpegDecompressor()
{
    if (!m_jpegDecompressor)
        m_jpegDecompressor = tjInitDecompress();
    return m_jpegDecompressor;
}

ZSTD_CCtx *CodingContext::zstdCompressor()
{
    if (!m_zstdCompressor) {
        m_zstdCompressor = ZSTD_createCCtx();
        if (m_zstdCompressor) {
            // Parameters stay with the context across ZSTD_compress2 calls, so setting them once
            // at creation is enough.
            ZSTD_CCtx_setParameter(m_zstdCompressor, ZSTD_c_compressionLevel, ZstdLevel);
            ZSTD_CCtx_setParameter(m_zstdCompressor, ZSTD_c_checksumFlag, 0);
            ZSTD_CCtx_setParameter(m_zstdCompressor, ZSTD_c_contentSizeFlag, 1);
        }
    }
    return m_zstdCompressor;
}

ZSTD_DCtx *CodingContext::zstdDecompressor()
{
    if (!m_zstdDecompressor)
        m_zstdDecompressor = ZSTD_createDCtx();
    return m_zstdDecompressor;
}

} // namespace tarvo::codec
