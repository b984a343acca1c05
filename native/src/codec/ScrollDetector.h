#pragma once

#include "codec/ChangeDetector.h"
#include "codec/FrameFormat.h"
#include "codec/Image.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tarvo::codec {

// Recognises content that moved since the previous picture, so that a frame can say "move this
// area" and then send only what came into view:
// - a band scrolled vertically (terminal, page, list): the rows of a central strip of the changed
//   area are hashed in both pictures, every row votes for the shift that brings its twin, and the
//   winner's longest run of matching rows is widened column by column while columns still match;
// - failing that, a block moved in both directions (a dragged window): short distinctive pieces of
//   changed rows are searched for nearby in the previous picture, they vote for an offset, and the
//   winner grows from the voters' box while rows and columns still match.
// A wrong guess costs only bytes: the encoder applies the move to its own reference too and then
// sends whatever differs.
class ScrollDetector
{
public:
    std::optional<format::ScrollBlock> detect(const ImageView &current, const ImageView &previous,
                                              const std::vector<ChangedTile> &changed);

    // Moves the rows of the block's area by dy in a picture of 4-byte pixels, `stride` bytes a row.
    static void apply(uint8_t *pixels, size_t stride, const format::ScrollBlock &scroll);

private:
    std::optional<format::ScrollBlock> detectVertical(const ImageView &current, const ImageView &previous,
                                                      const Rect &changed);
    std::optional<format::ScrollBlock> detectMove(const ImageView &current, const ImageView &previous,
                                                  const Rect &changed);
    bool rowMatches(const ImageView &current, const ImageView &previous, int y, int left, int right, int dx,
                    int dy) const;
    void hashRows(const ImageView &image, int x, int width, int top, int bottom, std::vector<uint64_t> &out);
    int vote(int top, int bottom, int *votes);
    bool columnMatches(const ImageView &current, const ImageView &previous, int x, int d0, int d1, int dy,
                       int dx = 0) const;

    std::vector<uint64_t> m_current;
    std::vector<uint64_t> m_previous;
    std::vector<std::pair<uint64_t, int>> m_rowOf; // previous rows by hash
    std::vector<int> m_votes;                      // per vertical shift
    std::vector<int> m_moveVotes;                  // per (dx, dy) within the search range
    std::vector<Rect> m_probes;
    std::vector<Rect> m_picked;
};

} // namespace tarvo::codec
