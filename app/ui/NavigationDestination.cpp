/*
 * Paints a checkable button as an icon above a label, with geometry from fixed constants and
 * colours read from the theme at each paint. The checked state picks the pill, the text colours
 * and the label's weight; hover, press and focus add a translucent layer over the pill.
 */
#include "NavigationDestination.h"

#include "Fonts.h"
#include "AccessibleTab.h"
#include "Theme.h"

#include <QPainter>

namespace {
constexpr int kIndicatorWidth = 64;
constexpr int kIndicatorHeight = 32;
constexpr int kIconSize = 24;
// From the top: 12 of space, 32 of pill and a gap of 4 put the label at y = 48, leaving it 32 of
// the 80.
constexpr int kTop = 12;
constexpr int kLabelGap = 4;
constexpr int kHeight = 80;
} // namespace

NavigationDestination::NavigationDestination(const QString &iconName, const QString &label, QWidget *parent)
    : KitButton(parent)
    , m_iconName(iconName)
{
    AccessibleTab::install();
    setText(label);
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFont(Fonts::textFont(12, QFont::Medium));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize NavigationDestination::sizeHint() const
{
    // The wider of pill and label, plus 8 on each side: a 40 px label gives 64 + 16 = 80, a 90 px
    // one gives 106.
    return {std::max(kIndicatorWidth, fontMetrics().horizontalAdvance(text())) + 16, kHeight};
}

QSize NavigationDestination::minimumSizeHint() const
{
    return sizeHint();
}

void NavigationDestination::paintEvent(QPaintEvent *)
{
    const ColorScheme &colors = Theme::colors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF indicator((width() - kIndicatorWidth) / 2.0, kTop, kIndicatorWidth, kIndicatorHeight);
    const qreal radius = kIndicatorHeight / 2.0;
    painter.setPen(Qt::NoPen);
    if (isChecked()) {
        painter.setBrush(colors.secondaryContainer);
        painter.drawRoundedRect(indicator, radius, radius);
    }
    if (underMouse() || isDown() || hasFocus()) {
        QColor layer = colors.onSurface;
        // Press and focus outrank hover, so a button that is both hovered and focused gets the
        // stronger layer once, not two layers.
        layer.setAlphaF(isDown() || hasFocus() ? 0.12f : 0.08f);
        painter.setBrush(layer);
        painter.drawRoundedRect(indicator, radius, radius);
    }
    painter.setPen(isChecked() ? colors.onSecondaryContainer : colors.onSurfaceVariant);
    painter.setFont(Fonts::iconFont(kIconSize));
    painter.drawText(indicator, Qt::AlignCenter, m_iconName);

    painter.setPen(isChecked() ? colors.onSurface : colors.onSurfaceVariant);
    QFont label = font();
    // The weight changes on a copy used for painting; the widget's own font, which sizeHint()
    // measures, stays the same, so selecting does not shift the layout.
    label.setWeight(isChecked() ? QFont::Bold : QFont::Medium);
    painter.setFont(label);
    const QRectF labelBox(0, indicator.bottom() + kLabelGap, width(), fontMetrics().height());
    painter.drawText(labelBox, Qt::AlignHCenter | Qt::AlignTop, text());
}
