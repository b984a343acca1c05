/*
 * Paints a round badge with an arc in one of two modes. While not spinning, the arc's length
 * follows m_progress; while spinning, a looping animation drives m_phase and the arc turns and
 * breathes. Both setters only store state and ask for a repaint.
 */
#include "RefreshIndicator.h"

#include "Theme.h"

#include <QPainter>
#include <QtMath>

RefreshIndicator::RefreshIndicator(qreal strokeWidth, QWidget *parent)
    : QWidget(parent)
    , m_stroke(strokeWidth)
{
    setObjectName(QStringLiteral("refreshIndicator"));
    setAccessibleName(QStringLiteral("正在刷新"));
    setFixedSize(kDiameter, kDiameter);
    // The badge lies over the list, so pointer events must pass through to what is beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_turn.setStartValue(0.0);
    m_turn.setEndValue(1.0);
    m_turn.setDuration(1333);
    m_turn.setLoopCount(-1);
    connect(&m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_phase = v.toReal();
        update();
    });
}

void RefreshIndicator::setProgress(qreal progress)
{
    // A pull can go past the trigger distance: 90 of 72 px arrives as 1.25 and is held at 1.
    m_progress = std::clamp(progress, 0.0, 1.0);
    update();
}

void RefreshIndicator::setSpinning(bool spinning)
{
    m_spinning = spinning;
    if (spinning)
        m_turn.start();
    else
        m_turn.stop();
    update();
}

void RefreshIndicator::paintEvent(QPaintEvent *)
{
    const ColorScheme &colors = Theme::colors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors.surfaceContainerHigh);
    painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));

    QPen pen(colors.primary, m_stroke);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const QRectF arcBox = QRectF(rect()).adjusted(11, 11, -11, -11);
    // Angles are in sixteenths of a degree and negative ones run clockwise. The pull arc starts at
    // twelve o'clock, and half progress draws 150°.
    if (m_spinning) {
        const qreal sweep = 30.0 + 240.0 * (0.5 - 0.5 * qCos(2 * M_PI * m_phase));
        painter.drawArc(arcBox, int(-720.0 * m_phase * 16), int(-sweep * 16));
    } else {
        // While pulled, the arc grows towards most of a circle as the trigger distance nears.
        painter.drawArc(arcBox, 90 * 16, int(-300.0 * m_progress * 16));
    }
}
