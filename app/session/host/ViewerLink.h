#pragma once

#include "ControlMessage.h"
#include "PeerLink.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

class ClipboardSync;
class FileTransfer;
class QTimer;
class ViewerInput;

// One viewer on the host: its link, the input events it sends and the frames it is sent.
//
// A viewer only ever receives frames it can apply: nothing until a keyframe, then every frame in
// order. When it stops taking bytes and its unsent bytes pass a bound of a few frames, it gets
// nothing more until they have all left; then it waits for a fresh keyframe (and asks for one).
// The others are not held up. A viewer stuck past a time limit is closed. Its input is queued
// for the capture thread whatever its frames do, within the queue's bound. A viewer that sends
// only what is no input event at all (not text, not a JSON object with a "type") is closed
// after kUnusableLimit in a row; events of types this host does not know are passed on. A
// quality request is taken here and goes no further, so is the word that the viewer draws the
// pointer itself, and so are clipboard messages
// (clipboard()): a message over PeerMessage::InputEventBound ends the link unless it is the
// clipboard text the host asked for. File messages go to files(); while a file comes in, the
// bound is raised to FileMessage::kMaxPayload, and the file's chunks go out only as the frames
// leave room (FileTransfer::kSendWindow), so they never hold the picture back.
//
// An idle link carries a keep-alive (an empty message) every kKeepAliveInterval each way, so a
// viewer that sends nothing for kSilenceLimit is gone, whatever TCP still believes.
class ViewerLink : public QObject
{
    Q_OBJECT

public:
    enum class Flow {
        AwaitingKeyframe, // nothing sent yet, or resuming after a backlog
        Streaming,        // every frame is sent
        Backlogged,       // over the bound: frames are skipped until the backlog has left
    };
    Q_ENUM(Flow)

    // Why the viewer left.
    enum class End {
        None,
        Left,       // it closed the connection
        Failed,     // reset or another connection error
        Oversized,  // it declared an input event over the bound
        Stuck,      // it took no frame bytes for the stuck limit
        Flooded,    // it sent input faster than the host applies it, or asked for answers it does
                    // not take, past a bound
        Silent,     // it sent nothing, not even a keep-alive, for the silence limit
        Unusable,   // it sent kUnusableLimit messages in a row that are no input event at all
        ClosedHere, // the host closed it
    };
    Q_ENUM(End)

    // Unsent bytes above which a viewer gets no more frames.
    static constexpr qint64 kUnsentBound = 2 * 1024 * 1024;
    // Unsent bytes past which a viewer is closed when another message is queued for it: frames
    // stop at kUnsentBound, but answers to what it sends (clipboard, files) and the pointer's
    // messages would otherwise pile up for a viewer that keeps sending and never reads. Room for
    // a backlog of frames, the largest frame and a clipboard text on top.
    static constexpr qint64 kUnsentLimit = 16 * 1024 * 1024;
    static constexpr std::chrono::milliseconds kStuckLimit{10000};
    static constexpr std::chrono::milliseconds kKeepAliveInterval{10000};
    static constexpr std::chrono::milliseconds kSilenceLimit{30000};
    static constexpr int kUnusableLimit = 64;

    // Takes over the link, which must be open; `id` names this viewer to the capture thread.
    ViewerLink(PeerLink *link, quint64 id, QObject *parent = nullptr);
    ~ViewerLink() override;

    quint64 id() const { return m_id; }
    Flow flow() const { return m_flow; }
    End endReason() const { return m_end; }
    PeerLink *link() const { return m_link; }
    // The picture quality this viewer asked for (1..4), 0 while it asked for none.
    int requestedQuality() const { return m_requestedQuality; }
    // It said it draws the host's pointer itself, from the shapes it is sent.
    bool takesPointerShapes() const { return m_takesPointerShapes; }
    // This viewer's share of the host's clipboard; its messages are taken here.
    ClipboardSync *clipboard() const { return m_clipboard; }
    // The files going to and coming from this viewer; their messages are taken here.
    FileTransfer *files() const { return m_files; }
    // The events waiting for the capture thread; shared with it.
    std::shared_ptr<ViewerInput> input() const { return m_input; }
    void setStuckLimit(std::chrono::milliseconds limit);
    void setUnsentLimit(qint64 limit) { m_unsentLimit = limit; }
    void setSilenceLimit(std::chrono::milliseconds limit);

    // Sends the frame block when this viewer can apply it and is keeping up.
    void offer(const QByteArray &block, bool keyframe);
    // Closes the connection from this side at once; ended() is not emitted for it.
    void close();
    // Sends a message other than a frame (a pointer's shape or position), whatever the frames do:
    // such messages are small and rare.
    void sendMessage(const QByteArray &payload);
    // Tells the viewer why, then closes the connection from this side; ended() is not emitted.
    void dismiss(ControlMessage::ByeReason reason);

signals:
    void flowChanged(ViewerLink::Flow flow);
    // Events were queued while the capture thread had none of this viewer's to apply.
    void inputPending();
    void keyframeWanted();
    // The viewer asked for another picture quality: requestedQuality().
    void qualityRequested();
    // The viewer said it draws the host's pointer itself: takesPointerShapes().
    void pointerShapesTaken();
    // The connection ended or failed (not after close()); endReason() says why.
    void ended();

private:
    void setFlow(Flow flow);
    void send(const QByteArray &block);
    void onBytesWritten();
    void onPayload(const QByteArray &payload);
    void countUnusable();
    void updateIncomingBound();
    bool takeQualityRequest(const QByteArray &payload);
    bool takePointerShapes(const QByteArray &payload);
    void onLinkEnded(PeerLink::End end);
    void onStuck();
    void onKeepAliveTick();
    void onSilent();
    void stopTimers();
    void end(End reason);

    PeerLink *m_link;
    const quint64 m_id;
    std::shared_ptr<ViewerInput> m_input;
    ClipboardSync *m_clipboard;
    FileTransfer *m_files;
    QTimer *m_stuckTimer;
    QTimer *m_keepAliveTimer;
    QTimer *m_silenceTimer;
    bool m_sentSinceTick = false;
    int m_unusableInARow = 0;
    qint64 m_unsentLimit = kUnsentLimit;
    int m_requestedQuality = 0;
    bool m_takesPointerShapes = false;
    Flow m_flow = Flow::AwaitingKeyframe;
    End m_end = End::None;
};
