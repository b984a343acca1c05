// X11 input injection through XTest on a connection of its own.
#include "InputInjector.h"
#include "x11_borrowed_keys.h"
#include "x11_error_trap.h"

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace tarvo::input {
namespace {

KeySym keysymFor(const Key &key)
{
    switch (key.named) {
    case NamedKey::Enter:
        return XK_Return;
    case NamedKey::Backspace:
        return XK_BackSpace;
    case NamedKey::Tab:
        return XK_Tab;
    case NamedKey::Escape:
        return XK_Escape;
    case NamedKey::Space:
        return XK_space;
    case NamedKey::Up:
        return XK_Up;
    case NamedKey::Down:
        return XK_Down;
    case NamedKey::Left:
        return XK_Left;
    case NamedKey::Right:
        return XK_Right;
    case NamedKey::Shift:
        return XK_Shift_L;
    case NamedKey::Ctrl:
        return XK_Control_L;
    case NamedKey::Alt:
        return XK_Alt_L;
    case NamedKey::Delete:
        return XK_Delete;
    case NamedKey::Home:
        return XK_Home;
    case NamedKey::End:
        return XK_End;
    case NamedKey::Insert:
        return XK_Insert;
    case NamedKey::PageUp:
        return XK_Prior;
    case NamedKey::PageDown:
        return XK_Next;
    case NamedKey::PrintScreen:
        return XK_Print;
    case NamedKey::ScrollLock:
        return XK_Scroll_Lock;
    case NamedKey::Pause:
        return XK_Pause;
    case NamedKey::CapsLock:
        return XK_Caps_Lock;
    case NamedKey::NumLock:
        return XK_Num_Lock;
    case NamedKey::ShiftRight:
        return XK_Shift_R;
    case NamedKey::CtrlRight:
        return XK_Control_R;
    case NamedKey::AltRight:
        return XK_Alt_R;
    case NamedKey::AltGr:
        return XK_ISO_Level3_Shift;
    case NamedKey::Super:
        return XK_Super_L;
    case NamedKey::SuperRight:
        return XK_Super_R;
    case NamedKey::Menu:
        return XK_Menu;
    case NamedKey::Function:
        return XK_F1 + KeySym(key.number - 1); // F1..F35 are consecutive
    case NamedKey::KeypadDigit:
        return XK_KP_0 + KeySym(key.number);
    case NamedKey::KeypadDecimal:
        return XK_KP_Decimal;
    case NamedKey::KeypadDivide:
        return XK_KP_Divide;
    case NamedKey::KeypadMultiply:
        return XK_KP_Multiply;
    case NamedKey::KeypadSubtract:
        return XK_KP_Subtract;
    case NamedKey::KeypadAdd:
        return XK_KP_Add;
    case NamedKey::KeypadEnter:
        return XK_KP_Enter;
    case NamedKey::KeypadEqual:
        return XK_KP_Equal;
    case NamedKey::Character:
        break;
    }
    // Latin-1 keysyms are the code points themselves; the rest of Unicode has keysyms of its own.
    if (key.character < 0x100)
        return static_cast<KeySym>(key.character);
    return 0x01000000 | static_cast<KeySym>(key.character);
}

unsigned int buttonNumber(MouseButton button)
{
    switch (button) {
    case MouseButton::Left:
        return Button1;
    case MouseButton::Middle:
        return Button2;
    case MouseButton::Right:
        return Button3;
    case MouseButton::Back:
        return 8;
    case MouseButton::Forward:
        return 9;
    }
    return Button1;
}

class X11InputInjector final : public InputInjector
{
public:
    explicit X11InputInjector(Display *display)
        : InputInjector(DisplayWidth(display, DefaultScreen(display)), DisplayHeight(display, DefaultScreen(display)))
        , m_display(display)
        , m_borrowedKeys(display)
    {
        XSelectInput(display, DefaultRootWindow(display), StructureNotifyMask);
    }

    ~X11InputInjector() override
    {
        // Nothing may stay pressed or remapped after we leave.
        for (auto &[keysym, keycode] : m_held)
            XTestFakeKeyEvent(m_display, keycode, False, CurrentTime);
        XSync(m_display, False);
        m_borrowedKeys.restoreAll();
        XCloseDisplay(m_display);
    }

    bool inject(const InputEvent &event) override
    {
        processEvents();
        // The trap's closing sync also waits for the server to have applied the event: whatever
        // the caller does next (or asks any other client) then sees its effect.
        x11::ErrorTrap trap(m_display);
        bool ok = false;
        switch (event.type) {
        case EventType::MouseMove:
            ok = movePointer(event.x, event.y);
            break;
        case EventType::MouseDown:
            ok = pressButton(event.button, true);
            break;
        case EventType::MouseUp:
            ok = pressButton(event.button, false);
            break;
        case EventType::Wheel:
            ok = turnWheel(event.x, event.y);
            break;
        case EventType::KeyDown:
            ok = keyDown(keysymFor(event.key));
            break;
        case EventType::KeyUp:
            ok = keyUp(keysymFor(event.key));
            break;
        }
        return ok && !trap.failed();
    }

private:
    bool movePointer(int x, int y)
    {
        const ScreenPoint point = toScreen(x, y);
        return XTestFakeMotionEvent(m_display, DefaultScreen(m_display), point.x, point.y, CurrentTime);
    }

    bool pressButton(MouseButton button, bool down)
    {
        return XTestFakeButtonEvent(m_display, buttonNumber(button), down ? True : False, CurrentTime);
    }

    // X has no wheel of its own: a step is a click of button 4 (up), 5 (down), 6 (left) or 7 (right).
    bool turnWheel(int right, int up)
    {
        const auto clicks = [this](unsigned int button, int count) {
            bool ok = true;
            for (int i = 0; i < count && ok; ++i)
                ok = XTestFakeButtonEvent(m_display, button, True, CurrentTime)
                    && XTestFakeButtonEvent(m_display, button, False, CurrentTime);
            return ok;
        };
        return clicks(up > 0 ? 4 : 5, std::abs(up)) && clicks(right > 0 ? 7 : 6, std::abs(right));
    }

    // Keymap changes (ours or anyone's) reach Xlib's cached copy only through the events, and
    // screen size changes reach us only as the root window's ConfigureNotify.
    void processEvents()
    {
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
            } else if (event.type == ConfigureNotify && event.xconfigure.window == DefaultRootWindow(m_display)) {
                setScreenSize(event.xconfigure.width, event.xconfigure.height);
            }
        }
    }

    bool keyDown(KeySym keysym)
    {
        if (m_held.count(keysym)) // a repeated key_down keeps the key held, as auto-repeat would
            return XTestFakeKeyEvent(m_display, m_held[keysym], True, CurrentTime);
        KeyCode keycode = unshiftedKeycode(keysym);
        if (keycode == 0)
            keycode = m_borrowedKeys.keycodeFor(keysym, [this](KeyCode code) { return isHeld(code); });
        if (keycode == 0)
            return false;
        m_held[keysym] = keycode;
        return XTestFakeKeyEvent(m_display, keycode, True, CurrentTime);
    }

    bool keyUp(KeySym keysym)
    {
        auto it = m_held.find(keysym);
        // Released without a press we made: release whatever key types it, if any.
        const KeyCode keycode = it != m_held.end() ? it->second : unshiftedKeycode(keysym);
        if (it != m_held.end())
            m_held.erase(it);
        return keycode != 0 && XTestFakeKeyEvent(m_display, keycode, False, CurrentTime);
    }

    bool isHeld(KeyCode keycode) const
    {
        return std::any_of(m_held.begin(), m_held.end(),
                           [keycode](const auto &entry) { return entry.second == keycode; });
    }

    // A keycode that gives the keysym without modifiers in the current layout. Pressing one
    // that needs Shift would type something else unless we also pressed Shift.
    KeyCode unshiftedKeycode(KeySym keysym)
    {
        KeyCode keycode = XKeysymToKeycode(m_display, keysym);
        if (keycode == 0)
            return 0;
        if (XkbKeycodeToKeysym(m_display, keycode, 0, 0) == keysym)
            return keycode;
        // Letters are listed by their lower-case keysym; anything else on level 2 is borrowed.
        return 0;
    }

    Display *m_display;
    std::map<KeySym, KeyCode> m_held;
    BorrowedKeys m_borrowedKeys;
};

} // namespace

std::unique_ptr<InputInjector> InputInjector::open()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
        XCloseDisplay(display);
        return nullptr;
    }
    return std::make_unique<X11InputInjector>(display);
}

} // namespace tarvo::input
