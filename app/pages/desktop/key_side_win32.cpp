// Windows reports one virtual key for both Shifts (told apart by the scan code) and one for both
// Controls and both Alts (the right one with the extended-key scan code, 0xE0 prefix).
#include "KeySide.h"

#include <QKeyEvent>

namespace KeySide {

namespace {
constexpr quint32 kRightShiftScanCode = 0x36;
constexpr quint32 kRightControlScanCode = 0x11D;
constexpr quint32 kRightAltScanCode = 0x138;
constexpr quint32 kRightWindowsScanCode = 0x15C;
} // namespace

bool isRightHand(const QKeyEvent &event)
{
    switch (event.nativeScanCode()) {
    case kRightShiftScanCode:
    case kRightControlScanCode:
    case kRightAltScanCode:
    case kRightWindowsScanCode:
        return true;
    default:
        return false;
    }
}

} // namespace KeySide
