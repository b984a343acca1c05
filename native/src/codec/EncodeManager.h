#pragma once

#include "codec/ChangeDetector.h"
#include "codec/CodingContext.h"
#include "codec/FrameFormat.h"
#include "codec/HalfJpegCoding.h"
#include "codec/JpegCoding.h"
#include "codec/PaletteCoding.h"
#include "codec/RawCoding.h"
#include "codec/SolidCoding.h"
#include "codec/StreamCompressor.h"
#include "codec/ThreadPool.h"
#include "codec/TileClassifier.h"

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace tarvo::codec {

// Running totals per coding, for the benchmarks and for tuning.
struct CodingStats
{
    struct Entry
    {
        uint64_t rects = 0;
        uint64_t pixels = 0;
        uint64_t bytes = 0;
    };
    std::array<Entry, 6> byCoding{}; // indexed by format::Coding
    uint64_t frames = 0;
    uint64_t rawBytes = 0;          // the stream part of the frames before compression
    uint64_t packedBytes = 0;       // and after
    uint64_t qualityReductions = 0; // frames that had to drop JPEG quality to fit their cap
};

// Turns a list of changed tiles into one frame: classifies each area (solid, few colours,
// photographic), codes solid and few-colour areas at once, merges neighbouring photographic tiles
// into larger JPEG rectangles, codes those, and writes everything in grid order, the rectangle
// table and the lossless payloads through the stream's compressor. When the result could not fit
// the caller's capacity it lowers JPEG quality and then codes everything as JPEG; that is decided
// before anything goes into the compressor, whose history must match what the viewer received.
class EncodeManager
{
public:
    explicit EncodeManager(ThreadPool &pool);
    ~EncodeManager();

    void setJpegQuality(int quality) { m_quality = quality; }
    int jpegQuality() const { return m_quality; }
    // Lossless: every area is coded exactly (solid, palette or raw), nothing as JPEG and nothing
    // at half resolution; only a frame that would not fit its cap falls back to JPEG as before.
    void setLossless(bool lossless) { m_lossless = lossless; }
    bool lossless() const { return m_lossless; }
    const CodingStats &stats() const { return m_stats; }
    // True after a frame failed once its content was in the compressor: only a keyframe can
    // follow then.
    bool streamBroken() const { return m_streamBroken; }

    // True when the cell went out as JPEG in one of the last few frames written (and as nothing
    // else since): while such a cell keeps changing it is taken as photographic again without a
    // second look (video, animation, also when a capture caught only part of a video frame).
    bool wasPhotographic(int cell) const
    {
        return size_t(cell) < m_photoAge.size() && m_photoAge[size_t(cell)] < CarryFrames;
    }

    // True while the viewer holds some cell only at half resolution.
    bool refreshPending() const { return m_coarseCount > 0; }
    // True when the cell is held at half resolution and is to be sent again in full: when
    // nothing else changes, or once it has been still for a while itself.
    bool needsRefresh(int cell, bool nothingChanged) const;

    // Returns the frame length, or -1 when even the coarsest coding does not fit `cap`.
    // A keyframe header restarts the compression stream.
    int encodeFrame(const ImageView &image, format::FrameHeader header,
                    const std::optional<format::ScrollBlock> &scroll, const std::vector<ChangedTile> &tiles,
                    uint8_t *out, int cap);

private:
    struct TileSlot
    {
        ChangedTile tile;
        Rect cellArea;
        TileAnalysis analysis;
        format::Coding coding = format::Coding::Solid;
        bool photographic = false; // goes into a merged JPEG rectangle
        bool half = false;         // and that at half resolution
        bool merged = false;       // sent as part of a palette run instead
        Bytes payload;
    };
    // Neighbouring few-colour cells of one grid row coded as one palette rectangle: text repeats
    // across cells, and one zstd stream sees all of it.
    struct PaletteRun
    {
        Rect area;
        int firstSlot = 0;
        int count = 0;
        bool used = false;
        TileAnalysis analysis;
        Bytes payload;
    };
    struct JpegRect
    {
        Rect area;
        bool half = false;
        int firstCell = 0;
        Bytes payload;
    };
    struct Entry
    {
        int cell;
        Rect area;
        format::Coding coding;
        const Bytes *payload;
    };

    bool codeTiles(const ImageView &image, bool coarse);
    void codeTile(const ImageView &image, TileSlot &slot, int worker, bool coarse);
    // coarse: squeezing a frame into its cap, at the lowest quality, where any saving counts.
    bool preferJpeg(const ImageView &image, const TileSlot &slot, CodingContext &context, bool coarse);
    static bool hasBackground(const TileAnalysis &analysis, size_t pixels);
    static bool stillBusy(const ImageView &image, const Rect &area);
    void mergePhotographic(int width, int height);
    void mergePalettes(const ImageView &image);
    void codeRun(const ImageView &image, PaletteRun &run, int worker);
    bool inSustainedMotion(const std::vector<ChangedTile> &tiles, int width, int height) const;
    void rememberCells(const std::optional<format::ScrollBlock> &scroll, int width, int height);
    bool codeJpegRects(const ImageView &image, int quality);
    size_t frameSize(const std::optional<format::ScrollBlock> &scroll, size_t limit);
    void buildRaw(const std::optional<format::ScrollBlock> &scroll);
    size_t rawSize(bool withScroll) const;
    size_t estimateCompressed(const Bytes &payload, CodingContext &context) const;
    int write(format::FrameHeader header, const std::optional<format::ScrollBlock> &scroll, uint8_t *out, size_t limit);
    void count(format::Coding coding, const Rect &area, size_t bytes);

    ThreadPool &m_pool;
    std::vector<std::unique_ptr<CodingContext>> m_contexts;
    std::vector<TileClassifier> m_classifiers;
    SolidCoding m_solid;
    PaletteCoding m_palette;
    JpegCoding m_jpeg;
    HalfJpegCoding m_halfJpeg;
    RawCoding m_rawCoding;

    std::vector<TileSlot> m_slots;
    std::vector<JpegRect> m_jpegRects;
    size_t m_jpegCount = 0;
    std::vector<PaletteRun> m_runs;
    size_t m_runCount = 0;
    std::vector<int> m_photoCells; // per cell of the grid: 1 photographic, 2 that at half resolution, else 0
    static constexpr uint8_t CarryFrames = 3;
    static constexpr uint8_t NeverPhotographic = 255;
    std::vector<uint8_t> m_photoAge; // per cell: frames written since it went out as JPEG
    bool m_halfFrame = false;        // this frame codes cells in motion at half resolution
    std::vector<uint8_t> m_coarse;   // per cell: the viewer holds it at half resolution
    std::vector<uint8_t> m_stillFor; // per coarse cell: frames it has not changed
    std::vector<uint8_t> m_touched;  // per cell: in the frame just written
    size_t m_coarseCount = 0;
    std::vector<int> m_openAt, m_nextOpen, m_openRows; // merge state per grid column
    std::vector<uint8_t> m_failed;                     // one flag per job of the current parallel pass
    std::vector<Entry> m_entries;
    StreamCompressor m_stream;
    Bytes m_raw;
    Bytes m_packed;
    bool m_streamBroken = false;
    bool m_streamRestartPending = true; // after a keyframe, the next stream part starts afresh
    int m_quality = 75;
    bool m_lossless = false;
    CodingStats m_stats;
};

} // namespace tarvo::codec
