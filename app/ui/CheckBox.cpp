/*
 * Draws a checkbox by hand inside a fixed 40 px square, with an optional label to its right. The
 * checked state, clicks and keys come from the button base class; the code here supplies the size
 * and the picture. Painting goes from back to front: a round state layer, the box with its mark or
 * outline, then the text.
 */
#include "CheckBox.h"

#include "ColorMath.h"
#include "KeyboardFocus.h"
#include "Fonts.h"
#include "KitAccessibility.h"

#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kTouch = 40;
constexpr qreal kBox = 18;
constexpr int kLabelGap = 4;
} // namespace

CheckBox::CheckBox(const QString &text, QWidget *parent)
    : KitButton(parent)
{
    KitAccessibility::install();
    setText(text);
    setCheckable(true);
    setFont(Fonts::textFont(14));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize CheckBox::sizeHint() const
{
    // A label 60 px wide gives 40 + 4 + 60 + 8 = 112 px in all; without text the width is just the
    // 40 px square.
    const int label = text().isEmpty() ? 0 : kLabelGap + fontMetrics().horizontalAdvance(text()) + 8;
    return {kTouch + label, kTouch};
}

QSize CheckBox::minimumSizeHint() const
{
    return sizeHint();
}

void CheckBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette &p = palette();
    // The colours are taken from the Active group by name, so they stay the same in an inactive
    // window or a disabled box. The disabled look comes from the reduced alpha below.
    const QColor primary = p.color(QPalette::Active, QPalette::Highlight);
    const QColor onPrimary = p.color(QPalette::Active, QPalette::HighlightedText);
    const QColor onSurface = p.color(QPalette::Active, QPalette::WindowText);
    const QColor onSurfaceVariant = p.color(QPalette::Active, QPalette::PlaceholderText);
    const bool on = isChecked();
    const QPointF centre(kTouch / 2.0, height() / 2.0);

    painter.setPen(Qt::NoPen);
    if (isEnabled() && (underMouse() || showsKeyboardFocus(this) || isDown())) {
        // A press or keyboard focus gives the stronger 0.12 layer, even while the pointer is also
        // over the box; hovering alone gives 0.08.
        painter.setBrush(withAlpha(on ? primary : onSurface, isDown() || showsKeyboardFocus(this) ? 0.12 : 0.08));
        painter.drawEllipse(centre, kTouch / 2.0, kTouch / 2.0);
    }

    const QRectF box(centre.x() - kBox / 2, centre.y() - kBox / 2, kBox, kBox);
    if (on) {
        painter.setBrush(isEnabled() ? primary : withAlpha(onSurface, 0.38));
        painter.drawRoundedRect(box, 2, 2);
        QPainterPath mark;
        // The points are offsets within the 18 px box. At a height of 40 the box starts at (11,
        // 11), so the mark runs from (15, 20.5) down to (18.5, 24) and up to (25, 16.5).
        mark.moveTo(box.left() + 4, box.top() + 9.5);
        mark.lineTo(box.left() + 7.5, box.top() + 13);
        mark.lineTo(box.left() + 14, box.top() + 5.5);
        QPen pen(isEnabled() ? onPrimary : p.color(QPalette::Active, QPalette::Window), 2);
        pen.setCapStyle(Qt::SquareCap);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(mark);
    } else {
        painter.setPen(QPen(isEnabled() ? onSurfaceVariant : withAlpha(onSurface, 0.38), 2));
        painter.setBrush(Qt::NoBrush);
        // A 2 px pen is centred on its path, so insetting by 1 keeps the outer edge at 18 px, the
        // same size as the filled box.
        painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 2, 2);
    }

    if (!text().isEmpty()) {
        painter.setPen(isEnabled() ? onSurface : withAlpha(onSurface, 0.38));
        painter.setFont(font());
        const QRect label = rect().adjusted(kTouch + kLabelGap, 0, 0, 0);
        painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter, text());
    }
}
