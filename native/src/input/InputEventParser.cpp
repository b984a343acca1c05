#include "InputEvent.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::input {
namespace {

using Json = nlohmann::json;

constexpr std::array<std::pair<std::string_view, NamedKey>, 15> kKeyNames{{
    {"enter", NamedKey::Enter},   {"backspace", NamedKey::Backspace}, {"tab", NamedKey::Tab},
    {"escape", NamedKey::Escape}, {"space", NamedKey::Space},         {"up", NamedKey::Up},
    {"down", NamedKey::Down},     {"left", NamedKey::Left},           {"right", NamedKey::Right},
    {"shift", NamedKey::Shift},   {"ctrl", NamedKey::Ctrl},           {"alt", NamedKey::Alt},
    {"delete", NamedKey::Delete}, {"home", NamedKey::Home},           {"end", NamedKey::End},
}};

// Decodes text that is exactly one UTF-8 encoded code point (shortest form only).
std::optional<char32_t> singleCodePoint(std::string_view text)
{
    if (text.size() == 1) {
        auto c = static_cast<unsigned char>(text[0]);
        return c < 0x80 ? std::optional<char32_t>(c) : std::nullopt;
    }
    if (text.size() == 2) {
        auto c0 = static_cast<unsigned char>(text[0]);
        auto c1 = static_cast<unsigned char>(text[1]);
        if ((c0 & 0xE0) != 0xC0 || (c1 & 0xC0) != 0x80 || c0 < 0xC2)
            return std::nullopt;
        return static_cast<char32_t>(((c0 & 0x1F) << 6) | (c1 & 0x3F));
    }
    return std::nullopt; // three or more bytes are either several characters or >= U+0800
}

// Printable Latin-1 only: control characters have no key to press.
bool isTypableCharacter(char32_t c)
{
    return (c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0xFF);
}

std::optional<int> intMember(const Json &object, const char *name)
{
    auto it = object.find(name);
    if (it == object.end() || !it->is_number_integer())
        return std::nullopt;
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

const std::string *stringMember(const Json &object, const char *name)
{
    auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        return nullptr;
    return it->get_ptr<const std::string *>();
}

std::optional<MouseButton> parseButton(const Json &object)
{
    const std::string *name = stringMember(object, "button");
    if (!name)
        return std::nullopt;
    if (*name == "left")
        return MouseButton::Left;
    if (*name == "right")
        return MouseButton::Right;
    return std::nullopt;
}

std::optional<Key> parseKey(const Json &object)
{
    const std::string *text = stringMember(object, "key");
    if (!text)
        return std::nullopt;
    if (auto named = namedKeyFromText(*text))
        return Key{*named, 0};
    auto c = singleCodePoint(*text);
    if (!c || !isTypableCharacter(*c))
        return std::nullopt;
    return Key{NamedKey::Character, *c};
}

std::optional<EventType> parseType(const std::string &type)
{
    if (type == "mouse_move")
        return EventType::MouseMove;
    if (type == "mouse_down")
        return EventType::MouseDown;
    if (type == "mouse_up")
        return EventType::MouseUp;
    if (type == "key_down")
        return EventType::KeyDown;
    if (type == "key_up")
        return EventType::KeyUp;
    return std::nullopt;
}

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
        if (!x || !y || object.size() != 3)
            return std::nullopt;
        event.x = *x;
        event.y = *y;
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
    return std::nullopt;
}

} // namespace

std::optional<NamedKey> namedKeyFromText(std::string_view name)
{
    for (const auto &[text, key] : kKeyNames) {
        if (text == name)
            return key;
    }
    return std::nullopt;
}

std::optional<InputEvent> parseInputEvent(std::string_view json)
{
    // With a repeated key the last value would silently win; an event that says two things
    // about one field is refused instead.
    std::vector<std::string> keys;
    bool repeated = false;
    auto noteKeys = [&](int depth, Json::parse_event_t event, Json &parsed) {
        if (event == Json::parse_event_t::key && depth == 1) {
            const auto &name = parsed.get_ref<const std::string &>();
            if (std::find(keys.begin(), keys.end(), name) != keys.end())
                repeated = true;
            keys.push_back(name);
        }
        return true;
    };
    Json object = Json::parse(json.begin(), json.end(), noteKeys, false);
    if (repeated)
        return std::nullopt;
    if (object.is_discarded() || !object.is_object())
        return std::nullopt;
    return parseObject(object);
}

} // namespace tarvo::input
