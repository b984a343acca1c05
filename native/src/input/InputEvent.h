// One input event from a viewer, after strict parsing of its JSON text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvo::input {

enum class EventType { MouseMove, MouseDown, MouseUp, Wheel, KeyDown, KeyUp };

enum class MouseButton { Left, Right, Middle, Back, Forward };

// The keys that travel by name; every other key travels as its character. Where a key exists on
// both sides of the keyboard, the plain name is the left one.
enum class NamedKey {
    Character,
    Enter,
    Backspace,
    Tab,
    Escape,
    Space,
    Up,
    Down,
    Left,
    Right,
    Shift,
    Ctrl,
    Alt,
    Delete,
    Home,
    End,
    // Added after the first version of the protocol; an older host ignores them.
    Insert,
    PageUp,
    PageDown,
    PrintScreen,
    ScrollLock,
    Pause,
    CapsLock,
    NumLock,
    ShiftRight,
    CtrlRight,
    AltRight,
    AltGr,
    Super,
    SuperRight,
    Menu,
    Function, // F1..F24: Key::number
    KeypadDigit, // 0..9: Key::number
    KeypadDecimal,
    KeypadDivide,
    KeypadMultiply,
    KeypadSubtract,
    KeypadAdd,
    KeypadEnter,
    KeypadEqual,
};

struct Key
{
    NamedKey named = NamedKey::Character; // Character: the key is `character`
    char32_t character = 0;               // its code point
    int number = 0;                       // Function: 1..24; KeypadDigit: 0..9
};

struct InputEvent
{
    EventType type = EventType::MouseMove;
    int x = 0; // mouse_move: in pixels of the frames this core sent; wheel: steps to the right
    int y = 0; // mouse_move: as x; wheel: steps up (away from the user)
    MouseButton button = MouseButton::Left; // mouse_down / mouse_up only
    Key key;                                // key_down / key_up only
};

// The longest event text taken. The longest real event is well under a tenth of it.
inline constexpr std::size_t MaxEventBytes = 1024;

// The most wheel steps one event may carry on each axis: a viewer sends whole steps as they
// accumulate, a few at a time, so more is no real wheel.
inline constexpr int MaxWheelSteps = 100;

// Parses one event. Anything but an object with exactly the keys its type needs, each of the
// right type and in range, gives nothing; so does a text longer than MaxEventBytes.
std::optional<InputEvent> parseInputEvent(std::string_view json);

// The key a table name stands for ("enter", "f5", "kp_7", ...), or nothing for any other text.
std::optional<Key> namedKeyFromText(std::string_view name);

} // namespace tarvo::input
