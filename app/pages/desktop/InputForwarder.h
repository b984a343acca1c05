#pragma once

#include <QByteArray>
#include <QHash>
#include <QPoint>
#include <QString>
#include <QStringList>

#include "WheelSteps.h"

#include <functional>
#include <optional>

class QKeyEvent;

// Turns the viewer's pointer and key events into input event messages, in the order they
// happened. Moves are sent while a button is held (and always, if asked). Every press of the primary, middle, back or forward button sends its "mouse_down" at
// the press and its "mouse_up" at the release, with the moves of a drag between them, so a drag
// selects text or moves a window and no button is left down on the host. A right press sends
// move, down and up at once. The wheel goes to where the pointer is, in whole steps. A held key
// sends one "key_down" and one "key_up"; its release names the same key as its press even when
// the modifiers changed in between (Shift released before "1"), so no key stays down either.
class InputForwarder
{
public:
    using Sender = std::function<void(const QByteArray &message)>;

    explicit InputForwarder(Sender send);

    // Positions are remote picture pixels.
    void pointerPressed(Qt::MouseButton button, QPoint position);
    void pointerMoved(QPoint position);
    void pointerReleased(Qt::MouseButton button, QPoint position);
    // `angleDelta` as QWheelEvent reports it.
    void wheelTurned(QPoint angleDelta, QPoint position);

    // Auto-repeat events are ignored.
    void keyPressed(const QKeyEvent &event);
    void keyReleased(const QKeyEvent &event);

    // Presses the named keys in order and releases them in reverse (Ctrl+Alt+Del).
    void sendChord(const QStringList &names);

    // Sends the release of everything still held (the page is closing or lost the keyboard).
    void releaseAll();

    // Whether moves without a button held are sent too: while the viewer draws the host's
    // pointer itself, the host's pointer follows this one, so that it takes the shape of what
    // lies under it (an I-beam over text).
    void setHoverForwarded(bool forwarded) { m_hoverForwarded = forwarded; }

    bool isPrimaryHeld() const { return m_heldButtons.contains(Qt::LeftButton); }

private:
    // Sends a move unless the pointer is already there (drag updates within one remote pixel).
    void moveTo(QPoint position);
    void sendPosition(QPoint position);
    static quint64 keyIdentity(const QKeyEvent &event);

    Sender m_send;
    std::optional<QPoint> m_lastPosition;
    bool m_hoverForwarded = false;
    // The buttons pressed on the host and not yet released, in the order pressed.
    QList<Qt::MouseButton> m_heldButtons;
    WheelSteps m_wheel;
    // The name each held key was pressed with, by its physical key.
    QHash<quint64, QString> m_heldKeys;
};
