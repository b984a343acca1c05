/*
 * Paints a fixed-size disc with an icon in its middle. A single flag picks the fill, the icon and
 * the icon's colour, and a change of that flag schedules the repaint.
 */
#include "StateEmblem.h"

#include "Fonts.h"
#include "Theme.h"

#include <QPainter>

namespace {
const QColor kSharingFill(0xC8, 0xE6, 0xC9);  // light green
const QColor kSharingGlyph(0x1B, 0x5E, 0x20); // dark green
constexpr int kGlyphSize = 56;
} // namespace

StateEmblem::StateEmblem(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(kDiameter, kDiameter);
}

void StateEmblem::setSharing(bool sharing)
{
    // An unchanged value returns here, so repeated calls cost no repaint.
    if (m_sharing == sharing)
        return;
    m_sharing = sharing;
    update();
}

QString StateEmblem::iconName() const
{
    return m_sharing ? QStringLiteral("screen_share") : QStringLiteral("desktop_windows");
}

QSize StateEmblem::sizeHint() const
{
    return {kDiameter, kDiameter};
}

void StateEmblem::paintEvent(QPaintEvent *)
{
    const ColorScheme &colors = Theme::colors();
    QColor fill = m_sharing ? kSharingFill : colors.primaryContainer;
    // A scheme may leave primaryContainer unset, which reads as an invalid colour; primary then
    // fills the disc.
    if (!fill.isValid())
        fill = colors.primary;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(rect()));
    painter.setPen(m_sharing ? kSharingGlyph : colors.primary);
    painter.setFont(Fonts::iconFont(kGlyphSize));
    painter.drawText(rect(), Qt::AlignCenter, iconName());
}
