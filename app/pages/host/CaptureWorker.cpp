#include "CaptureWorker.h"

#include "HostLog.h"
#include "PeerMessage.h"
#include "ScreenChangeNotifier.h"
#include "TarvoCore.h"

#include <QTimer>

#include <algorithm>

using namespace std::chrono;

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
    m_sinceFrame.invalidate();
    emit captureStarted(generation, started);
    watchScreen();
    if (isPacing())
        captureSoon();
}

void CaptureWorker::stopCapture()
{
    m_tick->stop();
    m_capturing = false;
    if (m_core)
        m_core->captureStop();
}

void CaptureWorker::setStreaming(bool streaming)
{
    m_streaming = streaming;
    if (isPacing())
        captureSoon();
    else
        m_tick->stop();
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
    if (isPacing())
        captureSoon();
}

void CaptureWorker::injectInput(const QString &text)
{
    if (m_core && !m_core->sendInput(text))
        qCDebug(lcHost, "input event of %lld characters not applied", qint64(text.size()));
}

void CaptureWorker::capturePreview()
{
    std::optional<QByteArray> jpeg;
    if (m_core)
        jpeg = m_core->captureJpeg();
    emit previewCaptured(jpeg.value_or(QByteArray()));
}

void CaptureWorker::shutdown()
{
    stopCapture();
    delete m_changes;
    m_changes = nullptr;
    if (m_core)
        m_core->shutdown();
    m_core.reset();
}

// The watch is made on this thread, the one its notifications must reach.
void CaptureWorker::watchScreen()
{
    if (m_changes)
        return;
    m_changes = new ScreenChangeNotifier(this);
    connect(m_changes, &ScreenChangeNotifier::changed, this, [this] {
        if (isPacing())
            captureSoon();
    });
}

milliseconds CaptureWorker::untilNextFrameAllowed() const
{
    if (!m_sinceFrame.isValid())
        return milliseconds(0);
    return std::max(milliseconds(0), kFrameInterval - milliseconds(m_sinceFrame.elapsed()));
}

// Brings the next capture forward to the earliest moment the frame rate allows.
void CaptureWorker::captureSoon()
{
    const milliseconds wait = untilNextFrameAllowed();
    if (m_tick->isActive() && milliseconds(m_tick->remainingTime()) <= wait)
        return;
    m_tick->start(wait);
}

void CaptureWorker::captureNow()
{
    if (!isPacing())
        return;
    std::optional<QByteArray> frame = m_core->captureFrame();
    // The tick goes on while streaming: it finds what the display does not report, such as the
    // pointer moving over an unchanged picture.
    m_tick->start(kFrameInterval);
    if (!frame)
        return;
    m_sinceFrame.start();
    const bool keyframe = std::exchange(m_keyframeNext, false);
    emit frameCaptured(m_generation, PeerMessage::block(*frame), keyframe);
}
