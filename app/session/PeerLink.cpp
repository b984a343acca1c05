#include "PeerLink.h"

#include "MessageChannel.h"
#include "PeerMessage.h"
#include "SessionLog.h"

#include <QTcpSocket>

Q_LOGGING_CATEGORY(lcSession, "tarvo.session")

PeerLink::PeerLink(QTcpSocket *socket, quint32 maxIncoming, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_maxIncoming(maxIncoming)
    , m_state(State::Open)
{
    socket->setParent(this);
    // Frames and input are written whole and at once; waiting to coalesce them only adds delay.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    watchSocket();
}

PeerLink::PeerLink(quint32 maxIncoming, QObject *parent)
    : QObject(parent)
    , m_socket(new QTcpSocket(this))
    , m_maxIncoming(maxIncoming)
{
    m_connectTimer.setSingleShot(true);
    m_connectTimer.setTimerType(Qt::PreciseTimer); // a coarse timer may fire 5 % early
    connect(&m_connectTimer, &QTimer::timeout, this, &PeerLink::onConnectTimeout);
    connect(m_socket, &QTcpSocket::connected, this, &PeerLink::onConnected);
    watchSocket();
}

// The socket goes with this object; nothing it reports on the way out is news to anyone.
PeerLink::~PeerLink()
{
    m_socket->disconnect(this);
    m_socket->abort();
}

void PeerLink::watchSocket()
{
    // Bounded from the start: until reading starts, a sender is held back by TCP.
    m_socket->setReadBufferSize(MessageChannel::ReadBufferSize);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &PeerLink::onSocketError);
    connect(m_socket, &QTcpSocket::disconnected, this, &PeerLink::onDisconnected);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &PeerLink::bytesWritten);
}

void PeerLink::open(const QString &host, quint16 port, std::chrono::milliseconds deadline)
{
    if (m_state != State::Connecting || m_socket->state() != QAbstractSocket::UnconnectedState)
        return;
    m_connectTimer.start(deadline);
    m_socket->connectToHost(host, port);
}

void PeerLink::onConnected()
{
    m_connectTimer.stop();
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_state = State::Open;
    emit opened();
}

void PeerLink::onConnectTimeout()
{
    if (m_state != State::Connecting)
        return;
    m_socket->disconnect(this);
    m_socket->abort();
    finish(End::ConnectTimeout);
    emit ended(m_end);
}

void PeerLink::onSocketError(QAbstractSocket::SocketError error)
{
    m_errorText = m_socket->errorString();
    if (m_state == State::Connecting) {
        m_connectTimer.stop();
        m_socket->disconnect(this);
        m_socket->abort();
        finish(End::ConnectFailed);
        emit ended(m_end);
        return;
    }
    if (m_state != State::Open)
        return;
    qCDebug(lcSession, "peer %s: %s (%d)", qPrintable(peerName()), qPrintable(m_errorText), int(error));
    if (error != QAbstractSocket::RemoteHostClosedError)
        m_heldError = error;
    if (m_reading)
        emit errorOccurred(error);
    if (m_state == State::Open && m_socket->state() == QAbstractSocket::UnconnectedState)
        onDisconnected();
}

void PeerLink::onDisconnected()
{
    if (m_state != State::Open)
        return;
    finish(m_heldError ? End::Failed : End::ClosedByPeer);
    if (m_reading)
        emit ended(m_end);
}

void PeerLink::onOversized(quint32 length)
{
    // The channel aborts the socket right after this; that end is this one.
    m_oversizedLength = length;
    m_socket->disconnect(this);
    finish(End::Oversized);
    emit ended(m_end);
}

void PeerLink::finish(End end)
{
    m_connectTimer.stop();
    m_state = State::Ended;
    m_end = end;
}

void PeerLink::startReading()
{
    if (m_reading)
        return;
    m_reading = true;
    m_channel = new MessageChannel(m_socket, m_maxIncoming, this);
    m_channel->setPaused(m_paused);
    connect(m_channel, &MessageChannel::messageReceived, this, &PeerLink::messageReceived);
    connect(m_channel, &MessageChannel::oversizedMessage, this, &PeerLink::onOversized);
    if (m_state == State::Ended && m_end != End::ClosedHere)
        reportEnd();
}

// The end came while nobody read: the bytes that came before it are handed out first (the
// channel reads them on the next turn), then the error and the end.
void PeerLink::reportEnd()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_heldError)
                emit errorOccurred(*m_heldError);
            emit ended(m_end);
        },
        Qt::QueuedConnection);
}

void PeerLink::setReadingPaused(bool paused)
{
    m_paused = paused;
    if (m_channel)
        m_channel->setPaused(paused);
}

QString PeerLink::peerName() const
{
    return m_socket->peerAddress().toString() + QLatin1Char(':') + QString::number(m_socket->peerPort());
}

qint64 PeerLink::unsentBytes() const
{
    return m_socket->bytesToWrite();
}

qsizetype PeerLink::bufferedBytes() const
{
    return m_channel ? m_channel->pendingBytes() : 0;
}

bool PeerLink::sendPreparedBlock(const QByteArray &block)
{
    if (m_state != State::Open || block.isEmpty() || m_socket->write(block) != block.size())
        return false;
    m_socket->flush(); // to the system now rather than on the next turn of the event loop
    return true;
}

bool PeerLink::sendSplit(const QByteArray &payload)
{
    return m_state == State::Open && PeerMessage::writeSplit(*m_socket, payload);
}

void PeerLink::close()
{
    m_socket->disconnect(this);
    m_socket->abort();
    if (m_state != State::Ended) // an end already reported keeps its reason
        finish(End::ClosedHere);
}
