/*
 * Pointer, wheel and key events become messages for m_send, while m_heldButtons and m_heldKeys
 * record what the host has been told is down. Releases are matched against that record and
 * releaseAll() empties it, so the record and the messages have to change together. m_lastPosition,
 * written by sendPosition() alone, lets moveTo() drop moves that would change nothing.
 */
#include "InputForwarder.h"

#include "InputMessages.h"

#include <QKeyEvent>

InputForwarder::InputForwarder(Sender send)
    : m_send(std::move(send))
{
}

void InputForwarder::pointerPressed(Qt::MouseButton button, QPoint position)
{
    // A right click is complete here and never enters m_heldButtons, so its later release finds
    // nothing to remove and sends nothing.
    if (button == Qt::RightButton) {
        sendPosition(position);
        m_send(InputMessages::mouseButton(true, Qt::RightButton));
        m_send(InputMessages::mouseButton(false, Qt::RightButton));
        return;
    }
    const QByteArray down = InputMessages::mouseButton(true, button);
    // An empty message marks a button that has no name; a button already held is not pressed
    // again, since one release has to end it.
    if (down.isEmpty() || m_heldButtons.contains(button))
        return;
    sendPosition(position);
    m_send(down);
    m_heldButtons.append(button);
}

void InputForwarder::pointerMoved(QPoint position)
{
    if (!m_heldButtons.isEmpty() || m_hoverForwarded)
        moveTo(position);
}

void InputForwarder::pointerReleased(Qt::MouseButton button, QPoint position)
{
    if (!m_heldButtons.removeOne(button))
        return;
    moveTo(position);
    m_send(InputMessages::mouseButton(false, button));
}

void InputForwarder::wheelTurned(QPoint angleDelta, QPoint position)
{
    const QPoint steps = m_wheel.add(angleDelta);
    if (steps.isNull())
        return;
    sendPosition(position);
    m_send(InputMessages::wheel(steps.x(), steps.y()));
}

void InputForwarder::sendChord(const QStringList &names)
{
    for (const QString &name : names)
        m_send(InputMessages::key(true, name));
    // "ctrl", "alt", "delete" go down in that order and come up as "delete", "alt", "ctrl";
    // m_heldKeys never sees them.
    for (auto name = names.crbegin(); name != names.crend(); ++name)
        m_send(InputMessages::key(false, *name));
}

void InputForwarder::keyPressed(const QKeyEvent &event)
{
    if (event.isAutoRepeat())
        return;
    const std::optional<QString> name = InputMessages::keyName(event);
    if (!name)
        return;
    m_heldKeys.insert(keyIdentity(event), *name);
    m_send(InputMessages::key(true, *name));
}

void InputForwarder::keyReleased(const QKeyEvent &event)
{
    if (event.isAutoRepeat())
        return;
    const auto held = m_heldKeys.constFind(keyIdentity(event));
    if (held != m_heldKeys.cend()) {
        // Copied out first, because erasing ends the life of the entry `held` points to.
        const QString name = *held;
        m_heldKeys.erase(held);
        m_send(InputMessages::key(false, name));
        return;
    }
    // Pressed before the page had the keyboard: the release still goes out.
    if (const std::optional<QString> name = InputMessages::keyName(event))
        m_send(InputMessages::key(false, *name));
}

void InputForwarder::releaseAll()
{
    // The list is emptied before the first send, so a repeated call releases nothing twice.
    for (Qt::MouseButton button : std::exchange(m_heldButtons, {}))
        m_send(InputMessages::mouseButton(false, button));
    const QList<QString> names = m_heldKeys.values();
    m_heldKeys.clear();
    for (const QString &name : names)
        m_send(InputMessages::key(false, name));
}

void InputForwarder::moveTo(QPoint position)
{
    if (m_lastPosition != position)
        sendPosition(position);
}

// A press always repeats its position: someone at the host may have moved its pointer since.
void InputForwarder::sendPosition(QPoint position)
{
    m_lastPosition = position;
    m_send(InputMessages::mouseMove(position));
}

quint64 InputForwarder::keyIdentity(const QKeyEvent &event)
{
    // The physical key where the platform reports one; the logical key otherwise.
    if (event.nativeScanCode() != 0)
        return (quint64(1) << 32) | event.nativeScanCode();
    // Bit 32, set above, keeps the two ranges apart: scan code 0x41 gives 0x100000041, logical key
    // 0x41 stays 0x41.
    return quint64(quint32(event.key()));
}
