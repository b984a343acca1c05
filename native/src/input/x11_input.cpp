// X11 input injection through XTest on a connection of its own.
#include "InputInjector.h"
#include "x11_error_trap.h"

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <map>

namespace tarvo::input {
namespace {

KeySym keysymFor(const Key &key)
{
    switch (key.named) {
    case NamedKey::Enter: return XK_Return;
    case NamedKey::Backspace: return XK_BackSpace;
    case NamedKey::Tab: return XK_Tab;
    case NamedKey::Escape: return XK_Escape;
    case NamedKey::Space: return XK_space;
    case NamedKey::Up: return XK_Up;
    case NamedKey::Down: return XK_Down;
    case NamedKey::Left: return XK_Left;
    case NamedKey::Right: return XK_Right;
    case NamedKey::Shift: return XK_Shift_L;
    case NamedKey::Ctrl: return XK_Control_L;
    case NamedKey::Alt: return XK_Alt_L;
    case NamedKey::Delete: return XK_Delete;
    case NamedKey::Home: return XK_Home;
    case NamedKey::End: return XK_End;
    case NamedKey::Character: break;
    }
    // Latin-1 keysyms are the code points themselves.
    return static_cast<KeySym>(key.character);
}

class X11InputInjector final : public InputInjector {
public:
    explicit X11InputInjector(Display *display)
        : InputInjector(DisplayWidth(display, DefaultScreen(display)),
                        DisplayHeight(display, DefaultScreen(display))),
          m_display(display)
    {
        XSelectInput(display, DefaultRootWindow(display), StructureNotifyMask);
    }

    ~X11InputInjector() override
    {
        // Nothing may stay pressed or remapped after we leave.
        for (auto &[keysym, held] : m_held)
            release(held);
        XSync(m_display, False);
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
        case EventType::MouseMove: ok = movePointer(event.x, event.y); break;
        case EventType::MouseDown: ok = pressButton(event.button, true); break;
        case EventType::MouseUp: ok = pressButton(event.button, false); break;
        case EventType::KeyDown: ok = keyDown(keysymFor(event.key)); break;
        case EventType::KeyUp: ok = keyUp(keysymFor(event.key)); break;
        }
        return ok && !trap.failed();
    }

private:
    struct HeldKey {
        KeyCode keycode = 0;
        bool borrowed = false; // a spare keycode we mapped for this keysym
    };

    bool movePointer(int x, int y)
    {
        const ScreenPoint point = toScreen(x, y);
        return XTestFakeMotionEvent(m_display, DefaultScreen(m_display), point.x, point.y, CurrentTime);
    }

    bool pressButton(MouseButton button, bool down)
    {
        unsigned int number = button == MouseButton::Left ? Button1 : Button3;
        return XTestFakeButtonEvent(m_display, number, down ? True : False, CurrentTime);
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
            return XTestFakeKeyEvent(m_display, m_held[keysym].keycode, True, CurrentTime);
        HeldKey held;
        held.keycode = unshiftedKeycode(keysym);
        if (held.keycode == 0) {
            held.keycode = borrowSpareKeycode(keysym);
            held.borrowed = held.keycode != 0;
        }
        if (held.keycode == 0)
            return false;
        m_held[keysym] = held;
        return XTestFakeKeyEvent(m_display, held.keycode, True, CurrentTime);
    }

    bool keyUp(KeySym keysym)
    {
        auto it = m_held.find(keysym);
        if (it == m_held.end()) {
            // Released without a press we made: release whatever key types it, if any.
            KeyCode keycode = unshiftedKeycode(keysym);
            return keycode != 0 && XTestFakeKeyEvent(m_display, keycode, False, CurrentTime);
        }
        HeldKey held = it->second;
        m_held.erase(it);
        release(held);
        return true;
    }

    void release(const HeldKey &held)
    {
        XTestFakeKeyEvent(m_display, held.keycode, False, CurrentTime);
        if (held.borrowed) {
            // The release must be processed before the keycode loses its meaning.
            XSync(m_display, False);
            KeySym none[2] = {NoSymbol, NoSymbol};
            XChangeKeyboardMapping(m_display, held.keycode, 2, none, 1);
            XSync(m_display, False);
        }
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

    // Maps an unused keycode to the keysym so that a character the layout lacks can be typed.
    KeyCode borrowSpareKeycode(KeySym keysym)
    {
        int minKeycode = 0;
        int maxKeycode = 0;
        XDisplayKeycodes(m_display, &minKeycode, &maxKeycode);
        int perKeycode = 0;
        KeySym *map = XGetKeyboardMapping(m_display, static_cast<KeyCode>(minKeycode),
                                          maxKeycode - minKeycode + 1, &perKeycode);
        if (!map)
            return 0;
        KeyCode spare = 0;
        // Search from the top: the low keycodes are the physical keys of the layout.
        for (int keycode = maxKeycode; keycode >= minKeycode && spare == 0; --keycode) {
            const KeySym *syms = map + (keycode - minKeycode) * perKeycode;
            bool unused = std::all_of(syms, syms + perKeycode, [](KeySym s) { return s == NoSymbol; });
            if (unused && !isBorrowed(static_cast<KeyCode>(keycode)))
                spare = static_cast<KeyCode>(keycode);
        }
        XFree(map);
        if (spare == 0)
            return 0;
        KeySym syms[2] = {keysym, keysym};
        XChangeKeyboardMapping(m_display, spare, 2, syms, 1);
        XSync(m_display, False);
        return spare;
    }

    bool isBorrowed(KeyCode keycode) const
    {
        return std::any_of(m_held.begin(), m_held.end(), [keycode](const auto &entry) {
            return entry.second.borrowed && entry.second.keycode == keycode;
        });
    }

    Display *m_display;
    std::map<KeySym, HeldKey> m_held;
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
