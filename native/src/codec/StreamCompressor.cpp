#include "codec/StreamCompressor.h"

#include "codec/FrameFormat.h"

#include <zstd.h>

namespace tarvo::codec {

namespace {
// The stream's parts are small (a few changed rectangles), so a thorough level costs little and
// finds the short matches (a glyph's rows) that make repeated text nearly free.
constexpr int StreamLevel = 16;
// Its match tables sized for parts of at most MaxStreamPart over a long history.
constexpr int StreamTableLog = 20;
// Large parts (a keyframe, a screenful of new text) go fast instead.
constexpr int AloneLevel = 3;
// A fresh stream's own header, and a block header per flush, beyond ZSTD_compressBound.
constexpr size_t StreamOverhead = 32;
} // namespace

StreamCompressor::StreamCompressor()
{
    m_context = ZSTD_createCCtx();
    if (m_context) {
        ZSTD_CCtx_setParameter(m_context, ZSTD_c_compressionLevel, StreamLevel);
        ZSTD_CCtx_setParameter(m_context, ZSTD_c_windowLog, format::WindowLog);
        ZSTD_CCtx_setParameter(m_context, ZSTD_c_hashLog, StreamTableLog);
        ZSTD_CCtx_setParameter(m_context, ZSTD_c_chainLog, StreamTableLog);
        ZSTD_CCtx_setParameter(m_context, ZSTD_c_checksumFlag, 0);
    }
    m_alone = ZSTD_createCCtx();
    if (m_alone) {
        ZSTD_CCtx_setParameter(m_alone, ZSTD_c_compressionLevel, AloneLevel);
        ZSTD_CCtx_setParameter(m_alone, ZSTD_c_windowLog, format::WindowLog);
        ZSTD_CCtx_setParameter(m_alone, ZSTD_c_checksumFlag, 0);
    }
}

StreamCompressor::~StreamCompressor()
{
    ZSTD_freeCCtx(m_context);
    ZSTD_freeCCtx(m_alone);
}

size_t StreamCompressor::compressAlone(const uint8_t *raw, size_t rawLength, uint8_t *out, size_t cap)
{
    if (!m_alone)
        return 0;
    const size_t n = ZSTD_compress2(m_alone, out, cap, raw, rawLength);
    return ZSTD_isError(n) ? 0 : n;
}

size_t StreamCompressor::bound(size_t rawLength)
{
    return ZSTD_compressBound(rawLength) + StreamOverhead;
}

size_t StreamCompressor::compress(bool restart, const uint8_t *raw, size_t rawLength, uint8_t *out, size_t cap)
{
    if (!m_context)
        return 0;
    if (restart)
        ZSTD_CCtx_reset(m_context, ZSTD_reset_session_only);
    ZSTD_inBuffer in{raw, rawLength, 0};
    ZSTD_outBuffer output{out, cap, 0};
    size_t remaining = 0;
    do {
        remaining = ZSTD_compressStream2(m_context, &output, &in, ZSTD_e_flush);
        if (ZSTD_isError(remaining))
            return 0;
    } while (remaining != 0 && output.pos < output.size);
    return remaining == 0 && in.pos == in.size ? output.pos : 0;
}

} // namespace tarvo::codec
