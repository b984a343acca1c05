/*
 * Takes one packed frame at a time, checks it against the picture held, unpacks its stream part,
 * moves and repaints the canvas, then copies the result to the caller. Both public calls go
 * through apply(), which differs for them only in how much it delivers. The canvas, the
 * compression history and the sequence number carry over between calls, so frames must arrive in
 * order and one decoder cannot serve two calls at once. Any refusal leaves only a keyframe
 * acceptable.
 */
#include "codec/FrameDecoder.h"

#include "codec/CodingContext.h"
#include "codec/Decoder.h"
#include "codec/FrameParser.h"
#include "codec/HalfJpegCoding.h"
#include "codec/JpegCoding.h"
#include "codec/PaletteCoding.h"
#include "codec/RawCoding.h"
#include "codec/ScrollDetector.h"
#include "codec/SolidCoding.h"
#include "codec/StreamDecompressor.h"
#include "codec/ThreadPool.h"

#include <algorithm>
#include <cstring>

namespace tarvo::codec {

namespace {

const Decoder &decoderFor(format::Coding coding)
{
    // Shared by all pool workers; this works because codings keep no state and scratch memory
    // comes in with the context.
    static const SolidCoding solid;
    static const PaletteCoding palette;
    static const JpegCoding jpeg;
    static const HalfJpegCoding halfJpeg;
    static const RawCoding raw;
    switch (coding) {
    case format::Coding::Solid:
        return solid;
    case format::Coding::Palette:
        return palette;
    case format::Coding::HalfJpeg:
        return halfJpeg;
    case format::Coding::Raw:
        return raw;
    case format::Coding::Jpeg:
        break;
    }
    return jpeg;
}

} // namespace

FrameDecoder::FrameDecoder()
    : m_pool(std::make_unique<ThreadPool>())
    , m_parser(std::make_unique<FrameParser>())
    , m_stream(std::make_unique<StreamDecompressor>())
{
    // One context per worker, indexed by worker number in apply(), so no two jobs running together
    // share scratch memory.
    for (int i = 0; i < m_pool->size(); ++i)
        m_contexts.push_back(std::make_unique<CodingContext>());
}

FrameDecoder::~FrameDecoder() = default;

int FrameDecoder::refuse(int result)
{
    // A refused frame breaks the chain: whatever follows it was made from a picture we do not hold.
    m_valid = false;
    return result;
}

int FrameDecoder::decode(const uint8_t *data, size_t len, uint8_t *out, size_t outCap, int *width, int *height)
{
    try {
        return apply(data, len, out, outCap, width, height, nullptr, 0);
    } catch (...) {
        // The picture may be half painted: nothing may be drawn on it until the next keyframe.
        return refuse(BadPayload);
    }
}

int FrameDecoder::decodeChanges(const uint8_t *data, size_t len, uint8_t *out, size_t outCap, int *width,
                                int *height, std::vector<Rect> &changed, size_t maxAreas)
{
    changed.clear();
    try {
        return apply(data, len, out, outCap, width, height, &changed, maxAreas);
    } catch (...) {
        // Areas may already be listed when something throws; a refused frame must report none.
        changed.clear();
        return refuse(BadPayload);
    }
}

int FrameDecoder::apply(const uint8_t *data, size_t len, uint8_t *out, size_t outCap, int *width, int *height,
                        std::vector<Rect> *changed, size_t maxAreas)
{
    if (!data || !out || !width || !height)
        return refuse(BadArgument);
    if (!m_parser->parseHeader(data, len))
        return refuse(Malformed);
    const format::FrameHeader &header = m_parser->header();
    const size_t bytes = size_t(header.width) * size_t(header.height) * 4;
    if (bytes > outCap)
        return refuse(TooLarge);
    if (!header.keyframe()) {
        if (!m_valid || header.width != m_width || header.height != m_height)
            return refuse(WrongBase);
        // Checked after the base, so with no picture held a delta of any stream gives WrongBase.
        if (header.streamId != m_streamId)
            return refuse(WrongStream);
        // With frame 7 held only 8 is accepted: a repeated 7 or a skipped 9 is refused before it
        // reaches the decompressor.
        if (header.sequence != m_sequence + 1)
            return refuse(WrongBase);
    }
    // Only now, with the base known to be held, may the frame move the compression history on.
    m_raw.resize(size_t(m_parser->rawLength()) + 1);
    // The flag outlives a standalone keyframe, which bypasses the running stream: the restart then
    // happens at the first later frame that uses it.
    if (header.keyframe())
        m_streamRestartPending = true;
    bool unpacked = false;
    if (header.flags & format::FlagStandalone) {
        unpacked = m_stream->decompressAlone(m_parser->packed(), m_parser->packedLength(), m_raw.data(),
                                             m_parser->rawLength());
    } else {
        unpacked = m_stream->decompress(m_streamRestartPending, m_parser->packed(), m_parser->packedLength(),
                                        m_raw.data(), m_parser->rawLength());
        // Cleared even if unpacking failed, since the refusal below forces a keyframe, which sets
        // it again.
        m_streamRestartPending = false;
    }
    if (!unpacked || !m_parser->parseRaw(m_raw.data(), m_parser->rawLength()))
        return refuse(Malformed);

    if (header.keyframe()) {
        m_valid = false;
        m_width = header.width;
        m_height = header.height;
        m_canvas.resize(size_t(m_width) * size_t(m_height));
    }
    // The move comes before the rectangles because they were coded against the already moved
    // picture; painted first, they would be shifted along with it.
    if (const auto &s = m_parser->scroll())
        ScrollDetector::apply(reinterpret_cast<uint8_t *>(m_canvas.data()), size_t(m_width) * 4, *s);

    const Canvas canvas{reinterpret_cast<uint8_t *>(m_canvas.data()), m_width, m_height, size_t(m_width) * 4};
    const auto &rects = m_parser->rectangles();
    // One byte per rectangle, each written only by its own job, so the workers need no lock.
    m_failed.assign(rects.size(), 0);
    m_pool->run(int(rects.size()), [&](int i, int worker) {
        const FrameParser::Rectangle &r = rects[size_t(i)];
        if (!decoderFor(r.header.coding)
                 .decode(r.payload, r.header.length, r.header.area, canvas, *m_contexts[size_t(worker)]))
            m_failed[size_t(i)] = 1;
    });
    if (std::find(m_failed.begin(), m_failed.end(), 1) != m_failed.end())
        return refuse(BadPayload);

    // Stream and sequence advance only once every rectangle is painted.
    m_valid = true;
    m_streamId = header.streamId;
    m_sequence = header.sequence;
    *width = m_width;
    *height = m_height;
    // A scroll changes pixels that no rectangle lists, so copying rectangles alone would leave out
    // stale. With maxAreas 8, eight rectangles are copied singly and nine bring the whole picture.
    const bool whole = !changed || header.keyframe() || m_parser->scroll() || rects.size() > maxAreas;
    if (whole) {
        deliverWhole(out);
        if (changed)
            changed->push_back({0, 0, m_width, m_height});
        return Ok;
    }
    const auto *canvasBytes = reinterpret_cast<const uint8_t *>(m_canvas.data());
    const size_t stride = size_t(m_width) * 4;
    for (const FrameParser::Rectangle &r : rects) {
        const Rect &area = r.header.area;
        for (int y = area.y; y < area.y + area.height; ++y) {
            // Both buffers are gapless, so one offset serves both: at width 100, x 10, y 2 it is 2
            // * 400 + 40 = 840.
            const size_t at = size_t(y) * stride + size_t(area.x) * 4;
            std::memcpy(out + at, canvasBytes + at, size_t(area.width) * 4);
        }
        changed->push_back(area);
    }
    return Ok;
}

// Copying the whole picture in bands uses every core's share of memory bandwidth.
void FrameDecoder::deliverWhole(uint8_t *out) const
{
    const size_t bytes = size_t(m_width) * size_t(m_height) * 4;
    const size_t bands = std::min<size_t>(size_t(m_pool->size()) * 2, size_t(m_height));
    const auto *canvasBytes = reinterpret_cast<const uint8_t *>(m_canvas.data());
    m_pool->run(int(bands), [&](int band, int) {
        // Multiplying before dividing makes each band end where the next begins: 400 bytes in 3
        // bands split at 133 and 266. A cut inside a pixel does no harm to a byte copy.
        const size_t from = bytes * size_t(band) / bands, to = bytes * size_t(band + 1) / bands;
        std::memcpy(out + from, canvasBytes + from, to - from);
    });
}

} // namespace tarvo::codec
