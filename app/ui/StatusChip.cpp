/*
 * Paints a tinted pill with a dot and a label text, replacing QLabel's own painting. The tone and
 * the theme's brightness pick the colours, which are worked out anew at each paint and not stored.
 * Size hints and paintEvent share the padding constants, so they must change together.
 */
#include "StatusChip.h"

#include "Fonts.h"
#include "Theme.h"

#include <QPainter>

namespace {
// Half of kHeight, which makes the ends full half circles.
constexpr int kRadius = 12;
constexpr int kDot = 8;
constexpr int kGap = 4;
constexpr int kPaddingX = 10;
constexpr int kHeight = 24;

const QColor kGreen(0x4C, 0xAF, 0x50);
const QColor kDarkGreen(0x2E, 0x7D, 0x32);
const QColor kLightGreen(0x81, 0xC7, 0x84);
const QColor kGrey(0x9E, 0x9E, 0x9E);
const QColor kDarkGrey(0x75, 0x75, 0x75);
const QColor kLightGrey(0xBD, 0xBD, 0xBD);

bool isDark()
{
    return Theme::colors().brightness == Brightness::Dark;
}
} // namespace

StatusChip::StatusChip(const QString &text, Tone tone, QWidget *parent)
    : QLabel(text, parent)
    , m_tone(tone)
{
    setFont(Fonts::textFont(12));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void StatusChip::setStatus(const QString &text, Tone tone)
{
    m_tone = tone;
    setText(text);
    // The width depends on the text, so the layout has to ask for the size again.
    updateGeometry();
    update();
}

QColor StatusChip::boxColor() const
{
    QColor box = m_tone == Tone::Positive ? kGreen : kGrey;
    // A faint tint of the dot's colour, a little stronger on dark themes.
    box.setAlphaF(isDark() ? 0.22f : 0.16f);
    return box;
}

QColor StatusChip::dotColor() const
{
    return m_tone == Tone::Positive ? kGreen : kGrey;
}

QColor StatusChip::textColor() const
{
    // Dark green and grey on the light theme; lighter shades keep the contrast on the dark one.
    if (m_tone == Tone::Positive)
        return isDark() ? kLightGreen : kDarkGreen;
    return isDark() ? kLightGrey : kDarkGrey;
}

QSize StatusChip::sizeHint() const
{
    // 10 + 8 + 4 + 10 = 32 px plus the text's width.
    return {kPaddingX + kDot + kGap + fontMetrics().horizontalAdvance(text()) + kPaddingX, kHeight};
}

QSize StatusChip::minimumSizeHint() const
{
    // The text is drawn without eliding, so the chip must not be made narrower than its hint.
    return sizeHint();
}

void StatusChip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(boxColor());
    painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
    painter.setBrush(dotColor());
    painter.drawEllipse(QRectF(kPaddingX, (height() - kDot) / 2.0, kDot, kDot));
    painter.setPen(textColor());
    painter.setFont(font());
    painter.drawText(QRect(kPaddingX + kDot + kGap, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}
