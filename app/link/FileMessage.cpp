/*
 * Turns the steps of a file transfer into JSON messages and back. Each writer starts from head(),
 * which sets type and id, adds its own members and encodes the object. parse() goes the other way:
 * it finds the kind by its type, then the id, then lets readMembers check and fill what that kind
 * carries. Nothing is kept between calls, so the order of a transfer and the matching of ids are
 * up to the caller.
 */
#include "FileMessage.h"

#include "PeerMessage.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <array>
#include <utility>

namespace FileMessage {

// A viewer reads a chunk the size of a frame without raising its bound.
static_assert(kMaxPayload <= PeerMessage::FrameBound);

namespace {

// Read in both directions, by typeOf for writing and by kindOf for parsing. A kind without a row
// would be written with an empty type, which parse does not recognise; a new row also raises the
// array's count.
const std::array<std::pair<Kind, const char *>, 7> kKinds{{
    {Kind::Offer, "file_offer"},
    {Kind::Accept, "file_accept"},
    {Kind::Refuse, "file_refuse"},
    {Kind::Data, "file_data"},
    {Kind::End, "file_end"},
    {Kind::Done, "file_done"},
    {Kind::Cancel, "file_cancel"},
}};

const std::array<std::pair<Refusal, const char *>, 6> kRefusals{{
    {Refusal::Off, "off"},
    {Refusal::Name, "name"},
    {Refusal::Size, "size"},
    {Refusal::Space, "space"},
    {Refusal::Busy, "busy"},
    {Refusal::Failed, "failed"},
}};

QString typeOf(Kind kind)
{
    for (const auto &[k, type] : kKinds) {
        if (k == kind)
            return QString::fromLatin1(type);
    }
    return {};
}

QJsonObject head(Kind kind, qint64 id)
{
    return QJsonObject{{QStringLiteral("type"), typeOf(kind)}, {QStringLiteral("id"), id}};
}

QByteArray encode(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<Kind> kindOf(const QString &type)
{
    for (const auto &[kind, name] : kKinds) {
        if (type == QLatin1String(name))
            return kind;
    }
    return std::nullopt;
}

// A whole number from `low` to `high`, exactly as JSON's doubles carry it (below 2^53).
std::optional<qint64> wholeOf(const QJsonValue &value, qint64 low, qint64 high)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The range test runs first, so the cast only meets numbers that fit a qint64. The cast drops
    // any fraction: 2.5 becomes 2, differs from the original and is refused.
    if (number < double(low) || number > double(high) || number != double(qint64(number)))
        return std::nullopt;
    return qint64(number);
}

std::optional<Refusal> refusalOf(const QJsonValue &value)
{
    for (const auto &[reason, name] : kRefusals) {
        if (value.toString() == QLatin1String(name))
            return reason;
    }
    return std::nullopt;
}

std::optional<QByteArray> chunkOf(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const QByteArray base64 = value.toString().toLatin1();
    // Checked before decoding, to spare the work on oversized text: 4 * ((49152 + 2) / 3) is 65536
    // characters.
    if (base64.size() > 4 * ((kChunkBytes + 2) / 3))
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    // An empty chunk is refused too, so each accepted data message carries at least one byte.
    if (!decoded || decoded.decoded.isEmpty() || decoded.decoded.size() > kChunkBytes)
        return std::nullopt;
    return std::move(decoded.decoded);
}

std::optional<QByteArray> hashOf(const QJsonValue &value)
{
    const QString hex = value.toString();
    if (hex.size() != 64)
        return std::nullopt;
    // fromHex skips characters that are not hex digits, so they must be caught here; 64 checked
    // digits give exactly 32 bytes. Uppercase digits are refused as well.
    for (const QChar c : hex) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return std::nullopt;
    }
    return QByteArray::fromHex(hex.toLatin1());
}

// Fills the members of `kind` beyond type and id; false when one is missing or bad.
bool readMembers(const QJsonObject &object, Message &message)
{
    // Each count includes type and id: an offer has 4 members with name and size. As the needed
    // ones were found before, an equal count proves that nothing else is there. Fields may already
    // be filled when this returns false, so the caller must drop the message.
    switch (message.kind) {
    case Kind::Offer: {
        const auto size = wholeOf(object.value(QStringLiteral("size")), 0, kMaxWhole);
        const QJsonValue name = object.value(QStringLiteral("name"));
        if (!size || !name.isString())
            return false;
        message.size = *size;
        message.name = name.toString();
        return object.size() == 4;
    }
    case Kind::Refuse: {
        const auto reason = refusalOf(object.value(QStringLiteral("reason")));
        if (!reason)
            return false;
        message.reason = *reason;
        return object.size() == 3;
    }
    case Kind::Data: {
        const auto offset = wholeOf(object.value(QStringLiteral("offset")), 0, kMaxWhole);
        auto chunk = chunkOf(object.value(QStringLiteral("data")));
        if (!offset || !chunk)
            return false;
        message.offset = *offset;
        message.data = std::move(*chunk);
        return object.size() == 4;
    }
    case Kind::End: {
        auto hash = hashOf(object.value(QStringLiteral("sha256")));
        if (!hash)
            return false;
        message.data = std::move(*hash);
        return object.size() == 3;
    }
    case Kind::Accept:
    case Kind::Done:
    case Kind::Cancel:
        return object.size() == 2;
    }
    return false;
}

} // namespace

QByteArray offer(qint64 id, const QString &name, qint64 size)
{
    QJsonObject object = head(Kind::Offer, id);
    object.insert(QStringLiteral("name"), name);
    object.insert(QStringLiteral("size"), size);
    return encode(object);
}

QByteArray accept(qint64 id)
{
    return encode(head(Kind::Accept, id));
}

QByteArray refuse(qint64 id, Refusal reason)
{
    QJsonObject object = head(Kind::Refuse, id);
    for (const auto &[r, name] : kRefusals) {
        if (r == reason)
            object.insert(QStringLiteral("reason"), QString::fromLatin1(name));
    }
    return encode(object);
}

// The chunk's size is not checked here: parse refuses one that is empty or over kChunkBytes.
QByteArray data(qint64 id, qint64 offset, const QByteArray &chunk)
{
    QJsonObject object = head(Kind::Data, id);
    object.insert(QStringLiteral("offset"), offset);
    object.insert(QStringLiteral("data"), QString::fromLatin1(chunk.toBase64()));
    return encode(object);
}

QByteArray end(qint64 id, const QByteArray &sha256)
{
    QJsonObject object = head(Kind::End, id);
    object.insert(QStringLiteral("sha256"), QString::fromLatin1(sha256.toHex()));
    return encode(object);
}

QByteArray done(qint64 id)
{
    return encode(head(Kind::Done, id));
}

QByteArray cancel(qint64 id)
{
    return encode(head(Kind::Cancel, id));
}

std::optional<Message> parse(const QByteArray &payload)
{
    // The length is tested first, so an oversized payload is not parsed as JSON; it counts as no
    // file message at all, not as one with id 0.
    const std::optional<QJsonObject> parsed =
        payload.size() > qsizetype(kMaxPayload) ? std::nullopt : PeerMessage::jsonObject(payload);
    if (!parsed)
        return std::nullopt;
    const QJsonObject &object = *parsed;
    const std::optional<Kind> kind = kindOf(object.value(QStringLiteral("type")).toString());
    if (!kind)
        return std::nullopt;
    Message message;
    message.kind = *kind;
    const auto id = wholeOf(object.value(QStringLiteral("id")), 1, kMaxId);
    if (!id || !readMembers(object, message)) {
        // Starts afresh because readMembers may have filled part of the other message; only the
        // kind is kept.
        Message refused;
        refused.kind = *kind;
        return refused;
    }
    message.id = *id;
    return message;
}

} // namespace FileMessage
