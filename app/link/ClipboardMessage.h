#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

// The clipboard's messages, the same in both directions: a side whose clipboard changed
// announces it with an id ({"type":"clipboard_notify","id":N}), the other side asks for that id
// ({"type":"clipboard_request","id":N}) and only then gets the text
// ({"type":"clipboard_text","id":N,"data":B}, B the base64 of the text's UTF-8 bytes). Base64
// keeps the message's size a fixed function of the text's, whatever characters it holds.
namespace ClipboardMessage {

// The longest text that travels, in UTF-8 bytes.
inline constexpr qsizetype kMaxTextBytes = 1024 * 1024;
// The longest clipboard message: the text's base64 and the members around it.
inline constexpr quint32 kMaxPayload = 4 * ((kMaxTextBytes + 2) / 3) + 256;
// Ids are whole numbers from 1 up to this.
inline constexpr qint64 kMaxId = 0xFFFFFFFF;

enum class Kind { Notify, Request, Text };

struct Message
{
    Kind kind = Kind::Notify;
    qint64 id = 0;
    QString text; // Text only
};

QByteArray notify(qint64 id);
QByteArray request(qint64 id);
// Empty when the text is longer than kMaxTextBytes in UTF-8.
QByteArray text(qint64 id, const QString &text);

// Nothing when `payload` is no clipboard message at all. A clipboard message that breaks the
// rules (an id that is not a whole number from 1 to kMaxId, members missing or beyond those
// named, data that is not base64 of strict UTF-8 or decodes to more than kMaxTextBytes) reads
// as Kind::Notify with id 0, to be refused.
std::optional<Message> parse(const QByteArray &payload);

} // namespace ClipboardMessage
