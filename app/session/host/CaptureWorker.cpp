#include "CaptureWorker.h"

#include "PeerMessage.h"
#include "HostLog.h"
#include "PointerSelection.h"
#include "TarvoCore.h"
#include "ViewerInput.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <utility>

CaptureWorker::CaptureWorker(std::unique_ptr<TarvoCore> core)
    : m_core(std::move(core))
    , m_tick(new QTimer(this))
{
    m_tick->setSingleShot(true);
    m_tick->setTimerType(Qt::PreciseTimer);
    connect(m_tick, &QTimer::timeout, this, &CaptureWorker::captureNow);
}

CaptureWorker::~CaptureWorker() = default;

void CaptureWorker::initCore()
{
    emit coreInitialized(m_core && m_core->init());
}

void CaptureWorker::startCapture(quint64 generation)
{
    m_generation = generation;
    const bool started = m_core && m_core->captureStart();
    // A started capture delivers a keyframe first. After a failed start the core may still
    // deliver frames; nothing says what they are, so they go only to viewers already in step.
    m_keyframeNext = started;
    m_capturing = m_core != nullptr;
    // A start draws the pointer again; the shape is reported afresh for this run.
    if (started)
        m_core->setPointerDrawn(m_pointerDrawn);
    m_shapeSerial.reset();
    m_pointerAt.reset();
    m_previewStale = true;
    emit captureStarted(generation, started);
    // A restarted capture may wait on another descriptor, even one with the same number.
    forgetDescriptor();
    scheduleCapture();
}

void CaptureWorker::stopCapture()
{
    m_tick->stop();
    forgetDescriptor();
    m_capturing = false;
    if (m_core)
        m_core->captureStop();
}

void CaptureWorker::setStreaming(bool streaming)
{
    m_streaming = streaming;
    scheduleCapture();
}

void CaptureWorker::requestKeyframe()
{
    if (!m_core || !m_capturing)
        return;
    // A core without keyframe requests still starts every capture with one.
    if (!m_core->requestKeyframe()) {
        m_core->captureStop();
        m_core->captureStart();
    }
    m_keyframeNext = true;
    scheduleCapture();
}

void CaptureWorker::setQuality(int level)
{
    if (!m_core || !m_core->setQuality(level)) {
        qCDebug(lcHost, "the core keeps its picture quality; level %d not applied", level);
        return;
    }
    // The core makes its next frame a keyframe; the viewers waiting for one are to know.
    if (m_capturing) {
        m_keyframeNext = true;
        scheduleCapture();
    }
}

void CaptureWorker::setPointerDrawn(bool drawn)
{
    m_pointerDrawn = drawn;
    if (!m_core || !m_capturing || !m_core->setPointerDrawn(drawn))
        return;
    // The next frame carries the pointer's area, in or out.
    scheduleCapture();
}

void CaptureWorker::applyInput(quint64 viewer, const std::shared_ptr<ViewerInput> &input)
{
    const QList<InputEvent> events = input->takeAll();
    for (const InputEvent &event : events) {
        if (input->isClosed())
            return; // the viewer left during the batch: nothing more of it moves the pointer
        if (!inject(event.text))
            continue;
        m_held[viewer].applied(event);
        if (event.kind == InputEvent::Kind::Move) {
            m_injectedAt = event.position;
            m_injectedBy = viewer;
        }
    }
}

void CaptureWorker::releaseInput(quint64 viewer)
{
    const HeldInput held = m_held.take(viewer);
    const auto heldByOthers = [this](InputEvent::Kind kind, const QString &name) {
        return std::any_of(m_held.cbegin(), m_held.cend(), [&](const HeldInput &other) {
            return kind == InputEvent::Kind::KeyDown ? other.holdsKey(name) : other.holdsButton(name);
        });
    };
    for (const QString &release : held.releases(heldByOthers))
        inject(release);
}

bool CaptureWorker::inject(const QString &text)
{
    if (m_core && m_core->sendInput(text))
        return true;
    qCDebug(lcHost, "input event of %lld characters not applied", qint64(text.size()));
    return false;
}

void CaptureWorker::capturePreview(bool onlyIfChanged)
{
    std::optional<QByteArray> jpeg;
    if (m_core && (!onlyIfChanged || changedSincePreview())) {
        jpeg = m_core->captureJpeg();
        m_previewStale = false;
    }
    emit previewCaptured(jpeg.value_or(QByteArray()));
}

// The core's change tracking answers: a capture that finds nothing changed costs next to
// nothing and gives no frame.
bool CaptureWorker::changedSincePreview()
{
    if (m_previewStale || !m_capturing || isPacing())
        return m_previewStale;
    if (m_core->captureFrame()) {
        m_previewStale = true;
        // That frame reached nobody; the one a viewer is promised as a keyframe must be one.
        if (m_keyframeNext)
            m_core->requestKeyframe();
    }
    return m_previewStale;
}

void CaptureWorker::shutdown()
{
    stopCapture();
    if (m_core)
        m_core->shutdown();
    m_core.reset();
}

// Acts on the core's report of when the next capture is worth making. Called after every
// capture, on every wake of the descriptor and whenever the wish for frames changes.
void CaptureWorker::scheduleCapture()
{
    if (!isPacing()) {
        m_tick->stop();
        stopWatching();
        return;
    }
    const std::optional<TarvoCore::CaptureDue> due = m_core->captureDue();
    if (!due) {
        // Polled at the frame rate; the core's own limit keeps early calls from costing frames.
        if (!m_tick->isActive())
            m_tick->start(kFrameInterval);
        return;
    }
    // The descriptor is watched even while a time is set: that time may be only the next look
    // at the pointer, and a change before it is captured at once.
    if (due->wakeDescriptor >= 0)
        watchDescriptor(due->wakeDescriptor);
    else
        stopWatching();
    if (due->waitMs >= 0)
        m_tick->start(due->waitMs);
    else if (due->wakeDescriptor < 0)
        m_tick->start(kFrameInterval); // no way to learn of a change: look at the frame rate
    else
        m_tick->stop();
}

void CaptureWorker::watchDescriptor(int descriptor)
{
    if (!m_wake || m_wake->socket() != descriptor) {
        forgetDescriptor();
        m_wake = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
        // The core reads what woke us when asked again; a wake for nothing just waits on.
        connect(m_wake, &QSocketNotifier::activated, this, &CaptureWorker::scheduleCapture);
    }
    m_wake->setEnabled(true);
}

void CaptureWorker::stopWatching()
{
    if (m_wake)
        m_wake->setEnabled(false);
}

// Later, not at once: this may run inside the notifier's own signal.
void CaptureWorker::forgetDescriptor()
{
    if (!m_wake)
        return;
    m_wake->setEnabled(false);
    m_wake->deleteLater();
    m_wake = nullptr;
}

void CaptureWorker::captureNow()
{
    if (!isPacing())
        return;
    std::optional<QByteArray> frame = m_core->captureFrame();
    if (frame) {
        m_previewStale = true;
        const bool keyframe = std::exchange(m_keyframeNext, false);
        emit frameCaptured(m_generation, PeerMessage::block(*frame), keyframe);
    }
    // A capture that found the picture unchanged has still looked at the pointer.
    reportPointer();
    scheduleCapture();
}

void CaptureWorker::reportPointer()
{
    if (!m_core->hasPointerReports())
        return;
    const std::optional<TarvoCore::PointerPosition> pointer = m_core->pointerPosition();
    if (!pointer)
        return;
    if (pointer->serial != m_shapeSerial) {
        if (const std::optional<TarvoCore::PointerShape> shape = m_core->pointerShape()) {
            m_shapeSerial = shape->serial;
            const QImage image(reinterpret_cast<const uchar *>(shape->rgba.constData()), shape->width, shape->height,
                               shape->width * 4, QImage::Format_RGBA8888_Premultiplied);
            emit pointerShapeChanged(image.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                                     QPoint(shape->hotX, shape->hotY));
        }
    }
    const QPoint at(pointer->x, pointer->y);
    if (at == m_pointerAt)
        return;
    m_pointerAt = at;
    const bool byInput = m_injectedBy != 0 && PointerSelection::movedByInput(at, m_injectedAt);
    emit pointerMoved(at, byInput ? m_injectedBy : 0);
}
