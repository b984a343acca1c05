#include "FrameDecodeWorker.h"

#include "TarvoCore.h"

#include <QLoggingCategory>
#include <QMutexLocker>

Q_LOGGING_CATEGORY(lcDecode, "tarvo.desktop.decode")

FrameDecodeWorker::FrameDecodeWorker(std::unique_ptr<TarvoCore> core)
    : m_core(std::move(core))
{
}

FrameDecodeWorker::~FrameDecodeWorker() = default;

void FrameDecodeWorker::setViewSize(QSize size)
{
    QMutexLocker lock(&m_sizeLock);
    m_viewSize = size;
}

QSize FrameDecodeWorker::viewSize()
{
    QMutexLocker lock(&m_sizeLock);
    return m_viewSize;
}

void FrameDecodeWorker::initCore()
{
    // A viewer decodes without a local desktop, so a failed initialisation is not an error here.
    if (!m_core->init())
        qCDebug(lcDecode, "native core initialisation reported failure");
}

void FrameDecodeWorker::shutdownCore()
{
    m_core->shutdown();
}

void FrameDecodeWorker::decode(const QByteArray &payload)
{
    const bool newerWaiting = m_queued.deref();
    if (m_cancelled.loadAcquire())
        return;
    if (!m_core->decodeFrameInto(payload, m_frame)) {
        m_holdsFrame = false; // the refused call may have written over the pixels
        qCDebug(lcDecode, "frame of %lld bytes dropped by the decoder", qlonglong(payload.size()));
        emit refused();
        return;
    }
    m_holdsFrame = true;
    m_converter.noteChanges(m_frame);
    // Under a burst only the last frame needs a picture, but a decoder that falls behind for a
    // long time still shows one now and then rather than freezing on the last.
    const bool convertNow = !newerWaiting || !m_sinceConversion.isValid()
        || m_sinceConversion.hasExpired(kMaxPictureGapMs);
    const QImage picture = convertNow ? convert() : QImage();
    emit decoded(picture, QSize(m_frame.width, m_frame.height), picture.isNull() ? QRegion() : m_converter.lastChange());
}

void FrameDecodeWorker::convertAgain()
{
    if (!m_holdsFrame || m_cancelled.loadAcquire() || m_queued.loadAcquire() != 0)
        return;
    const QImage picture = convert();
    emit converted(picture, m_converter.lastChange());
}

QImage FrameDecodeWorker::convert()
{
    m_sinceConversion.start();
    return m_converter.convert(m_frame, viewSize());
}
