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

constexpr std::array<std::pair<std::string_view, NamedKey>, 15> kKeyNames{{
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

// Collects the members of an event's object while the text is read, and stops the reading at the
// first thing no event has: a nested object or array, a fourth key, a key said twice (where the
// last value would silently win), a value outside the object. A hostile text costs no more than
// the few bytes up to that point.
class EventReader final : public nlohmann::json_sax<Json>
{
public:
    // True when the text was one object whose members all were plain values.
    bool complete() const { return m_objectEnded; }
    const Json &members() const { return m_members; }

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
        if (m_members.size() >= kMaxMembers || m_members.contains(name))
            return false;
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
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

private:
    // mouse_move has the most: type, x and y.
    static constexpr std::size_t kMaxMembers = 3;

    bool member(Json value)
    {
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
    if (json.size() > MaxEventBytes)
        return std::nullopt;
    EventReader reader;
    if (!Json::sax_parse(json.begin(), json.end(), &reader) || !reader.complete())
        return std::nullopt;
    return parseObject(reader.members());
}

} // namespace tarvo::input
