#include "MessageChannel.h"

#include "PeerMessage.h"

#include <QLoggingCategory>
#include <QTcpSocket>

Q_LOGGING_CATEGORY(lcLink, "tarvo.link")

MessageChannel::MessageChannel(QTcpSocket *socket, quint32 maxPayload, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_reassembler(maxPayload)
{
    connect(socket, &QTcpSocket::readyRead, this, &MessageChannel::readAvailable);
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &MessageChannel::readAvailable, Qt::QueuedConnection);
}

bool MessageChannel::sendBlock(const QByteArray &payload)
{
    return m_socket && PeerMessage::writeBlock(*m_socket, payload);
}

bool MessageChannel::sendSplit(const QByteArray &payload)
{
    return m_socket && PeerMessage::writeSplit(*m_socket, payload);
}

bool MessageChannel::sendPreparedBlock(const QByteArray &block)
{
    return m_socket && !block.isEmpty() && m_socket->write(block) == block.size();
}

void MessageChannel::readAvailable()
{
    // A receiver may close the page, and with it this channel or the socket, while handling a
    // message: stop as soon as either is gone.
    QPointer<MessageChannel> self(this);
    while (self && m_socket && !m_reassembler.hasViolation()) {
        const QByteArray chunk = m_socket->read(m_socket->bytesAvailable());
        if (chunk.isEmpty())
            break;
        m_reassembler.append(chunk);
        while (self && m_socket) {
            std::optional<QByteArray> payload = m_reassembler.takeMessage();
            if (!payload)
                break;
            emit messageReceived(*payload);
        }
    }
    if (!self || !m_socket || !m_reassembler.hasViolation())
        return;

    const quint32 length = m_reassembler.violatingLength();
    qCWarning(lcLink, "peer message of %u bytes exceeds the bound of %u bytes, closing %s:%u",
              length, m_reassembler.maxPayload(),
              qPrintable(m_socket->peerAddress().toString()), m_socket->peerPort());
    emit oversizedMessage(length);
    if (self && m_socket)
        m_socket->abort();
}
