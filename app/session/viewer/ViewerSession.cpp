#include "ViewerSession.h"

#include "ClipboardBridge.h"
#include "ClipboardSync.h"
#include "FileTransfer.h"
#include "TransferBoard.h"
#include "FrameDecodeWorker.h"
#include "PeerMessage.h"
#include "SessionLog.h"
#include "SessionRecord.h"
#include "TarvoCore.h"
#include "RelayTicket.h"
#include "TrustedHosts.h"
#include "ViewerHandshake.h"

#include <QCoroTask>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <exception>
#include <memory>

ViewerSession::ViewerSession(const QString &host, int port, const QString &deviceId, AuthService *auth, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_port(port)
    , m_auth(auth)
    , m_record(new SessionRecord(deviceId, auth, this))
    , m_clipboard(new ClipboardSync(this))
    , m_clipboardBridge(new ClipboardBridge(this))
    , m_files(new FileTransfer(this))
    , m_transfers(new TransferBoard(this))
{
    // Its messages go the way input does: only to the host this session is connected to.
    connect(m_clipboard, &ClipboardSync::messageReady, this, &ViewerSession::sendInput);
    m_clipboardBridge->attach(m_clipboard);
    connect(m_files, &FileTransfer::messageReady, this, &ViewerSession::sendInput);
    m_files->setBacklog([this] { return m_link ? m_link->unsentBytes() : 0; });
    m_transfers->attach(m_files);
    m_keepAliveTimer.setInterval(kKeepAliveInterval);
    connect(&m_keepAliveTimer, &QTimer::timeout, this, &ViewerSession::onKeepAliveTick);
    m_silenceTimer.setSingleShot(true);
    m_silenceTimer.setInterval(kSilenceLimit);
    connect(&m_silenceTimer, &QTimer::timeout, this, &ViewerSession::onSilent);
    m_reconnectTimer.setSingleShot(true);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &ViewerSession::reconnect);
    // The core is loaded with the session; without it the session cannot show anything, and
    // says so instead of taking the page down.
    std::unique_ptr<TarvoCore> core;
    try {
        core = std::make_unique<TarvoCore>();
    } catch (const std::exception &error) {
        m_errorDetail = QString::fromLocal8Bit(error.what());
        qCWarning(lcSession, "native core not available: %s", error.what());
        return;
    }
    m_worker = new FrameDecodeWorker(std::move(core));
    m_decodeThread = new QThread(this);
    m_decodeThread->setObjectName(QStringLiteral("frame decoder"));
    m_worker->moveToThread(m_decodeThread);
    connect(m_decodeThread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &FrameDecodeWorker::decoded, this, &ViewerSession::onFrameDecoded);
    connect(m_worker, &FrameDecodeWorker::converted, this, &ViewerSession::setPicture);
    connect(m_worker, &FrameDecodeWorker::refused, this, [this] {
        frameDone();
        countUnusable();
        emit frameDropped();
    });
    m_decodeThread->start();
}

ViewerSession::~ViewerSession()
{
    m_record->end(AuthService::SessionOutcome::Ended);
    if (m_link)
        m_link->close();
    stopDecoding();
}

void ViewerSession::start()
{
    if (m_started)
        return;
    m_started = true;
    if (!m_worker) {
        fail(State::Failed, Error::CoreMissing, m_errorDetail);
        return;
    }
    QMetaObject::invokeMethod(m_worker, &FrameDecodeWorker::initCore, Qt::QueuedConnection);
    openLink();
}

QString ViewerSession::address() const
{
    if (isDeviceSession())
        return QStringLiteral("device:") + m_hostDeviceId;
    return m_host + QLatin1Char(':') + QString::number(m_port);
}

QByteArray ViewerSession::expectedFingerprint() const
{
    if (!m_knownFingerprint.isEmpty())
        return m_knownFingerprint;
    if (!m_approvedFingerprint.isEmpty())
        return m_approvedFingerprint;
    return m_trusted ? m_trusted->fingerprintFor(address()) : QByteArray();
}

void ViewerSession::reachDevice(const QString &hostDeviceId, const QStringList &directAddresses, bool tryDirect)
{
    m_hostDeviceId = hostDeviceId;
    m_directAddresses = tryDirect ? directAddresses : QStringList();
}

void ViewerSession::openLink()
{
    if (m_link) {
        m_link->close();
        m_link->deleteLater();
        m_link = nullptr;
    }
    delete m_race;
    const ViewerHandshake::Inputs inputs{m_password, expectedFingerprint()};
    m_race = new LinkRace([inputs] { return new ViewerHandshake(inputs); }, PeerMessage::FrameBound, kConnectTimeout,
                          this);
    connect(m_race, &LinkRace::decided, this, &ViewerSession::adoptLink);
    if (m_state != State::Reconnecting)
        setState(State::Connecting);
    if (m_hostDeviceId.isEmpty()) {
        m_race->add({LinkRace::Path::Direct, m_host, quint16(m_port), {}});
        return;
    }
    // Back by the route that worked: the relay with a new key, or the address that answered.
    if (m_state == State::Reconnecting && m_keptRoute) {
        if (m_keptRoute->path == LinkRace::Path::Relay)
            requestRelayRoute();
        else
            m_race->add(*m_keptRoute);
        return;
    }
    for (const QString &address : std::as_const(m_directAddresses)) {
        const int colon = address.lastIndexOf(QLatin1Char(':'));
        QString host = address.left(colon);
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
            host = host.mid(1, host.size() - 2);
        m_race->add({LinkRace::Path::Direct, host, quint16(address.mid(colon + 1).toUInt()), {}});
    }
    requestRelayRoute();
}

// The relay is tried beside the direct addresses, as soon as the backend gives its key.
void ViewerSession::requestRelayRoute()
{
    m_race->expect(1);
    QPointer<LinkRace> race = m_race;
    QCoro::connect(
        RelayTicket::request(m_auth, m_hostDeviceId), this, [this, race](const ServiceResult<RelayTicket> &ticket) {
            if (!race || race->isDecided())
                return;
            if (!ticket) {
                qCInfo(lcSession).noquote() << "no relay route:" << ticket.message();
                m_relayRefusal = ticket.message();
                race->withdrawExpected();
                return;
            }
            // Added before the wait ends, or the race would be lost in between.
            race->add({LinkRace::Path::Relay, ticket.value().relayHost, ticket.value().relayPort, ticket.value().key});
            race->withdrawExpected();
        });
}

void ViewerSession::adoptLink(PeerLink *link, LinkRace::Path path)
{
    const LinkRace::Route route = m_race->decidedRoute();
    m_race->deleteLater();
    m_race = nullptr;
    if (!link) {
        if (m_state == State::Reconnecting)
            scheduleReconnect();
        else
            fail(State::Failed, Error::ConnectFailed, m_relayRefusal);
        return;
    }
    m_link = link;
    m_path = path;
    if (link->isOpen())
        m_keptRoute = route;
    link->setParent(this);
    connect(m_link, &PeerLink::errorOccurred, this, &ViewerSession::onLinkError);
    connect(m_link, &PeerLink::ended, this, &ViewerSession::onLinkEnded);
    connect(m_link, &PeerLink::messageReceived, this, &ViewerSession::onPayload);
    connect(m_link, &PeerLink::bytesWritten, m_files, &FileTransfer::pump);
    if (link->isOpen())
        onOpened();
    else
        onLinkEnded(link->end());
}

void ViewerSession::trustSeenHost()
{
    if (m_state != State::AwaitingTrust || m_seenFingerprint.isEmpty())
        return;
    m_approvedFingerprint = m_seenFingerprint;
    openLink();
}

void ViewerSession::retryWithPassword(const QString &password)
{
    if (m_state != State::AwaitingPassword && !(m_state == State::Failed && m_error == Error::WrongPassword))
        return;
    m_password = password;
    m_error = Error::None;
    openLink();
}

void ViewerSession::close()
{
    m_reconnectTimer.stop();
    delete m_race;
    m_race = nullptr;
    if (m_link)
        m_link->close();
    stopDecoding();
    m_record->end(AuthService::SessionOutcome::Ended);
    setState(State::Closed);
}

bool ViewerSession::isConnected() const
{
    return m_state == State::Connected || m_state == State::ConnectionError;
}

void ViewerSession::setViewSize(QSize size)
{
    if (!m_worker)
        return;
    m_worker->setViewSize(size);
    QMetaObject::invokeMethod(m_worker, &FrameDecodeWorker::convertAgain, Qt::QueuedConnection);
}

void ViewerSession::sendInput(const QByteArray &message)
{
    if (isConnected() && m_subscribed && m_link && m_link->sendSplit(message))
        m_sentSinceTick = true;
}

void ViewerSession::setState(State state)
{
    // A further error, or a further attempt, is news even in the same state.
    if (state == m_state && state != State::ConnectionError && state != State::Reconnecting)
        return;
    m_state = state;
    if (!isConnected()) {
        m_keepAliveTimer.stop();
        m_silenceTimer.stop();
        m_files->reset(); // a file coming in is removed, those going out end
        // Over a picture that no longer follows the host, the ordinary pointer.
        setPointerShape({});
    }
    qCDebug(lcSession) << "session" << m_host << m_port << "now" << state << m_error;
    emit stateChanged(state);
}

void ViewerSession::fail(State state, Error error, const QString &detail)
{
    m_error = error;
    m_errorDetail = detail;
    setState(state);
}

// The stream is read only once the backend has answered.
void ViewerSession::onOpened()
{
    m_seenFingerprint = static_cast<ViewerHandshake *>(m_link->handshake())->seenFingerprint();
    // Pinned once, when the user approved it; a pin read from the file is already there.
    if (m_knownFingerprint.isEmpty() && !m_approvedFingerprint.isEmpty() && m_trusted)
        m_trusted->trust(address(), m_seenFingerprint);
    const bool resuming = m_state == State::Reconnecting;
    setState(State::Connected);
    if (resuming) {
        qCInfo(lcSession) << "back with" << address() << "after" << m_reconnectAttempt << "attempts";
        m_reconnectAttempt = 0;
        m_error = Error::None;
        m_errorDetail.clear();
        subscribe(); // the backend's record of the session is still open
        return;
    }
    m_record->open([this] {
        if (m_state != State::Closed)
            subscribe();
    });
}

void ViewerSession::subscribe()
{
    if (m_subscribed)
        return;
    m_subscribed = true;
    m_clipboard->reset();
    m_files->reset();
    setPointerShape({}); // in the picture, as every stream begins
    m_link->startReading();
    m_keepAliveTimer.start();
    m_silenceTimer.start();
    emit streamOpened();
}

// The host closing the connection is the stream's end, not an error.
void ViewerSession::onLinkError(QAbstractSocket::SocketError error)
{
    if (error == QAbstractSocket::RemoteHostClosedError || !isConnected())
        return;
    fail(State::ConnectionError, Error::LinkFailed, m_link->errorText());
}

void ViewerSession::onRefused()
{
    auto *handshake = static_cast<ViewerHandshake *>(m_link->handshake());
    m_seenFingerprint = handshake->seenFingerprint();
    using Fault = PeerHandshake::Error;
    switch (handshake->error()) {
    case Fault::UnknownHost:
        setState(State::AwaitingTrust);
        return;
    case Fault::PasswordNeeded:
        setState(State::AwaitingPassword);
        return;
    case Fault::TooManyAttempts:
        m_waitSeconds = handshake->waitSeconds();
        fail(State::Failed, Error::TooManyAttempts);
        return;
    case Fault::TlsFailed:
        fail(State::Failed, Error::SecureFailed, handshake->errorDetail());
        return;
    case Fault::Closed:
        fail(State::Failed, Error::ConnectFailed, handshake->errorDetail());
        return;
    default:
        break;
    }
    static const QHash<Fault, Error> errors{
        {Fault::TimedOut, Error::HandshakeTimeout}, {Fault::NotPeer, Error::NotAHost},
        {Fault::Malformed, Error::NotAHost},        {Fault::IncompatibleVersion, Error::IncompatibleVersion},
        {Fault::HostChanged, Error::HostChanged},   {Fault::WrongPassword, Error::WrongPassword},
        {Fault::AccessOff, Error::AccessOff},       {Fault::HostFull, Error::HostFull},
    };
    fail(State::Failed, errors.value(handshake->error(), Error::NotAHost));
}

void ViewerSession::onKeepAliveTick()
{
    if (!std::exchange(m_sentSinceTick, false) && isConnected() && m_link)
        m_link->sendSplit({});
}

// Reading pauses while the decoder is behind; what it decodes meanwhile is news from the host too.
void ViewerSession::onSilent()
{
    if (!isConnected())
        return;
    qCWarning(lcSession, "nothing from %s for %lld ms", qPrintable(address()), qint64(m_silenceTimer.interval()));
    breakOff(Error::HostSilent);
}

void ViewerSession::countUnusable()
{
    if (++m_unusableInARow < kUnusableLimit || !isConnected())
        return;
    qCWarning(lcSession, "%s sent %d messages in a row that cannot be shown", qPrintable(address()), kUnusableLimit);
    m_link->close();
    fail(State::Disconnected, Error::Unusable);
    m_record->end(AuthService::SessionOutcome::Failed);
}

void ViewerSession::onPayload(const QByteArray &payload)
{
    m_silenceTimer.start();
    if (payload.isEmpty())
        return; // the host's keep-alive
    if (const auto bye = ControlMessage::parseBye(payload)) {
        m_record->end(AuthService::SessionOutcome::Ended);
        fail(State::Disconnected, *bye == ControlMessage::ByeReason::Stopped ? Error::HostStopped : Error::AccessOff);
        m_link->close();
        return;
    }
    if (m_clipboard->take(payload) || m_files->take(payload) || takePointerMessage(payload))
        return;
    if (payload.startsWith('{')) {
        countUnusable(); // a message of a later kind: ignored, within a bound
        return;
    }
    queueFrame(payload);
}

// A malformed shape or position changes nothing: the pointer stays as it was.
bool ViewerSession::takePointerMessage(const QByteArray &payload)
{
    if (!payload.startsWith('{'))
        return false;
    if (CursorMessage::isInPicture(payload)) {
        setPointerShape({});
        return true;
    }
    if (const std::optional<CursorMessage::Shape> shape = CursorMessage::parseShape(payload)) {
        if (shape->image.isNull())
            qCDebug(lcSession, "%s sent a pointer shape that cannot be used", qPrintable(address()));
        else
            setPointerShape(*shape);
        return true;
    }
    if (const std::optional<QPoint> position = CursorMessage::parsePosition(payload)) {
        if (position->x() >= 0 && !m_pointerShape.image.isNull())
            emit hostPointerMoved(*position);
        return true;
    }
    return false;
}

void ViewerSession::setPointerShape(const CursorMessage::Shape &shape)
{
    if (shape.image.isNull() && m_pointerShape.image.isNull())
        return;
    m_pointerShape = shape;
    emit pointerShapeChanged();
}

void ViewerSession::onLinkEnded(PeerLink::End end)
{
    // During a reconnection only the host's own refusal, or another identity, is an answer; a
    // route that cannot be had yet, or a handshake cut short, is the break still going on.
    if (m_state == State::Reconnecting && m_link && !LinkRace::isHostsAnswer(m_link) && !showedAnotherIdentity()) {
        scheduleReconnect();
        return;
    }
    switch (end) {
    case PeerLink::End::Refused:
        if (m_state == State::Reconnecting)
            m_record->end(AuthService::SessionOutcome::Failed);
        onRefused();
        return;
    case PeerLink::End::ConnectTimeout:
        fail(State::Failed, Error::ConnectTimeout);
        return;
    case PeerLink::End::ConnectFailed:
        // For a device, why the relay could not be used says more than the last address tried.
        fail(State::Failed, Error::ConnectFailed, m_relayRefusal.isEmpty() ? m_link->errorText() : m_relayRefusal);
        return;
    case PeerLink::End::Oversized:
        // The host's fault, not the connection's: said, and the end.
        fail(State::ConnectionError, Error::FrameTooLarge);
        m_record->end(AuthService::SessionOutcome::Failed);
        setState(State::Disconnected);
        return;
    case PeerLink::End::ClosedHere:
    case PeerLink::End::None:
        return;
    case PeerLink::End::ClosedByPeer:
    case PeerLink::End::Failed:
        break;
    }
    if (!isConnected())
        return;
    // Cut before the stream began: nothing to come back to.
    if (!m_subscribed) {
        setState(State::Disconnected);
        m_record->end(AuthService::SessionOutcome::Ended);
        return;
    }
    // The host ends a session with its word first; a connection that just goes is a break.
    breakOff(m_state == State::ConnectionError ? m_error : Error::None,
             end == PeerLink::End::Failed ? m_link->errorText() : QString());
}

bool ViewerSession::showedAnotherIdentity() const
{
    return m_link && m_link->end() == PeerLink::End::Refused
        && m_link->handshake()->error() == PeerHandshake::Error::HostChanged;
}

void ViewerSession::breakOff(Error error, const QString &detail)
{
    qCWarning(lcSession).noquote() << "link to" << address() << "broke:" << error << detail;
    m_link->disconnect(this);
    m_link->close();
    m_link->deleteLater();
    m_link = nullptr;
    m_subscribed = false;
    m_waiting.clear();
    m_breakError = error;
    m_breakDetail = detail;
    m_reconnectAttempt = 1;
    m_reconnectDeadline.setRemainingTime(scaled(kReconnectWindow));
    setState(State::Reconnecting);
    m_reconnectTimer.start(scaled(reconnectDelay(m_reconnectAttempt)));
}

std::chrono::milliseconds ViewerSession::reconnectDelay(int attempt)
{
    constexpr std::chrono::milliseconds kFirst{1000};
    constexpr std::chrono::milliseconds kLongest{15000};
    return attempt >= 5 ? kLongest : std::min(kLongest, kFirst * (1 << std::max(0, attempt - 1)));
}

std::chrono::milliseconds ViewerSession::scaled(std::chrono::milliseconds duration) const
{
    return std::chrono::milliseconds(qint64(double(duration.count()) * m_reconnectScale));
}

void ViewerSession::reconnect()
{
    if (m_state == State::Reconnecting)
        openLink();
}

// An attempt failed: the next one after a longer wait, unless the window is over.
void ViewerSession::scheduleReconnect()
{
    if (m_state != State::Reconnecting)
        return;
    if (m_reconnectDeadline.hasExpired()) {
        giveUp();
        return;
    }
    ++m_reconnectAttempt;
    setState(State::Reconnecting);
    m_reconnectTimer.start(std::min(scaled(reconnectDelay(m_reconnectAttempt)),
                                    std::chrono::milliseconds(m_reconnectDeadline.remainingTime())));
}

void ViewerSession::giveUp()
{
    qCWarning(lcSession, "%s not back within %lld ms", qPrintable(address()), qint64(scaled(kReconnectWindow).count()));
    m_record->end(AuthService::SessionOutcome::Failed);
    fail(State::Disconnected, m_breakError, m_breakDetail);
}

void ViewerSession::queueFrame(const QByteArray &payload)
{
    if (!m_worker)
        return;
    if (TarvoCore::isKeyframe(payload))
        m_waiting.clear(); // nothing before a keyframe is needed to show it
    m_waiting.append(payload);
    feedDecoder();
}

void ViewerSession::feedDecoder()
{
    while (m_worker && m_framesInFlight < kFramesInFlight && !m_waiting.isEmpty()) {
        ++m_framesInFlight;
        m_worker->frameQueued();
        QMetaObject::invokeMethod(
            m_worker, [worker = m_worker, payload = m_waiting.takeFirst()] { worker->decode(payload); },
            Qt::QueuedConnection);
    }
    if (m_link)
        m_link->setReadingPaused(m_waiting.size() >= kFramesWaiting);
}

void ViewerSession::frameDone()
{
    if (m_framesInFlight > 0)
        --m_framesInFlight;
    feedDecoder();
}

void ViewerSession::onFrameDecoded(const QImage &picture, QSize size, const QRegion &change)
{
    frameDone();
    m_unusableInARow = 0;
    if (m_silenceTimer.isActive())
        m_silenceTimer.start();
    if (m_state == State::Closed)
        return;
    m_rate.count();
    m_pictureSize = size;
    if (!picture.isNull())
        setPicture(picture, change);
    emit frameDecoded();
}

void ViewerSession::setPicture(const QImage &picture, const QRegion &change)
{
    if (m_state == State::Closed)
        return;
    m_picture = picture; // the previous picture is released here
    m_pictureChange = change;
    emit pictureChanged();
}

void ViewerSession::stopDecoding()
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
