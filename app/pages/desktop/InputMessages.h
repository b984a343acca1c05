#pragma once

#include <QByteArray>
#include <QPoint>
#include <QString>

#include <optional>

class QKeyEvent;

// The input event messages a viewer sends: one compact JSON object per event, keys in a fixed
// order, strings escaped as JSON requires and everything outside ASCII written as its UTF-8
// bytes (the host hands the text to its core unchanged, so the exact bytes matter).
namespace InputMessages {

QByteArray mouseMove(QPoint position);
// "left", "right", "middle", "back" or "forward"; other buttons have no message.
QByteArray mouseButton(bool down, Qt::MouseButton button);
// Whole wheel steps: `right` to the right (negative: left), `up` away from the user.
QByteArray wheel(int right, int up);
QByteArray key(bool down, const QString &name);

// The name a key is sent by: the table of named keys (with the keypad's own names when
// `modifiers` holds Qt::KeypadModifier, and a modifier's right-hand name when `rightHand`),
// else the printable character the key stands for in lower case, else nothing (dead keys,
// media keys, ...).
std::optional<QString> keyName(int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool rightHand = false);
std::optional<QString> keyName(const QKeyEvent &event);

} // namespace InputMessages
