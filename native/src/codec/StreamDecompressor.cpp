/*
 * Unpacks zstd data through two separate contexts. One keeps its history between calls, so its
 * parts must arrive in the order they were compressed; the other takes self-contained frames and
 * leaves that history alone. Either way, success means the whole input was used and gave exactly
 * rawLength bytes.
 */
#include "codec/StreamDecompressor.h"

#include "codec/FrameFormat.h"

#include <zstd.h>

namespace tarvo::codec {

StreamDecompressor::StreamDecompressor()
{
    m_context = ZSTD_createDCtx();
    // Frames that ask for a larger window are refused.
    if (m_context)
        ZSTD_DCtx_setParameter(m_context, ZSTD_d_windowLogMax, format::WindowLog);
    m_alone = ZSTD_createDCtx();
    if (m_alone)
        ZSTD_DCtx_setParameter(m_alone, ZSTD_d_windowLogMax, format::WindowLog);
}

StreamDecompressor::~StreamDecompressor()
{
    ZSTD_freeDCtx(m_context);
    ZSTD_freeDCtx(m_alone);
}

bool StreamDecompressor::decompressAlone(const uint8_t *packed, size_t packedLength, uint8_t *out, size_t rawLength)
{
    if (!m_alone)
        return false;
    ZSTD_DCtx_reset(m_alone, ZSTD_reset_session_only);
    // Exactly one whole zstd frame, giving exactly rawLength bytes.
    if (ZSTD_findFrameCompressedSize(packed, packedLength) != packedLength)
        return false;
    // The capacity passed is rawLength + 1, so out must have that much room, here and in
    // decompress().
    const size_t n = ZSTD_decompressDCtx(m_alone, out, rawLength + 1, packed, packedLength);
    return !ZSTD_isError(n) && n == rawLength;
}

bool StreamDecompressor::decompress(bool restart, const uint8_t *packed, size_t packedLength, uint8_t *out,
                                    size_t rawLength)
{
    if (!m_context)
        return false;
    if (restart)
        ZSTD_DCtx_reset(m_context, ZSTD_reset_session_only);
    ZSTD_inBuffer in{packed, packedLength, 0};
    // One byte of room beyond the expected length shows a stream that holds more than it says.
    ZSTD_outBuffer output{out, rawLength + 1, 0};
    // A part ends with a flush, not with the end of a frame, so the loop stops once a call neither
    // reads nor writes.
    for (;;) {
        const size_t inBefore = in.pos, outBefore = output.pos;
        const size_t result = ZSTD_decompressStream(m_context, &output, &in);
        if (ZSTD_isError(result))
            return false;
        if (in.pos == inBefore && output.pos == outBefore)
            break;
    }
    return in.pos == in.size && output.pos == rawLength;
}

} // namespace tarvo::codec
