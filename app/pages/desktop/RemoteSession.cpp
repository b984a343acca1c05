#include "RemoteSession.h"

#include "AuthService.h"
#include "FrameDecodeWorker.h"
#include "MessageChannel.h"
#include "PeerMessage.h"
#include "ServiceScope.h"
#include "TarvoCore.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTcpSocket>
#include <QThread>

#include <exception>
#include <memory>

Q_LOGGING_CATEGORY(lcSession, "tarvo.desktop.session")

RemoteSession::RemoteSession(const QString &host, int port, const QString &deviceId, AuthService *auth, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_port(port)
    , m_deviceId(deviceId)
    , m_auth(auth)
    , m_status(QStringLiteral("正在连接..."))
{
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    setClock([started] { return started->nsecsElapsed() / 1000; });

    m_connectTimer.setSingleShot(true);
    m_connectTimer.setTimerType(Qt::PreciseTimer); // a coarse timer may fire 5 % early
    m_connectTimer.setInterval(kConnectTimeoutMs);
    connect(&m_connectTimer, &QTimer::timeout, this, &RemoteSession::onConnectTimeout);

    // The core is loaded with the session; without it the session cannot show anything, and
    // says so instead of taking the page down.
    std::unique_ptr<TarvoCore> core;
    try {
        core = std::make_unique<TarvoCore>();
    } catch (const std::exception &error) {
        m_loadError = QString::fromLocal8Bit(error.what());
        qCWarning(lcSession, "native core not available: %s", error.what());
        return;
    }
    m_worker = new FrameDecodeWorker(std::move(core));
    m_decodeThread = new QThread(this);
    m_decodeThread->setObjectName(QStringLiteral("frame decoder"));
    m_worker->moveToThread(m_decodeThread);
    connect(m_decodeThread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &FrameDecodeWorker::decoded, this, &RemoteSession::onFrameDecoded);
    connect(m_worker, &FrameDecodeWorker::converted, this, &RemoteSession::setPicture);
    connect(m_worker, &FrameDecodeWorker::refused, this, &RemoteSession::frameDropped);
    m_decodeThread->start();
}

RemoteSession::~RemoteSession()
{
    endBackendSession(0);
    dropSocket();
    stopDecoding();
}

void RemoteSession::start()
{
    if (m_started)
        return;
    m_started = true;
    if (!m_worker) {
        setState(State::Failed, m_loadError);
        return;
    }
    QMetaObject::invokeMethod(m_worker, &FrameDecodeWorker::initCore, Qt::QueuedConnection);
    connectToHost();
}

void RemoteSession::close()
{
    dropSocket();
    stopDecoding();
    setState(State::Closed);
}

bool RemoteSession::isConnected() const
{
    return m_state == State::Connected || m_state == State::ConnectionError;
}

void RemoteSession::setViewSize(QSize size)
{
    if (!m_worker)
        return;
    m_worker->setViewSize(size);
    QMetaObject::invokeMethod(m_worker, &FrameDecodeWorker::convertAgain, Qt::QueuedConnection);
}

qsizetype RemoteSession::bufferedBytes() const
{
    return m_channel ? m_channel->pendingBytes() : 0;
}

void RemoteSession::sendInput(const QByteArray &message)
{
    if (!isConnected() || !m_socket || !m_channel)
        return;
    m_channel->sendSplit(message);
}

void RemoteSession::setClock(Clock clock)
{
    m_clock = std::move(clock);
    m_lastFpsTime = m_clock();
}

void RemoteSession::setState(State state, const QString &detail)
{
    switch (state) {
    case State::Connecting:
        m_status = QStringLiteral("正在连接...");
        break;
    case State::Failed:
        m_status = QStringLiteral("连接失败: ") + detail;
        break;
    case State::Connected:
        m_status = QStringLiteral("已连接 %1:%2").arg(m_host).arg(m_port);
        break;
    case State::ConnectionError:
        m_status = QStringLiteral("连接错误: ") + detail;
        break;
    case State::Disconnected:
        m_status = QStringLiteral("连接已断开");
        break;
    case State::Closed:
        break; // the page is going; its last words stay
    }
    if (state == m_state && state != State::ConnectionError)
        return;
    m_state = state;
    qCDebug(lcSession) << "session" << m_host << m_port << "now" << state << m_status;
    emit stateChanged(state);
}

void RemoteSession::connectToHost()
{
    m_socket = new QTcpSocket(this);
    connect(m_socket, &QTcpSocket::connected, this, &RemoteSession::onConnected);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &RemoteSession::onSocketError);
    // The bound covers the name lookup as well: whatever is slow, the page answers within it.
    m_connectTimer.start();
    m_socket->connectToHost(m_host, quint16(m_port));
}

void RemoteSession::onConnected()
{
    m_connectTimer.stop();
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    setState(State::Connected);
    AuthService *service = m_deviceId.isEmpty() ? nullptr : auth();
    if (!service) {
        subscribe();
        return;
    }
    // The stream is read only once the backend has answered. A session the backend opens after
    // this page is gone is ended at once, so none is left open.
    QPointer<RemoteSession> self(this);
    QCoro::connect(service->startSession(m_deviceId), service, [self, service](std::optional<qint64> id) {
        if (!self) {
            if (id)
                QCoro::connect(service->endSession(*id, 0), service, [](bool) {});
            return;
        }
        self->m_sessionId = id;
        if (self->m_state != State::Closed)
            self->subscribe();
        else
            self->endBackendSession(0);
    });
}

void RemoteSession::onConnectTimeout()
{
    if (m_state != State::Connecting)
        return;
    dropSocket();
    setState(State::Failed, QStringLiteral("连接超时"));
}

void RemoteSession::onSocketError(QAbstractSocket::SocketError error)
{
    if (m_state == State::Connecting) {
        const QString reason = m_socket->errorString();
        m_connectTimer.stop();
        dropSocket();
        setState(State::Failed, reason);
        return;
    }
    // Errors before the stream is read are looked at when it is; the host closing the
    // connection is the stream's end, not an error.
    if (!m_subscribed || error == QAbstractSocket::RemoteHostClosedError || !isConnected())
        return;
    setState(State::ConnectionError, m_socket->errorString());
    endBackendSession(2);
}

void RemoteSession::subscribe()
{
    if (m_subscribed || !m_socket)
        return;
    m_subscribed = true;
    m_channel = new MessageChannel(m_socket, PeerMessage::FrameBound, this);
    connect(m_channel, &MessageChannel::messageReceived, this, &RemoteSession::queueFrame);
    connect(m_channel, &MessageChannel::oversizedMessage, this, &RemoteSession::onOversizedMessage);
    connect(m_socket, &QTcpSocket::disconnected, this, &RemoteSession::onStreamEnd);
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        return;
    // The connection ended while the backend was being asked: its bytes are still read (the
    // channel does so on the next turn of the loop), then the end or error is handled.
    const QAbstractSocket::SocketError error = m_socket->error();
    QMetaObject::invokeMethod(
        this,
        [this, error] {
            if (error != QAbstractSocket::UnknownSocketError)
                onSocketError(error);
            onStreamEnd();
        },
        Qt::QueuedConnection);
}

void RemoteSession::onStreamEnd()
{
    if (!isConnected())
        return;
    setState(State::Disconnected);
    endBackendSession(0);
}

void RemoteSession::onOversizedMessage(quint32 length)
{
    setState(State::ConnectionError,
             QStringLiteral("画面数据过大 (%1 字节, 上限 %2 字节)").arg(length).arg(PeerMessage::FrameBound));
    endBackendSession(2);
    // The channel aborts the socket next; its end is handled once the loop turns.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_socket || m_socket->state() == QAbstractSocket::UnconnectedState)
                onStreamEnd();
        },
        Qt::QueuedConnection);
}

void RemoteSession::queueFrame(const QByteArray &payload)
{
    if (!m_worker)
        return;
    m_worker->frameQueued();
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, payload] { worker->decode(payload); }, Qt::QueuedConnection);
}

void RemoteSession::onFrameDecoded(const QImage &picture, QSize size)
{
    if (m_state == State::Closed)
        return;
    ++m_frameCount;
    const qint64 now = m_clock();
    if (now - m_lastFpsTime >= kFpsWindowUs) {
        m_fps = m_frameCount;
        m_frameCount = 0;
        m_lastFpsTime = now;
    }
    m_pictureSize = size;
    if (!picture.isNull())
        setPicture(picture);
    emit frameDecoded();
}

void RemoteSession::setPicture(const QImage &picture)
{
    if (m_state == State::Closed)
        return;
    m_picture = picture; // the previous picture is released here
    emit pictureChanged();
}

void RemoteSession::endBackendSession(int status)
{
    if (!m_sessionId)
        return;
    const qint64 id = *m_sessionId;
    m_sessionId.reset(); // first, so that whichever caller comes first ends it, once
    if (AuthService *service = auth())
        QCoro::connect(service->endSession(id, status), service, [](bool) {});
}

void RemoteSession::dropSocket()
{
    m_connectTimer.stop();
    if (!m_socket)
        return;
    QTcpSocket *socket = m_socket;
    m_socket = nullptr;
    if (m_channel) {
        m_channel->disconnect(this);
        m_channel->deleteLater();
        m_channel = nullptr;
    }
    socket->disconnect(this);
    socket->abort(); // both directions at once, unsent bytes discarded
    socket->deleteLater();
}

void RemoteSession::stopDecoding()
{
    if (!m_worker)
        return;
    // Frames still queued are skipped; the shutdown waits for the one being decoded, so the
    // core is never called twice at once and nothing decodes after it is shut down.
    m_worker->cancel();
    QMetaObject::invokeMethod(m_worker, &FrameDecodeWorker::shutdownCore, Qt::BlockingQueuedConnection);
    m_worker = nullptr; // deleted by its thread as it finishes
    m_decodeThread->quit();
    m_decodeThread->wait();
}

AuthService *RemoteSession::auth() const
{
    return m_auth ? m_auth.data() : service<AuthService>();
}
