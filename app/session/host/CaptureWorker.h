#pragma once

#include "HeldInput.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class QSocketNotifier;
class QTimer;
class TarvoCore;
class ViewerInput;

// Every call into the host's native core, made on one thread of its own in the order the calls
// were queued, so that capture and encoding never hold up the event loop of the screen and no
// two core calls ever overlap. Its slots are meant to be invoked through queued calls from the
// thread that owns the sharing server; results come back as signals.
//
// Pacing: while frames are wanted (streaming), the core says when a capture is next worth
// making: now, in N milliseconds (its frame rate, at most 30 frames/s, or a look at the pointer),
// or on the next change, when its descriptor becomes readable. So a change after a quiet spell
// is captured within a millisecond or two, and a still screen costs only the core's look at
// the pointer now and then. A core without that report is polled at the frame rate.
class CaptureWorker : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kFrameInterval{33};

    // `core` may be null when the library could not be loaded: every call then fails.
    explicit CaptureWorker(std::unique_ptr<TarvoCore> core);
    ~CaptureWorker() override;

public slots:
    void initCore();
    // `generation` is echoed on the result and on every frame of this capture run.
    void startCapture(quint64 generation);
    void stopCapture();
    // Whether anyone wants frames; nothing is captured without viewers.
    void setStreaming(bool streaming);
    // Makes the next frame a keyframe and captures it as soon as the pacing allows.
    void requestKeyframe();
    // Codes the frames at this picture quality (1..4) from the next one on, which is a keyframe.
    void setQuality(int level);
    // Draws the host's pointer into the picture, or leaves it out for viewers that draw it
    // themselves, from the next frame on.
    void setPointerDrawn(bool drawn);
    // Applies everything `viewer` has pending, in order, and remembers what it holds down.
    void applyInput(quint64 viewer, const std::shared_ptr<ViewerInput> &input);
    // Lets go of what `viewer` holds down, except what another viewer holds too, and forgets it.
    void releaseInput(quint64 viewer);
    // Takes the preview JPEG; with `onlyIfChanged`, only when the screen changed since the last
    // one (else previewCaptured() carries nothing). While frames stream, their capture tells;
    // otherwise the capture that runs for sharing is asked what changed and its frame, which
    // no viewer waits for, is dropped. Without a running capture nothing is known to change.
    void capturePreview(bool onlyIfChanged);
    // Stops capture and releases the core; nothing works afterwards.
    void shutdown();

signals:
    void coreInitialized(bool ok);
    void captureStarted(quint64 generation, bool ok);
    // `block` is the frame with its length header, ready to be written to every viewer.
    void frameCaptured(quint64 generation, const QByteArray &block, bool keyframe);
    // The preview JPEG, empty when the core had none.
    void previewCaptured(const QByteArray &jpeg);
    // The pointer's shape changed (or is known for the first time since capture started);
    // reported whether it is drawn into the picture or not. Premultiplied ARGB.
    void pointerShapeChanged(const QImage &shape, QPoint hotSpot);
    // The pointer moved to `position` (picture pixels). `movedBy` is the viewer whose input put
    // it there, 0 when a program on the host moved it.
    void pointerMoved(QPoint position, quint64 movedBy);

private:
    bool isPacing() const { return m_streaming && m_capturing; }
    void captureNow();
    void scheduleCapture();
    void watchDescriptor(int descriptor);
    void stopWatching();
    void forgetDescriptor();
    bool inject(const QString &text);
    bool changedSincePreview();
    void reportPointer();

    std::unique_ptr<TarvoCore> m_core;
    QTimer *m_tick;
    QSocketNotifier *m_wake = nullptr; // the core's change descriptor, while waiting on it
    quint64 m_generation = 0;
    bool m_streaming = false;
    bool m_capturing = false;
    bool m_keyframeNext = false;
    bool m_previewStale = false; // a frame showed a change the last preview does not have
    QHash<quint64, HeldInput> m_held;
    bool m_pointerDrawn = true;
    std::optional<quint32> m_shapeSerial; // of the shape last reported
    std::optional<QPoint> m_pointerAt;    // where the pointer was last reported
    QPoint m_injectedAt;                  // where the last move of a viewer's input went
    quint64 m_injectedBy = 0;             // that viewer; 0 before any
};
