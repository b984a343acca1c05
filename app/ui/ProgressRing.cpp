/*
 * Paints an indeterminate ring and keeps it moving. A looping animation runs m_phase from 0 to 1,
 * each step asks for a repaint, and paintEvent turns the phase into an arc. The show and hide
 * events start and stop the animation, so a hidden ring costs no timer work.
 */
#include "ProgressRing.h"

#include <QPainter>
#include <QtMath>

namespace {
constexpr int kDiameter = 40;
constexpr int kCycleMs = 1333;
} // namespace

ProgressRing::ProgressRing(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("progressRing"));
    m_turn.setStartValue(0.0);
    m_turn.setEndValue(1.0);
    m_turn.setDuration(kCycleMs);
    m_turn.setLoopCount(-1);
    connect(&m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_phase = v.toReal();
        update();
    });
}

QSize ProgressRing::sizeHint() const
{
    return {kDiameter, kDiameter};
}

void ProgressRing::setStrokeWidth(qreal width)
{
    m_stroke = width;
    update();
}

void ProgressRing::setColor(const QColor &color)
{
    m_color = color;
    update();
}

bool ProgressRing::isSpinning() const
{
    return m_turn.state() == QAbstractAnimation::Running;
}

void ProgressRing::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the arc's path, so the box gives up one stroke width to keep the ring
    // inside the widget.
    const qreal side = std::min(width(), height()) - m_stroke;
    const QRectF box((width() - side) / 2, (height() - side) / 2, side, side);
    QPen pen(m_color.isValid() ? m_color : palette().color(QPalette::Highlight), m_stroke);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // The arc grows and shrinks between 30° and 270° while the whole ring turns.
    const qreal sweep = 30.0 + 240.0 * (0.5 - 0.5 * qCos(2 * M_PI * m_phase));
    // Two whole turns per cycle: phase 1 ends at -720°, the same angle as phase 0, so the loop
    // shows no jump.
    const qreal start = -360.0 * m_phase * 2.0;
    painter.drawArc(box, int(start * 16), int(-sweep * 16));
}

void ProgressRing::showEvent(QShowEvent *event)
{
    m_turn.start();
    QWidget::showEvent(event);
}

void ProgressRing::hideEvent(QHideEvent *event)
{
    m_turn.stop();
    QWidget::hideEvent(event);
}
