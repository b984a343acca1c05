/*
 * Draws a filled pill with an arrow before its label and asks for the width this needs. The
 * padding, icon and gap constants serve both sizeHint and paintEvent, so the two have to change
 * together or the label no longer fits.
 */
#include "ReturnButton.h"

#include "Fonts.h"

#include <QPainter>

namespace {
constexpr int kLeadingPadding = 16;
constexpr int kTrailingPadding = 24;
constexpr int kIconSize = 18;
constexpr int kGap = 8;
} // namespace

ReturnButton::ReturnButton(const QString &text, QWidget *parent)
    : PillButton(text, true, parent)
{
}

QSize ReturnButton::sizeHint() const
{
    // A label 60 px wide asks for 16 + 18 + 8 + 60 + 24 = 126 px.
    return {kLeadingPadding + kIconSize + kGap + fontMetrics().horizontalAdvance(text()) + kTrailingPadding,
            PillButton::sizeHint().height()};
}

void ReturnButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette &p = palette();
    // Half a pixel in on each side keeps the antialiased edge inside the widget.
    const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = pill.height() / 2;
    const QColor content = p.color(QPalette::Active, QPalette::ButtonText);

    painter.setPen(Qt::NoPen);
    painter.setBrush(p.color(QPalette::Active, QPalette::Button));
    painter.drawRoundedRect(pill, radius, radius);
    if (underMouse() || isDown()) {
        QColor layer = content;
        // Pressed wins over hovered.
        layer.setAlphaF(isDown() ? 0.12f : 0.08f);
        painter.setBrush(layer);
        painter.drawRoundedRect(pill, radius, radius);
    }

    painter.setPen(content);
    const QRect icon(kLeadingPadding, (height() - kIconSize) / 2, kIconSize, kIconSize);
    painter.setFont(Fonts::iconFont(kIconSize));
    painter.drawText(icon, Qt::AlignCenter, QStringLiteral("arrow_back"));
    // Back to the font sizeHint measured the label with.
    painter.setFont(font());
    // QRect::right() is the last pixel inside, hence the + 1: 33 + 1 + 8 starts the text at 42.
    painter.drawText(rect().adjusted(icon.right() + 1 + kGap, 0, -kTrailingPadding, 0),
                     Qt::AlignVCenter | Qt::AlignLeft, text());
}
