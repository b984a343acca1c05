#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <optional>

// Cuts complete payloads out of the byte stream of one connection. One instance lives as long
// as its connection and keeps the bytes of an incomplete message until the rest arrives.
//
// A declared length above the bound given at construction is a violation: the reassembler stops
// accepting bytes and the caller is expected to end the connection rather than buffer an
// unbounded message. Payloads completed before the violating header are still handed out.
class MessageReassembler
{
public:
    explicit MessageReassembler(quint32 maxPayload);

    // Appends one received chunk. Ignored once a violation was seen.
    void append(QByteArrayView chunk);

    // The next complete payload in arrival order, or nothing when more bytes are needed or the
    // stream is in violation.
    std::optional<QByteArray> takeMessage();

    bool hasViolation() const { return m_violation; }
    // The declared length that broke the bound (0 without a violation).
    quint32 violatingLength() const { return m_violatingLength; }
    quint32 maxPayload() const { return m_maxPayload; }
    // Applies from the next message on; one already handed out is not judged again.
    void setMaxPayload(quint32 maxPayload) { m_maxPayload = maxPayload; }

    // Bytes received but not yet handed out.
    qsizetype pendingBytes() const { return m_buffer.size() - m_offset; }

private:
    void compact();

    quint32 m_maxPayload;
    QByteArray m_buffer;
    // Start of the unconsumed bytes; consumed bytes are dropped in bulk by compact() so that
    // taking many small messages out of one large chunk stays linear.
    qsizetype m_offset = 0;
    bool m_violation = false;
    quint32 m_violatingLength = 0;
};
