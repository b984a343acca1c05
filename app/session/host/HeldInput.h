#pragma once

#include "InputEvent.h"

#include <QSet>
#include <QString>
#include <QStringList>

// The keys and buttons one viewer holds down on the host, as far as the core applied its
// presses and releases, so that exactly those can be let go when the viewer leaves.
class HeldInput
{
public:
    // Records an event the core applied.
    void applied(const InputEvent &event);

    bool isEmpty() const { return m_keys.isEmpty() && m_buttons.isEmpty(); }
    bool holdsKey(const QString &key) const { return m_keys.contains(key); }
    bool holdsButton(const QString &button) const { return m_buttons.contains(button); }

    // The releases of everything held, buttons first (a drag ends where it is), leaving out
    // what `stillHeld` says another viewer holds too.
    template<typename StillHeld>
    QStringList releases(StillHeld stillHeld) const;

private:
    QSet<QString> m_keys;
    QSet<QString> m_buttons;
};

template<typename StillHeld>
QStringList HeldInput::releases(StillHeld stillHeld) const
{
    QStringList events;
    for (const QString &button : m_buttons) {
        if (!stillHeld(InputEvent::Kind::ButtonDown, button))
            events.append(InputEvent::buttonUp(button));
    }
    for (const QString &key : m_keys) {
        if (!stillHeld(InputEvent::Kind::KeyDown, key))
            events.append(InputEvent::keyUp(key));
    }
    return events;
}
