#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <chrono>
#include <optional>

class QIODevice;

// The messages of the password check inside TLS. Each travels in the stream's framing (a 4-byte
// big-endian length, then the payload) and starts with its kind; every field has a fixed size,
// so a message of any other length is malformed.
namespace HandshakeMessage {

inline constexpr quint32 kMaxSize = 128;

enum class Kind : quint8 { Offer = 1, Hello = 2, Answer = 3, Confirm = 4 };

// Which secret the viewer's share was made from.
enum class Method : quint8 { AccessCode = 1, Password = 2 };

// The Argon2id settings of the host's permanent password, for the viewer to derive the same key.
struct PasswordSettings
{
    static constexpr qsizetype kSaltSize = 16;
    QByteArray salt;
    quint32 opsLimit = 0;
    quint32 memLimitKiB = 0;
};

// Host -> viewer, first inside TLS: whether it may try, and with what.
struct Offer
{
    enum class Status : quint8 {
        Ready = 0,     // go on with Hello
        Wait = 1,      // too many failed attempts: waitSeconds before the next
        AccessOff = 2, // the host accepts no viewer now
        Full = 3,      // the host has all the viewers it takes
    };
    Status status = Status::Ready;
    quint32 waitSeconds = 0;
    bool acceptsCode = true;
    std::optional<PasswordSettings> password; // set when a permanent password is accepted

    QByteArray encode() const;
    static std::optional<Offer> decode(const QByteArray &payload);
};

// Viewer -> host: the viewer's CPace share.
struct Hello
{
    Method method = Method::AccessCode;
    QByteArray share; // Ya, 32 bytes

    QByteArray encode() const;
    static std::optional<Hello> decode(const QByteArray &payload);
};

// Host -> viewer: the host's share and its confirmation tag.
struct Answer
{
    QByteArray share; // Yb, 32 bytes
    QByteArray tag;   // Tb, 64 bytes

    QByteArray encode() const;
    static std::optional<Answer> decode(const QByteArray &payload);
};

// Viewer -> host: the viewer's confirmation tag.
struct Confirm
{
    QByteArray tag; // Ta, 64 bytes

    QByteArray encode() const;
    static std::optional<Confirm> decode(const QByteArray &payload);
};

enum class Read { Incomplete, Message, Oversized };

// Takes one framed message off `device` when it has all of it, and not a byte more.
Read readFramed(QIODevice &device, QByteArray *payload);
// Writes `payload` framed.
bool writeFramed(QIODevice &device, const QByteArray &payload);

} // namespace HandshakeMessage
