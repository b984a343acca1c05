/*
 * Fills its area, less the inset, with the palette's Midlight colour, read at each paint.
 */
#include "Divider.h"

#include <QPainter>

Divider::Divider(Qt::Orientation orientation, int inset, QWidget *parent)
    : QWidget(parent)
    , m_orientation(orientation)
    , m_inset(inset)
{
    setAccessibleName(QString());
    if (orientation == Qt::Horizontal)
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    else
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

QSize Divider::sizeHint() const
{
    // The 16 px beyond the inset keep some line visible at the hinted size: a horizontal inset of
    // 56 gives 72 x 1. The expanding policy lets it grow lengthwise only.
    return m_orientation == Qt::Horizontal ? QSize(m_inset + 16, 1) : QSize(1, m_inset + 16);
}

void Divider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QColor line = palette().color(QPalette::Midlight);
    if (m_orientation == Qt::Horizontal)
        painter.fillRect(QRect(m_inset, 0, width() - m_inset, height()), line);
    else
        painter.fillRect(QRect(0, m_inset, width(), height() - m_inset), line);
}
