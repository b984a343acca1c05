// X11 reports a key's keysym as its native virtual key.
#include "KeySide.h"

#include <QKeyEvent>

namespace KeySide {

namespace {
// From X11/keysymdef.h; the header itself defines macros that clash with Qt's.
constexpr quint32 kShiftR = 0xffe2;
constexpr quint32 kControlR = 0xffe4;
constexpr quint32 kMetaR = 0xffe8;
constexpr quint32 kAltR = 0xffea;
constexpr quint32 kSuperR = 0xffec;
} // namespace

bool isRightHand(const QKeyEvent &event)
{
    switch (event.nativeVirtualKey()) {
    case kShiftR:
    case kControlR:
    case kMetaR:
    case kAltR:
    case kSuperR:
        return true;
    default:
        return false;
    }
}

} // namespace KeySide
