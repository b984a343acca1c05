/*
 * Puts the length header in front of payloads and reads payloads as text or JSON. block() and
 * writeSplit() both ask fitsHeader before the length is narrowed to 32 bits, so a payload that is
 * too long is refused whole rather than sent with a wrong length.
 */
#include "PeerMessage.h"

#include <QIODevice>
#include <QJsonDocument>
#include <QStringDecoder>
#include <QtEndian>

#include <limits>

namespace PeerMessage {

bool fitsHeader(qsizetype payloadSize)
{
    return payloadSize >= 0 && static_cast<quint64>(payloadSize) <= std::numeric_limits<quint32>::max();
}

QByteArray header(quint32 payloadLength)
{
    QByteArray bytes(HeaderSize, Qt::Uninitialized);
    // Fills all 4 uninitialised bytes: a length of 300 becomes 00 00 01 2C.
    qToBigEndian(payloadLength, bytes.data());
    return bytes;
}

QByteArray block(const QByteArray &payload)
{
    if (!fitsHeader(payload.size()))
        return {};
    QByteArray bytes;
    bytes.reserve(HeaderSize + payload.size());
    bytes.append(header(static_cast<quint32>(payload.size())));
    bytes.append(payload);
    return bytes;
}

quint32 readLength(const char *data)
{
    // Reads 4 bytes unchecked, so the caller must hold a whole header; data need not be aligned.
    return qFromBigEndian<quint32>(data);
}

static bool writeAll(QIODevice &device, const QByteArray &bytes)
{
    return device.write(bytes) == bytes.size();
}

bool writeBlock(QIODevice &device, const QByteArray &payload)
{
    // block() is empty only for a payload too long for the header: any other has its header.
    const QByteArray bytes = block(payload);
    return !bytes.isEmpty() && writeAll(device, bytes);
}

bool writeSplit(QIODevice &device, const QByteArray &payload)
{
    if (!fitsHeader(payload.size()))
        return false;
    if (!writeAll(device, header(static_cast<quint32>(payload.size()))))
        return false;
    // An empty payload is a complete message after its header alone.
    return payload.isEmpty() || writeAll(device, payload);
}

std::optional<QString> decodeText(const QByteArray &payload)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // The conversion runs while the QString is made, so hasError() has its answer only after this
    // line.
    QString text = decoder.decode(payload);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QJsonObject> jsonObject(const QByteArray &payload)
{
    if (!payload.startsWith('{'))
        return std::nullopt;
    // A failed parse gives a null document, whose object() is empty, so callers find no type in
    // it.
    return QJsonDocument::fromJson(payload).object();
}

} // namespace PeerMessage
