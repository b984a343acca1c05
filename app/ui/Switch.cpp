/*
 * Paints a sliding on/off switch on top of a checkable button. A change of the checked state
 * starts m_slide, which moves m_position between 0 (off) and 1 (on) and repaints at each step.
 * Colours follow isChecked() and change at once, while the thumb's place and size follow
 * m_position.
 */
#include "Switch.h"

#include "KeyboardFocus.h"
#include "KitAccessibility.h"

#include <QPainter>

namespace {
constexpr int kTrackWidth = 52;
constexpr int kTrackHeight = 32;
constexpr int kTouch = 40; // the state layer around the thumb
constexpr int kSlideMs = 120;

QColor withAlpha(QColor c, qreal alpha)
{
    // Scales the colour's own alpha instead of replacing it, so a translucent colour stays
    // proportionally so.
    c.setAlphaF(float(c.alphaF() * alpha));
    return c;
}
} // namespace

Switch::Switch(QWidget *parent)
    : KitButton(parent)
{
    KitAccessibility::install();
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_slide.setDuration(kSlideMs);
    m_slide.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_position = v.toReal();
        update();
    });
}

// 60 by 40: the layer's radius of 20 reaches 4 px beyond the track's end radius of 16 on each
// side.
QSize Switch::sizeHint() const
{
    // Room for the 40 px state layer around the thumb at either end of the track.
    return {kTrackWidth + (kTouch - kTrackHeight), kTouch};
}

QSize Switch::minimumSizeHint() const
{
    return sizeHint();
}

// Qt calls this from setChecked() after the state is stored, so isChecked() already gives the new
// value.
void Switch::checkStateSet()
{
    followCheckedState();
}

void Switch::followCheckedState()
{
    const qreal target = isChecked() ? 1.0 : 0.0;
    // A slide still running is stopped first, so it can't go on writing m_position.
    m_slide.stop();
    // With nobody to see a slide, the thumb goes straight to its end, and a switch set up before
    // it is shown doesn't animate on opening.
    if (!isVisible()) {
        m_position = target;
        update();
        return;
    }
    // Starts from where the thumb is now: switched back at 0.4, it returns from 0.4 without a
    // jump.
    m_slide.setStartValue(m_position);
    m_slide.setEndValue(target);
    m_slide.start();
}

void Switch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette &p = palette();
    const QColor primary = p.color(QPalette::Active, QPalette::Highlight);
    const QColor onPrimary = p.color(QPalette::Active, QPalette::HighlightedText);
    const QColor onSurface = p.color(QPalette::Active, QPalette::WindowText);
    const QColor outline = p.color(QPalette::Active, QPalette::Mid);
    const QColor offTrack = p.color(QPalette::Active, QPalette::Base);
    const bool on = isChecked();

    const QRectF track((width() - kTrackWidth) / 2.0, (height() - kTrackHeight) / 2.0, kTrackWidth, kTrackHeight);
    const qreal radius = kTrackHeight / 2.0;
    painter.setPen(Qt::NoPen);
    if (on) {
        painter.setBrush(isEnabled() ? primary : withAlpha(onSurface, 0.12));
        painter.drawRoundedRect(track, radius, radius);
    } else {
        painter.setBrush(withAlpha(offTrack, isEnabled() ? 1.0 : 0.12));
        painter.setPen(QPen(withAlpha(isEnabled() ? outline : onSurface, isEnabled() ? 1.0 : 0.12), 2));
        // Inset by 1 px so that the 2 px outline stays within the track's bounds.
        painter.drawRoundedRect(track.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
        painter.setPen(Qt::NoPen);
    }

    // The thumb slides from the leading centre to the trailing centre and grows on the way.
    const qreal leftX = track.left() + radius;
    const qreal rightX = track.right() - radius;
    // At the hinted width the centres are 20 and 40, so a position of 0.5 puts the thumb at 30.
    const QPointF centre(leftX + (rightX - leftX) * m_position, track.center().y());
    if (isEnabled() && (underMouse() || showsKeyboardFocus(this) || isDown())) {
        const QColor layerBase = on ? primary : onSurface;
        // Pressed or keyboard-focused gives 0.12, hover alone 0.08.
        painter.setBrush(withAlpha(layerBase, isDown() || showsKeyboardFocus(this) ? 0.12 : 0.08));
        painter.drawEllipse(centre, kTouch / 2.0, kTouch / 2.0);
    }
    qreal thumb = 8 + 4 * m_position; // radius 8 off, 12 on
    // A held thumb grows to 14 in either state, leaving 2 px to the track's edge.
    if (isDown())
        thumb = 14;
    QColor thumbColour = on ? onPrimary : outline;
    // Replaces the colour chosen above: a disabled thumb takes the window colour when on and faded
    // text colour when off.
    if (!isEnabled())
        thumbColour = on ? p.color(QPalette::Active, QPalette::Window) : withAlpha(onSurface, 0.38);
    painter.setBrush(thumbColour);
    painter.drawEllipse(centre, thumb, thumb);
}
