/*
 * Runs sharing as a state machine from Stopped through Starting and Sharing to Serving, while
 * capture and input run in a worker on its own thread, reached by queued calls and answering with
 * signals. A connection enters through admit(), runs its handshake as a link in m_handshaking, and
 * becomes a viewer in m_viewers through acceptLink(). Picture quality and pointer drawing are
 * worked out anew from that list as viewers come, go or change their wishes. setSecurity() must
 * come before startSharing(), which refuses to start without an identity and an access object.
 */
#include "SharingServer.h"

#include "CaptureWorker.h"
#include "CursorMessage.h"
#include "HostAccess.h"
#include "HostHandshake.h"
#include "HostLog.h"
#include "PeerLink.h"
#include "PeerListener.h"
#include "PeerMessage.h"
#include "PointerSelection.h"
#include "QualitySelection.h"
#include "TarvoCore.h"
#include "ViewerInput.h"
#include "ViewerLink.h"

#include <QSslSocket>
#include <QThread>

Q_LOGGING_CATEGORY(lcHost, "tarvo.host")

namespace {

// A core that cannot be loaded becomes a null pointer instead of an exception, so the server can
// still be constructed.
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
    , m_silenceLimit(ViewerLink::kSilenceLimit)
{
    m_thread->setObjectName(QStringLiteral("capture"));
    // The worker is created without a parent, since Qt does not move an object that has one to
    // another thread; the thread's finished signal deletes it instead.
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &CaptureWorker::coreInitialized, this, &SharingServer::onCoreInitialized);
    connect(m_worker, &CaptureWorker::captureStarted, this, &SharingServer::onCaptureStarted);
    connect(m_worker, &CaptureWorker::frameCaptured, this, &SharingServer::onFrame);
    connect(m_worker, &CaptureWorker::previewCaptured, this, &SharingServer::previewReady);
    connect(m_worker, &CaptureWorker::pointerShapeChanged, this, &SharingServer::onPointerShape);
    connect(m_worker, &CaptureWorker::pointerMoved, this, &SharingServer::onPointerMoved);
    m_codeGrace.setSingleShot(true);
    m_codeGrace.setInterval(kCodeGrace);
    // The code is renewed only if no viewer that entered with it is connected when the grace ends;
    // one that came back in time keeps it valid.
    connect(&m_codeGrace, &QTimer::timeout, this, [this] {
        if (m_codeViewers.isEmpty() && m_access)
            m_access->renewCode();
    });
    m_thread->start();
}

// The end of the session: viewers and listener closed, what they held released, capture
// stopped and the core shut down before this returns, so that a session opened next finds the
// core free.
SharingServer::~SharingServer()
{
    closeAll(ControlMessage::ByeReason::Stopped);
    // This call is posted behind the input releases closeAll() has queued, so the worker carries
    // those out first. It needs the worker's event loop still running, which is why quit() comes
    // after it.
    QMetaObject::invokeMethod(m_worker, &CaptureWorker::shutdown, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

// The arguments are copied into the call, so they may go out of scope here before the worker runs
// it. Calls posted from this thread run in the order they were made.
template<typename Slot, typename... Args>
void SharingServer::callWorker(Slot slot, Args... args)
{
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker, slot, args...] { (worker->*slot)(args...); }, Qt::QueuedConnection);
}

void SharingServer::setState(State state)
{
    // Nothing is emitted for an unchanged state, so callers that also alter other visible fields
    // emit changed() themselves.
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged(state);
    emit changed();
}

void SharingServer::setSecurity(const HostIdentity &identity, HostAccess *access)
{
    m_identity = identity;
    m_access = access;
}

// Off means off: nobody keeps watching or controlling, and nobody half-way in gets further.
void SharingServer::setAllowControl(bool allow)
{
    if (m_allowControl == allow)
        return;
    m_allowControl = allow;
    if (!allow && isSharing()) {
        // The list is emptied before anyone is dismissed: should a viewer report its end
        // meanwhile, onViewerEnded() no longer finds it and the clean-up runs only once.
        const QList<ViewerLink *> viewers = std::exchange(m_viewers, {});
        for (ViewerLink *viewer : viewers) {
            viewer->dismiss(ControlMessage::ByeReason::AccessOff);
            viewerGone(viewer);
        }
        qDeleteAll(std::exchange(m_handshaking, {}));
        // The listener stays open, so the state falls back to Sharing rather than Stopped; those
        // who connect now get a handshake with the AccessOff status.
        if (m_state == State::Serving) {
            callWorker(&CaptureWorker::setStreaming, false);
            setState(State::Sharing);
        }
    }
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

void SharingServer::requestPreview(bool onlyIfChanged)
{
    callWorker(&CaptureWorker::capturePreview, onlyIfChanged);
}

void SharingServer::startSharing()
{
    if (m_state != State::Stopped)
        return;
    m_error = Error::None;
    m_errorDetail.clear();
    m_hadViewers = false;
    if (!m_identity.isValid() || m_identity.fingerprint().isEmpty() || !m_access) {
        m_error = Error::NoIdentity;
        m_errorDetail = m_identity.errorString();
        emit changed();
        return;
    }
    setState(State::Starting);
    // chooseQuality() passes on changes only, so the worker is told the current level at the start
    // of each run.
    callWorker(&CaptureWorker::setQuality, m_quality);
    // The new number marks this run; answers and frames that carry an older one are ignored.
    callWorker(&CaptureWorker::startCapture, ++m_generation);
}

void SharingServer::onCaptureStarted(quint64 generation, bool captureOk)
{
    // Sharing may have been stopped, or stopped and started again, while the worker was still
    // starting; that late answer must not open a listener.
    if (generation != m_generation || m_state != State::Starting)
        return;
    // A failed capture does not prevent sharing; it goes on without a picture.
    m_hasPicture = captureOk;
    auto *server = new PeerListener(this);
    if (!server->listen(QHostAddress::AnyIPv4, quint16(m_port))) {
        qCWarning(lcHost, "cannot listen on port %d: %s", m_port, qPrintable(server->errorString()));
        m_error = Error::ListenFailed;
        m_errorDetail = server->errorString();
        delete server;
        // Capture was started before the port was tried, so it has to be stopped again. The error
        // is already set when setState() tells the observers.
        callWorker(&CaptureWorker::stopCapture);
        setState(State::Stopped);
        return;
    }
    m_server = server;
    // With port 0 the system picks one; the port really in use is read back, and a later
    // startSharing() asks for that one again.
    m_port = server->serverPort();
    m_sharedAddress = m_localIp + QLatin1Char(':') + QString::number(m_port);
    connect(server, &QTcpServer::newConnection, this, &SharingServer::acceptPending);
    qCDebug(lcHost, "sharing on port %d%s", m_port, captureOk ? "" : " without a picture");
    setState(State::Sharing);
}

void SharingServer::acceptPending()
{
    // Several connections may be waiting by the time this slot runs, so the queue is emptied;
    // m_server is tested on each pass because closeAll() sets it to null.
    while (m_server && m_server->hasPendingConnections())
        admit(qobject_cast<QSslSocket *>(m_server->nextPendingConnection()));
}

// Two limits apply: one on all running handshakes, and one for each peer address, so that a single
// address does not take up every place.
bool SharingServer::mayHandshakeWith(const QSslSocket &socket) const
{
    if (m_handshaking.size() >= kMaxHandshakes)
        return false;
    const QHostAddress from = socket.peerAddress();
    const auto sameAddress = std::count_if(m_handshaking.cbegin(), m_handshaking.cend(),
                                           [&from](PeerLink *link) { return link->peerAddress() == from; });
    return sameAddress < kMaxHandshakesPerAddress;
}

// Takes charge of the socket: a refused one is aborted and deleted here, any other is handed to a
// PeerLink.
void SharingServer::admit(QSslSocket *socket)
{
    if (!socket)
        return;
    if (!isSharing() || !m_access || !mayHandshakeWith(*socket)) {
        qCDebug(lcHost, "connection from %s dropped: %d handshakes running",
                qPrintable(socket->peerAddress().toString()), handshakeCount());
        socket->abort();
        socket->deleteLater();
        return;
    }
    using Status = HandshakeMessage::Offer::Status;
    // The status is settled as the handshake begins, and access being off outranks a full house.
    // It reserves no place: with one place left, two handshakes can both start as Ready, and
    // acceptLink() then refuses whichever finishes second.
    const Status status = !m_allowControl ? Status::AccessOff
        : viewerCount() >= m_maxViewers   ? Status::Full
                                          : Status::Ready;
    auto *handshake = new HostHandshake(m_identity, m_access, status);
    auto *link = new PeerLink(socket, PeerMessage::InputEventBound, handshake, this);
    m_handshaking.append(link);
    connect(link, &PeerLink::opened, this, [this, link] {
        // Taken off the list before it is accepted, so that a later end of this link is ignored by
        // onHandshakeEnded(), which would otherwise delete a link a ViewerLink is using.
        m_handshaking.removeOne(link);
        acceptLink(link);
    });
    connect(link, &PeerLink::ended, this, [this, link] { onHandshakeEnded(link); });
}

void SharingServer::onHandshakeEnded(PeerLink *link)
{
    if (!m_handshaking.removeOne(link))
        return;
    link->deleteLater();
    emit changed();
}

void SharingServer::acceptLink(PeerLink *link)
{
    // Checked again because access, sharing or the number of viewers may have changed during the
    // handshake.
    if (!m_allowControl || !isSharing() || viewerCount() >= m_maxViewers) {
        qCDebug(lcHost, "access refused to %s", qPrintable(link->peerName()));
        link->closeAfter(ControlMessage::bye(ControlMessage::ByeReason::AccessOff));
        link->deleteLater();
        return;
    }
    auto *viewer = new ViewerLink(link, m_nextViewerId++, this);
    viewer->setStuckLimit(m_stuckLimit);
    viewer->setSilenceLimit(m_silenceLimit);
    m_viewers.append(viewer);
    qCDebug(lcHost, "viewer %s accepted, %d connected", qPrintable(link->peerName()), viewerCount());
    // The id and the input are taken from the viewer on this thread when the signal arrives; the
    // worker gets only those, since the viewer may be gone by the time the queued call runs.
    connect(viewer, &ViewerLink::inputPending, this, [this, viewer] {
        QMetaObject::invokeMethod(
            m_worker,
            [worker = m_worker, id = viewer->id(), input = viewer->input()] { worker->applyInput(id, input); },
            Qt::QueuedConnection);
    });
    // The worker lives in another thread, so Qt queues this signal without further help.
    connect(viewer, &ViewerLink::keyframeWanted, m_worker, &CaptureWorker::requestKeyframe);
    connect(viewer, &ViewerLink::qualityRequested, this, &SharingServer::chooseQuality);
    connect(viewer, &ViewerLink::pointerShapesTaken, this, [this, viewer] { onPointerShapesTaken(viewer); });
    connect(viewer, &ViewerLink::ended, this, [this, viewer] { onViewerEnded(viewer); });
    // Only viewers that came in with the access code are remembered, because only their leaving
    // uses it up.
    if (auto *handshake = qobject_cast<HostHandshake *>(link->handshake());
        handshake && handshake->method() == HandshakeMessage::Method::AccessCode)
        m_codeViewers.insert(viewer);
    setState(State::Serving);
    chooseQuality(); // it may not read what the others asked for
    choosePointerDrawing(); // nor draw the pointer itself
    emit changed();
    emit viewerAccepted(viewer);
    // The new viewer starts from a whole picture; until it comes, it is sent nothing.
    callWorker(&CaptureWorker::setStreaming, true);
    callWorker(&CaptureWorker::requestKeyframe);
}

void SharingServer::onViewerEnded(ViewerLink *viewer)
{
    // A viewer that closeAll() or setAllowControl() has already taken off the list was cleaned up
    // there.
    if (!m_viewers.removeOne(viewer))
        return;
    qCDebug(lcHost) << "viewer left:" << viewer->endReason() << viewerCount() << "connected";
    viewerGone(viewer);
    if (!m_viewers.isEmpty()) {
        emit changed();
        return;
    }
    // Without viewers only the streaming ends; capture and listener stay for the next one.
    // setState() emits changed() on this path.
    callWorker(&CaptureWorker::setStreaming, false);
    setState(State::Sharing);
}

// What it held is released, and the code it came in with is used up after a grace: a viewer
// cut off comes back with the code it has, and a cut looks the same here as a viewer that left
// (its system answers the host's next bytes with a reset).
void SharingServer::viewerGone(ViewerLink *viewer)
{
    releaseInputOf(viewer);
    // This may run inside the viewer's own ended signal, so it must not be deleted on the spot.
    viewer->deleteLater();
    m_hadViewers = true;
    // The viewer is already off the list, so both choices are made for those who remain.
    chooseQuality();
    choosePointerDrawing();
    if (!m_codeViewers.remove(viewer) || !m_access)
        return;
    // Starting a running timer begins the grace anew, so it counts from the last code viewer that
    // left.
    m_codeGrace.start();
}

void SharingServer::choosePointerDrawing()
{
    QList<bool> takesShapes;
    for (const ViewerLink *viewer : std::as_const(m_viewers))
        takesShapes.append(viewer->takesPointerShapes());
    const bool drawn = PointerSelection::drawnIntoPicture(takesShapes);
    if (drawn == m_pointerDrawn)
        return;
    qCDebug(lcHost, "pointer %s the picture for %d viewers", drawn ? "drawn into" : "left out of", viewerCount());
    // Set before the viewers are told, because tellPointer() reads it to choose the message.
    m_pointerDrawn = drawn;
    callWorker(&CaptureWorker::setPointerDrawn, drawn);
    for (ViewerLink *viewer : std::as_const(m_viewers))
        tellPointer(viewer);
    emit changed();
}

void SharingServer::onPointerShapesTaken(ViewerLink *viewer)
{
    const bool wasDrawn = m_pointerDrawn;
    choosePointerDrawing();
    // Told already when that changed how the pointer is shown; a viewer that draws the pointer
    // in the picture by default needs no word that it still is.
    if (!wasDrawn)
        tellPointer(viewer);
}

// Tells a viewer that draws the pointer itself how the pointer is shown now.
void SharingServer::tellPointer(ViewerLink *viewer)
{
    if (!viewer->takesPointerShapes())
        return;
    // Until the worker has reported a shape there is nothing to send; onPointerShape() passes it
    // on once it comes.
    if (m_pointerDrawn)
        viewer->sendMessage(CursorMessage::inPicture());
    else if (!m_pointerShape.isEmpty())
        viewer->sendMessage(m_pointerShape);
}

void SharingServer::onPointerShape(const QImage &shape, QPoint hotSpot)
{
    // Kept even while the pointer is drawn into the picture, so that a switch can send the current
    // shape at once.
    m_pointerShape = CursorMessage::shape(shape, hotSpot);
    if (m_pointerDrawn)
        return;
    for (ViewerLink *viewer : std::as_const(m_viewers))
        tellPointer(viewer);
}

// A viewer sees its own moves where its pointer is; a move by a program on the host (or by
// another viewer) is news to it.
void SharingServer::onPointerMoved(QPoint position, quint64 movedBy)
{
    if (m_pointerDrawn)
        return;
    const QByteArray message = CursorMessage::position(position);
    for (ViewerLink *viewer : std::as_const(m_viewers))
        if (viewer->takesPointerShapes() && viewer->id() != movedBy)
            viewer->sendMessage(message);
}

void SharingServer::chooseQuality()
{
    QList<int> requests;
    for (const ViewerLink *viewer : std::as_const(m_viewers))
        requests.append(viewer->requestedQuality());
    // When the viewer with the highest request leaves, the next highest takes over; with no
    // viewers left the level returns to the default.
    const int level = QualitySelection::choose(requests);
    if (level == m_quality)
        return;
    qCDebug(lcHost, "picture quality %d for %d viewers", level, viewerCount());
    m_quality = level;
    callWorker(&CaptureWorker::setQuality, level);
    emit changed();
}

// Queued behind the viewer's last batch, which its closed queue has already cut short.
void SharingServer::releaseInputOf(ViewerLink *viewer)
{
    // The id is passed rather than the viewer, which may be deleted before the worker gets to this
    // call.
    callWorker(&CaptureWorker::releaseInput, viewer->id());
}

void SharingServer::onFrame(quint64 generation, const QByteArray &block, bool keyframe)
{
    // Frames are queued between threads, so some still arrive after the last viewer has left or a
    // new run has begun.
    if (generation != m_generation || m_state != State::Serving)
        return;
    if (m_rate.count())
        emit changed();
    // A viewer may end while being written to; the copy keeps the walk intact.
    const QList<ViewerLink *> viewers = m_viewers;
    // A viewer that ends during the walk is deleted later from the event loop, so the pointers in
    // the copy stay valid.
    for (ViewerLink *viewer : viewers)
        viewer->offer(block, keyframe);
}

void SharingServer::stopSharing()
{
    // Comes first so that the input releases are queued ahead of the end of capture.
    closeAll(ControlMessage::ByeReason::Stopped);
    ++m_generation; // frames of the stopped run still on their way are dropped
    callWorker(&CaptureWorker::setStreaming, false);
    callWorker(&CaptureWorker::stopCapture);
    m_wasStopped = true;
    // closeAll() sets this flag through viewerGone(), so it can only be reset afterwards.
    m_hadViewers = false;
    setState(State::Stopped);
    // setState() stays silent if sharing had already stopped, yet the flags above may have
    // changed.
    emit changed();
}

void SharingServer::closeAll(ControlMessage::ByeReason reason)
{
    // Emptied first for the same reason as in setAllowControl(): a viewer's end reported meanwhile
    // must find nothing to clean up.
    const QList<ViewerLink *> viewers = std::exchange(m_viewers, {});
    for (ViewerLink *viewer : viewers) {
        viewer->dismiss(reason);
        viewerGone(viewer);
    }
    qDeleteAll(std::exchange(m_handshaking, {}));
    delete m_server;
    m_server = nullptr;
}
