#pragma once

#include <QPoint>
#include <QString>

// What the host needs to know of one input event before the core applies it: whether it is a
// pointer move (consecutive moves can be merged) and which key or button it presses or
// releases (held ones are released when their viewer leaves). The core parses the event
// strictly; this only reads it.
struct InputEvent
{
    // Other: a JSON object with a "type" this host does not know, as a newer viewer may send;
    // Unusable: anything else, which no viewer of the protocol sends.
    enum class Kind { Move, KeyDown, KeyUp, ButtonDown, ButtonUp, Other, Unusable };

    static InputEvent classify(const QString &text);
    static QString keyUp(const QString &key);
    static QString buttonUp(const QString &button);

    Kind kind = Kind::Unusable;
    QString name; // the key or button of a press or release
    QPoint position; // where a move goes, as far as it says (the core checks it)
    QString text; // the event as received
};
