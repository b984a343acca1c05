#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

// The messages of a file transfer, the same in both directions. The sender offers a file
// ({"type":"file_offer","id":N,"name":S,"size":Z}); the receiver accepts ("file_accept") or
// refuses ("file_refuse", with a reason); only after an accept do the chunks come
// ("file_data", with the chunk's offset and its bytes in base64), each at most kChunkBytes,
// in order; then "file_end" with the SHA-256 of the whole file in lowercase hex. The receiver
// answers "file_done" once the file is in place; either side may end a transfer with
// "file_cancel" at any point.
namespace FileMessage {

// Bytes of file data in one chunk: its base64 is exactly 64 KiB.
inline constexpr qsizetype kChunkBytes = 48 * 1024;
// The longest file message: a chunk's base64 and the members around it.
inline constexpr quint32 kMaxPayload = 4 * (kChunkBytes / 3) + 256;
// The largest file that is offered or accepted.
inline constexpr qint64 kMaxFileBytes = qint64(4) * 1024 * 1024 * 1024;
// The longest name, in UTF-8 bytes (what common file systems allow).
inline constexpr qsizetype kMaxNameBytes = 255;
// Ids are whole numbers from 1 up to this.
inline constexpr qint64 kMaxId = 0xFFFFFFFF;
// Sizes and offsets are whole numbers up to this, the largest a JSON number carries exactly;
// a receiver refuses an offer over kMaxFileBytes by its reason, not as a broken message.
inline constexpr qint64 kMaxWhole = (qint64(1) << 53) - 1;

enum class Kind { Offer, Accept, Refuse, Data, End, Done, Cancel };

// Why a receiver refused an offer.
enum class Refusal { Off, Name, Size, Space, Busy, Failed };

struct Message
{
    Kind kind = Kind::Offer;
    qint64 id = 0; // 0: a message that breaks the rules, to be refused
    QString name;          // Offer
    qint64 size = 0;       // Offer
    Refusal reason = Refusal::Failed; // Refuse
    qint64 offset = 0;     // Data
    QByteArray data;       // Data: the chunk; End: the SHA-256 (32 bytes)
};

QByteArray offer(qint64 id, const QString &name, qint64 size);
QByteArray accept(qint64 id);
QByteArray refuse(qint64 id, Refusal reason);
QByteArray data(qint64 id, qint64 offset, const QByteArray &chunk);
QByteArray end(qint64 id, const QByteArray &sha256);
QByteArray done(qint64 id);
QByteArray cancel(qint64 id);

// Nothing when `payload` is no file message at all (not a JSON object with a "type" starting
// "file_" that this side knows). A file message that breaks the rules (an id that is not a
// whole number from 1 to kMaxId, members missing or beyond those named, a size or offset over
// kMaxWhole, a chunk that is not base64 or is larger than kChunkBytes, a hash that is not 64 hex
// digits, an unknown reason) reads as its kind with id 0, to be refused.
std::optional<Message> parse(const QByteArray &payload);

} // namespace FileMessage
