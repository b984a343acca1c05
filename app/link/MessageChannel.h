#pragma once

#include "MessageReassembler.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <QTcpSocket>

// One peer connection seen as a stream of whole messages. Reads the socket's chunks into its
// reassembler and emits each complete payload in order; a message longer than the bound aborts
// the socket. The channel does not own the socket.
//
// A fast sender can neither grow memory nor hold up the thread: the socket buffers at most
// ReadBufferSize bytes (the rest waits in the system's buffers, and TCP slows the sender down),
// and at most MessagesPerTurn messages are handed out per turn of the event loop; the rest follow
// on the next turn, after whatever else was waiting (painting, input, timers).
class MessageChannel : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 ReadBufferSize = 128 * 1024;
    static constexpr int MessagesPerTurn = 32;

    // Subscribes to the socket at once and bounds its read buffer. Bytes that arrived before the
    // channel existed are read on the next turn of the event loop, so a caller that subscribes
    // late loses nothing.
    MessageChannel(QTcpSocket *socket, quint32 maxPayload, QObject *parent = nullptr);

    QTcpSocket *socket() const { return m_socket; }
    bool hasViolation() const { return m_reassembler.hasViolation(); }
    // While paused no message is handed out and nothing more is read; once the socket's bounded
    // buffer is full, TCP holds the sender back. Resuming continues on the next turn.
    void setPaused(bool paused);
    bool isPaused() const { return m_paused; }
    // The bound for the messages not handed out yet: a side that asked for something large
    // raises it until that has come.
    void setMaxPayload(quint32 maxPayload) { m_reassembler.setMaxPayload(maxPayload); }
    // Bytes taken from the socket and not handed out yet: at most one chunk of ReadBufferSize
    // and the start of one message.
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
    void continueNextTurn();
    void endOversized();

    QPointer<QTcpSocket> m_socket;
    MessageReassembler m_reassembler;
    bool m_continuationQueued = false;
    bool m_paused = false;
};
