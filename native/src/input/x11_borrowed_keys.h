// Characters the keyboard layout lacks are typed on spare keycodes that we map to them.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace tarvo::input {

class BorrowedKeys
{
public:
    // How many characters keep their borrowed keycode at once. A mapping is changed only when
    // a character beyond these is typed, long after its last use.
    static constexpr std::size_t kKept = 8;

    explicit BorrowedKeys(Display *display)
        : m_display(display)
    {
    }
    BorrowedKeys(const BorrowedKeys &) = delete;
    BorrowedKeys &operator=(const BorrowedKeys &) = delete;

    // A keycode that types the keysym, mapped if needed; 0 when none can be had. `isHeld`
    // protects keycodes that are pressed at the moment from being mapped to something else.
    KeyCode keycodeFor(KeySym keysym, const std::function<bool(KeyCode)> &isHeld);

    // Gives every borrowed keycode back to the layout.
    void restoreAll();

private:
    struct Borrowed
    {
        KeyCode keycode = 0;
        KeySym keysym = NoSymbol;
        std::uint64_t lastUse = 0;
    };

    KeyCode unusedKeycode() const;
    Borrowed *leastRecentlyUsed(const std::function<bool(KeyCode)> &isHeld);
    void map(KeyCode keycode, KeySym keysym);

    Display *m_display;
    std::vector<Borrowed> m_borrowed;
    std::uint64_t m_uses = 0;
};

} // namespace tarvo::input
