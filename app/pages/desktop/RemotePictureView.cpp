#include "RemotePictureView.h"

#include <QCursor>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QtMath>
#include <QWheelEvent>

RemotePictureView::RemotePictureView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("remotePicture"));
    // Every pixel is painted here (picture or black band), so Qt need not clear first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    setAcceptDrops(true);
}

namespace {

QStringList localFiles(const QMimeData *data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isFile())
            paths << url.toLocalFile();
    }
    return paths;
}

} // namespace

void RemotePictureView::dragEnterEvent(QDragEnterEvent *event)
{
    if (!localFiles(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void RemotePictureView::dropEvent(QDropEvent *event)
{
    const QStringList paths = localFiles(event->mimeData());
    if (paths.isEmpty())
        return;
    event->acceptProposedAction();
    emit filesDropped(paths);
}

void RemotePictureView::setPicture(const QImage &picture, QSize remoteSize)
{
    setPicture(picture, remoteSize, QRect(QPoint(), picture.size()));
}

void RemotePictureView::setPicture(const QImage &picture, QSize remoteSize, const QRegion &change)
{
    const bool sizeChanged = remoteSize != m_remoteSize || m_picture.isNull();
    const bool sameLayout = !sizeChanged && picture.size() == m_picture.size();
    m_picture = picture;
    m_remoteSize = remoteSize;
    if (sizeChanged) {
        applyRemotePointer();
        update();
        return;
    }
    // Only the picture's area changes from frame to frame, the bands stay as they are; and of
    // a picture painted pixel for pixel, only what changed.
    const QRectF shown = shownArea();
    const qreal ratio = devicePixelRatioF();
    if (!sameLayout || picture.size() != (shown.size() * ratio).toSize()) {
        update(shown.toAlignedRect());
        return;
    }
    for (const QRect &area : change)
        update(QRectF(shown.topLeft() + QPointF(area.topLeft()) / ratio, QSizeF(area.size()) / ratio).toAlignedRect());
}

PictureFit RemotePictureView::fit() const
{
    return PictureFit(size(), m_remoteSize);
}

QSize RemotePictureView::deviceSize() const
{
    return (QSizeF(size()) * devicePixelRatioF()).toSize();
}

QRectF RemotePictureView::shownArea() const
{
    const PictureFit inPixels(deviceSize(), m_remoteSize);
    if (!inPixels.isValid())
        return {};
    const qreal ratio = devicePixelRatioF();
    const QRect target = inPixels.pixelTarget();
    return {QPointF(target.topLeft()) / ratio, QSizeF(target.size()) / ratio};
}

void RemotePictureView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const QRectF shown = m_picture.isNull() ? QRectF() : shownArea();
    // The bands first: at a fractional scale the picture's edge shares a widget pixel with them.
    const QRect inside(QPoint(qCeil(shown.left()), qCeil(shown.top())),
                       QPoint(qFloor(shown.right()) - 1, qFloor(shown.bottom()) - 1));
    for (const QRect &band : event->region() - (shown.isEmpty() ? QRect() : inside))
        painter.fillRect(band, Qt::black);
    if (shown.isEmpty())
        return;
    if (m_picture.size() == (shown.size() * devicePixelRatioF()).toSize()) {
        painter.drawImage(shown, m_picture); // device pixel for pixel: a plain copy
    } else {
        // A picture converted for another size (the window is being resized): scaled here
        // until the next conversion arrives.
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const PictureFit fitted = fit();
        painter.drawImage(fitted.target(), m_picture);
    }
}

void RemotePictureView::setRemotePointer(const QImage &shape, QPoint hotSpot)
{
    m_pointerShape = shape;
    m_pointerHotSpot = hotSpot;
    m_pointerScale = 0;
    setMouseTracking(!shape.isNull());
    applyRemotePointer();
}

// One remote pixel of the shape covers as much of the screen as one of the picture, so the
// pointer looks as it does on the host, at the picture's size.
void RemotePictureView::applyRemotePointer()
{
    const PictureFit fitted = fit();
    if (m_pointerShape.isNull() || !fitted.isValid()) {
        unsetCursor();
        return;
    }
    const qreal ratio = devicePixelRatioF();
    const qreal scale = fitted.scale() * ratio;
    if (qFuzzyCompare(scale, m_pointerScale))
        return;
    m_pointerScale = scale;
    const QSize pixels = (QSizeF(m_pointerShape.size()) * scale).toSize().expandedTo(QSize(1, 1));
    QPixmap pixmap = QPixmap::fromImage(
        pixels == m_pointerShape.size()
            ? m_pointerShape
            : m_pointerShape.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(ratio);
    // The platform takes the hotspot in the pixmap's own pixels, whatever its pixel ratio.
    const QPoint hot = (QPointF(m_pointerHotSpot) * scale).toPoint();
    setCursor(QCursor(pixmap, hot.x(), hot.y()));
}

void RemotePictureView::followHostPointer(QPoint position)
{
    const PictureFit fitted = fit();
    if (!showsRemotePointer() || !fitted.isValid() || !window()->isActiveWindow() || !underMouse()
        || QGuiApplication::mouseButtons() != Qt::NoButton)
        return;
    const QPointF inPicture = QPointF(position) * fitted.scale(); // as toPicture() reads it back
    QCursor::setPos(mapToGlobal((fitted.target().topLeft() + inPicture).toPoint()));
}

void RemotePictureView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyRemotePointer();
    emit resized(deviceSize());
}

void RemotePictureView::mousePressEvent(QMouseEvent *event)
{
    if (!hasPicture())
        return;
    emit pointerPressed(event->button(), fit().toPicture(event->position()));
}

// A double click is two clicks to the host: the second press is forwarded like the first.
void RemotePictureView::mouseDoubleClickEvent(QMouseEvent *event)
{
    mousePressEvent(event);
}

void RemotePictureView::mouseMoveEvent(QMouseEvent *event)
{
    if (hasPicture() && (event->buttons() != Qt::NoButton || showsRemotePointer()))
        emit pointerMoved(fit().toPicture(event->position()));
}

void RemotePictureView::mouseReleaseEvent(QMouseEvent *event)
{
    if (hasPicture())
        emit pointerReleased(event->button(), fit().toPicture(event->position()));
}

void RemotePictureView::wheelEvent(QWheelEvent *event)
{
    event->accept(); // the page around it is not to scroll
    if (hasPicture())
        emit wheelTurned(event->angleDelta(), fit().toPicture(event->position()));
}
