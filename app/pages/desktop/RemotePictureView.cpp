#include "RemotePictureView.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

RemotePictureView::RemotePictureView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("remotePicture"));
    // Every pixel is painted here (picture or black band), so Qt need not clear first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
}

void RemotePictureView::setPicture(const QImage &picture, QSize remoteSize)
{
    const bool sizeChanged = remoteSize != m_remoteSize || m_picture.isNull();
    m_picture = picture;
    m_remoteSize = remoteSize;
    // Only the picture's area changes from frame to frame; the bands stay as they are.
    if (sizeChanged)
        update();
    else
        update(fit().pixelTarget());
}

PictureFit RemotePictureView::fit() const
{
    return PictureFit(size(), m_remoteSize);
}

void RemotePictureView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const PictureFit fitted = fit();
    QRegion bands = event->region();
    if (!m_picture.isNull() && fitted.isValid()) {
        const QRect target = fitted.pixelTarget();
        if (m_picture.size() == target.size()) {
            painter.drawImage(target.topLeft(), m_picture); // a plain copy
        } else {
            // A picture converted for another size (the window is being resized): scaled
            // here until the next conversion arrives.
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(fitted.target(), m_picture);
        }
        bands -= target;
    }
    for (const QRect &band : bands)
        painter.fillRect(band, Qt::black);
}

void RemotePictureView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    emit resized(size());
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
    if (hasPicture() && (event->buttons() & Qt::LeftButton))
        emit pointerMoved(fit().toPicture(event->position()));
}

void RemotePictureView::mouseReleaseEvent(QMouseEvent *event)
{
    if (hasPicture())
        emit pointerReleased(event->button(), fit().toPicture(event->position()));
}
