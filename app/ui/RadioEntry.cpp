/*
 * Draws a whole row as one checkable button: a radio circle on the left, then a title and an
 * optional smaller description. The size hints and paintEvent share the same constants and fonts,
 * so a change to one has to be matched in the other. The row only paints its checked state;
 * nothing here unchecks other rows.
 */
#include "RadioEntry.h"

#include "ColorMath.h"
#include "Fonts.h"
#include "KeyboardFocus.h"
#include "KitAccessibility.h"

#include <QPainter>

namespace {
constexpr int kTouch = 40;
constexpr int kLeading = 4; // from the row's edge to the touch area
// 4 + 40 + 12 = 56: the text starts 12 px after the touch area.
constexpr int kTextLeft = kLeading + kTouch + 12;
constexpr int kRightPadding = 16;
constexpr qreal kOuterRadius = 10;
constexpr qreal kDotRadius = 5;
} // namespace

RadioEntry::RadioEntry(const QString &title, const QString &description, QWidget *parent)
    : KitButton(parent)
    , m_description(description)
{
    KitAccessibility::install();
    setText(title);
    setAccessibleDescription(description);
    setCheckable(true);
    setFont(Fonts::textFont(16));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize RadioEntry::sizeHint() const
{
    const QFontMetrics title(font());
    const QFontMetrics detail(Fonts::textFont(14));
    const int width = kTextLeft + std::max(title.horizontalAdvance(text()), detail.horizontalAdvance(m_description))
        + kRightPadding;
    // The vertical policy is Fixed, so this height is what a layout gives the row: 56 for a title
    // alone, 72 with a description.
    return {width, m_description.isEmpty() ? 56 : 72};
}

QSize RadioEntry::minimumSizeHint() const
{
    // 136 px wide at least, which leaves 136 - 56 - 16 = 64 px for text; paintEvent elides what
    // doesn't fit.
    return {kTextLeft + 80, sizeHint().height()};
}

void RadioEntry::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette &p = palette();
    // Colours come from the Active group, so the row looks the same in an inactive window; the
    // disabled look is made below with alpha.
    const QColor primary = p.color(QPalette::Active, QPalette::Highlight);
    const QColor onSurface = p.color(QPalette::Active, QPalette::WindowText);
    const QColor onSurfaceVariant = p.color(QPalette::Active, QPalette::PlaceholderText);
    const bool on = isChecked();
    const bool enabled = isEnabled();
    const QPointF centre(kLeading + kTouch / 2.0, height() / 2.0);

    painter.setPen(Qt::NoPen);
    if (enabled && (underMouse() || showsKeyboardFocus(this) || isDown())) {
        // A press or keyboard focus gives the stronger 0.12 layer, and hover alone gives 0.08.
        painter.setBrush(withAlpha(on ? primary : onSurface, isDown() || showsKeyboardFocus(this) ? 0.12 : 0.08));
        painter.drawEllipse(centre, kTouch / 2.0, kTouch / 2.0);
    }
    const QColor ring = !enabled ? withAlpha(onSurface, 0.38) : on ? primary : onSurfaceVariant;
    painter.setPen(QPen(ring, 2));
    painter.setBrush(Qt::NoBrush);
    // The 2 px pen straddles its path, so a radius of 9 covers 8 to 10 and the outer edge lands on
    // kOuterRadius.
    painter.drawEllipse(centre, kOuterRadius - 1, kOuterRadius - 1);
    if (on) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(ring);
        painter.drawEllipse(centre, kDotRadius, kDotRadius);
    }

    const int textWidth = width() - kTextLeft - kRightPadding;
    const QFont detailFont = Fonts::textFont(14);
    const int titleHeight = QFontMetrics(font()).height();
    const int detailHeight = m_description.isEmpty() ? 0 : QFontMetrics(detailFont).height() + 2;
    // Title and description are centred as one block; without a description detailHeight is 0 and
    // the title is centred alone.
    int y = (height() - titleHeight - detailHeight) / 2;
    painter.setPen(enabled ? onSurface : withAlpha(onSurface, 0.38));
    painter.setFont(font());
    painter.drawText(QRect(kTextLeft, y, textWidth, titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(font()).elidedText(text(), Qt::ElideRight, textWidth));
    if (!m_description.isEmpty()) {
        y += titleHeight + 2;
        painter.setPen(enabled ? onSurfaceVariant : withAlpha(onSurface, 0.38));
        painter.setFont(detailFont);
        painter.drawText(QRect(kTextLeft, y, textWidth, detailHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetrics(detailFont).elidedText(m_description, Qt::ElideRight, textWidth));
    }
}
