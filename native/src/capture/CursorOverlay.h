// Draws the mouse pointer into a captured picture, so that the viewer sees where it is.
#pragma once

#include "Picture.h"

namespace tarvo::capture {

// Blends the premultiplied pointer image onto the picture with its top-left corner at (x, y);
// parts outside the picture are clipped. Returns the rectangle of the picture it touched.
Rect drawCursor(const Image &picture, const CursorImage &cursor, int x, int y);

} // namespace tarvo::capture
