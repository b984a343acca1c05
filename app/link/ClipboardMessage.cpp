/*
 * Builds and parses the compact JSON messages that carry clipboard text between peers: a notify
 * and a request hold just a type and an id, a text also holds its UTF-8 bytes as base64. The three
 * builders share one encoder, while parsing checks size, type, id and field count before accepting
 * anything.
 */
#include "ClipboardMessage.h"

#include "PeerMessage.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace ClipboardMessage {

// A viewer reads a text the size of a frame without raising its bound.
static_assert(kMaxPayload <= PeerMessage::FrameBound);

namespace {

const QString kNotify = QStringLiteral("clipboard_notify");
const QString kRequest = QStringLiteral("clipboard_request");
const QString kText = QStringLiteral("clipboard_text");

QByteArray encode(const QString &type, qint64 id, const QByteArray &data = {})
{
    QJsonObject object{{QStringLiteral("type"), type}, {QStringLiteral("id"), id}};
    // Tests for null rather than empty, so an empty but non-null array still produces a data
    // field.
    if (!data.isNull())
        object.insert(QStringLiteral("data"), QString::fromLatin1(data));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<Kind> kindOf(const QString &type)
{
    if (type == kNotify)
        return Kind::Notify;
    if (type == kRequest)
        return Kind::Request;
    if (type == kText)
        return Kind::Text;
    return std::nullopt;
}

qint64 idOf(const QJsonValue &value)
{
    const double id = value.toDouble(-1);
    // The range is checked before the cast, since converting an out-of-range double is undefined.
    // An id of 1.5 casts to 1, differs from it and gives 0, the mark of an invalid id.
    return value.isDouble() && id >= 1 && id <= double(kMaxId) && id == double(qint64(id)) ? qint64(id) : 0;
}

std::optional<QString> textOf(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const QByteArray base64 = value.toString().toLatin1();
    // Bounds the work before decoding. Padding rounds up: a limit of 4 bytes would allow 8
    // characters, which can decode to 6, so the decoded size is checked again.
    if (base64.size() > 4 * ((kMaxTextBytes + 2) / 3))
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() > kMaxTextBytes)
        return std::nullopt;
    return PeerMessage::decodeText(decoded.decoded);
}

} // namespace

QByteArray notify(qint64 id)
{
    return encode(kNotify, id);
}

QByteArray request(qint64 id)
{
    return encode(kRequest, id);
}

QByteArray text(qint64 id, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // The limit counts UTF-8 bytes, not characters; a longer text yields an empty array instead of
    // a truncated message.
    if (utf8.size() > kMaxTextBytes)
        return {};
    return encode(kText, id, utf8.toBase64());
}

std::optional<Message> parse(const QByteArray &payload)
{
    const std::optional<QJsonObject> parsed =
        payload.size() > qsizetype(kMaxPayload) ? std::nullopt : PeerMessage::jsonObject(payload);
    if (!parsed)
        return std::nullopt;
    const QJsonObject &object = *parsed;
    const std::optional<Kind> kind = kindOf(object.value(QStringLiteral("type")).toString());
    if (!kind)
        return std::nullopt;
    // Nothing returned means the payload is no clipboard message; this default message means its
    // type was recognised but its contents were rejected.
    Message refused;
    Message message{*kind, idOf(object.value(QStringLiteral("id"))), {}};
    if (message.id == 0)
        return refused;
    // Type and id are known to be present here, so a size of 2 rules out extra fields.
    if (*kind != Kind::Text)
        return object.size() == 2 ? message : refused;
    const std::optional<QString> text = textOf(object.value(QStringLiteral("data")));
    if (object.size() != 3 || !text)
        return refused;
    message.text = *text;
    return message;
}

} // namespace ClipboardMessage
