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
// "left" or "right"; other buttons have no message.
QByteArray mouseButton(bool down, Qt::MouseButton button);
QByteArray key(bool down, const QString &name);

// The name a key is sent by: the fixed table of named keys, else the character the key stands
// for (code point below 256) in lower case, else nothing (function keys, Page Up/Down, ...).
std::optional<QString> keyName(int qtKey);
std::optional<QString> keyName(const QKeyEvent &event);

} // namespace InputMessages
