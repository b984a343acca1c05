#include "x11_borrowed_keys.h"

#include <algorithm>

namespace tarvo::input {

// A borrowed keycode keeps its character after the key is released: a client reads the layout
// when it gets to the key event, which on a busy machine is after the release has been sent.
// Giving the keycode back at once made such clients see a key without a character.
KeyCode BorrowedKeys::keycodeFor(KeySym keysym, const std::function<bool(KeyCode)> &isHeld)
{
    auto known = std::find_if(m_borrowed.begin(), m_borrowed.end(),
                              [keysym](const Borrowed &entry) { return entry.keysym == keysym; });
    if (known != m_borrowed.end()) {
        known->lastUse = ++m_uses;
        return known->keycode;
    }
    Borrowed *slot = nullptr;
    if (m_borrowed.size() < kKept) {
        if (KeyCode spare = unusedKeycode())
            slot = &m_borrowed.emplace_back(Borrowed{spare, NoSymbol, 0});
    }
    if (!slot)
        slot = leastRecentlyUsed(isHeld);
    if (!slot)
        return 0;
    map(slot->keycode, keysym);
    slot->keysym = keysym;
    slot->lastUse = ++m_uses;
    return slot->keycode;
}

void BorrowedKeys::restoreAll()
{
    for (const Borrowed &entry : m_borrowed)
        map(entry.keycode, NoSymbol);
    m_borrowed.clear();
}

// Searches from the top: the low keycodes are the physical keys of the layout.
KeyCode BorrowedKeys::unusedKeycode() const
{
    int minKeycode = 0;
    int maxKeycode = 0;
    XDisplayKeycodes(m_display, &minKeycode, &maxKeycode);
    int perKeycode = 0;
    KeySym *map = XGetKeyboardMapping(m_display, static_cast<KeyCode>(minKeycode), maxKeycode - minKeycode + 1,
                                      &perKeycode);
    if (!map)
        return 0;
    KeyCode spare = 0;
    for (int keycode = maxKeycode; keycode >= minKeycode && spare == 0; --keycode) {
        const KeySym *syms = map + (keycode - minKeycode) * perKeycode;
        const bool unused = std::all_of(syms, syms + perKeycode, [](KeySym s) { return s == NoSymbol; });
        const bool ours = std::any_of(m_borrowed.begin(), m_borrowed.end(),
                                      [keycode](const Borrowed &entry) { return entry.keycode == keycode; });
        if (unused && !ours)
            spare = static_cast<KeyCode>(keycode);
    }
    XFree(map);
    return spare;
}

BorrowedKeys::Borrowed *BorrowedKeys::leastRecentlyUsed(const std::function<bool(KeyCode)> &isHeld)
{
    Borrowed *oldest = nullptr;
    for (Borrowed &entry : m_borrowed) {
        if (!isHeld(entry.keycode) && (!oldest || entry.lastUse < oldest->lastUse))
            oldest = &entry;
    }
    return oldest;
}

void BorrowedKeys::map(KeyCode keycode, KeySym keysym)
{
    KeySym syms[2] = {keysym, keysym};
    XChangeKeyboardMapping(m_display, keycode, 2, syms, 1);
    XSync(m_display, False);
}

} // namespace tarvo::input
