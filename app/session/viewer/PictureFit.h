#pragma once

#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>

// How the remote picture sits in the page's body: scaled as a whole by
// min(W ÷ w, H ÷ h) and centred, with black bands where the proportions differ, so that every
// part of the remote screen (a task bar at the bottom, a menu bar at the top) stays visible and
// reachable. Painting and pointer positions both go through this one fit, so a click lands on
// the remote pixel that is painted under it.
class PictureFit
{
public:
    PictureFit() = default;
    PictureFit(QSizeF body, QSize picture);

    bool isValid() const { return m_scale > 0; }
    qreal scale() const { return m_scale; }
    // Where the picture is painted, in the body's coordinates.
    QRectF target() const { return m_target; }
    // The target on whole pixels: the size a picture is converted to so that painting it is a
    // plain copy.
    QRect pixelTarget() const;

    // The remote pixel under a body position: the inverse of the fit, rounded half away from
    // zero and clamped to the picture (a drag may leave it).
    QPoint toPicture(QPointF bodyPosition) const;

private:
    QSize m_picture;
    qreal m_scale = 0;
    QRectF m_target;
};
