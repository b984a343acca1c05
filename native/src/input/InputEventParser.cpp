/*
 * Turns the JSON text of one event into an InputEvent, or into nothing when any step refuses it.
 * parseInputEvent() checks the length, lets EventReader gather the flat members while the library
 * reads the text, and hands them to parseObject(), which picks the type and demands exactly the
 * members that type has. A key's text is looked up as a name first and decoded as a single UTF-8
 * character only after that.
 */
#include "InputEvent.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <limits>
#include <string>
#include <utility>

namespace tarvo::input {
namespace {

using Json = nlohmann::json;

// The array size must equal the number of entries: a larger one would leave empty names at the
// end, and an empty key text would then match one of them.
constexpr std::array<std::pair<std::string_view, NamedKey>, 37> kKeyNames{{
    {"enter", NamedKey::Enter},
    {"backspace", NamedKey::Backspace},
    {"tab", NamedKey::Tab},
    {"escape", NamedKey::Escape},
    {"space", NamedKey::Space},
    {"up", NamedKey::Up},
    {"down", NamedKey::Down},
    {"left", NamedKey::Left},
    {"right", NamedKey::Right},
    {"shift", NamedKey::Shift},
    {"ctrl", NamedKey::Ctrl},
    {"alt", NamedKey::Alt},
    {"delete", NamedKey::Delete},
    {"home", NamedKey::Home},
    {"end", NamedKey::End},
    {"insert", NamedKey::Insert},
    {"page_up", NamedKey::PageUp},
    {"page_down", NamedKey::PageDown},
    {"print_screen", NamedKey::PrintScreen},
    {"scroll_lock", NamedKey::ScrollLock},
    {"pause", NamedKey::Pause},
    {"caps_lock", NamedKey::CapsLock},
    {"num_lock", NamedKey::NumLock},
    {"shift_r", NamedKey::ShiftRight},
    {"ctrl_r", NamedKey::CtrlRight},
    {"alt_r", NamedKey::AltRight},
    {"altgr", NamedKey::AltGr},
    {"super", NamedKey::Super},
    {"super_r", NamedKey::SuperRight},
    {"menu", NamedKey::Menu},
    {"kp_decimal", NamedKey::KeypadDecimal},
    {"kp_divide", NamedKey::KeypadDivide},
    {"kp_multiply", NamedKey::KeypadMultiply},
    {"kp_subtract", NamedKey::KeypadSubtract},
    {"kp_add", NamedKey::KeypadAdd},
    {"kp_enter", NamedKey::KeypadEnter},
    {"kp_equal", NamedKey::KeypadEqual},
}};

// The number after `prefix` in `name`, written without a leading zero, if it lies in [low, high].
std::optional<int> numberAfter(std::string_view name, std::string_view prefix, int low, int high)
{
    // At most two characters may follow the prefix, which also keeps the sum below far from
    // overflow. The bare prefix is refused, so "f" is left to be read as a character.
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 2 || name.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    const std::string_view digits = name.substr(prefix.size());
    // "f05" is refused, while the single digit of "kp_0" passes.
    if (digits.size() > 1 && digits[0] == '0')
        return std::nullopt;
    int value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

// Decodes text that is exactly one UTF-8 encoded code point (shortest form only).
std::optional<char32_t> singleCodePoint(std::string_view text)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    if (text.empty())
        return std::nullopt;
    const unsigned char lead = byte(0);
    size_t length = 0;
    char32_t value = 0;
    // The lowest value that needs this many bytes. Anything below it is an overlong form: C0 80
    // decodes to 0, which is less than 0x80.
    char32_t smallest = 0;
    if (lead < 0x80) {
        length = 1;
        value = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
        smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
        smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
        smallest = 0x10000;
    } else {
        return std::nullopt;
    }
    // Refuses text cut short as well as text with a second character, and keeps the reads below
    // inside the text.
    if (text.size() != length)
        return std::nullopt;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return std::nullopt;
        // Each following byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
        // 0x20AC.
        value = (value << 6) | (byte(i) & 0x3F);
    }
    // A four-byte form can reach past 0x10FFFF, and a three-byte form can spell a surrogate, so
    // the length test alone is not enough.
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return value;
}

// A character some key could type: no control character, no surrogate, no non-character.
bool isTypableCharacter(char32_t c)
{
    if (c < 0x20 || (c >= 0x7F && c < 0xA0))
        return false;
    // Dropping the lowest bit catches the last two code points of every plane in one test: 0x1FFFF
    // & 0xFFFE is 0xFFFE.
    if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE)
        return false;
    return true;
}

// Gives nothing for a missing member, a string or a number written with a fraction: 1.0 is a float
// to the library, even though its value is whole.
std::optional<int> intMember(const Json &object, const char *name)
{
    auto it = object.find(name);
    if (it == object.end() || !it->is_number_integer())
        return std::nullopt;
    // The library stores a number without a minus sign as unsigned. It is compared in that type,
    // since a value above the signed 64-bit range would turn negative if it were read as signed.
    if (it->is_number_unsigned()) {
        auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
            return std::nullopt;
        return static_cast<int>(v);
    }
    auto v = it->get<std::int64_t>();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(v);
}

// The pointer leads into the object itself, so it is good only while the object lives and is not
// changed. Null stands for a missing member or one of another type.
const std::string *stringMember(const Json &object, const char *name)
{
    auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        return nullptr;
    return it->get_ptr<const std::string *>();
}

// Names must match to the letter: "Left" is refused.
std::optional<MouseButton> parseButton(const Json &object)
{
    const std::string *name = stringMember(object, "button");
    if (!name)
        return std::nullopt;
    if (*name == "left")
        return MouseButton::Left;
    if (*name == "right")
        return MouseButton::Right;
    if (*name == "middle")
        return MouseButton::Middle;
    if (*name == "back")
        return MouseButton::Back;
    if (*name == "forward")
        return MouseButton::Forward;
    return std::nullopt;
}

// Names win over characters, but no name is a single character, so nothing typable is hidden:
// "space" gives NamedKey::Space, while " " gives the character 0x20.
std::optional<Key> parseKey(const Json &object)
{
    const std::string *text = stringMember(object, "key");
    if (!text)
        return std::nullopt;
    if (auto named = namedKeyFromText(*text))
        return named;
    auto c = singleCodePoint(*text);
    if (!c || !isTypableCharacter(*c))
        return std::nullopt;
    return Key{NamedKey::Character, *c, 0};
}

std::optional<EventType> parseType(const std::string &type)
{
    if (type == "mouse_move")
        return EventType::MouseMove;
    if (type == "mouse_down")
        return EventType::MouseDown;
    if (type == "mouse_up")
        return EventType::MouseUp;
    if (type == "wheel")
        return EventType::Wheel;
    if (type == "key_down")
        return EventType::KeyDown;
    if (type == "key_up")
        return EventType::KeyUp;
    return std::nullopt;
}

// In every case the members needed are found first and then the size is compared. With type, x and
// y present and a size of 3, there is no room for an unknown member.
std::optional<InputEvent> parseObject(const Json &object)
{
    const std::string *typeText = stringMember(object, "type");
    if (!typeText)
        return std::nullopt;
    auto type = parseType(*typeText);
    if (!type)
        return std::nullopt;

    InputEvent event;
    event.type = *type;
    switch (*type) {
    case EventType::MouseMove: {
        auto x = intMember(object, "x");
        auto y = intMember(object, "y");
        // Only the int range limits a position here; toScreen() brings it onto the screen later.
        if (!x || !y || object.size() != 3)
            return std::nullopt;
        event.x = *x;
        event.y = *y;
        return event;
    }
    case EventType::Wheel: {
        // Whole steps on each axis; an event that moves nothing is no wheel event.
        auto dx = intMember(object, "dx");
        auto dy = intMember(object, "dy");
        const auto inRange = [](int steps) { return steps >= -MaxWheelSteps && steps <= MaxWheelSteps; };
        if (!dx || !dy || object.size() != 3 || (*dx == 0 && *dy == 0) || !inRange(*dx) || !inRange(*dy))
            return std::nullopt;
        event.x = *dx;
        event.y = *dy;
        return event;
    }
    case EventType::MouseDown:
    case EventType::MouseUp: {
        auto button = parseButton(object);
        if (!button || object.size() != 2)
            return std::nullopt;
        event.button = *button;
        return event;
    }
    case EventType::KeyDown:
    case EventType::KeyUp: {
        auto key = parseKey(object);
        if (!key || object.size() != 2)
            return std::nullopt;
        event.key = *key;
        return event;
    }
    }
    // Each enumerator returns inside the switch, so only a value outside the enum would get here.
    return std::nullopt;
}

// Collects the members of an event's object while the text is read, and stops the reading at the
// first thing no event has: a nested object or array, a fourth key, a key said twice (where the
// last value would silently win), a value outside the object. A hostile text costs no more than
// the few bytes up to that point.
class EventReader final : public nlohmann::json_sax<Json>
{
public:
    // True when the text was one object whose members all were plain values.
    bool complete() const { return m_objectEnded; }
    // Of use only once complete() is true: a reading that stopped early leaves the members
    // gathered so far.
    const Json &members() const { return m_members; }

    // As in the other callbacks, returning false makes the parser stop at once and sax_parse()
    // return false.
    bool start_object(std::size_t) override
    {
        if (m_depth > 0 || m_objectEnded)
            return false;
        m_depth = 1;
        return true;
    }
    bool end_object() override
    {
        m_depth = 0;
        m_objectEnded = true;
        return true;
    }
    bool start_array(std::size_t) override { return false; }
    bool end_array() override { return false; }
    bool key(string_t &name) override
    {
        // Tested before the new key is stored: three members already held means that this is the
        // fourth.
        if (m_members.size() >= kMaxMembers || m_members.contains(name))
            return false;
        // The parser reports a key and its value in separate calls, so the key waits here for
        // member().
        m_key = name;
        return true;
    }
    bool null() override { return member(nullptr); }
    bool boolean(bool value) override { return member(value); }
    bool number_integer(number_integer_t value) override { return member(value); }
    bool number_unsigned(number_unsigned_t value) override { return member(value); }
    bool number_float(number_float_t value, const string_t &) override { return member(value); }
    bool string(string_t &value) override { return member(std::move(value)); }
    bool binary(binary_t &) override { return false; }
    // Returning false instead of throwing turns malformed JSON into an ordinary refusal.
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

private:
    // mouse_move and wheel have the most: type and two numbers.
    static constexpr std::size_t kMaxMembers = 3;

    bool member(Json value)
    {
        // A bare value such as 5 as the whole text arrives here with a depth of 0.
        if (m_depth != 1)
            return false;
        m_members[m_key] = std::move(value);
        return true;
    }

    Json m_members = Json::object();
    std::string m_key;
    int m_depth = 0;
    bool m_objectEnded = false;
};

} // namespace

// "kp_7" is not in the table and becomes KeypadDigit with number 7; "kp_enter" is found in the
// table before the numbered forms are tried. "f25" and "kp_10" fail the range and give nothing.
std::optional<Key> namedKeyFromText(std::string_view name)
{
    for (const auto &[text, key] : kKeyNames) {
        if (text == name)
            return Key{key, 0, 0};
    }
    // Numbered keys: a prefix and a number in a range.
    if (auto number = numberAfter(name, "f", 1, 24))
        return Key{NamedKey::Function, 0, *number};
    if (auto number = numberAfter(name, "kp_", 0, 9))
        return Key{NamedKey::KeypadDigit, 0, *number};
    return std::nullopt;
}

std::optional<InputEvent> parseInputEvent(std::string_view json)
{
    // Done before the parser starts, so an oversized text is never read.
    if (json.size() > MaxEventBytes)
        return std::nullopt;
    EventReader reader;
    if (!Json::sax_parse(json.begin(), json.end(), &reader) || !reader.complete())
        return std::nullopt;
    // Reached only when the whole text was accepted, so a good beginning followed by rubbish makes
    // no event.
    return parseObject(reader.members());
}

} // namespace tarvo::input
