#include "PillButton.h"

#include "Fonts.h"

#include <QPainter>

namespace {
constexpr int kHeight = 40;
constexpr int kFilledPadding = 24;
constexpr int kTextPadding = 12;
constexpr int kIconSize = 18;
constexpr int kIconGap = 8;
} // namespace

PillButton::PillButton(const QString &text, bool filled, QWidget *parent)
    : QAbstractButton(parent)
    , m_filled(filled)
{
    setText(text);
    setFont(Fonts::textFont(14, QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize PillButton::sizeHint() const
{
    const int padding = m_filled ? kFilledPadding : kTextPadding;
    const int icon = m_iconName.isEmpty() ? 0 : kIconSize + kIconGap;
    return {icon + fontMetrics().horizontalAdvance(text()) + 2 * padding, kHeight};
}

void PillButton::setIconName(const QString &name)
{
    m_iconName = name;
    updateGeometry();
    update();
}

QSize PillButton::minimumSizeHint() const
{
    return sizeHint();
}

void PillButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette &p = palette();
    const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = pill.height() / 2;

    QColor content = m_filled ? p.color(QPalette::Active, QPalette::ButtonText)
                              : p.color(QPalette::Active, QPalette::Highlight);
    if (!isEnabled()) {
        // Disabled: a faint on-surface fill (filled only) and the on-surface colour at 38 %.
        content = p.color(QPalette::Active, QPalette::WindowText);
        if (m_filled) {
            QColor fill = content;
            fill.setAlphaF(0.12f);
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            painter.drawRoundedRect(pill, radius, radius);
        }
        content.setAlphaF(0.38f);
    } else {
        painter.setPen(Qt::NoPen);
        if (m_filled) {
            painter.setBrush(p.color(QPalette::Active, QPalette::Button));
            painter.drawRoundedRect(pill, radius, radius);
        }
        if (underMouse() || isDown() || hasFocus()) {
            QColor layer = content;
            layer.setAlphaF(isDown() || hasFocus() ? 0.12f : 0.08f);
            painter.setBrush(layer);
            painter.drawRoundedRect(pill, radius, radius);
        }
    }
    painter.setPen(content);
    QRect textRect = rect();
    if (!m_iconName.isEmpty()) {
        // Icon and text are centred together as one group.
        const int group = kIconSize + kIconGap + fontMetrics().horizontalAdvance(text());
        const int left = (width() - group) / 2;
        painter.setFont(Fonts::iconFont(kIconSize));
        painter.drawText(QRect(left, 0, kIconSize, height()), Qt::AlignCenter, m_iconName);
        textRect.setLeft(left + kIconSize + kIconGap);
        textRect.setWidth(group - kIconSize - kIconGap);
    }
    painter.setFont(font());
    painter.drawText(textRect, Qt::AlignCenter, text());
}

void PillButton::enterEvent(QEnterEvent *event)
{
    update(); // the hover tint follows underMouse()
    QAbstractButton::enterEvent(event);
}

void PillButton::leaveEvent(QEvent *event)
{
    update();
    QAbstractButton::leaveEvent(event);
}
