#pragma once

class QKeyEvent;

// Whether a modifier key (Shift, Control, Alt, Super) is the one on the right of the keyboard.
// Qt names both by one key code; only the platform's own key code tells them apart, so each
// platform has its own file.
namespace KeySide {

bool isRightHand(const QKeyEvent &event);

} // namespace KeySide
