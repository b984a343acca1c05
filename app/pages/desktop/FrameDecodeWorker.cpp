#include "FrameDecodeWorker.h"

#include "PictureFit.h"
#include "TarvoCore.h"

#include <QLoggingCategory>
#include <QMutexLocker>
#include <QPainter>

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
        qCDebug(lcDecode, "frame of %lld bytes dropped by the decoder", qlonglong(payload.size()));
        emit refused();
        return;
    }
    m_holdsFrame = true;
    emit decoded(newerWaiting ? QImage() : convert(), QSize(m_frame.width, m_frame.height));
}

void FrameDecodeWorker::convertAgain()
{
    if (m_holdsFrame && !m_cancelled.loadAcquire() && m_queued.loadAcquire() == 0)
        emit converted(convert());
}

QImage FrameDecodeWorker::convert()
{
    const QSize source(m_frame.width, m_frame.height);
    const QSize view = viewSize();
    const QSize size = view.isEmpty() ? source : PictureFit(view, source).pixelTarget().size();
    // The remote screen is opaque: the fourth byte is not looked at.
    const QImage decoded(reinterpret_cast<const uchar *>(m_frame.pixels.constData()),
                         source.width(), source.height(), source.width() * 4,
                         QImage::Format_RGBX8888);
    QImage &canvas = freeCanvas(size);
    QPainter painter(&canvas);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    if (size != source)
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(canvas.rect(), decoded);
    painter.end();
    return canvas;   // shared with the page until it lets go
}

// A canvas of the right size that nobody else holds: the page keeps the picture it shows until
// the next one arrives, so of three canvases at least one is normally free.
QImage &FrameDecodeWorker::freeCanvas(QSize size)
{
    for (QImage &canvas : m_canvases) {
        if (canvas.size() == size && canvas.isDetached())
            return canvas;
    }
    for (QImage &canvas : m_canvases) {
        if (canvas.size() != size || canvas.isDetached()) {
            canvas = QImage(size, QImage::Format_RGB32);
            return canvas;
        }
    }
    // All are still held (a page that has not caught up): one more, kept only until next time.
    m_spare = QImage(size, QImage::Format_RGB32);
    return m_spare;
}
