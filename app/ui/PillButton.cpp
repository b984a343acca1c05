/*
 * Paints a rounded button, filled or text only, from the palette. One content colour, chosen by
 * style and enabled state, serves the label, the icon, the hover layer and the busy ring. While
 * the ring is shown, painting stops before the label, but the size hint still counts it, so the
 * button keeps its width.
 */
#include "PillButton.h"

#include "Fonts.h"
#include "KeyboardFocus.h"
#include "KitAccessibility.h"
#include "ProgressRing.h"

#include <QKeyEvent>
#include <QPainter>

namespace {
constexpr int kHeight = 40;
constexpr int kFilledPadding = 24;
constexpr int kTextPadding = 12;
constexpr int kIconSize = 18;
constexpr int kIconGap = 8;
constexpr int kRingSize = 20;
} // namespace

PillButton::PillButton(const QString &text, bool filled, QWidget *parent)
    : KitButton(parent)
    , m_filled(filled)
{
    setText(text);
    setFont(Fonts::textFont(14, QFont::Medium));
    KitAccessibility::install();
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize PillButton::sizeHint() const
{
    const int padding = m_filled ? kFilledPadding : kTextPadding;
    const int icon = m_iconName.isEmpty() ? 0 : kIconSize + kIconGap;
    // A filled button with an icon and a 50 px label asks for 50 + 26 + 48 = 124; a text one
    // without an icon asks for 50 + 24 = 74.
    return {fontMetrics().horizontalAdvance(text()) + icon + 2 * padding, kHeight};
}

void PillButton::setIconName(const QString &name)
{
    m_iconName = name;
    // The icon changes sizeHint(), so the layout must ask again; update() alone would just repaint
    // at the old size.
    updateGeometry();
    update();
}

bool PillButton::isBusy() const
{
    // Tests isHidden(), not isVisible(), so a busy button in a window not yet shown still reports
    // busy.
    return m_ring && !m_ring->isHidden();
}

void PillButton::setBusy(bool busy)
{
    // The ring is made on first use and then kept, hidden, for later. The enabled state is not
    // touched here.
    if (busy && !m_ring) {
        m_ring = new ProgressRing(this);
        m_ring->setObjectName(QStringLiteral("buttonRing"));
        m_ring->setStrokeWidth(2);
        m_ring->setFixedSize(kRingSize, kRingSize);
    }
    if (m_ring) {
        // Placed here because a ring made after the last resize has not been centred yet;
        // resizeEvent() keeps it centred from then on.
        m_ring->move((width() - kRingSize) / 2, (height() - kRingSize) / 2);
        m_ring->setVisible(busy);
    }
    update();
}

void PillButton::resizeEvent(QResizeEvent *event)
{
    if (m_ring)
        m_ring->move((width() - kRingSize) / 2, (height() - kRingSize) / 2);
    QAbstractButton::resizeEvent(event);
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
    // Half a pixel in on each side: a 40 px high button gives a pill of 39 with radius 19.5, so
    // the ends are full half circles.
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
        if (underMouse() || isDown() || showsKeyboardFocus(this)) {
            QColor layer = content;
            // Press and keyboard focus give 12 %, hover alone 8 %; the layer is a tint of the
            // label colour over whatever was painted before.
            layer.setAlphaF(isDown() || showsKeyboardFocus(this) ? 0.12f : 0.08f);
            painter.setBrush(layer);
            painter.drawRoundedRect(pill, radius, radius);
        }
    }
    if (isBusy()) {
        // The ring takes the label's colour: a busy button is disabled, and white would vanish
        // on the faint disabled fill of the light scheme.
        m_ring->setColor(content);
        return;
    }
    painter.setPen(content);
    if (m_iconName.isEmpty()) {
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, text());
        return;
    }
    // Icon and label centred together as one group.
    const int textWidth = fontMetrics().horizontalAdvance(text());
    // For a 120 px wide button with a 50 px label the group is 18 + 8 + 50 = 76 wide, so the icon
    // starts at 22 and the label at 48.
    const int left = (width() - (kIconSize + kIconGap + textWidth)) / 2;
    painter.setFont(Fonts::iconFont(kIconSize));
    painter.drawText(QRect(left, 0, kIconSize, height()), Qt::AlignCenter, m_iconName);
    painter.setFont(font());
    painter.drawText(QRect(left + kIconSize + kIconGap, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     text());
}

void PillButton::keyPressEvent(QKeyEvent *event)
{
    // Enter presses a focused button as Space does.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Shows the button pressed for a moment and emits clicked() afterwards, so the click has
        // not happened yet when this returns. A disabled button does nothing.
        animateClick();
        return;
    }
    KitButton::keyPressEvent(event);
}
