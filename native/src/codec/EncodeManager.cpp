#include "codec/EncodeManager.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>

namespace tarvo::codec {

namespace {

using format::Coding;
using format::TileSize;

// Photographic tiles are merged into rectangles at most this many grid rows tall: one JPEG header
// then serves many tiles, while a full-screen change still splits into enough rectangles to keep
// every core busy.
constexpr int MaxMergedRows = 2;

// Palette cells merged into one rectangle at most: long enough for zstd to find the repeats,
// short enough that a frame still splits into work for every core.
constexpr int MaxMergedPalettes = 8;

// A few-colour area with more colours than this and a weak palette result is tried as JPEG too.
constexpr int RichPalette = 32;

// A palette whose commonest colour covers at least this share of the pixels is text or line art on
// a background, anti-aliased or not: it stays lossless.
constexpr double BackgroundShare = 1.0 / 3;

// A cell JPEG-coded in the frame before is taken as photographic again when at least this share
// of neighbouring pixels differs along its sampled rows (text or a window drawn over a video
// has long runs of one colour, and gets a full look).
constexpr double BusyShare = 0.75;

// Cells in motion go at half resolution once at least this share of the picture keeps changing
// as video: a small video costs little at full resolution, a full-screen one is most of a core.
constexpr double HalfResolutionShare = 0.25;

// Content in motion at half resolution has lost its finest detail (grain, noise) already, which is
// what the JPEG's higher qualities spend their bytes on: it goes this much lower, and the full
// quality comes back with the refresh once it stops.
constexpr int MotionQualityDrop = 15;

// A cell held at half resolution is sent again in full after this many frames without change,
// even while other cells keep changing.
constexpr int RefreshAfterFrames = 8;

// Qualities tried, in order, when a frame does not fit its capacity.
constexpr int FallbackQualities[] = {60, 45, 30, 20, 10};
constexpr int CoarsestQuality = 10;

} // namespace

EncodeManager::EncodeManager(ThreadPool &pool)
    : m_pool(pool)
    , m_classifiers(size_t(pool.size()))
{
    for (int i = 0; i < pool.size(); ++i)
        m_contexts.push_back(std::make_unique<CodingContext>());
}

EncodeManager::~EncodeManager() = default;

int EncodeManager::encodeFrame(const ImageView &image, format::FrameHeader header,
                               const std::optional<format::ScrollBlock> &scroll, const std::vector<ChangedTile> &tiles,
                               uint8_t *out, int cap)
{
    if (header.keyframe())
        m_photoAge.clear(); // everything is looked at afresh
    m_halfFrame = inSustainedMotion(tiles, image.width, image.height);
    m_slots.resize(tiles.size());
    for (size_t i = 0; i < tiles.size(); ++i) {
        m_slots[i].tile = tiles[i];
        m_slots[i].cellArea = ChangeDetector::cellRect(tiles[i].cell, image.width, image.height);
    }
    if (!codeTiles(image, false) || !codeJpegRects(image, m_quality))
        return -1;
    mergePalettes(image);

    const size_t limit = size_t(std::max(cap, 0));
    size_t size = frameSize(scroll, limit);
    for (int quality : FallbackQualities) {
        if (size <= limit)
            break;
        if (quality >= m_quality || m_jpegCount == 0)
            continue;
        if (!codeJpegRects(image, quality))
            return -1;
        size = frameSize(scroll, limit);
        ++m_stats.qualityReductions;
    }
    if (size > limit) {
        // Lossless tiles are what is left: code each as coarse JPEG where that is smaller.
        for (TileSlot &slot : m_slots)
            slot.merged = false;
        m_runCount = 0;
        if (!codeTiles(image, true) || !codeJpegRects(image, CoarsestQuality))
            return -1;
        size = frameSize(scroll, limit);
    }
    if (size > limit)
        return -1;
    const int written = write(header, scroll, out, limit);
    if (written > 0)
        rememberCells(scroll, image.width, image.height);
    return written;
}

bool EncodeManager::inSustainedMotion(const std::vector<ChangedTile> &tiles, int width, int height) const
{
    if (m_lossless)
        return false;
    const size_t cells = size_t(ChangeDetector::columns(width)) * size_t(ChangeDetector::rows(height));
    const auto moving = std::count_if(tiles.begin(), tiles.end(), [&](const ChangedTile &tile) {
        return !tile.refresh && wasPhotographic(tile.cell);
    });
    return double(moving) >= HalfResolutionShare * double(cells);
}

bool EncodeManager::needsRefresh(int cell, bool nothingChanged) const
{
    return size_t(cell) < m_coarse.size() && m_coarse[size_t(cell)]
        && (nothingChanged || m_stillFor[size_t(cell)] >= RefreshAfterFrames);
}

// What the next frames need to know of each cell: when it last went out as JPEG, and whether the
// viewer now holds it at half resolution (sent so, or carried there by a move; a cell leaves that
// set when it is sent whole at full resolution).
void EncodeManager::rememberCells(const std::optional<format::ScrollBlock> &scroll, int width, int height)
{
    const int cols = ChangeDetector::columns(width);
    const size_t cells = size_t(cols) * size_t(ChangeDetector::rows(height));
    if (m_coarse.size() != cells) {
        m_coarse.assign(cells, 0);
        m_stillFor.assign(cells, 0);
    }
    if (m_photoAge.size() != cells)
        m_photoAge.assign(cells, NeverPhotographic);
    std::vector<uint8_t> &touched = m_touched;
    touched.assign(cells, 0);
    if (scroll && m_coarseCount > 0) {
        const Rect &a = scroll->area;
        bool carriesCoarse = false;
        for (int pass = 0; pass < 2; ++pass)
            for (int row = a.y / TileSize; row <= (a.y + a.height - 1) / TileSize; ++row)
                for (int col = a.x / TileSize; col <= (a.x + a.width - 1) / TileSize; ++col) {
                    const size_t cell = size_t(row) * size_t(cols) + size_t(col);
                    if (pass == 0)
                        carriesCoarse = carriesCoarse || m_coarse[cell];
                    else if (carriesCoarse) {
                        m_coarse[cell] = 1;
                        touched[cell] = 1;
                    }
                }
    }
    for (const TileSlot &slot : m_slots) {
        const size_t cell = size_t(slot.tile.cell);
        const Rect &a = slot.tile.area, &c = slot.cellArea;
        const bool whole = a.x == c.x && a.y == c.y && a.width == c.width && a.height == c.height;
        m_photoAge[cell] = slot.photographic ? 0 : NeverPhotographic;
        if (slot.photographic) // JPEG rectangles always cover whole cells
            m_coarse[cell] = slot.half;
        else if (whole)
            m_coarse[cell] = 0;
        touched[cell] = 1;
    }
    m_coarseCount = 0;
    for (size_t cell = 0; cell < cells; ++cell) {
        if (!touched[cell] && m_photoAge[cell] < NeverPhotographic)
            ++m_photoAge[cell];
        if (touched[cell])
            m_stillFor[cell] = 0;
        else if (m_coarse[cell] && m_stillFor[cell] < 255)
            ++m_stillFor[cell];
        m_coarseCount += m_coarse[cell];
    }
}

// What a rich palette would cost on its own, to weigh it against JPEG.
size_t EncodeManager::estimateCompressed(const Bytes &payload, CodingContext &context) const
{
    ZSTD_CCtx *zstd = context.zstdCompressor();
    if (!zstd)
        return payload.size();
    Bytes &packed = context.scratch;
    packed.resize(ZSTD_compressBound(payload.size()));
    const size_t n = ZSTD_compress2(zstd, packed.data(), packed.size(), payload.data(), payload.size());
    return ZSTD_isError(n) ? payload.size() : n;
}

bool EncodeManager::codeTiles(const ImageView &image, bool coarse)
{
    m_failed.assign(m_slots.size(), 0);
    m_pool.run(int(m_slots.size()), [&](int i, int worker) {
        TileSlot &slot = m_slots[size_t(i)];
        codeTile(image, slot, worker, coarse);
        if (!slot.photographic && slot.payload.empty())
            m_failed[size_t(i)] = 1;
    });
    if (std::find(m_failed.begin(), m_failed.end(), 1) != m_failed.end())
        return false;
    mergePhotographic(image.width, image.height);
    return true;
}

void EncodeManager::codeTile(const ImageView &image, TileSlot &slot, int worker, bool coarse)
{
    CodingContext &context = *m_contexts[size_t(worker)];
    if (coarse) {
        // The tile was classified and coded already; only a palette (or, lossless, a raw area)
        // may still turn into JPEG.
        const bool codedExactly = slot.coding == Coding::Palette || slot.coding == Coding::Raw;
        if (codedExactly && !slot.photographic && preferJpeg(image, slot, context, true))
            slot.photographic = true;
        return;
    }
    slot.payload.clear();
    slot.photographic = true;
    slot.half = false;
    if (!m_lossless && !slot.tile.refresh && wasPhotographic(slot.tile.cell) && stillBusy(image, slot.tile.area)) {
        slot.half = m_halfFrame;
        return;
    }
    m_classifiers[size_t(worker)].analyse(image, slot.tile.area, slot.analysis);
    TileJob job{&image, slot.tile.area, &slot.analysis, m_quality};
    switch (slot.analysis.kind) {
    case TileAnalysis::Kind::Solid:
        slot.photographic = false;
        slot.coding = Coding::Solid;
        m_solid.encode(job, context, slot.payload);
        break;
    case TileAnalysis::Kind::FewColours:
        slot.photographic = false;
        slot.coding = Coding::Palette;
        if (m_palette.encode(job, context, slot.payload) && !m_lossless && preferJpeg(image, slot, context, false))
            slot.photographic = true;
        break;
    case TileAnalysis::Kind::ManyColours:
        if (m_lossless) {
            slot.photographic = false;
            slot.coding = Coding::Raw;
            m_rawCoding.encode(job, context, slot.payload);
        }
        break;
    }
}

// Samples the area's first and middle rows: photographic content differs from pixel to pixel.
bool EncodeManager::stillBusy(const ImageView &image, const Rect &area)
{
    if (area.width < 8)
        return false;
    int differing = 0, pairs = 0;
    for (int y : {area.y, area.y + area.height / 2}) {
        const uint8_t *row = image.pixels + size_t(y) * size_t(image.stride) + size_t(area.x) * 4;
        for (int x = 1; x < area.width; ++x, row += 4)
            differing += (std::memcmp(row, row + 4, 3) != 0);
        pairs += area.width - 1;
    }
    return double(differing) >= BusyShare * double(pairs);
}

// True when one colour covers most of the area: a background, with text or lines drawn on it.
bool EncodeManager::hasBackground(const TileAnalysis &analysis, size_t pixels)
{
    std::array<uint32_t, TileAnalysis::MaxPalette> counts{};
    for (size_t i = 0; i < pixels; ++i)
        ++counts[analysis.indices[i]];
    return double(*std::max_element(counts.begin(), counts.end())) >= BackgroundShare * double(pixels);
}

// Counts bytes: a palette of many colours that compresses poorly (gradients, small photos) is
// often far smaller as JPEG. Only a clear win switches, because JPEG blurs text edges. Text on a
// background never switches: each tile of anti-aliased text alone compresses poorly, but the
// stream remembers its glyphs, so the next lines that show them cost little, while JPEG would
// cost the whole cell again every time.
bool EncodeManager::preferJpeg(const ImageView &image, const TileSlot &slot, CodingContext &context, bool coarse)
{
    const Rect &area = slot.tile.area;
    const size_t pixels = size_t(area.width) * size_t(area.height);
    if (!coarse && (int(slot.analysis.palette.size()) <= RichPalette || hasBackground(slot.analysis, pixels)))
        return false;
    const size_t paletteBytes = estimateCompressed(slot.payload, context);
    if (!coarse && paletteBytes * 2 < pixels)
        return false;
    // When squeezing a frame into its cap, any saving counts.
    const size_t margin = coarse ? 1 : 2;
    TileJob trial{&image, slot.cellArea, nullptr, coarse ? CoarsestQuality : m_quality};
    Bytes &jpeg = context.scratch2;
    if (!m_jpeg.encode(trial, context, jpeg))
        return false;
    const size_t cellPixels = size_t(slot.cellArea.width) * size_t(slot.cellArea.height);
    // Compare bytes per pixel: the palette codes only the changed part, JPEG the whole cell.
    return jpeg.size() * margin * pixels < paletteBytes * cellPixels;
}

void EncodeManager::mergePhotographic(int width, int height)
{
    const int cols = ChangeDetector::columns(width);
    const int rows = ChangeDetector::rows(height);
    m_photoCells.assign(size_t(cols) * size_t(rows), 0);
    for (size_t i = 0; i < m_slots.size(); ++i)
        if (m_slots[i].photographic)
            m_photoCells[size_t(m_slots[i].tile.cell)] = m_slots[i].half ? 2 : 1;

    m_jpegCount = 0; // entries are reused so their payload buffers keep their capacity
    // Horizontal runs per grid row; a run continues the rectangle above when it spans the very
    // same columns and that rectangle is not yet MaxMergedRows tall.
    std::vector<int> &openAt = m_openAt; // rectangle index started at this column, last row
    std::vector<int> &nextOpen = m_nextOpen;
    std::vector<int> &openRows = m_openRows;
    openAt.assign(size_t(cols), -1);
    openRows.assign(size_t(cols), 0);
    for (int row = 0; row < rows; ++row) {
        nextOpen.assign(size_t(cols), -1);
        for (int col = 0; col < cols;) {
            const int kind = m_photoCells[size_t(row * cols + col)];
            if (!kind) {
                ++col;
                continue;
            }
            int end = col;
            while (end < cols && m_photoCells[size_t(row * cols + end)] == kind)
                ++end;
            const Rect band{col * TileSize, row * TileSize, std::min(end * TileSize, width) - col * TileSize,
                            std::min(TileSize, height - row * TileSize)};
            const int above = openAt[size_t(col)];
            if (above >= 0 && openRows[size_t(col)] < MaxMergedRows
                && m_jpegRects[size_t(above)].area.width == band.width
                && m_jpegRects[size_t(above)].half == (kind == 2)) {
                m_jpegRects[size_t(above)].area.height += band.height;
                nextOpen[size_t(col)] = above;
                openRows[size_t(col)] += 1;
            } else {
                if (m_jpegRects.size() <= m_jpegCount)
                    m_jpegRects.emplace_back();
                m_jpegRects[m_jpegCount].area = band;
                m_jpegRects[m_jpegCount].half = kind == 2;
                m_jpegRects[m_jpegCount].firstCell = row * cols + col;
                nextOpen[size_t(col)] = int(m_jpegCount++);
                openRows[size_t(col)] = 1;
            }
            col = end;
        }
        openAt.swap(nextOpen);
    }
}

bool EncodeManager::codeJpegRects(const ImageView &image, int quality)
{
    m_failed.assign(m_jpegCount, 0);
    m_pool.run(int(m_jpegCount), [&](int i, int worker) {
        JpegRect &rect = m_jpegRects[size_t(i)];
        const int motionQuality = std::max(1, std::min(quality, m_quality - MotionQualityDrop));
        const TileJob job{&image, rect.area, nullptr, rect.half ? motionQuality : quality};
        const Encoder &coding = rect.half ? static_cast<const Encoder &>(m_halfJpeg) : m_jpeg;
        if (!coding.encode(job, *m_contexts[size_t(worker)], rect.payload))
            m_failed[size_t(i)] = 1;
    });
    return std::find(m_failed.begin(), m_failed.end(), 1) == m_failed.end();
}

void EncodeManager::mergePalettes(const ImageView &image)
{
    m_runCount = 0;
    for (TileSlot &slot : m_slots)
        slot.merged = false;
    auto mergeable = [&](const TileSlot &slot) {
        const Rect &a = slot.tile.area, &c = slot.cellArea;
        return !slot.photographic && slot.coding == Coding::Palette && a.x == c.x && a.y == c.y && a.width == c.width
            && a.height == c.height;
    };
    for (size_t i = 0; i < m_slots.size();) {
        size_t end = i + 1;
        if (mergeable(m_slots[i])) {
            while (end < m_slots.size() && int(end - i) < MaxMergedPalettes && mergeable(m_slots[end])
                   && m_slots[end].tile.cell == m_slots[end - 1].tile.cell + 1
                   && m_slots[end].cellArea.y == m_slots[i].cellArea.y)
                ++end;
        }
        if (end - i >= 2) {
            if (m_runs.size() <= m_runCount)
                m_runs.emplace_back();
            PaletteRun &run = m_runs[m_runCount++];
            const Rect &first = m_slots[i].cellArea, &last = m_slots[end - 1].cellArea;
            run.area = {first.x, first.y, last.x + last.width - first.x, first.height};
            run.firstSlot = int(i);
            run.count = int(end - i);
            run.used = false;
        }
        i = end;
    }
    m_pool.run(int(m_runCount), [&](int i, int worker) { codeRun(image, m_runs[size_t(i)], worker); });
    for (size_t r = 0; r < m_runCount; ++r)
        for (int k = 0; k < m_runs[r].count; ++k)
            m_slots[size_t(m_runs[r].firstSlot + k)].merged = m_runs[r].used;
}

// The run replaces its cells only when its colours still fit one palette and it is smaller.
void EncodeManager::codeRun(const ImageView &image, PaletteRun &run, int worker)
{
    m_classifiers[size_t(worker)].analyse(image, run.area, run.analysis);
    if (run.analysis.kind != TileAnalysis::Kind::FewColours)
        return;
    const TileJob job{&image, run.area, &run.analysis, m_quality};
    if (!m_palette.encode(job, *m_contexts[size_t(worker)], run.payload))
        return;
    // Both go through the same compressor: fewer entries and palettes is the saving.
    size_t separate = 0;
    for (int k = 0; k < run.count; ++k)
        separate += format::EntrySize + m_slots[size_t(run.firstSlot + k)].payload.size();
    run.used = format::EntrySize + run.payload.size() < separate;
}

size_t EncodeManager::rawSize(bool withScroll) const
{
    size_t size = (withScroll ? format::ScrollSize : 0) + 4;
    for (const TileSlot &slot : m_slots)
        if (!slot.photographic && !slot.merged)
            size += format::EntrySize + slot.payload.size();
    for (size_t r = 0; r < m_runCount; ++r)
        if (m_runs[r].used)
            size += format::EntrySize + m_runs[r].payload.size();
    return size + m_jpegCount * format::EntrySize;
}

// The most the frame can take. The compressed part counts at its bound, so that a frame that
// passes never fails in the compressor for want of room; only near the limit it counts at what it
// compresses to without the stream's history plus a margin (history only makes it smaller).
size_t EncodeManager::frameSize(const std::optional<format::ScrollBlock> &scroll, size_t limit)
{
    size_t size = format::HeaderSize + 2 * format::MaxVarintSize;
    for (size_t i = 0; i < m_jpegCount; ++i)
        size += m_jpegRects[i].payload.size();
    const size_t bound = StreamCompressor::bound(rawSize(scroll.has_value()));
    if (size + bound <= limit)
        return size + bound;
    buildRaw(scroll);
    const size_t alone = estimateCompressed(m_raw, *m_contexts.front());
    return size + alone + alone / 32 + 64;
}

void EncodeManager::buildRaw(const std::optional<format::ScrollBlock> &scroll)
{
    m_entries.clear();
    for (const TileSlot &slot : m_slots)
        if (!slot.photographic && !slot.merged)
            m_entries.push_back({slot.tile.cell, slot.tile.area, slot.coding, &slot.payload});
    for (size_t r = 0; r < m_runCount; ++r)
        if (m_runs[r].used)
            m_entries.push_back(
                {m_slots[size_t(m_runs[r].firstSlot)].tile.cell, m_runs[r].area, Coding::Palette, &m_runs[r].payload});
    for (size_t i = 0; i < m_jpegCount; ++i)
        m_entries.push_back({m_jpegRects[i].firstCell, m_jpegRects[i].area,
                             m_jpegRects[i].half ? Coding::HalfJpeg : Coding::Jpeg, &m_jpegRects[i].payload});
    std::sort(m_entries.begin(), m_entries.end(), [](const Entry &a, const Entry &b) { return a.cell < b.cell; });

    // Scroll, rectangle table, then the inline payloads in table order.
    m_raw.resize(rawSize(scroll.has_value()));
    uint8_t *r = m_raw.data();
    if (scroll) {
        format::writeScroll(r, *scroll);
        r += format::ScrollSize;
    }
    format::putU32(r, uint32_t(m_entries.size()));
    r += 4;
    for (const Entry &entry : m_entries) {
        format::writeEntry(r, {entry.area, entry.coding, uint32_t(entry.payload->size())});
        r += format::EntrySize;
    }
    for (const Entry &entry : m_entries) {
        if (format::isInline(entry.coding)) {
            std::copy(entry.payload->begin(), entry.payload->end(), r);
            r += entry.payload->size();
        }
    }
}

int EncodeManager::write(format::FrameHeader header, const std::optional<format::ScrollBlock> &scroll, uint8_t *out,
                         size_t limit)
{
    buildRaw(scroll);
    if (scroll)
        header.flags |= format::FlagScroll;
    size_t tail = 0;
    for (size_t i = 0; i < m_jpegCount; ++i)
        tail += m_jpegRects[i].payload.size();
    m_packed.resize(StreamCompressor::bound(m_raw.size()));
    if (header.keyframe())
        m_streamRestartPending = true;
    const bool alone = m_raw.size() > StreamCompressor::MaxStreamPart;
    size_t packed = 0;
    if (alone) {
        header.flags |= format::FlagStandalone;
        packed = m_stream.compressAlone(m_raw.data(), m_raw.size(), m_packed.data(), m_packed.size());
    } else {
        packed = m_stream.compress(m_streamRestartPending, m_raw.data(), m_raw.size(), m_packed.data(),
                                   m_packed.size());
        m_streamRestartPending = false;
    }
    uint8_t varints[2 * format::MaxVarintSize];
    const size_t varintBytes = format::putVarint(varints, uint32_t(m_raw.size()))
        + format::putVarint(varints, uint32_t(packed));
    const bool failed = packed == 0 || format::HeaderSize + varintBytes + packed + tail > limit;
    m_streamBroken = failed && !alone;
    if (failed)
        return -1;

    format::writeHeader(out, header);
    uint8_t *p = out + format::HeaderSize;
    p += format::putVarint(p, uint32_t(m_raw.size()));
    p += format::putVarint(p, uint32_t(packed));
    p = std::copy(m_packed.begin(), m_packed.begin() + std::ptrdiff_t(packed), p);
    for (const Entry &entry : m_entries) {
        if (!format::isInline(entry.coding))
            p = std::copy(entry.payload->begin(), entry.payload->end(), p);
        count(entry.coding, entry.area, entry.payload->size());
    }
    ++m_stats.frames;
    m_stats.rawBytes += m_raw.size();
    m_stats.packedBytes += packed;
    return int(p - out);
}

void EncodeManager::count(Coding coding, const Rect &area, size_t bytes)
{
    CodingStats::Entry &entry = m_stats.byCoding[size_t(coding)];
    ++entry.rects;
    entry.pixels += uint64_t(area.width) * uint64_t(area.height);
    entry.bytes += bytes + format::EntrySize;
}

} // namespace tarvo::codec
