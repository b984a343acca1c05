/*
 * Listens for viewers over TCP and passes them the pictures that a capture worker makes on a
 * thread of its own. The state goes from Stopped through Starting to Sharing, and between Sharing
 * and Serving as the first viewer comes and the last one leaves. Calls to the worker are queued
 * and its answers return as signals, so an answer may arrive after its run has ended; the
 * generation number tells such late ones apart. The list of viewers, the listener and the state
 * belong to this object's thread.
 */
#include "SharingServer.h"

#include "CaptureWorker.h"
#include "HostLog.h"
#include "TarvoCore.h"
#include "ViewerLink.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

Q_LOGGING_CATEGORY(lcHost, "tarvo.host")

namespace {

// A core that cannot be loaded is logged and becomes a null pointer, which the worker is given in
// its place, so the server can still be created.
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
    , m_status(QStringLiteral("未启动"))
    , m_localIp(QStringLiteral("127.0.0.1"))
    , m_port(port)
    , m_stuckLimit(ViewerLink::kStuckLimit)
{
    m_lastFpsTime.start();
    m_thread->setObjectName(QStringLiteral("capture"));
    // The worker is created without a parent because an object that has one cannot be moved to
    // another thread. Its deletion is therefore tied to the end of the thread, below.
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &CaptureWorker::coreInitialized, this, &SharingServer::onCoreInitialized);
    connect(m_worker, &CaptureWorker::captureStarted, this, &SharingServer::onCaptureStarted);
    connect(m_worker, &CaptureWorker::frameCaptured, this, &SharingServer::onFrame);
    connect(m_worker, &CaptureWorker::previewCaptured, this, &SharingServer::previewReady);
    m_thread->start();
}

// The end of the page: viewers and listener closed, capture stopped and the core shut down
// before this returns, so that a page opened next finds the core free.
SharingServer::~SharingServer()
{
    closeAll();
    // Needs the worker's event loop, so it has to come before quit: a blocking call to a loop that
    // has ended would never return.
    QMetaObject::invokeMethod(m_worker, &CaptureWorker::shutdown, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

// Runs a worker method on the capture thread. The arguments are copied into the closure, so
// nothing of the caller's needs to live on, and the calls run in the order in which they were
// queued.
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

void SharingServer::setStatus(const QString &status)
{
    if (m_status == status)
        return;
    m_status = status;
    emit changed();
}

// Does not itself end links that are already up; acceptPending looks at the flag for each new
// connection.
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

QString SharingServer::address() const
{
    return m_localIp + QLatin1Char(':') + QString::number(m_port);
}

void SharingServer::initCore()
{
    callWorker(&CaptureWorker::initCore);
}

void SharingServer::onCoreInitialized(bool ok)
{
    setStatus(ok ? QStringLiteral("核心已初始化") : QStringLiteral("核心初始化失败"));
}

void SharingServer::requestPreview()
{
    callWorker(&CaptureWorker::capturePreview);
}

void SharingServer::startSharing()
{
    if (m_state != State::Stopped)
        return;
    setState(State::Starting);
    // Each run gets a new number. If a start had 5, a stop makes it 6 and the next start 7, so a
    // late captureStarted for 5 no longer matches.
    callWorker(&CaptureWorker::startCapture, ++m_generation);
}

// Second half of startSharing: opens the listener once the worker has answered. A failed capture
// does not prevent sharing, it only marks the status as being without a picture.
void SharingServer::onCaptureStarted(quint64 generation, bool captureOk)
{
    if (generation != m_generation || m_state != State::Starting)
        return;
    if (!captureOk)
        setStatus(QStringLiteral("屏幕采集未授权，TCP 服务仍将启动"));

    auto *server = new QTcpServer(this);
    if (!server->listen(QHostAddress::AnyIPv4, quint16(m_port))) {
        qCWarning(lcHost, "cannot listen on port %d: %s", m_port, qPrintable(server->errorString()));
        setStatus(QStringLiteral("TCP 服务启动失败: ") + server->errorString());
        delete server;
        // The worker may already be capturing at this point, so a failed listen has to undo that
        // as well.
        callWorker(&CaptureWorker::stopCapture);
        setState(State::Stopped);
        return;
    }
    m_server = server;
    // Reads the port back from the listener: with port 0 the system chooses one, and the address
    // shown must carry the real number.
    m_port = server->serverPort();
    connect(server, &QTcpServer::newConnection, this, &SharingServer::acceptPending);
    qCDebug(lcHost, "sharing on port %d", m_port);
    setStatus(QStringLiteral("共享中 ") + address() + (captureOk ? QString() : QStringLiteral(" (无画面)")));
    setState(State::Sharing);
}

void SharingServer::acceptPending()
{
    // One signal can stand for several waiting connections. m_server is tested in each round
    // because a receiver of viewerAccepted might stop sharing, which sets it to null.
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        if (!m_allowControl) {
            qCDebug(lcHost, "access refused to %s", qPrintable(socket->peerAddress().toString()));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        accept(new ViewerLink(socket, this));
    }
}

void SharingServer::accept(ViewerLink *viewer)
{
    viewer->setStuckLimit(m_stuckLimit);
    m_viewers.append(viewer);
    qCDebug(lcHost, "viewer %s accepted, %d connected", qPrintable(viewer->socket()->peerAddress().toString()),
            viewerCount());
    connect(viewer, &ViewerLink::inputReceived, m_worker, &CaptureWorker::injectInput);
    connect(viewer, &ViewerLink::keyframeWanted, m_worker, &CaptureWorker::requestKeyframe);
    connect(viewer, &ViewerLink::ended, this, [this, viewer] { onViewerEnded(viewer); });
    // For a second viewer the state is Serving already and setState does nothing; the new count in
    // the status is what emits changed.
    setStatus(QStringLiteral("有控制端接入 (%1)").arg(viewerCount()));
    setState(State::Serving);
    emit viewerAccepted(viewer);
    // The new viewer starts from a whole picture; until it comes, it is sent nothing.
    callWorker(&CaptureWorker::setStreaming, true);
    callWorker(&CaptureWorker::requestKeyframe);
}

void SharingServer::onViewerEnded(ViewerLink *viewer)
{
    // Ignores a viewer that is no longer listed, so a repeated end, or one caused by closeAll, has
    // no further effect.
    if (!m_viewers.removeOne(viewer))
        return;
    viewer->deleteLater();
    qCDebug(lcHost, "viewer left, %d connected", viewerCount());
    if (!m_viewers.isEmpty()) {
        setStatus(QStringLiteral("有控制端接入 (%1)").arg(viewerCount()));
        return;
    }
    // Only the streaming stops with the last viewer. Capture and listener stay up, and the next
    // viewer is served without a new start.
    callWorker(&CaptureWorker::setStreaming, false);
    setStatus(QStringLiteral("正在共享 ") + address());
    setState(State::Sharing);
}

void SharingServer::onFrame(quint64 generation, const QByteArray &block, bool keyframe)
{
    // Drops frames of an earlier run and those that arrive while nobody is connected; neither kind
    // is counted in the rate.
    if (generation != m_generation || m_state != State::Serving)
        return;
    countFrame();
    // A viewer may end while being written to; the copy keeps the walk intact.
    const QList<ViewerLink *> viewers = m_viewers;
    for (ViewerLink *viewer : viewers)
        viewer->offer(block, keyframe);
}

// The rate is the number of frames since the last computation, made once a whole second has
// passed, however long ago that was.
void SharingServer::countFrame()
{
    ++m_frameCount;
    if (m_lastFpsTime.elapsed() < 1000)
        return;
    // With 12 frames in the first 400 ms and the next only at 3000 ms, that one makes the count
    // 13, and 13 becomes the rate.
    m_fps = m_frameCount;
    m_frameCount = 0;
    m_lastFpsTime.restart();
    emit changed();
}

void SharingServer::stopSharing()
{
    closeAll();
    ++m_generation; // frames of the stopped run still on their way are dropped
    callWorker(&CaptureWorker::setStreaming, false);
    callWorker(&CaptureWorker::stopCapture);
    setStatus(QStringLiteral("已停止共享"));
    setState(State::Stopped);
}

void SharingServer::closeAll()
{
    // The list is emptied before any viewer is closed, so an ended signal raised by close finds
    // nothing in onViewerEnded and cannot set the state back to Sharing.
    const QList<ViewerLink *> viewers = std::exchange(m_viewers, {});
    for (ViewerLink *viewer : viewers) {
        viewer->close();
        viewer->deleteLater();
    }
    delete m_server;
    m_server = nullptr;
}
