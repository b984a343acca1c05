/*
 * Folds applied presses and releases into two sets of names, so a repeated press counts once and a
 * release of something not held changes nothing.
 */
#include "HeldInput.h"

void HeldInput::applied(const InputEvent &event)
{
    switch (event.kind) {
    case InputEvent::Kind::KeyDown:
        m_keys.insert(event.name);
        break;
    case InputEvent::Kind::KeyUp:
        m_keys.remove(event.name);
        break;
    case InputEvent::Kind::ButtonDown:
        m_buttons.insert(event.name);
        break;
    case InputEvent::Kind::ButtonUp:
        m_buttons.remove(event.name);
        break;
    case InputEvent::Kind::Move:
    case InputEvent::Kind::Other:
    case InputEvent::Kind::Unusable:
        break;
    }
}
