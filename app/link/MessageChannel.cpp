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
    socket->setReadBufferSize(ReadBufferSize);
    connect(socket, &QTcpSocket::readyRead, this, &MessageChannel::readAvailable);
    if (socket->bytesAvailable() > 0)
        continueNextTurn();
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

void MessageChannel::setPaused(bool paused)
{
    if (m_paused == paused)
        return;
    m_paused = paused;
    if (!paused)
        continueNextTurn();
}

void MessageChannel::readAvailable()
{
    // A receiver may close the page, and with it this channel or the socket, while handling a
    // message: stop as soon as either is gone.
    QPointer<MessageChannel> self(this);
    int handedOut = 0;
    while (self && m_socket && !m_paused && !m_reassembler.hasViolation()) {
        if (handedOut == MessagesPerTurn) {
            continueNextTurn();
            return;
        }
        if (std::optional<QByteArray> payload = m_reassembler.takeMessage()) {
            ++handedOut;
            emit messageReceived(*payload);
            continue;
        }
        if (m_reassembler.hasViolation())
            break;
        // Only once no whole message is left, so that the reassembler holds at most one chunk
        // besides the start of one message.
        const QByteArray chunk = m_socket->read(ReadBufferSize);
        if (chunk.isEmpty())
            return; // readyRead brings the next bytes
        m_reassembler.append(chunk);
    }
    if (self && m_socket && m_reassembler.hasViolation())
        endOversized();
}

void MessageChannel::continueNextTurn()
{
    if (m_continuationQueued)
        return;
    m_continuationQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_continuationQueued = false;
            readAvailable();
        },
        Qt::QueuedConnection);
}

void MessageChannel::endOversized()
{
    QPointer<MessageChannel> self(this);
    const quint32 length = m_reassembler.violatingLength();
    qCWarning(lcLink, "peer message of %u bytes exceeds the bound of %u bytes, closing %s:%u", length,
              m_reassembler.maxPayload(), qPrintable(m_socket->peerAddress().toString()), m_socket->peerPort());
    emit oversizedMessage(length);
    if (self && m_socket)
        m_socket->abort();
}
