#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QtGlobal>

#include <optional>

class QIODevice;

// Framing of the peer stream: every message is a 4-byte big-endian payload length followed by
// the payload, in both directions, with nothing else on the connection.
namespace PeerMessage {

inline constexpr qsizetype HeaderSize = 4;

// Largest payload each side accepts; a longer declared length ends the connection.
// The longest real input event is under 100 bytes; the core refuses anything over 1 KiB too.
inline constexpr quint32 InputEventBound = 1024; // viewer -> host, read by the host
inline constexpr quint32 FrameBound = 4194304;   // host -> viewer, the capture capacity

// True when the payload length fits the 32-bit header.
bool fitsHeader(qsizetype payloadSize);

// The 4 header bytes for a payload of the given length.
QByteArray header(quint32 payloadLength);

// Header and payload joined into one block, ready for a single write (empty when the payload
// does not fit the header).
QByteArray block(const QByteArray &payload);

// Reads the big-endian length from the first 4 bytes at data.
quint32 readLength(const char *data);

// The host's form: one write of the joined block. False when the device refused the bytes.
bool writeBlock(QIODevice &device, const QByteArray &payload);

// The viewer's form: the header and the payload as two back-to-back writes.
bool writeSplit(QIODevice &device, const QByteArray &payload);

// An input event payload as text: strict UTF-8 (no overlong forms, surrogates or values above
// U+10FFFF, nothing cut off at the end), a leading byte order mark kept as a character.
// Nothing when the bytes are not valid UTF-8; an empty payload is an empty text.
std::optional<QString> decodeText(const QByteArray &payload);

// The JSON object a control message holds. Nothing for anything else, cheaply for frames and
// keep-alives, which never start with a brace; text that is no JSON object reads as empty.
std::optional<QJsonObject> jsonObject(const QByteArray &payload);

} // namespace PeerMessage
