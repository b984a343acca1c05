#include "codec/FrameEncoder.h"

#include "codec/ChangeDetector.h"
#include "codec/EncodeManager.h"
#include "codec/ScrollDetector.h"
#include "codec/ThreadPool.h"

#include <cstring>

namespace tarvo::codec {

namespace {

// Pictures this large cannot be decoded into the viewer's buffer anyway; capture scales them down.
constexpr int64_t MaxPixels = int64_t(format::MaxDimension) * 256;

} // namespace

FrameEncoder::FrameEncoder(uint32_t streamId)
    : m_streamId(streamId)
    , m_pool(std::make_unique<ThreadPool>())
    , m_detector(std::make_unique<ChangeDetector>())
    , m_manager(std::make_unique<EncodeManager>(*m_pool))
    , m_scroll(std::make_unique<ScrollDetector>())
{
}

FrameEncoder::~FrameEncoder() = default;

void FrameEncoder::requestKeyframe()
{
    m_keyframeRequested = true;
}

void FrameEncoder::setJpegQuality(int quality)
{
    m_manager->setJpegQuality(quality < 1 ? 1 : quality > 100 ? 100 : quality);
}

void FrameEncoder::setLossless(bool lossless)
{
    m_manager->setLossless(lossless);
}

const CodingStats &FrameEncoder::stats() const
{
    return m_manager->stats();
}

bool FrameEncoder::refreshPending() const
{
    return m_manager->refreshPending();
}

bool FrameEncoder::accepts(const ImageView &image, const uint8_t *out, int cap) const
{
    return image.pixels && out && cap > 0 && image.width > 0 && image.height > 0 && image.width <= format::MaxDimension
        && image.height <= format::MaxDimension && int64_t(image.width) * image.height <= MaxPixels
        && int64_t(image.stride) >= int64_t(image.width) * 4;
}

int FrameEncoder::encode(const ImageView &image, std::span<const Rect> dirty, uint8_t *out, int cap)
{
    return run(image, dirty, out, cap, nullptr);
}

int FrameEncoder::encodeAndAdopt(PixelMemory &pixels, int width, int height, std::span<const Rect> dirty, uint8_t *out,
                                 int cap, std::vector<Rect> &stale)
{
    stale.clear();
    if (width <= 0 || height <= 0 || pixels.size() != size_t(width) * size_t(height) * 4)
        return -1;
    const Adoption adoption{&pixels, &stale};
    return run({pixels.data(), width, height, width * 4}, dirty, out, cap, &adoption);
}

int FrameEncoder::run(const ImageView &image, std::span<const Rect> dirty, uint8_t *out, int cap,
                      const Adoption *adoption)
{
    if (!accepts(image, out, cap))
        return -1;
    try {
        return encodeChanges(image, dirty, out, cap, adoption);
    } catch (...) {
        // The reference may have been moved, or the compressor fed, part way: only a keyframe is
        // sure to resynchronise.
        m_keyframeRequested = true;
        return -1;
    }
}

int FrameEncoder::encodeChanges(const ImageView &image, std::span<const Rect> dirty, uint8_t *out, int cap,
                                const Adoption *adoption)
{
    const bool keyframe = m_keyframeRequested || image.width != m_width || image.height != m_height;
    const std::vector<ChangedTile> *tiles = nullptr;
    std::optional<format::ScrollBlock> scroll;
    if (keyframe) {
        tiles = &m_detector->all(image.width, image.height);
    } else {
        const ImageView previous{m_previous.data(), m_width, m_height, m_width * 4};
        tiles = &m_detector->find(image, previous, dirty, *m_pool);
        if (!tiles->empty()) {
            // Cells that keep changing as video are not searched for moved content: a move is
            // found in the others, and video almost never moves as a whole.
            m_movable.clear();
            for (const ChangedTile &tile : *tiles)
                if (!m_manager->wasPhotographic(tile.cell))
                    m_movable.push_back(tile);
            scroll = m_scroll->detect(image, previous, m_movable);
        }
        if (scroll) {
            // Move our reference as the viewer will, then look again where things changed.
            ScrollDetector::apply(m_previous.data(), size_t(m_width) * 4, *scroll);
            // What changed before the move may still differ, and the move itself may have made
            // any pixel of its area differ (it tolerates a few unmatched pixels): look at both.
            m_cells.clear();
            for (const ChangedTile &tile : *tiles)
                m_cells.push_back(ChangeDetector::cellRect(tile.cell, m_width, m_height));
            m_cells.push_back(scroll->area);
            tiles = &m_detector->find(image, previous, m_cells, *m_pool);
        }
        tiles = &withRefresh(*tiles, !scroll && tiles->empty());
        if (tiles->empty() && !scroll)
            return 0;
    }

    format::FrameHeader header;
    header.flags = keyframe ? format::FlagKeyframe : 0;
    header.streamId = m_streamId;
    header.sequence = m_sequence + 1;
    header.width = image.width;
    header.height = image.height;
    const int written = m_manager->encodeFrame(image, header, scroll, *tiles, out, cap);
    if (written <= 0) {
        // The reference was moved, or the compressor fed, for a frame that is not sent: only a
        // keyframe resynchronises.
        if (scroll || m_manager->streamBroken())
            m_keyframeRequested = true;
        return -1;
    }
    commit(image, keyframe, *tiles, adoption);
    return written;
}

// Adds the cells the viewer holds at half resolution that are due to be sent in full.
const std::vector<ChangedTile> &FrameEncoder::withRefresh(const std::vector<ChangedTile> &tiles, bool nothingChanged)
{
    if (!m_manager->refreshPending())
        return tiles;
    m_refreshed.clear();
    size_t next = 0;
    const int cells = ChangeDetector::columns(m_width) * ChangeDetector::rows(m_height);
    for (int cell = 0; cell < cells; ++cell) {
        // Both lists in grid order, the changed area of a cell taking precedence.
        if (next < tiles.size() && tiles[next].cell == cell)
            m_refreshed.push_back(tiles[next++]);
        else if (m_manager->needsRefresh(cell, nothingChanged))
            m_refreshed.push_back({cell, ChangeDetector::cellRect(cell, m_width, m_height), true});
    }
    return m_refreshed;
}

// The new picture becomes the reference: all of it after a keyframe, else the changed areas.
void FrameEncoder::commit(const ImageView &image, bool keyframe, const std::vector<ChangedTile> &tiles,
                          const Adoption *adoption)
{
    const size_t rowBytes = size_t(image.width) * 4;
    if (adoption) {
        adopt(*adoption, image, keyframe, tiles);
        m_width = image.width;
        m_height = image.height;
    } else if (keyframe) {
        m_width = image.width;
        m_height = image.height;
        if (m_previous.size() != rowBytes * size_t(image.height))
            m_previous = PixelMemory(rowBytes * size_t(image.height));
        for (int y = 0; y < image.height; ++y)
            std::memcpy(m_previous.data() + size_t(y) * rowBytes, image.pixels + size_t(y) * size_t(image.stride),
                        rowBytes);
    } else {
        for (const ChangedTile &tile : tiles) {
            const Rect &a = tile.area;
            for (int y = a.y; y < a.y + a.height; ++y)
                std::memcpy(m_previous.data() + size_t(y) * rowBytes + size_t(a.x) * 4,
                            image.pixels + size_t(y) * size_t(image.stride) + size_t(a.x) * 4, size_t(a.width) * 4);
        }
    }
    ++m_sequence;
    m_keyframeRequested = false;
}

// Swapping instead of copying: under full-screen motion the copy was a whole picture a frame,
// while the owner redraws the changed areas anyway.
void FrameEncoder::adopt(const Adoption &adoption, const ImageView &image, bool keyframe,
                         const std::vector<ChangedTile> &tiles)
{
    const size_t bytes = adoption.pixels->size();
    adoption.stale->reserve(keyframe ? 1 : tiles.size());
    if (m_previous.size() != bytes)
        m_previous = PixelMemory(bytes); // after a size change: all of it is stale anyway
    m_previous.swap(*adoption.pixels);
    if (keyframe) {
        adoption.stale->push_back({0, 0, image.width, image.height});
        return;
    }
    for (const ChangedTile &tile : tiles)
        adoption.stale->push_back(tile.area);
}

} // namespace tarvo::codec
