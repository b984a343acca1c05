/*
 * Encodes and decodes the four handshake messages and moves them through a device as
 * length-prefixed blocks. Offer comes first, then Hello, Answer and Confirm, each carrying what
 * the receiver needs for its next step. Every decode() checks the kind and the exact length before
 * it slices out fields, and returns nullopt on a mismatch. The shares and tags pass through as
 * plain bytes: whether they are valid is for the key exchange to decide.
 */
#include "HandshakeMessage.h"

#include "CpaceSuite.h"
#include "PeerMessage.h"

#include <QIODevice>
#include <QtEndian>

namespace HandshakeMessage {

namespace {

// Kind, status, waitSeconds and the method bits: 7 bytes, with the bits at offset 6.
constexpr qsizetype kOfferSize = 1 + 1 + 4 + 1;
constexpr qsizetype kPasswordSettingsSize = PasswordSettings::kSaltSize + 4 + 4;
constexpr quint8 kCodeBit = 0x01;
constexpr quint8 kPasswordBit = 0x02;

void appendU32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

quint32 u32At(const QByteArray &in, qsizetype at)
{
    return qFromBigEndian<quint32>(in.constData() + at);
}

bool hasKind(const QByteArray &payload, Kind kind, qsizetype size)
{
    // The size is compared first, so at(0) is never reached on an empty payload; the sizes passed
    // in are all at least 1.
    return payload.size() == size && quint8(payload.at(0)) == quint8(kind);
}

} // namespace

QByteArray Offer::encode() const
{
    QByteArray out;
    out.append(char(Kind::Offer));
    out.append(char(status));
    appendU32(out, waitSeconds);
    out.append(char((acceptsCode ? kCodeBit : 0) | (password ? kPasswordBit : 0)));
    if (password) {
        // Pads a short salt with zeros and cuts a long one, so the field always takes 16 bytes and
        // the offsets in decode() hold.
        out.append(password->salt.leftJustified(PasswordSettings::kSaltSize, '\0', true));
        appendU32(out, password->opsLimit);
        appendU32(out, password->memLimitKiB);
    }
    return out;
}

std::optional<Offer> Offer::decode(const QByteArray &payload)
{
    if (payload.size() < kOfferSize || quint8(payload.at(0)) != quint8(Kind::Offer))
        return std::nullopt;
    const quint8 status = quint8(payload.at(1));
    const quint8 methods = quint8(payload.at(6));
    // The statuses run from 0 to Full without gaps, so one upper bound is enough; a status added
    // after Full must move it. Unknown method bits are refused, not ignored.
    if (status > quint8(Status::Full) || (methods & ~(kCodeBit | kPasswordBit)) != 0)
        return std::nullopt;
    const bool hasPassword = methods & kPasswordBit;
    // The password bit fixes the length: 7 bytes without settings, 31 with them. Once this passes,
    // the reads below stay in range.
    if (payload.size() != kOfferSize + (hasPassword ? kPasswordSettingsSize : 0))
        return std::nullopt;
    Offer offer;
    offer.status = Status(status);
    offer.waitSeconds = u32At(payload, 2);
    offer.acceptsCode = methods & kCodeBit;
    if (hasPassword) {
        PasswordSettings settings;
        settings.salt = payload.sliced(kOfferSize, PasswordSettings::kSaltSize);
        settings.opsLimit = u32At(payload, kOfferSize + PasswordSettings::kSaltSize);
        settings.memLimitKiB = u32At(payload, kOfferSize + PasswordSettings::kSaltSize + 4);
        offer.password = settings;
    }
    return offer;
}

QByteArray Hello::encode() const
{
    // Starting from a QByteArray makes each + append; two chars would be added as integers.
    return QByteArray(1, char(Kind::Hello)) + char(method) + share;
}

std::optional<Hello> Hello::decode(const QByteArray &payload)
{
    if (!hasKind(payload, Kind::Hello, 2 + cpace::kElementSize))
        return std::nullopt;
    const quint8 method = quint8(payload.at(1));
    if (method != quint8(Method::AccessCode) && method != quint8(Method::Password))
        return std::nullopt;
    return Hello{Method(method), payload.sliced(2)};
}

QByteArray Answer::encode() const
{
    return QByteArray(1, char(Kind::Answer)) + share + tag;
}

std::optional<Answer> Answer::decode(const QByteArray &payload)
{
    if (!hasKind(payload, Kind::Answer, 1 + cpace::kElementSize + cpace::kTagSize))
        return std::nullopt;
    // The second slice takes the rest, which the size check has fixed at kTagSize bytes.
    return Answer{payload.sliced(1, cpace::kElementSize), payload.sliced(1 + cpace::kElementSize)};
}

QByteArray Confirm::encode() const
{
    return QByteArray(1, char(Kind::Confirm)) + tag;
}

std::optional<Confirm> Confirm::decode(const QByteArray &payload)
{
    if (!hasKind(payload, Kind::Confirm, 1 + cpace::kTagSize))
        return std::nullopt;
    return Confirm{payload.sliced(1)};
}

Read readFramed(QIODevice &device, QByteArray *payload)
{
    char header[PeerMessage::HeaderSize];
    // Peeking leaves the header in the device, so after Incomplete the caller can simply call
    // again when more data arrives.
    if (device.peek(header, PeerMessage::HeaderSize) < PeerMessage::HeaderSize)
        return Read::Incomplete;
    const quint32 length = PeerMessage::readLength(header);
    // Checked before waiting for the body, so a huge announced length is refused at once instead
    // of being buffered. The header stays unread in that case.
    if (length > kMaxSize)
        return Read::Oversized;
    if (device.bytesAvailable() < PeerMessage::HeaderSize + qint64(length))
        return Read::Incomplete;
    // The whole message is available by now, so header and payload are taken together and any
    // bytes after them stay for the next reader.
    device.skip(PeerMessage::HeaderSize);
    *payload = device.read(length);
    return Read::Message;
}

bool writeFramed(QIODevice &device, const QByteArray &payload)
{
    return PeerMessage::writeBlock(device, payload);
}

} // namespace HandshakeMessage
