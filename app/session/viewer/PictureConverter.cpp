#include "PictureConverter.h"

#include "PictureFit.h"

namespace {

// Past this many rectangles a region is converted as its bounding rectangle: fewer, larger
// passes cost less than many tiny ones.
constexpr int kMostPasses = 32;

QRegion changesOf(const DecodedFrame &frame)
{
    const QRect whole(0, 0, frame.width, frame.height);
    if (frame.changed.isEmpty())
        return whole;
    QRegion region;
    for (const QRect &area : frame.changed)
        region += area & whole;
    return region;
}

} // namespace

// A region that keeps growing (a canvas held for long, the spare unused) is kept as its bounding
// rectangle, so that noting a frame costs little however long it has been.
void PictureConverter::noteChanges(const DecodedFrame &frame)
{
    const QRegion changed = changesOf(frame);
    const auto add = [&changed](QRegion &region) {
        region += changed;
        if (region.rectCount() > kMostPasses)
            region = region.boundingRect();
    };
    for (Canvas &canvas : m_canvases)
        add(canvas.stale);
    add(m_spare.stale);
    add(m_sinceLastConversion);
}

QImage PictureConverter::convert(const DecodedFrame &frame, QSize view)
{
    const QSize source(frame.width, frame.height);
    const QSize size = view.isEmpty() ? source : PictureFit(view, source).pixelTarget().size();
    const QRect whole(QPoint(), source);
    Canvas &canvas = freeCanvas(size);
    if (canvas.source != source)
        canvas.stale = whole;
    const auto *pixels = reinterpret_cast<const uint8_t *>(frame.pixels.constData());
    const QRegion &stale = canvas.stale;
    if (stale.boundingRect() == whole) {
        m_resampler.resample(pixels, source, canvas.image.bits(), size, canvas.image.bytesPerLine());
    } else {
        for (const QRect &area : stale)
            m_resampler.resample(pixels, source, canvas.image.bits(), size, canvas.image.bytesPerLine(),
                                 RgbaResampler::targetArea(area, source, size));
    }
    canvas.stale = QRegion();
    canvas.source = source;

    m_lastChange = QRegion();
    if (source != m_lastSource || size != m_lastSize) {
        m_lastChange = QRect(QPoint(), size);
    } else {
        for (const QRect &area : std::as_const(m_sinceLastConversion))
            m_lastChange += RgbaResampler::targetArea(area, source, size);
    }
    m_sinceLastConversion = QRegion();
    m_lastSource = source;
    m_lastSize = size;
    return canvas.image; // shared with whoever shows it until they let go
}

// The page keeps the picture it shows until the next one arrives and one more may be on its
// way, so of three canvases one is normally free. A new canvas has nothing drawn yet.
PictureConverter::Canvas &PictureConverter::freeCanvas(QSize size)
{
    for (Canvas &canvas : m_canvases) {
        if (canvas.image.size() == size && canvas.image.isDetached())
            return canvas;
    }
    for (Canvas &canvas : m_canvases) {
        if (canvas.image.size() != size || canvas.image.isDetached()) {
            canvas = {QImage(size, QImage::Format_RGB32), QSize(), QRegion()};
            return canvas;
        }
    }
    // All are still held (a page that has not caught up): one more, kept only until next time.
    m_spare = {QImage(size, QImage::Format_RGB32), QSize(), QRegion()};
    return m_spare;
}
