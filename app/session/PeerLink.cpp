#include "PeerLink.h"

#include "BreakDetection.h"
#include "MessageChannel.h"
#include "PeerHandshake.h"
#include "PeerMessage.h"
#include "SessionLog.h"

#include <QCoreApplication>
#include <QSslSocket>

#include <utility>

Q_LOGGING_CATEGORY(lcSession, "tarvo.session")

PeerLink::PeerLink(QSslSocket *socket, quint32 maxIncoming, PeerHandshake *handshake, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_handshake(handshake)
    , m_maxIncoming(maxIncoming)
    , m_state(State::Securing)
{
    socket->setParent(this);
    // Frames and input are written whole and at once; waiting to coalesce them only adds delay.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    watchSocket();
    secure();
}

PeerLink::PeerLink(quint32 maxIncoming, PeerHandshake *handshake, QObject *parent)
    : QObject(parent)
    , m_socket(new QSslSocket(this))
    , m_handshake(handshake)
    , m_maxIncoming(maxIncoming)
{
    m_connectTimer.setSingleShot(true);
    m_connectTimer.setTimerType(Qt::PreciseTimer); // a coarse timer may fire 5 % early
    connect(&m_connectTimer, &QTimer::timeout, this, &PeerLink::onConnectTimeout);
    connect(m_socket, &QTcpSocket::connected, this, &PeerLink::onConnected);
    watchSocket();
}

// The socket goes with this object, unless it is still delivering a last message; nothing it
// reports on the way out is news to anyone.
PeerLink::~PeerLink()
{
    m_socket->disconnect(this);
    if (!m_leaving) {
        m_socket->abort();
        return;
    }
    // It outlives this link until its last bytes have left, and never the application.
    QSslSocket *socket = m_socket;
    socket->setParent(QCoreApplication::instance());
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kFarewellLimit, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
}

void PeerLink::watchSocket()
{
    // Bounded from the start: until reading starts, a sender is held back by TCP.
    m_socket->setReadBufferSize(MessageChannel::ReadBufferSize);
    connect(m_socket, &QSslSocket::errorOccurred, this, &PeerLink::onSocketError);
    connect(m_socket, &QSslSocket::disconnected, this, &PeerLink::onDisconnected);
    // Plain bytes go into TLS records first, which then leave: both are progress.
    connect(m_socket, &QSslSocket::bytesWritten, this, &PeerLink::bytesWritten);
    connect(m_socket, &QSslSocket::encryptedBytesWritten, this, &PeerLink::bytesWritten);
    m_handshake->setParent(this);
    connect(m_handshake, &PeerHandshake::succeeded, this, &PeerLink::onSecured);
    connect(m_handshake, &PeerHandshake::failed, this, &PeerLink::onRefused);
}

void PeerLink::secure()
{
    m_state = State::Securing;
    m_handshake->start(m_socket);
}

void PeerLink::onSecured()
{
    if (m_state != State::Securing)
        return;
    m_state = State::Open;
    emit opened();
}

void PeerLink::onRefused()
{
    if (m_state != State::Securing)
        return;
    m_errorText = m_handshake->errorDetail();
    // Closed gracefully: a refusal the host wrote still reaches the viewer, and the other side
    // learns at once that this one has given up.
    m_socket->disconnect(this);
    m_socket->disconnectFromHost();
    m_leaving = m_socket->state() != QAbstractSocket::UnconnectedState;
    finish(End::Refused);
    emit ended(m_end);
}

void PeerLink::open(const QString &host, quint16 port, std::chrono::milliseconds deadline, const QByteArray &preamble)
{
    if (m_state != State::Connecting || m_socket->state() != QAbstractSocket::UnconnectedState)
        return;
    m_preamble = preamble;
    m_connectTimer.start(deadline);
    m_socket->connectToHost(host, port);
}

void PeerLink::onConnected()
{
    m_connectTimer.stop();
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The viewer's side: a cut link shows as an error within seconds, and the session connects
    // again. The host learns of it from its own limits (a viewer that takes no frames, or is silent).
    breakDetection::limitUnacknowledged(m_socket->socketDescriptor());
    if (!m_preamble.isEmpty())
        m_socket->write(std::exchange(m_preamble, {}));
    secure();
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

void PeerLink::setMaxIncoming(quint32 maxIncoming)
{
    m_maxIncoming = maxIncoming;
    if (m_channel)
        m_channel->setMaxPayload(maxIncoming);
}

QString PeerLink::peerName() const
{
    return m_socket->peerAddress().toString() + QLatin1Char(':') + QString::number(m_socket->peerPort());
}

QHostAddress PeerLink::peerAddress() const
{
    return m_socket->peerAddress();
}

qint64 PeerLink::unsentBytes() const
{
    return m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite();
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

void PeerLink::closeAfter(const QByteArray &payload)
{
    if (m_state != State::Open) {
        close();
        return;
    }
    m_socket->disconnect(this);
    PeerMessage::writeBlock(*m_socket, payload);
    m_socket->disconnectFromHost();
    m_leaving = m_socket->state() != QAbstractSocket::UnconnectedState;
    finish(End::ClosedHere);
}

void PeerLink::close()
{
    m_socket->disconnect(this);
    m_socket->abort();
    if (m_state != State::Ended) // an end already reported keeps its reason
        finish(End::ClosedHere);
}
