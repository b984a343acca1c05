#include "PictureConverter.h"

#include "PictureFit.h"

QImage PictureConverter::convert(const DecodedFrame &frame, QSize view)
{
    const QSize source(frame.width, frame.height);
    const QSize size = view.isEmpty() ? source : PictureFit(view, source).pixelTarget().size();
    QImage &canvas = freeCanvas(size);
    m_resampler.resample(reinterpret_cast<const uint8_t *>(frame.pixels.constData()), source, canvas.bits(), size,
                         canvas.bytesPerLine());
    return canvas; // shared with whoever shows it until they let go
}

// The page keeps the picture it shows until the next one arrives and one more may be on its
// way, so of three canvases one is normally free.
QImage &PictureConverter::freeCanvas(QSize size)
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
