/*
 * Folds the requests into their maximum, starting at 0, so an empty list and a list of zeros both
 * give the default.
 */
#include "QualitySelection.h"

#include "ControlMessage.h"

#include <algorithm>
#include <numeric>

namespace QualitySelection {

int choose(const QList<int> &requests)
{
    const int highest = std::accumulate(requests.cbegin(), requests.cend(), 0,
                                        [](int best, int level) { return std::max(best, level); });
    if (highest == 0)
        return ControlMessage::kDefaultQuality;
    // {kLosslessQuality, 0} therefore gives kLosslessQuality - 1.
    if (highest == ControlMessage::kLosslessQuality && requests.contains(0))
        return ControlMessage::kLosslessQuality - 1;
    return highest;
}

} // namespace QualitySelection
