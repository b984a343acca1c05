/*
 * Runs one viewer's connection from the first read to a single recorded end reason. Incoming
 * payloads are offered to the clipboard, then to the files, and only then decoded as input; what
 * remains is queued in the shared ViewerInput, and a signal asks for the capture thread. Outgoing
 * frames pass through the flow state, while other messages bypass it and are held to a separate
 * unsent limit. Three timers watch for a stalled reader, an idle sender and a silent peer. Once
 * m_end is set, payloads, frames and messages are ignored.
 */
#include "ViewerLink.h"

#include "ClipboardMessage.h"
#include "ClipboardSync.h"
#include "CursorMessage.h"
#include "FileMessage.h"
#include "FileTransfer.h"
#include "PeerMessage.h"
#include "HostLog.h"
#include "ViewerInput.h"

#include <QTimer>

ViewerLink::ViewerLink(PeerLink *link, quint64 id, QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_id(id)
    , m_input(std::make_shared<ViewerInput>())
    , m_clipboard(new ClipboardSync(this))
    , m_files(new FileTransfer(this))
    , m_stuckTimer(new QTimer(this))
    , m_keepAliveTimer(new QTimer(this))
    , m_silenceTimer(new QTimer(this))
{
    link->setParent(this);
    m_stuckTimer->setSingleShot(true);
    m_stuckTimer->setInterval(kStuckLimit);
    connect(m_stuckTimer, &QTimer::timeout, this, &ViewerLink::onStuck);
    m_keepAliveTimer->setInterval(kKeepAliveInterval);
    connect(m_keepAliveTimer, &QTimer::timeout, this, &ViewerLink::onKeepAliveTick);
    m_keepAliveTimer->start();
    m_silenceTimer->setSingleShot(true);
    m_silenceTimer->setInterval(kSilenceLimit);
    connect(m_silenceTimer, &QTimer::timeout, this, &ViewerLink::onSilent);
    m_silenceTimer->start();
    connect(link, &PeerLink::messageReceived, this, &ViewerLink::onPayload);
    connect(link, &PeerLink::bytesWritten, this, &ViewerLink::onBytesWritten);
    connect(link, &PeerLink::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        end(error == QAbstractSocket::RemoteHostClosedError ? End::Left : End::Failed);
    });
    connect(link, &PeerLink::ended, this, &ViewerLink::onLinkEnded);
    connect(m_clipboard, &ClipboardSync::messageReady, this, &ViewerLink::sendMessage);
    connect(m_files, &FileTransfer::messageReady, this, &ViewerLink::sendMessage);
    m_files->setBacklog([link] { return link->unsentBytes(); });
    connect(m_clipboard, &ClipboardSync::expectingLargeMessageChanged, this, &ViewerLink::updateIncomingBound);
    connect(m_files, &FileTransfer::expectingLargeMessageChanged, this, &ViewerLink::updateIncomingBound);
    // Reading starts last, when every signal is connected and the backlog callback is set, so the
    // first message already finds its handlers.
    link->startReading();
}

ViewerLink::~ViewerLink()
{
    // Whatever is still queued is not applied once the viewer is gone.
    m_input->close();
    // The link is a child and outlives this destructor body, so its signals must not reach a
    // viewer that is already half destroyed.
    m_link->disconnect(this);
}

// A clipboard's text may come only when asked for, a file's chunks only once accepted; every
// other message stays small.
void ViewerLink::updateIncomingBound()
{
    quint32 bound = PeerMessage::InputEventBound;
    if (m_files->expectingLargeMessage())
        bound = FileMessage::kMaxPayload;
    // Both transfers can expect a large message at once; the larger bound then applies, and it
    // drops back when neither does.
    if (m_clipboard->expectingLargeMessage())
        bound = qMax(bound, ClipboardMessage::kMaxPayload);
    m_link->setMaxIncoming(bound);
}

void ViewerLink::setStuckLimit(std::chrono::milliseconds limit)
{
    // Changes the limit without starting an idle timer; only a backlog starts it.
    m_stuckTimer->setInterval(limit);
}

void ViewerLink::setSilenceLimit(std::chrono::milliseconds limit)
{
    m_silenceTimer->start(limit);
}

void ViewerLink::onKeepAliveTick()
{
    // The flag covers the time since the last tick, so a gap can approach two intervals: a message
    // sent 1 s after a tick suppresses the next one, and the keep-alive follows 19 s after that
    // message, still within the 30 s silence limit.
    if (!std::exchange(m_sentSinceTick, false) && m_end == End::None)
        m_link->sendPreparedBlock(PeerMessage::block({}));
}

void ViewerLink::onSilent()
{
    qCWarning(lcHost, "viewer %s sent nothing for %lld ms, closing it", qPrintable(m_link->peerName()),
              qint64(m_silenceTimer->interval()));
    m_link->close();
    end(End::Silent);
}

void ViewerLink::setFlow(Flow flow)
{
    if (m_flow == flow)
        return;
    m_flow = flow;
    // The stuck timer runs only while backlogged, so a viewer that is merely waiting for a
    // keyframe is never closed as stuck.
    if (flow == Flow::Backlogged)
        m_stuckTimer->start();
    else
        m_stuckTimer->stop();
    emit flowChanged(flow);
}

void ViewerLink::offer(const QByteArray &block, bool keyframe)
{
    if (m_end != End::None)
        return;
    switch (m_flow) {
    case Flow::AwaitingKeyframe:
        if (!keyframe)
            return;
        setFlow(Flow::Streaming);
        send(block);
        return;
    case Flow::Streaming:
        // Tested before sending, so the frame that crosses the bound still goes out whole and the
        // next one is withheld. From then on a delta frame would lack its predecessor, which is
        // why streaming resumes only at a keyframe.
        if (m_link->unsentBytes() > kUnsentBound) {
            qCDebug(lcHost, "viewer %s is %lld bytes behind, frames held back", qPrintable(m_link->peerName()),
                    m_link->unsentBytes());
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
    m_sentSinceTick = true;
    if (!m_link->sendPreparedBlock(block)) {
        qCDebug(lcHost, "viewer %s refused a frame: %s", qPrintable(m_link->peerName()),
                qPrintable(m_link->errorText()));
        end(End::Failed);
    }
}

void ViewerLink::onBytesWritten()
{
    // Bytes leaving make room for file chunks in any flow state, so this comes before the backlog
    // check.
    if (m_end == End::None)
        m_files->pump();
    if (m_flow != Flow::Backlogged)
        return;
    if (m_link->unsentBytes() > 0) {
        m_stuckTimer->start(); // slow but moving: only a viewer that takes nothing is stuck
        return;
    }
    setFlow(Flow::AwaitingKeyframe);
    emit keyframeWanted();
}

void ViewerLink::onPayload(const QByteArray &payload)
{
    if (m_end != End::None)
        return;
    // Any payload proves the viewer alive, even an unusable one, so the count restarts before the
    // content is looked at.
    m_silenceTimer->start();
    if (payload.isEmpty()) // the viewer's keep-alive
        return;
    if (m_clipboard->take(payload) || m_files->take(payload)) {
        m_unusableInARow = 0;
        return;
    }
    // The link's bound may be raised for a transfer, so a large message that neither the clipboard
    // nor the files took can get this far; it is counted without being decoded.
    if (payload.size() > qsizetype(PeerMessage::InputEventBound)) {
        countUnusable();
        return;
    }
    const std::optional<QString> text = PeerMessage::decodeText(payload);
    InputEvent event = text ? InputEvent::classify(*text) : InputEvent();
    if (event.kind == InputEvent::Kind::Unusable) {
        countUnusable();
        return;
    }
    m_unusableInARow = 0;
    // Only events of kind Other are tried as requests, so recognised input skips both parsers. A
    // request taken here is not queued for the capture thread.
    if (event.kind == InputEvent::Kind::Other && (takeQualityRequest(payload) || takePointerShapes(payload)))
        return;
    switch (m_input->push(std::move(event))) {
    case ViewerInput::Push::WakeWorker:
        emit inputPending();
        return;
    case ViewerInput::Push::Queued:
    case ViewerInput::Push::Closed:
        return;
    case ViewerInput::Push::Overflow:
        qCWarning(lcHost, "viewer %s sent %d input events the host could not apply yet, closing it",
                  qPrintable(m_link->peerName()), ViewerInput::kBound);
        m_link->close();
        end(End::Flooded);
        return;
    }
}

// A request with no valid level changes nothing; like any message this host cannot use, it
// reaches no further.
bool ViewerLink::takeQualityRequest(const QByteArray &payload)
{
    const std::optional<int> level = ControlMessage::parseQuality(payload);
    if (!level)
        return false;
    if (*level == 0) {
        qCDebug(lcHost, "viewer %s asked for a picture quality that does not exist", qPrintable(m_link->peerName()));
        return true;
    }
    // Asking again for the current level is consumed without a signal, so repeats cause no further
    // work.
    if (std::exchange(m_requestedQuality, *level) != *level)
        emit qualityRequested();
    return true;
}

bool ViewerLink::takePointerShapes(const QByteArray &payload)
{
    if (!CursorMessage::isTakesShapes(payload))
        return false;
    if (!std::exchange(m_takesPointerShapes, true))
        emit pointerShapesTaken();
    return true;
}

void ViewerLink::sendMessage(const QByteArray &payload)
{
    if (m_end != End::None)
        return;
    m_sentSinceTick = true;
    m_link->sendPreparedBlock(PeerMessage::block(payload));
    // Measured after queueing, so the message that passes the limit is itself what ends the
    // viewer.
    if (m_link->unsentBytes() > m_unsentLimit) {
        qCWarning(lcHost, "viewer %s left %lld bytes unread, closing it",
                  qPrintable(m_link->peerName()), m_link->unsentBytes());
        m_link->close();
        end(End::Flooded);
    }
}

void ViewerLink::countUnusable()
{
    // The 63rd unusable message in a row is tolerated and the 64th closes the link. A usable
    // message resets the count; a keep-alive leaves it as it is.
    if (++m_unusableInARow < kUnusableLimit)
        return;
    qCWarning(lcHost, "viewer %s sent %d messages in a row that are no input event, closing it",
              qPrintable(m_link->peerName()), kUnusableLimit);
    m_link->close();
    end(End::Unusable);
}

// The parameter hides the member function of the same name, hence the explicit this->.
void ViewerLink::onLinkEnded(PeerLink::End end)
{
    switch (end) {
    case PeerLink::End::Oversized:
        this->end(End::Oversized);
        return;
    case PeerLink::End::ClosedByPeer:
        this->end(End::Left);
        return;
    default:
        this->end(End::Failed);
        return;
    }
}

void ViewerLink::onStuck()
{
    qCWarning(lcHost, "viewer %s took no frame bytes for %lld ms, closing it", qPrintable(m_link->peerName()),
              qint64(m_stuckTimer->interval()));
    m_link->close();
    end(End::Stuck);
}

void ViewerLink::close()
{
    // Set before the link is closed, so that an end the link reports in response finds a reason
    // recorded and ended() stays silent. An earlier reason is kept.
    if (m_end == End::None)
        m_end = End::ClosedHere;
    stopTimers();
    m_input->close();
    m_link->close();
}

void ViewerLink::stopTimers()
{
    m_stuckTimer->stop();
    m_keepAliveTimer->stop();
    m_silenceTimer->stop();
    // The link is over: a file coming in is removed, those going out end.
    m_files->reset();
}

void ViewerLink::dismiss(ControlMessage::ByeReason reason)
{
    if (m_end == End::None)
        m_end = End::ClosedHere;
    // Input is refused before the farewell goes out, so nothing still queued is applied while the
    // link finishes sending.
    m_input->close();
    m_link->closeAfter(ControlMessage::bye(reason));
    stopTimers();
}

void ViewerLink::end(End reason)
{
    // The first reason wins and ended() is emitted at most once, however many link signals and
    // timers report the same loss. The reason is stored and the input closed before the signal, so
    // its receivers see the final state.
    if (m_end != End::None)
        return;
    m_end = reason;
    stopTimers();
    m_input->close();
    emit ended();
}
