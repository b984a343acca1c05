/*
 * Decides from plain values alone; with no viewers the pointer is drawn.
 */
#include "PointerSelection.h"

#include <algorithm>

namespace PointerSelection {

bool drawnIntoPicture(const QList<bool> &takesShapes)
{
    return takesShapes.isEmpty() || std::any_of(takesShapes.cbegin(), takesShapes.cend(), [](bool takes) {
               return !takes;
           });
}

bool movedByInput(QPoint pointer, QPoint injected)
{
    // Against (100, 100), (101, 99) still matches, (102, 100) does not.
    const QPoint difference = pointer - injected;
    return qAbs(difference.x()) <= 1 && qAbs(difference.y()) <= 1;
}

} // namespace PointerSelection
