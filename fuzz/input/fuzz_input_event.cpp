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
            && (event->key.character > 0x10FFFF || event->key.character < 0x20
                || (event->key.character >= 0x7F && event->key.character < 0xA0)
                || (event->key.character >= 0xD800 && event->key.character <= 0xDFFF)))
            std::abort(); // a character no key can type got through
        if ((event->key.named == NamedKey::Function && (event->key.number < 1 || event->key.number > 24))
            || (event->key.named == NamedKey::KeypadDigit && (event->key.number < 0 || event->key.number > 9)))
            std::abort(); // a numbered key outside its range
        break;
    case EventType::Wheel:
        if ((event->x == 0 && event->y == 0) || event->x < -MaxWheelSteps || event->x > MaxWheelSteps
            || event->y < -MaxWheelSteps || event->y > MaxWheelSteps)
            std::abort();
        break;
    case EventType::MouseDown:
    case EventType::MouseUp:
        break;
    case EventType::MouseMove:
        break;
    }
    return 0;
}
