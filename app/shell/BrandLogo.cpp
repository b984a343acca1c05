/*
 * Draws the logo from a small table of rounded rectangles on a 32-unit grid, scaled to whatever
 * size is asked for. The widget only fixes its own size and passes its painter to the static
 * paint(), which needs no widget and can draw on any painter. The order of the table matters,
 * because later shapes cover earlier ones.
 */
#include "BrandLogo.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

constexpr QRgb kGround = 0xFF070B14;
constexpr QRgb kCyan = 0xFF22D3EE;
constexpr QRgb kSkyBlue = 0xFF38BDF8;
constexpr QRgb kLight = 0xFFE2E8F0;

// A rounded rectangle on the logo's 32 × 32 unit grid.
struct Shape
{
    qreal x, y, w, h, r;
    QRgb color;
};

// The left frame and its mirror on the right; the bars are pills (radius half their height).
constexpr Shape kShapes[] = {
    {2.4, 7.0, 12.2, 18.0, 4.2, kCyan},    {4.5, 9.1, 8.0, 13.8, 2.6, kGround},    {6.0, 12.4, 5.0, 1.5, 0.75, kCyan},
    {6.0, 15.4, 3.0, 1.5, 0.75, kSkyBlue}, {17.4, 7.0, 12.2, 18.0, 4.2, kCyan},    {19.5, 9.1, 8.0, 13.8, 2.6, kGround},
    {21.0, 12.4, 5.0, 1.5, 0.75, kCyan},   {23.0, 15.4, 3.0, 1.5, 0.75, kSkyBlue},
};

// The drawing spans x from 2.4 to 29.6 on the grid, so it is 27.2 units wide and centred on 16.
constexpr qreal kContentUnits = 27.2;
constexpr qreal kContentShare = 0.68;
constexpr qreal kCornerShare = 0.22;
constexpr qreal kDotRadiusUnits = 1.8;

void fillRounded(QPainter &painter, const QRectF &rect, qreal radius, QRgb color)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, QColor::fromRgba(color));
}

} // namespace

BrandLogo::BrandLogo(qreal size, QWidget *parent)
    : QWidget(parent)
    , m_size(size)
{
    // Rounded up so that a fractional size is not clipped: 20.5 gives a 21-pixel widget.
    const int side = int(std::ceil(size));
    setFixedSize(side, side);
}

QSize BrandLogo::sizeHint() const
{
    const int side = int(std::ceil(m_size));
    return {side, side};
}

void BrandLogo::paint(QPainter &painter, qreal size)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const qreal w = size;
    const qreal h = size;
    fillRounded(painter, QRectF(0, 0, w, h), kCornerShare * w, kGround);

    // Pixels per grid unit. For size 32 this is 0.68 * 32 / 27.2 = 0.8, and the origin below
    // becomes 16 - 16 * 0.8 = 3.2.
    const qreal u = kContentShare * w / kContentUnits;
    const QPointF origin(w / 2 - 16 * u, h / 2 - 16 * u);
    // Each cyan panel is followed by a smaller one in the ground colour, which leaves a rim 2.1
    // units wide; the bars then go on top.
    for (const Shape &s : kShapes) {
        const QRectF rect(origin.x() + s.x * u, origin.y() + s.y * u, s.w * u, s.h * u);
        fillRounded(painter, rect, s.r * u, s.color);
    }
    painter.setBrush(QColor::fromRgba(kLight));
    painter.drawEllipse(QPointF(w / 2, h / 2), kDotRadiusUnits * u, kDotRadiusUnits * u);
    painter.restore();
}

void BrandLogo::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paint(painter, m_size);
}
