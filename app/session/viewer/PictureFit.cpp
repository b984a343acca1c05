/*
 * Computes the scale and offset that fit a picture into a body, and maps positions back through
 * the same two values.
 */
#include "PictureFit.h"

#include <algorithm>
#include <cmath>

PictureFit::PictureFit(QSizeF body, QSize picture)
    : m_picture(picture)
{
    if (picture.isEmpty() || body.isEmpty())
        return;
    // A 1920×1080 picture in a 960×600 body gets min(0.5, 0.556) = 0.5: painted 960×540, with
    // bands of 30 above and below.
    m_scale = std::min(body.width() / picture.width(), body.height() / picture.height());
    const QSizeF painted(picture.width() * m_scale, picture.height() * m_scale);
    m_target = QRectF(QPointF((body.width() - painted.width()) / 2, (body.height() - painted.height()) / 2), painted);
}

QRect PictureFit::pixelTarget() const
{
    if (!isValid())
        return {};
    const QPoint topLeft(int(std::lround(m_target.left())), int(std::lround(m_target.top())));
    // A very flat picture could round to a height of 0, hence at least 1.
    const QSize size(std::max(1, int(std::lround(m_target.width()))), std::max(1, int(std::lround(m_target.height()))));
    return QRect(topLeft, size);
}

QPoint PictureFit::toPicture(QPointF bodyPosition) const
{
    // Without a fit the scale is 0 and would be divided by below.
    if (!isValid())
        return {};
    // std::round rounds halves away from zero.
    const double x = std::round((bodyPosition.x() - m_target.left()) / m_scale);
    const double y = std::round((bodyPosition.y() - m_target.top()) / m_scale);
    return QPoint(int(std::clamp(x, 0.0, double(m_picture.width() - 1))),
                  int(std::clamp(y, 0.0, double(m_picture.height() - 1))));
}
