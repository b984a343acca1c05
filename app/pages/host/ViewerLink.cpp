/*
 * Feeds frames to one viewer's socket and turns its incoming messages into text signals. Each
 * frame enters through offer(), where m_flow decides whether it is sent: a keyframe starts
 * streaming, too many unsent bytes stop it, and onBytesWritten() goes back to waiting for a
 * keyframe once the socket's buffer is empty. The stuck timer is started on entering the backlog
 * and stopped on leaving it. m_ended is set once, by close(), end() or the destructor, and
 * silences frames and ended() from then on.
 */
#include "ViewerLink.h"

#include "HostLog.h"
#include "MessageChannel.h"
#include "PeerMessage.h"

#include <QTcpSocket>
#include <QTimer>

ViewerLink::ViewerLink(QTcpSocket *socket, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_channel(new MessageChannel(socket, PeerMessage::InputEventBound, this))
    , m_stuckTimer(new QTimer(this))
{
    socket->setParent(this);
    // Frames are written whole and at once; waiting to coalesce them only adds delay.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_stuckTimer->setSingleShot(true);
    m_stuckTimer->setInterval(kStuckLimit);
    connect(m_stuckTimer, &QTimer::timeout, this, &ViewerLink::onStuck);
    connect(m_channel, &MessageChannel::messageReceived, this, &ViewerLink::onPayload);
    connect(socket, &QTcpSocket::bytesWritten, this, &ViewerLink::onBytesWritten);
    connect(socket, &QTcpSocket::disconnected, this, &ViewerLink::end);
    connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        qCDebug(lcHost, "viewer %s: %s (%d)", qPrintable(m_socket->peerAddress().toString()),
                qPrintable(m_socket->errorString()), int(error));
        end();
    });
}

ViewerLink::~ViewerLink()
{
    // The socket goes with this object; nothing it reports on the way out is news to anyone.
    m_ended = true;
    m_socket->disconnect(this);
}

void ViewerLink::setStuckLimit(std::chrono::milliseconds limit)
{
    m_stuckTimer->setInterval(limit);
}

void ViewerLink::setFlow(Flow flow)
{
    if (m_flow == flow)
        return;
    m_flow = flow;
    if (flow == Flow::Backlogged)
        m_stuckTimer->start();
    else
        m_stuckTimer->stop();
    emit flowChanged(flow);
}

void ViewerLink::offer(const QByteArray &block, bool keyframe)
{
    if (m_ended)
        return;
    switch (m_flow) {
    case Flow::AwaitingKeyframe:
        if (!keyframe)
            return;
        setFlow(Flow::Streaming);
        send(block);
        return;
    case Flow::Streaming:
        // The check comes before the send, so the frame that crosses the bound still goes out
        // whole. With 2,000,000 bytes unsent, a 300,000-byte frame is sent; the next one finds up
        // to 2,300,000, above 2,097,152, and is held back.
        if (m_socket->bytesToWrite() > kUnsentBound) {
            qCDebug(lcHost, "viewer %s is %lld bytes behind, frames held back",
                    qPrintable(m_socket->peerAddress().toString()), m_socket->bytesToWrite());
            setFlow(Flow::Backlogged);
            return;
        }
        send(block);
        return;
    case Flow::Backlogged:
        return;
    }
}

void ViewerLink::send(const QByteArray &block)
{
    if (!m_channel->sendPreparedBlock(block)) {
        qCDebug(lcHost, "viewer %s refused a frame: %s", qPrintable(m_socket->peerAddress().toString()),
                qPrintable(m_socket->errorString()));
        end();
        return;
    }
    // Hand the frame to the system now rather than on the next turn of the event loop.
    m_socket->flush();
}

void ViewerLink::onBytesWritten()
{
    if (m_flow != Flow::Backlogged)
        return;
    if (m_socket->bytesToWrite() > 0) {
        // Restarting gives the viewer the full limit again after each bit of progress.
        m_stuckTimer->start(); // slow but moving: only a viewer that takes nothing is stuck
        return;
    }
    // The state changes before the request, so a keyframe offered straight from a keyframeWanted()
    // handler is accepted.
    setFlow(Flow::AwaitingKeyframe);
    emit keyframeWanted();
}

void ViewerLink::onPayload(const QByteArray &payload)
{
    const std::optional<QString> text = PeerMessage::decodeText(payload);
    if (!text) {
        qCDebug(lcHost, "input event of %lld bytes is not UTF-8, dropped", qint64(payload.size()));
        return;
    }
    emit inputReceived(*text);
}

void ViewerLink::onStuck()
{
    qCWarning(lcHost, "viewer %s took no frame bytes for %lld ms, closing it",
              qPrintable(m_socket->peerAddress().toString()), qint64(m_stuckTimer->interval()));
    m_socket->abort();
    // abort() may already have reached end() through the disconnected signal; the m_ended guard
    // then makes this second call do nothing.
    end();
}

void ViewerLink::close()
{
    // Set before abort(), whose disconnected signal would otherwise lead end() to emit ended().
    m_ended = true;
    m_stuckTimer->stop();
    m_socket->abort();
}

void ViewerLink::end()
{
    // One failure can raise both errorOccurred and disconnected; the first to arrive is reported.
    if (m_ended)
        return;
    m_ended = true;
    m_stuckTimer->stop();
    emit ended();
}
