#include "MessageReassembler.h"

#include "PeerMessage.h"

MessageReassembler::MessageReassembler(quint32 maxPayload)
    : m_maxPayload(maxPayload)
{
}

void MessageReassembler::append(QByteArrayView chunk)
{
    if (m_violation || chunk.isEmpty())
        return;
    compact();
    m_buffer.append(chunk.data(), chunk.size());
}

std::optional<QByteArray> MessageReassembler::takeMessage()
{
    if (m_violation || pendingBytes() < PeerMessage::HeaderSize)
        return std::nullopt;

    const quint32 length = PeerMessage::readLength(m_buffer.constData() + m_offset);
    if (length > m_maxPayload) {
        m_violation = true;
        m_violatingLength = length;
        m_buffer = QByteArray();
        m_offset = 0;
        return std::nullopt;
    }
    const qsizetype total = PeerMessage::HeaderSize + qsizetype(length);
    if (pendingBytes() < total) {
        // Grow once to the full message instead of step by step as a large frame trickles in.
        m_buffer.reserve(m_offset + total);
        return std::nullopt;
    }

    QByteArray payload(m_buffer.constData() + m_offset + PeerMessage::HeaderSize, length);
    m_offset += total;
    return payload;
}

void MessageReassembler::compact()
{
    if (m_offset == 0)
        return;
    const qsizetype remaining = m_buffer.size() - m_offset;
    if (remaining == 0) {
        m_buffer.resize(0); // keeps the capacity for the next message
        m_offset = 0;
    } else if (m_offset >= remaining) {
        // Move the tail only when it is no larger than what is dropped: each byte is moved a
        // bounded number of times, so the total cost stays linear in the bytes received.
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
}
