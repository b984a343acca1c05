// Windows input injection through SendInput. Built only on Windows.
#include "InputInjector.h"

#include <windows.h>

#include <algorithm>

namespace tarvo::input {
namespace {

// Gives 0 only for Character, which sendKey() sends another way before asking. Shift, Ctrl and Alt
// use the codes of a particular side rather than the general ones, so that a left and a right key
// stay distinct.
WORD virtualKeyFor(const Key &key)
{
    switch (key.named) {
    case NamedKey::Enter:
    case NamedKey::KeypadEnter: // the same key code, told apart by the extended flag
        return VK_RETURN;
    case NamedKey::Backspace:
        return VK_BACK;
    case NamedKey::Tab:
        return VK_TAB;
    case NamedKey::Escape:
        return VK_ESCAPE;
    case NamedKey::Space:
        return VK_SPACE;
    case NamedKey::Up:
        return VK_UP;
    case NamedKey::Down:
        return VK_DOWN;
    case NamedKey::Left:
        return VK_LEFT;
    case NamedKey::Right:
        return VK_RIGHT;
    case NamedKey::Shift:
        return VK_LSHIFT;
    case NamedKey::Ctrl:
        return VK_LCONTROL;
    case NamedKey::Alt:
        return VK_LMENU;
    case NamedKey::Delete:
        return VK_DELETE;
    case NamedKey::Home:
        return VK_HOME;
    case NamedKey::End:
        return VK_END;
    case NamedKey::Insert:
        return VK_INSERT;
    case NamedKey::PageUp:
        return VK_PRIOR;
    case NamedKey::PageDown:
        return VK_NEXT;
    case NamedKey::PrintScreen:
        return VK_SNAPSHOT;
    case NamedKey::ScrollLock:
        return VK_SCROLL;
    case NamedKey::Pause:
        return VK_PAUSE;
    case NamedKey::CapsLock:
        return VK_CAPITAL;
    case NamedKey::NumLock:
        return VK_NUMLOCK;
    case NamedKey::ShiftRight:
        return VK_RSHIFT;
    case NamedKey::CtrlRight:
        return VK_RCONTROL;
    case NamedKey::AltRight:
    case NamedKey::AltGr: // a layout with AltGr makes it of the right Alt
        return VK_RMENU;
    case NamedKey::Super:
        return VK_LWIN;
    case NamedKey::SuperRight:
        return VK_RWIN;
    case NamedKey::Menu:
        return VK_APPS;
    case NamedKey::Function:
        // number starts at 1, hence the subtraction: F5 is VK_F1 + 4. The parser lets only 1 to 24
        // through.
        return WORD(VK_F1 + key.number - 1); // VK_F1..VK_F24 are consecutive
    case NamedKey::KeypadDigit:
        // The digit codes are consecutive too, but start at 0: digit 7 is VK_NUMPAD0 + 7.
        return WORD(VK_NUMPAD0 + key.number);
    case NamedKey::KeypadDecimal:
        return VK_DECIMAL;
    case NamedKey::KeypadDivide:
        return VK_DIVIDE;
    case NamedKey::KeypadMultiply:
        return VK_MULTIPLY;
    case NamedKey::KeypadSubtract:
        return VK_SUBTRACT;
    case NamedKey::KeypadAdd:
        return VK_ADD;
    case NamedKey::KeypadEqual:
        return VK_OEM_NEC_EQUAL;
    case NamedKey::Character:
        break;
    }
    return 0;
}

// The extended flag tells apart keys that share a scan code, such as the separate arrows and those
// on the keypad. Right Shift is not listed because it has a scan code of its own.
bool isExtendedKey(const Key &key, WORD vk)
{
    // Has to be decided by name: its vk is VK_RETURN, the same as the main Enter, which must not
    // get the flag.
    if (key.named == NamedKey::KeypadEnter)
        return true;
    switch (vk) {
    case VK_UP:
    case VK_DOWN:
    case VK_LEFT:
    case VK_RIGHT:
    case VK_DELETE:
    case VK_HOME:
    case VK_END:
    case VK_INSERT:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_SNAPSHOT:
    case VK_NUMLOCK:
    case VK_RCONTROL:
    case VK_RMENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_APPS:
    case VK_DIVIDE:
        return true;
    default:
        return false;
    }
}

class Win32InputInjector final : public InputInjector
{
public:
    // The primary screen's size also becomes the picture size, so positions pass unscaled until
    // setPictureSize() is called.
    Win32InputInjector()
        : InputInjector(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN))
    {
    }

    // Each helper returns true only when SendInput reports that it inserted every event it was
    // given, and that result is passed on unchanged.
    bool inject(const InputEvent &event) override
    {
        // The display settings may have changed since the last event.
        setScreenSize(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
        switch (event.type) {
        case EventType::MouseMove:
            return movePointer(event.x, event.y);
        case EventType::MouseDown:
            return pressButton(event.button, true);
        case EventType::MouseUp:
            return pressButton(event.button, false);
        case EventType::Wheel:
            return turnWheel(event.x, event.y);
        case EventType::KeyDown:
            return sendKey(event.key, true);
        case EventType::KeyUp:
            return sendKey(event.key, false);
        }
        return false;
    }

private:
    // A position is scaled twice: toScreen() takes it from picture to screen pixels and keeps it
    // on the screen, then it is spread over the absolute range. On a screen 1920 wide, pixel 0
    // gives 0, 960 gives 32784 and 1919 gives 65535.
    bool movePointer(int x, int y)
    {
        const ScreenPoint point = toScreen(x, y);
        INPUT input{};
        input.type = INPUT_MOUSE;
        // Absolute coordinates are normalised to 0..65535 across the primary screen.
        input.mi.dx = static_cast<LONG>((point.x * 65535LL) / std::max(1, screenWidth() - 1));
        // Dividing by the last pixel's index rather than the size lets that pixel reach 65535. The
        // max() keeps the divisor above zero for a size of 1 or 0, and the LL constant makes the
        // product 64 bits wide.
        input.mi.dy = static_cast<LONG>((point.y * 65535LL) / std::max(1, screenHeight() - 1));
        // Without MOUSEEVENTF_ABSOLUTE, dx and dy would be taken as a movement from the current
        // position.
        input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
        return SendInput(1, &input, sizeof(INPUT)) == 1;
    }

    // Carries no position: the button acts wherever the pointer is, so the move that leads there
    // has to be injected first.
    bool pressButton(MouseButton button, bool down)
    {
        INPUT input{};
        input.type = INPUT_MOUSE;
        switch (button) {
        case MouseButton::Left:
            input.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
            break;
        case MouseButton::Right:
            input.mi.dwFlags = down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP;
            break;
        case MouseButton::Middle:
            input.mi.dwFlags = down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP;
            break;
        case MouseButton::Back:
        case MouseButton::Forward:
            input.mi.dwFlags = down ? MOUSEEVENTF_XDOWN : MOUSEEVENTF_XUP;
            // The two side buttons share one pair of flags, and only mouseData says which of them
            // is meant.
            input.mi.mouseData = button == MouseButton::Back ? XBUTTON1 : XBUTTON2;
            break;
        }
        return SendInput(1, &input, sizeof(INPUT)) == 1;
    }

    // One event per axis; a step is one WHEEL_DELTA. Positive horizontal values scroll right.
    bool turnWheel(int right, int up)
    {
        INPUT inputs[2]{};
        // Counts the filled entries, which are packed from the front: a purely horizontal turn
        // uses inputs[0]. The parser refuses an event with both axes at zero, so a parsed one
        // fills at least one.
        UINT count = 0;
        if (up != 0) {
            inputs[count].type = INPUT_MOUSE;
            inputs[count].mi.dwFlags = MOUSEEVENTF_WHEEL;
            // mouseData is unsigned but Windows reads the wheel amount as signed, so the cast
            // keeps the bits of a negative turn: two steps down are -240.
            inputs[count++].mi.mouseData = static_cast<DWORD>(up * WHEEL_DELTA);
        }
        if (right != 0) {
            inputs[count].type = INPUT_MOUSE;
            inputs[count].mi.dwFlags = MOUSEEVENTF_HWHEEL;
            inputs[count++].mi.mouseData = static_cast<DWORD>(right * WHEEL_DELTA);
        }
        return SendInput(count, inputs, sizeof(INPUT)) == count;
    }

    bool sendKey(const Key &key, bool down)
    {
        // Characters have no entry in virtualKeyFor() and must leave before it is asked.
        if (key.named == NamedKey::Character)
            return typeCharacter(key.character, down);
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        const WORD vk = virtualKeyFor(key);
        input.ki.wVk = vk;
        // The two flags are independent: releasing the right Ctrl sets both, pressing the main
        // Enter sets neither.
        input.ki.dwFlags = (down ? 0 : KEYEVENTF_KEYUP) | (isExtendedKey(key, vk) ? KEYEVENTF_EXTENDEDKEY : 0);
        return SendInput(1, &input, sizeof(INPUT)) == 1;
    }

    // A character is typed as itself, whatever the layout has on its keys; one beyond the
    // Basic Multilingual Plane as its two UTF-16 halves.
    static bool typeCharacter(char32_t character, bool down)
    {
        WORD units[2];
        UINT count = 0;
        if (character < 0x10000) {
            units[count++] = static_cast<WORD>(character);
        } else {
            // The 20 bits left after the subtraction are split in halves of ten. For U+1F600 the
            // value is 0xF600, which gives 0xD83D and 0xDE00.
            const char32_t value = character - 0x10000;
            units[count++] = static_cast<WORD>(0xD800 + (value >> 10));
            units[count++] = static_cast<WORD>(0xDC00 + (value & 0x3FF));
        }
        INPUT inputs[2]{};
        // Both halves go the same way: a press sends two downs and the later release two ups. wVk
        // stays 0, as KEYEVENTF_UNICODE requires, with the UTF-16 unit in wScan.
        for (UINT i = 0; i < count; ++i) {
            inputs[i].type = INPUT_KEYBOARD;
            inputs[i].ki.wScan = units[i];
            inputs[i].ki.dwFlags = KEYEVENTF_UNICODE | (down ? 0 : KEYEVENTF_KEYUP);
        }
        // One call for both halves keeps other input from coming between them; it counts as done
        // only if both were taken.
        return SendInput(count, inputs, sizeof(INPUT)) == count;
    }
};

} // namespace

// This version never returns null, since it has no connection to open that could fail. The caller
// owns the injector.
std::unique_ptr<InputInjector> InputInjector::open()
{
    return std::make_unique<Win32InputInjector>();
}

} // namespace tarvo::input
