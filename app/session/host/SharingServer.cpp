#include "SharingServer.h"

#include "CaptureWorker.h"
#include "HostLog.h"
#include "PeerLink.h"
#include "PeerMessage.h"
#include "TarvoCore.h"
#include "ViewerInput.h"
#include "ViewerLink.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

Q_LOGGING_CATEGORY(lcHost, "tarvo.host")

namespace {

std::unique_ptr<TarvoCore> loadCore()
{
    try {
        return std::make_unique<TarvoCore>();
    } catch (const std::exception &error) {
        qCWarning(lcHost, "native core not loaded: %s", error.what());
        return nullptr;
    }
}

} // namespace

SharingServer::SharingServer(int port, QObject *parent)
    : QObject(parent)
    , m_thread(new QThread(this))
    , m_worker(new CaptureWorker(loadCore()))
    , m_localIp(QStringLiteral("127.0.0.1"))
    , m_port(port)
    , m_stuckLimit(ViewerLink::kStuckLimit)
{
    m_thread->setObjectName(QStringLiteral("capture"));
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &CaptureWorker::coreInitialized, this, &SharingServer::onCoreInitialized);
    connect(m_worker, &CaptureWorker::captureStarted, this, &SharingServer::onCaptureStarted);
    connect(m_worker, &CaptureWorker::frameCaptured, this, &SharingServer::onFrame);
    connect(m_worker, &CaptureWorker::previewCaptured, this, &SharingServer::previewReady);
    m_thread->start();
}

// The end of the session: viewers and listener closed, what they held released, capture
// stopped and the core shut down before this returns, so that a session opened next finds the
// core free.
SharingServer::~SharingServer()
{
    closeAll();
    QMetaObject::invokeMethod(m_worker, &CaptureWorker::shutdown, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

template<typename Slot, typename... Args>
void SharingServer::callWorker(Slot slot, Args... args)
{
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, slot, args...] { (worker->*slot)(args...); }, Qt::QueuedConnection);
}

void SharingServer::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
    emit changed();
}

void SharingServer::setAllowControl(bool allow)
{
    if (m_allowControl == allow)
        return;
    m_allowControl = allow;
    emit changed();
}

void SharingServer::setLocalIp(const QString &address)
{
    if (m_localIp == address)
        return;
    m_localIp = address;
    emit changed();
}

void SharingServer::initCore()
{
    callWorker(&CaptureWorker::initCore);
}

void SharingServer::onCoreInitialized(bool ok)
{
    m_coreStatus = ok ? CoreStatus::Ready : CoreStatus::Failed;
    emit changed();
}

void SharingServer::requestPreview()
{
    callWorker(&CaptureWorker::capturePreview);
}

void SharingServer::startSharing()
{
    if (m_state != State::Stopped)
        return;
    m_error = Error::None;
    m_errorDetail.clear();
    m_hadViewers = false;
    setState(State::Starting);
    callWorker(&CaptureWorker::startCapture, ++m_generation);
}

void SharingServer::onCaptureStarted(quint64 generation, bool captureOk)
{
    if (generation != m_generation || m_state != State::Starting)
        return;
    m_hasPicture = captureOk;
    auto *server = new QTcpServer(this);
    if (!server->listen(QHostAddress::AnyIPv4, quint16(m_port))) {
        qCWarning(lcHost, "cannot listen on port %d: %s", m_port, qPrintable(server->errorString()));
        m_error = Error::ListenFailed;
        m_errorDetail = server->errorString();
        delete server;
        callWorker(&CaptureWorker::stopCapture);
        setState(State::Stopped);
        return;
    }
    m_server = server;
    m_port = server->serverPort();
    m_sharedAddress = m_localIp + QLatin1Char(':') + QString::number(m_port);
    connect(server, &QTcpServer::newConnection, this, &SharingServer::acceptPending);
    qCDebug(lcHost, "sharing on port %d%s", m_port, captureOk ? "" : " without a picture");
    setState(State::Sharing);
}

void SharingServer::acceptPending()
{
    while (m_server && m_server->hasPendingConnections())
        acceptLink(new PeerLink(m_server->nextPendingConnection(), PeerMessage::InputEventBound, this));
}

void SharingServer::acceptLink(PeerLink *link)
{
    if (!m_allowControl || !isSharing()) {
        qCDebug(lcHost, "access refused to %s", qPrintable(link->peerName()));
        link->close();
        link->deleteLater();
        return;
    }
    auto *viewer = new ViewerLink(link, m_nextViewerId++, this);
    viewer->setStuckLimit(m_stuckLimit);
    m_viewers.append(viewer);
    qCDebug(lcHost, "viewer %s accepted, %d connected", qPrintable(link->peerName()), viewerCount());
    connect(viewer, &ViewerLink::inputPending, this, [this, viewer] {
        QMetaObject::invokeMethod(
            m_worker, [worker = m_worker, id = viewer->id(), input = viewer->input()] { worker->applyInput(id, input); },
            Qt::QueuedConnection);
    });
    connect(viewer, &ViewerLink::keyframeWanted, m_worker, &CaptureWorker::requestKeyframe);
    connect(viewer, &ViewerLink::ended, this, [this, viewer] { onViewerEnded(viewer); });
    setState(State::Serving);
    emit changed();
    emit viewerAccepted(viewer);
    // The new viewer starts from a whole picture; until it comes, it is sent nothing.
    callWorker(&CaptureWorker::setStreaming, true);
    callWorker(&CaptureWorker::requestKeyframe);
}

void SharingServer::onViewerEnded(ViewerLink *viewer)
{
    if (!m_viewers.removeOne(viewer))
        return;
    qCDebug(lcHost) << "viewer left:" << viewer->endReason() << viewerCount() << "connected";
    releaseInputOf(viewer);
    viewer->deleteLater();
    m_hadViewers = true;
    if (!m_viewers.isEmpty()) {
        emit changed();
        return;
    }
    callWorker(&CaptureWorker::setStreaming, false);
    setState(State::Sharing);
}

// Queued behind the viewer's last batch, which its closed queue has already cut short.
void SharingServer::releaseInputOf(ViewerLink *viewer)
{
    callWorker(&CaptureWorker::releaseInput, viewer->id());
}

void SharingServer::onFrame(quint64 generation, const QByteArray &block, bool keyframe)
{
    if (generation != m_generation || m_state != State::Serving)
        return;
    if (m_rate.count())
        emit changed();
    // A viewer may end while being written to; the copy keeps the walk intact.
    const QList<ViewerLink *> viewers = m_viewers;
    for (ViewerLink *viewer : viewers)
        viewer->offer(block, keyframe);
}

void SharingServer::stopSharing()
{
    closeAll();
    ++m_generation; // frames of the stopped run still on their way are dropped
    callWorker(&CaptureWorker::setStreaming, false);
    callWorker(&CaptureWorker::stopCapture);
    m_wasStopped = true;
    m_hadViewers = false;
    setState(State::Stopped);
    emit changed();
}

void SharingServer::closeAll()
{
    const QList<ViewerLink *> viewers = std::exchange(m_viewers, {});
    for (ViewerLink *viewer : viewers) {
        viewer->close();
        releaseInputOf(viewer);
        viewer->deleteLater();
    }
    delete m_server;
    m_server = nullptr;
}
