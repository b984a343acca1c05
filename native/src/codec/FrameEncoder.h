#pragma once

#include "codec/ChangeDetector.h"
#include "codec/Image.h"
#include "codec/PixelMemory.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tarvo::codec {

class EncodeManager;
class ScrollDetector;
class ThreadPool;
struct CodingStats;

// Writes the frames of one picture stream: a keyframe first, then deltas of the tiles that changed
// since the previous frame. Not thread-safe; one caller at a time.
class FrameEncoder
{
public:
    explicit FrameEncoder(uint32_t streamId);
    ~FrameEncoder();
    FrameEncoder(const FrameEncoder &) = delete;
    FrameEncoder &operator=(const FrameEncoder &) = delete;

    void requestKeyframe(); // the next encode() writes a keyframe

    // Compares `image` with the previous picture inside `dirty` (a hint from the capture side: only
    // these areas may have changed; an empty span means "anything may have changed") and writes one
    // frame of the changed tiles into out. Returns the byte count (1..cap), 0 when nothing changed (no
    // frame), or -1 on failure. Never writes more than cap: when the frame would not fit, lowers the
    // JPEG quality / uses coarser coding rather than fail. A size change forces a keyframe.
    // A failed call changes nothing: the next call codes the same changes again. A failure inside
    // the coding itself (a worker job that throws, memory running out) is a failed frame as well,
    // and the next call writes a keyframe.
    int encode(const ImageView &image, std::span<const Rect> dirty, uint8_t *out, int cap);

    // As encode(), for a picture of width × height held in `pixels` (rows without gaps), which a
    // written frame takes as the new reference instead of copying it. `pixels` then gets the
    // former reference back, which differs from the picture just encoded only inside the areas
    // put into `stale`: its owner copies those from reference() before drawing on it again (or
    // draws them anew). Without a frame (0, -1) `pixels` is left alone and `stale` is empty.
    int encodeAndAdopt(PixelMemory &pixels, int width, int height, std::span<const Rect> dirty, uint8_t *out, int cap,
                       std::vector<Rect> &stale);
    // The picture of the last frame written (B, G, R, X), which the next delta is made against;
    // empty before the first.
    ImageView reference() const { return {m_previous.data(), m_width, m_height, m_width * 4}; }

    void setJpegQuality(int quality); // 1..100, default 75
    // Every area coded exactly from the next frame on, as far as a frame fits its cap; off by default.
    void setLossless(bool lossless);
    const CodingStats &stats() const;
    // True while the viewer holds parts of the picture at half resolution (sent so while they
    // kept changing): an encode() then sends them in full even when nothing else changed.
    bool refreshPending() const;
    uint32_t lastSequence() const { return m_sequence; }

private:
    bool accepts(const ImageView &image, const uint8_t *out, int cap) const;
    // Where a written frame's picture goes when its owner hands it over.
    struct Adoption
    {
        PixelMemory *pixels;
        std::vector<Rect> *stale;
    };
    int run(const ImageView &image, std::span<const Rect> dirty, uint8_t *out, int cap, const Adoption *adoption);
    int encodeChanges(const ImageView &image, std::span<const Rect> dirty, uint8_t *out, int cap,
                      const Adoption *adoption);
    const std::vector<ChangedTile> &withRefresh(const std::vector<ChangedTile> &tiles, bool nothingChanged);
    void commit(const ImageView &image, bool keyframe, const std::vector<ChangedTile> &tiles, const Adoption *adoption);
    void adopt(const Adoption &adoption, const ImageView &image, bool keyframe, const std::vector<ChangedTile> &tiles);

    uint32_t m_streamId;
    uint32_t m_sequence = 0;
    bool m_keyframeRequested = true;
    int m_width = 0;
    int m_height = 0;
    PixelMemory m_previous; // the picture the decoder holds after our last frame (B, G, R, X)
    std::unique_ptr<ThreadPool> m_pool;
    std::unique_ptr<ChangeDetector> m_detector;
    std::unique_ptr<EncodeManager> m_manager;
    std::unique_ptr<ScrollDetector> m_scroll;
    std::vector<Rect> m_cells;
    std::vector<ChangedTile> m_movable;
    std::vector<ChangedTile> m_refreshed;
};

} // namespace tarvo::codec
