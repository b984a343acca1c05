/*
 * Packs a picture into a 17-byte header and a zstd payload, and unpacks it again. A keyframe
 * carries the whole picture, any other frame its XOR against the picture before. Encoder and
 * decoder each keep that last picture, so deltas must be decoded in the order they were encoded.
 */
#include "codec/FrameDecoder.h"
#include "codec/FrameEncoder.h"

#include <zstd.h>

#include <cstring>

namespace tarvo::codec {
namespace {

constexpr size_t kHeader = 17; // stream, sequence, keyframe flag, width, height

// Fields at offsets 9 and 13 are unaligned, hence memcpy. The byte order is the machine's own.
void put32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t get32(const uint8_t *p) { uint32_t v; std::memcpy(&v, p, 4); return v; }

} // namespace

int FrameEncoder::encode(const ImageView &image, std::span<const Rect>, uint8_t *out, int cap)
{
    if (!image.pixels || image.width <= 0 || image.height <= 0 || cap < static_cast<int>(kHeader))
        return -1;
    const size_t rowBytes = static_cast<size_t>(image.width) * 4;
    std::vector<uint8_t> packed(rowBytes * image.height);
    // Dropping the stride's padding lets the loop below compare with m_previous byte by byte.
    for (int y = 0; y < image.height; ++y)
        std::memcpy(packed.data() + y * rowBytes, image.pixels + static_cast<size_t>(y) * image.stride, rowBytes);
    const bool keyframe = m_keyframe || image.width != m_width || image.height != m_height;
    std::vector<uint8_t> payload = packed;
    if (!keyframe) {
        bool same = true;
        for (size_t i = 0; i < payload.size(); ++i) {
            payload[i] ^= m_previous[i];
            same = same && payload[i] == 0;
        }
        // Nothing is sent and m_sequence stays, so the next delta still follows the last one
        // delivered.
        if (same)
            return 0;
    }
    size_t written = ZSTD_compress(out + kHeader, cap - kHeader, payload.data(), payload.size(), 1);
    // Failing before any member changes keeps a requested keyframe pending and m_previous equal to
    // the last picture sent.
    if (ZSTD_isError(written))
        return -1;
    put32(out, m_streamId);
    put32(out + 4, ++m_sequence);
    out[8] = keyframe ? 1 : 0;
    put32(out + 9, static_cast<uint32_t>(image.width));
    put32(out + 13, static_cast<uint32_t>(image.height));
    m_previous = std::move(packed);
    m_width = image.width;
    m_height = image.height;
    m_keyframe = false;
    return static_cast<int>(kHeader + written);
}

int FrameDecoder::decode(const uint8_t *data, size_t len, uint8_t *out, size_t outCap, int *width, int *height)
{
    if (!data || len < kHeader)
        return -1;
    const uint32_t stream = get32(data);
    const uint32_t sequence = get32(data + 4);
    const bool keyframe = data[8] == 1;
    const uint32_t w = get32(data + 9);
    const uint32_t h = get32(data + 13);
    if (w == 0 || h == 0 || w > 16384 || h > 16384 || static_cast<size_t>(w) * h * 4 > outCap)
        return -1;
    // After sequence 7 only delta 8 of the same stream and size fits; a keyframe is accepted at
    // any point.
    if (!keyframe && (!m_valid || stream != m_streamId || sequence != m_sequence + 1 ||
                      static_cast<int>(w) != m_width || static_cast<int>(h) != m_height))
        return -1;
    std::vector<uint8_t> payload(static_cast<size_t>(w) * h * 4);
    size_t got = ZSTD_decompress(payload.data(), payload.size(), data + kHeader, len - kHeader);
    if (ZSTD_isError(got) || got != payload.size())
        return -1;
    if (keyframe)
        m_picture = std::move(payload);
    else
        for (size_t i = 0; i < payload.size(); ++i)
            m_picture[i] ^= payload[i];
    m_valid = true;
    m_streamId = stream;
    m_sequence = sequence;
    m_width = static_cast<int>(w);
    m_height = static_cast<int>(h);
    // The stored picture stays B,G,R,X for the next XOR; only the output is reordered, with opaque
    // alpha.
    for (size_t i = 0; i < m_picture.size(); i += 4) {
        out[i] = m_picture[i + 2];
        out[i + 1] = m_picture[i + 1];
        out[i + 2] = m_picture[i];
        out[i + 3] = 0xFF;
    }
    *width = m_width;
    *height = m_height;
    return 0;
}

} // namespace tarvo::codec
