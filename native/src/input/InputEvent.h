// One input event from a viewer, after strict parsing of its JSON text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvo::input {

enum class EventType { MouseMove, MouseDown, MouseUp, KeyDown, KeyUp };

enum class MouseButton { Left, Right };

// The keys that travel by name; every other key travels as its Latin-1 character.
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
    End
};

struct Key
{
    NamedKey named = NamedKey::Character; // Character: the key is `character`
    char32_t character = 0;               // its code point, below 256
};

struct InputEvent
{
    EventType type = EventType::MouseMove;
    int x = 0; // mouse_move only, in pixels of the frames this core sent
    int y = 0;
    MouseButton button = MouseButton::Left; // mouse_down / mouse_up only
    Key key;                                // key_down / key_up only
};

// The longest event text taken. The longest real event is well under a tenth of it.
inline constexpr std::size_t MaxEventBytes = 1024;

// Parses one event. Anything but an object with exactly the keys its type needs, each of the
// right type and in range, gives nothing; so does a text longer than MaxEventBytes.
std::optional<InputEvent> parseInputEvent(std::string_view json);

// The table name of a key ("enter", ...), or nothing for a character key.
std::optional<NamedKey> namedKeyFromText(std::string_view name);

} // namespace tarvo::input
