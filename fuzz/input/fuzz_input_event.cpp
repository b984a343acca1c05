// Arbitrary bytes into the input event parser: it must refuse or accept without crashing, and
// what it accepts must be a well-formed event.
#include "InputEvent.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tarvo::input;
    auto event = parseInputEvent(std::string_view(reinterpret_cast<const char *>(data), size));
    if (!event)
        return 0;
    switch (event->type) {
    case EventType::KeyDown:
    case EventType::KeyUp:
        if (event->key.named == NamedKey::Character
            && (event->key.character >= 0x100 || event->key.character < 0x20
                || (event->key.character >= 0x7F && event->key.character < 0xA0)))
            std::abort(); // a character no key can type got through
        break;
    case EventType::MouseDown:
    case EventType::MouseUp:
        if (event->button != MouseButton::Left && event->button != MouseButton::Right)
            std::abort();
        break;
    case EventType::MouseMove:
        break;
    }
    return 0;
}
