#include "codec/ScrollDetector.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tarvo::codec {

namespace {

using format::TileSize;

constexpr int MinChangedTiles = 6;   // less change than this is cheaper to just send
constexpr int MinRun = 48;           // rows that must match after the move
constexpr int StripWidth = 256;      // width of the hashed strip
constexpr int MinWidth = 64;
constexpr int MaxGap = 32;           // unmatched rows allowed inside a moved band

inline const uint8_t *rowAt(const ImageView &image, int x, int y)
{
    return image.pixels + size_t(y) * size_t(image.stride) + size_t(x) * 4;
}

uint64_t hashBytes(const uint8_t *p, size_t n)
{
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t v;
        std::memcpy(&v, p + i, 8);
        h = (h ^ v) * 0xff51afd7ed558ccdull;
        h ^= h >> 29;
    }
    for (; i < n; ++i)
        h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

} // namespace

void ScrollDetector::hashRows(const ImageView &image, int x, int width, int top, int bottom,
                              std::vector<uint64_t> &out)
{
    out.resize(size_t(bottom - top));
    for (int y = top; y < bottom; ++y)
        out[size_t(y - top)] = hashBytes(rowAt(image, x, y), size_t(width) * 4);
}

// Each distinctive current row votes for the shift that brings its twin from the previous picture.
int ScrollDetector::vote(int top, int bottom, int *votes)
{
    m_rowOf.clear();
    for (int y = top; y < bottom; ++y)
        m_rowOf.emplace(m_previous[size_t(y - top)], y);
    m_votes.clear();
    for (int y = top; y < bottom; ++y) {
        const uint64_t h = m_current[size_t(y - top)];
        if (y > top && h == m_current[size_t(y - top - 1)])
            continue; // rows like their neighbour (blank lines) say nothing about the shift
        auto it = m_rowOf.find(h);
        if (it != m_rowOf.end() && it->second != y)
            ++m_votes[y - it->second];
    }
    int best = 0;
    *votes = 0;
    for (const auto &[dy, count] : m_votes)
        if (count > *votes || (count == *votes && std::abs(dy) < std::abs(best))) {
            best = dy;
            *votes = count;
        }
    return best;
}

// A column belongs to the moved band when nearly all of its pixels match; the few that do not are
// edits that the tiles will carry.
bool ScrollDetector::columnMatches(const ImageView &current, const ImageView &previous, int x, int d0, int d1,
                                   int dy) const
{
    int misses = 0;
    const int allowed = (d1 - d0) / 8;
    for (int y = d0; y < d1; ++y)
        if (std::memcmp(rowAt(current, x, y), rowAt(previous, x, y - dy), 4) != 0 && ++misses > allowed)
            return false;
    return true;
}

std::optional<format::ScrollBlock> ScrollDetector::detect(const ImageView &current, const ImageView &previous,
                                                          const std::vector<ChangedTile> &changed)
{
    if (int(changed.size()) < MinChangedTiles)
        return std::nullopt;
    int x0 = current.width, y0 = current.height, x1 = 0, y1 = 0;
    for (const ChangedTile &t : changed) {
        x0 = std::min(x0, t.area.x);
        y0 = std::min(y0, t.area.y);
        x1 = std::max(x1, t.area.x + t.area.width);
        y1 = std::max(y1, t.area.y + t.area.height);
    }
    if (x1 - x0 < MinWidth || y1 - y0 < 2 * MinRun)
        return std::nullopt;

    const int strip = std::min(StripWidth, (x1 - x0) / 2);
    const int sx = x0 + (x1 - x0 - strip) / 2;
    hashRows(current, sx, strip, y0, y1, m_current);
    hashRows(previous, sx, strip, y0, y1, m_previous);
    int votes = 0;
    const int dy = vote(y0, y1, &votes);
    if (dy == 0 || votes < MinRun / 4)
        return std::nullopt;

    // The span of destination rows with the most rows whose strip equals the previous strip dy
    // rows away. Short gaps (a line edited while scrolling) do not end a span: those rows are
    // simply sent as changed tiles afterwards.
    const int first = std::max(y0, y0 + dy), last = std::min(y1, y1 + dy);
    auto matches = [&](int y) { return m_current[size_t(y - y0)] == m_previous[size_t(y - dy - y0)]; };
    int bestStart = 0, bestEnd = 0, bestMatched = 0;
    int start = -1, end = -1, matched = 0;
    for (int y = first; y < last; ++y) {
        if (!matches(y))
            continue;
        if (start < 0 || y - end > MaxGap) {
            start = y;
            matched = 0;
        }
        end = y + 1;
        ++matched;
        if (matched > bestMatched) {
            bestStart = start;
            bestEnd = end;
            bestMatched = matched;
        }
    }
    if (bestMatched < MinRun)
        return std::nullopt;
    const int d0 = bestStart, d1 = bestEnd, bestLength = d1 - d0;

    // Widen from the strip while whole columns still match; never beyond the changed area.
    int left = sx, right = sx + strip;
    while (left > x0 && columnMatches(current, previous, left - 1, d0, d1, dy))
        --left;
    while (right < x1 && columnMatches(current, previous, right, d0, d1, dy))
        ++right;
    if (right - left < MinWidth)
        return std::nullopt;

    format::ScrollBlock block;
    block.dy = dy;
    block.area = {left, std::min(d0, d0 - dy), right - left, bestLength + std::abs(dy)};
    return block;
}

void ScrollDetector::apply(uint8_t *pixels, size_t stride, const format::ScrollBlock &scroll)
{
    const Rect &a = scroll.area;
    const int dy = scroll.dy;
    auto move = [&](int to) {
        std::memmove(pixels + size_t(to) * stride + size_t(a.x) * 4, pixels + size_t(to - dy) * stride + size_t(a.x) * 4,
                     size_t(a.width) * 4);
    };
    if (dy < 0) {
        for (int row = a.y; row < a.y + a.height + dy; ++row)
            move(row);
    } else {
        for (int row = a.y + a.height - 1; row >= a.y + dy; --row)
            move(row);
    }
}

} // namespace tarvo::codec
