#pragma once

#include "codec/ChangeDetector.h"
#include "codec/FrameFormat.h"
#include "codec/Image.h"

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tarvo::codec {

// Recognises a band of the screen that moved vertically (a scrolled terminal, page or list), so
// that a frame can say "move these rows" and then send only the lines that came into view.
//
// It hashes the rows of a central strip of the changed area in both pictures, lets every row vote
// for the shift that would bring it from the previous picture, and keeps the winner's longest run
// of matching rows, widened column by column as far as whole columns still match. A wrong guess
// costs only bytes: the encoder applies the move to its own reference too and sends what differs.
class ScrollDetector {
public:
    std::optional<format::ScrollBlock> detect(const ImageView &current, const ImageView &previous,
                                              const std::vector<ChangedTile> &changed);

    // Moves the rows of the block's area by dy in a picture of 4-byte pixels, `stride` bytes a row.
    static void apply(uint8_t *pixels, size_t stride, const format::ScrollBlock &scroll);

private:
    void hashRows(const ImageView &image, int x, int width, int top, int bottom, std::vector<uint64_t> &out);
    int vote(int top, int bottom, int *votes);
    bool columnMatches(const ImageView &current, const ImageView &previous, int x, int d0, int d1, int dy) const;

    std::vector<uint64_t> m_current;
    std::vector<uint64_t> m_previous;
    std::unordered_map<uint64_t, int> m_rowOf;   // previous row hash -> a row with that hash
    std::unordered_map<int, int> m_votes;
};

} // namespace tarvo::codec
