#include "codec/ScrollDetector.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace tarvo::codec {

namespace {

using format::TileSize;

constexpr int MinChangedTiles = 6; // less change than this is cheaper to just send
constexpr int MinRun = 48;         // rows that must match after the move
constexpr int StripWidth = 128;    // width of the hashed strip
constexpr int MinWidth = 64;
constexpr int MaxGap = 32;      // unmatched rows allowed inside a moved band
constexpr int ProbeWidth = 16;  // pixels in one searched piece of a row
constexpr int SearchRange = 64; // how far a block may have moved between two frames
constexpr int MinVotes = 3;
constexpr size_t MaxProbes = 48;
constexpr int MaxPlaces = 4;      // places one piece may vote for
constexpr size_t GiveUpAfter = 8; // pieces searched in vain before the search stops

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

void ScrollDetector::hashRows(const ImageView &image, int x, int width, int top, int bottom, std::vector<uint64_t> &out)
{
    out.resize(size_t(bottom - top));
    for (int y = top; y < bottom; ++y)
        out[size_t(y - top)] = hashBytes(rowAt(image, x, y), size_t(width) * 4);
}

// Each distinctive current row votes for the shift that brings its twin from the previous picture.
int ScrollDetector::vote(int top, int bottom, int *votes)
{
    // Sorted (hash, row) pairs instead of a hash map: no allocation once the buffers have grown.
    m_rowOf.clear();
    for (int y = top; y < bottom; ++y)
        m_rowOf.emplace_back(m_previous[size_t(y - top)], y);
    std::sort(m_rowOf.begin(), m_rowOf.end());
    const int span = bottom - top;
    m_votes.assign(size_t(2 * span + 1), 0);
    for (int y = top; y < bottom; ++y) {
        const uint64_t h = m_current[size_t(y - top)];
        if (y > top && h == m_current[size_t(y - top - 1)])
            continue; // rows like their neighbour (blank lines) say nothing about the shift
        auto it = std::lower_bound(m_rowOf.begin(), m_rowOf.end(), std::pair<uint64_t, int>(h, INT_MIN));
        if (it != m_rowOf.end() && it->first == h && it->second != y)
            ++m_votes[size_t(y - it->second + span)];
    }
    int best = 0;
    *votes = 0;
    for (int dy = -span; dy <= span; ++dy) {
        const int count = m_votes[size_t(dy + span)];
        if (count > *votes || (count == *votes && count > 0 && std::abs(dy) < std::abs(best))) {
            best = dy;
            *votes = count;
        }
    }
    return best;
}

// A column belongs to the moved band when nearly all of its pixels match; the few that do not are
// edits that the tiles will carry.
// A column (or row) belongs to the moved content when nearly all of its pixels match; the few that
// do not are edits that the tiles will carry.
bool ScrollDetector::columnMatches(const ImageView &current, const ImageView &previous, int x, int d0, int d1, int dy,
                                   int dx) const
{
    int misses = 0;
    const int allowed = (d1 - d0) / 8;
    for (int y = d0; y < d1; ++y)
        if (std::memcmp(rowAt(current, x, y), rowAt(previous, x - dx, y - dy), 4) != 0 && ++misses > allowed)
            return false;
    return true;
}

bool ScrollDetector::rowMatches(const ImageView &current, const ImageView &previous, int y, int left, int right, int dx,
                                int dy) const
{
    int misses = 0;
    const int allowed = (right - left) / 8;
    const uint8_t *c = rowAt(current, left, y);
    const uint8_t *p = rowAt(previous, left - dx, y - dy);
    for (int i = 0; i < right - left; ++i)
        if (std::memcmp(c + i * 4, p + i * 4, 4) != 0 && ++misses > allowed)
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
    const Rect area{x0, y0, x1 - x0, y1 - y0};
    if (area.width < MinWidth || area.height < MinRun)
        return std::nullopt;
    if (auto scroll = detectVertical(current, previous, area))
        return scroll;
    return detectMove(current, previous, area);
}

std::optional<format::ScrollBlock> ScrollDetector::detectVertical(const ImageView &current, const ImageView &previous,
                                                                  const Rect &changed)
{
    const int x0 = changed.x, y0 = changed.y, x1 = changed.x + changed.width, y1 = changed.y + changed.height;
    if (y1 - y0 < 2 * MinRun)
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

// Pieces of changed rows are looked up nearby in the previous picture; the offset most of them
// agree on wins and grows into the largest block that still matches.
std::optional<format::ScrollBlock> ScrollDetector::detectMove(const ImageView &current, const ImageView &previous,
                                                              const Rect &changed)
{
    const int stepX = std::max(ProbeWidth, changed.width / 16), stepY = std::max(4, changed.height / 24);
    m_probes.clear();
    for (int row = changed.y; row < changed.y + changed.height; row += stepY) {
        for (int x = changed.x, column = 0; x + ProbeWidth <= changed.x + changed.width; x += stepX, ++column) {
            // Stagger the rows per column so the grid cannot fall on the blank gap of every text
            // line when the step happens to match the line pitch.
            const int y = row + (column * 7 + stepY / 2) % stepY;
            if (y >= changed.y + changed.height)
                continue;
            const uint8_t *c = rowAt(current, x, y);
            if (std::memcmp(c, rowAt(previous, x, y), ProbeWidth * 4) == 0)
                continue; // unchanged pieces say nothing
            int changes = 0;
            for (int i = 1; i < ProbeWidth; ++i)
                changes += std::memcmp(c + i * 4, c + (i - 1) * 4, 4) != 0;
            if (changes >= 3) // flat pieces match everywhere
                m_probes.push_back({x, y, ProbeWidth, 1});
        }
    }
    if (int(m_probes.size()) < MinVotes)
        return std::nullopt;
    if (m_probes.size() > MaxProbes) {
        // The search is the costly part: keep a spread-out few. Stepping by a prime larger than
        // any count visits distinct candidates without lining up with the grid's rows.
        m_picked.clear();
        for (size_t i = 0; i < MaxProbes; ++i)
            m_picked.push_back(m_probes[(i * 7919) % m_probes.size()]);
        m_probes.swap(m_picked);
    }

    constexpr int Side = 2 * SearchRange + 1;
    m_moveVotes.assign(size_t(Side) * Side, 0);
    int anyFound = 0;
    for (size_t i = 0; i < m_probes.size(); ++i) {
        // Moved content is found by the first few pieces already; video-like change never is.
        if (i == GiveUpAfter && anyFound == 0)
            return std::nullopt;
        const Rect &probe = m_probes[i];
        const uint8_t *c = rowAt(current, probe.x, probe.y);
        uint32_t first;
        std::memcpy(&first, c, 4);
        // A piece may be found in a few places (a repeated word): each place gets a vote, and
        // only the true move collects votes from many pieces. A piece found in more places than
        // that (the same start of every line of a listing, a pattern) says nothing: its votes,
        // taken in search order, would all go to the same wrong few offsets.
        int found = 0;
        int places[MaxPlaces + 1];
        for (int dy = -SearchRange; dy <= SearchRange && found <= MaxPlaces; ++dy) {
            const int sy = probe.y - dy;
            if (sy < 0 || sy >= previous.height)
                continue;
            for (int dx = -SearchRange; dx <= SearchRange; ++dx) {
                const int sx = probe.x - dx;
                if (sx < 0 || sx + ProbeWidth > previous.width || (dx == 0 && dy == 0))
                    continue;
                const uint8_t *p = rowAt(previous, sx, sy);
                uint32_t v;
                std::memcpy(&v, p, 4);
                if (v == first && std::memcmp(c, p, ProbeWidth * 4) == 0) {
                    places[found] = (dy + SearchRange) * Side + dx + SearchRange;
                    if (++found > MaxPlaces)
                        break;
                }
            }
        }
        anyFound += found > 0;
        if (found <= MaxPlaces)
            for (int k = 0; k < found; ++k)
                ++m_moveVotes[size_t(places[k])];
    }
    size_t best = 0;
    int votes = 0;
    for (size_t k = 0; k < m_moveVotes.size(); ++k)
        if (m_moveVotes[k] > votes) {
            best = k;
            votes = m_moveVotes[k];
        }
    if (votes < MinVotes)
        return std::nullopt;
    const int dy = int(best) / Side - SearchRange, dx = int(best) % Side - SearchRange;

    // Start from the voters' box, then grow while whole rows and columns (nearly) match and the
    // source stays inside the picture.
    int left = changed.x + changed.width, right = changed.x, top = changed.y + changed.height, bottom = changed.y;
    for (const Rect &probe : m_probes) {
        const int sx = probe.x - dx, sy = probe.y - dy;
        if (sx < 0 || sy < 0 || sx + ProbeWidth > previous.width || sy >= previous.height
            || std::memcmp(rowAt(current, probe.x, probe.y), rowAt(previous, sx, sy), ProbeWidth * 4) != 0)
            continue;
        left = std::min(left, probe.x);
        right = std::max(right, probe.x + ProbeWidth);
        top = std::min(top, probe.y);
        bottom = std::max(bottom, probe.y + 1);
    }
    const int minX = std::max(changed.x, dx), maxX = std::min(changed.x + changed.width, previous.width + dx);
    const int minY = std::max(changed.y, dy), maxY = std::min(changed.y + changed.height, previous.height + dy);
    if (left < minX || right > maxX || top < minY || bottom > maxY)
        return std::nullopt;
    for (int pass = 0; pass < 2; ++pass) {
        while (top > minY && rowMatches(current, previous, top - 1, left, right, dx, dy))
            --top;
        while (bottom < maxY && rowMatches(current, previous, bottom, left, right, dx, dy))
            ++bottom;
        while (left > minX && columnMatches(current, previous, left - 1, top, bottom, dy, dx))
            --left;
        while (right < maxX && columnMatches(current, previous, right, top, bottom, dy, dx))
            ++right;
    }
    if (right - left < MinWidth || bottom - top < MinRun)
        return std::nullopt;

    format::ScrollBlock block;
    block.dx = dx;
    block.dy = dy;
    block.area = {std::min(left, left - dx), std::min(top, top - dy), right - left + std::abs(dx),
                  bottom - top + std::abs(dy)};
    return block;
}

void ScrollDetector::apply(uint8_t *pixels, size_t stride, const format::ScrollBlock &scroll)
{
    const Rect &a = scroll.area;
    const int dx = scroll.dx, dy = scroll.dy;
    // Destination columns and rows: the area less what the move leaves behind.
    const int toX = a.x + std::max(dx, 0);
    const size_t bytes = size_t(a.width - std::abs(dx)) * 4;
    auto move = [&](int to) {
        std::memmove(pixels + size_t(to) * stride + size_t(toX) * 4,
                     pixels + size_t(to - dy) * stride + size_t(toX - dx) * 4, bytes);
    };
    // Rows go in the order that never reads a row already overwritten; memmove handles a row
    // moving onto itself sideways.
    if (dy <= 0) {
        for (int row = a.y; row < a.y + a.height + dy; ++row)
            move(row);
    } else {
        for (int row = a.y + a.height - 1; row >= a.y + dy; --row)
            move(row);
    }
}

} // namespace tarvo::codec
