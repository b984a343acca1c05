/*
 * Paints a picture centred in a fixed rounded box, with the background showing wherever the
 * picture does not reach.
 */
#include "PreviewThumbnail.h"

#include "Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace {
constexpr qreal kRadius = 8;
}

PreviewThumbnail::PreviewThumbnail(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(kSize);
}

void PreviewThumbnail::setImage(const QImage &image)
{
    m_image = image;
    update();
}

void PreviewThumbnail::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    // Set before the fill and the picture, so both are cut at the corners.
    painter.setClipPath(box);
    painter.fillRect(rect(), Theme::colors().surfaceContainerHighest);
    if (m_image.isNull())
        return;
    // A 320x240 picture becomes 108x81 in the 144x81 box, leaving 18 pixels on each side.
    QSizeF fitted = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.drawImage(target, m_image);
    painter.setClipping(false);
    QColor edge = Theme::colors().outlineVariant;
    painter.setPen(QPen(edge, 1));
    painter.setBrush(Qt::NoBrush);
    // The pen is centred on its path, so the half-pixel inset keeps the whole line inside the
    // widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
}
