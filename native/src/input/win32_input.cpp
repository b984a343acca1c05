// Windows input injection through SendInput. Built only on Windows.
#include "InputInjector.h"

#include <windows.h>

#include <algorithm>

namespace tarvo::input {
namespace {

WORD virtualKeyFor(NamedKey key)
{
    switch (key) {
    case NamedKey::Enter:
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
        return VK_SHIFT;
    case NamedKey::Ctrl:
        return VK_CONTROL;
    case NamedKey::Alt:
        return VK_MENU;
    case NamedKey::Delete:
        return VK_DELETE;
    case NamedKey::Home:
        return VK_HOME;
    case NamedKey::End:
        return VK_END;
    case NamedKey::Character:
        break;
    }
    return 0;
}

bool isExtendedKey(WORD vk)
{
    switch (vk) {
    case VK_UP:
    case VK_DOWN:
    case VK_LEFT:
    case VK_RIGHT:
    case VK_DELETE:
    case VK_HOME:
    case VK_END:
        return true;
    default:
        return false;
    }
}

class Win32InputInjector final : public InputInjector
{
public:
    Win32InputInjector()
        : InputInjector(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN))
    {
    }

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
        case EventType::KeyDown:
            return sendKey(event.key, true);
        case EventType::KeyUp:
            return sendKey(event.key, false);
        }
        return false;
    }

private:
    bool movePointer(int x, int y)
    {
        const ScreenPoint point = toScreen(x, y);
        INPUT input{};
        input.type = INPUT_MOUSE;
        // Absolute coordinates are normalised to 0..65535 across the primary screen.
        input.mi.dx = static_cast<LONG>((point.x * 65535LL) / std::max(1, screenWidth() - 1));
        input.mi.dy = static_cast<LONG>((point.y * 65535LL) / std::max(1, screenHeight() - 1));
        input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
        return SendInput(1, &input, sizeof(INPUT)) == 1;
    }

    bool pressButton(MouseButton button, bool down)
    {
        INPUT input{};
        input.type = INPUT_MOUSE;
        if (button == MouseButton::Left)
            input.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
        else
            input.mi.dwFlags = down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP;
        return SendInput(1, &input, sizeof(INPUT)) == 1;
    }

    bool sendKey(const Key &key, bool down)
    {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        if (key.named != NamedKey::Character) {
            WORD vk = virtualKeyFor(key.named);
            input.ki.wVk = vk;
            input.ki.dwFlags = (down ? 0 : KEYEVENTF_KEYUP) | (isExtendedKey(vk) ? KEYEVENTF_EXTENDEDKEY : 0);
        } else {
            // A character is typed as itself, whatever the layout has on its keys.
            input.ki.wScan = static_cast<WORD>(key.character);
            input.ki.dwFlags = KEYEVENTF_UNICODE | (down ? 0 : KEYEVENTF_KEYUP);
        }
        return SendInput(1, &input, sizeof(INPUT)) == 1;
    }
};

} // namespace

std::unique_ptr<InputInjector> InputInjector::open()
{
    return std::make_unique<Win32InputInjector>();
}

} // namespace tarvo::input
