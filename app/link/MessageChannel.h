#pragma once

#include "MessageReassembler.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <QTcpSocket>

// One peer connection seen as a stream of whole messages. Reads every chunk the socket delivers
// into its reassembler and emits each complete payload in order; a message longer than the
// bound aborts the socket. The channel does not own the socket.
class MessageChannel : public QObject
{
    Q_OBJECT

public:
    // Subscribes to the socket at once. Bytes that arrived before the channel existed are read
    // on the next turn of the event loop, so a caller that subscribes late loses nothing.
    MessageChannel(QTcpSocket *socket, quint32 maxPayload, QObject *parent = nullptr);

    QTcpSocket *socket() const { return m_socket; }
    bool hasViolation() const { return m_reassembler.hasViolation(); }
    // Bytes of a message whose rest has not arrived yet.
    qsizetype pendingBytes() const { return m_reassembler.pendingBytes(); }

    // Header and payload in one write (how the host sends frames).
    bool sendBlock(const QByteArray &payload);
    // Header, then payload, as two writes (how the viewer sends input events).
    bool sendSplit(const QByteArray &payload);
    // A block already made by PeerMessage::block, written as it is: a host builds each frame's
    // block once and hands the same shared bytes to every viewer.
    bool sendPreparedBlock(const QByteArray &block);

signals:
    void messageReceived(const QByteArray &payload);
    // Emitted just before the socket is aborted because a declared length exceeded the bound.
    void oversizedMessage(quint32 declaredLength);

private:
    void readAvailable();

    QPointer<QTcpSocket> m_socket;
    MessageReassembler m_reassembler;
};
