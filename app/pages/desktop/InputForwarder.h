#pragma once

#include <QByteArray>
#include <QHash>
#include <QPoint>
#include <QString>

#include <functional>
#include <optional>

class QKeyEvent;

// Turns the viewer's pointer and key events into input event messages, in the order they
// happened. Every primary press sends its "mouse_down" at the press and its "mouse_up" at the
// release, with the moves of a drag between them, so a drag selects text or moves a window and
// no button is left down on the host. A right press sends move, down and up at once. A held key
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

    // Auto-repeat events are ignored.
    void keyPressed(const QKeyEvent &event);
    void keyReleased(const QKeyEvent &event);

    // Sends the release of everything still held (the page is closing or lost the keyboard).
    void releaseAll();

    bool isPrimaryHeld() const { return m_primaryHeld; }

private:
    // Sends a move unless the pointer is already there (drag updates within one remote pixel).
    void moveTo(QPoint position);
    void sendPosition(QPoint position);
    static quint64 keyIdentity(const QKeyEvent &event);

    Sender m_send;
    std::optional<QPoint> m_lastPosition;
    bool m_primaryHeld = false;
    // The name each held key was pressed with, by its physical key.
    QHash<quint64, QString> m_heldKeys;
};
