/*
 * Paints a single glyph over a round tint that appears on hover, press or keyboard focus. Hover
 * repaints come from KitButton, while Enter is handled here instead of there.
 */
#include "IconButton.h"

#include "Fonts.h"
#include "KeyboardFocus.h"
#include "KitAccessibility.h"

#include <QKeyEvent>
#include <QPainter>

IconButton::IconButton(const QString &iconName, QWidget *parent)
    : KitButton(parent)
    , m_iconName(iconName)
{
    KitAccessibility::install();
    setCursor(Qt::PointingHandCursor);
    // Reached with Tab only; a click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    // Inside a constructor the virtual call resolves to this class's sizeHint(), so a subclass's
    // override has no effect here.
    setFixedSize(sizeHint());
}

void IconButton::setIconName(const QString &name)
{
    m_iconName = name;
    update();
}

QSize IconButton::sizeHint() const
{
    return {48, 48};
}

void IconButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor content = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
    if (underMouse() || isDown() || showsKeyboardFocus(this)) {
        // Material's state layer: the content colour at 8 % (12 % pressed) behind the glyph.
        QColor layer = content;
        layer.setAlphaF(isDown() ? 0.12f : 0.08f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(layer);
        // Four pixels off each side leave a 40 px circle in the 48 px button.
        painter.drawEllipse(rect().adjusted(4, 4, -4, -4));
    }
    painter.setPen(content);
    painter.setFont(Fonts::iconFont(24));
    painter.drawText(rect(), Qt::AlignCenter, m_iconName);
}

void IconButton::keyPressEvent(QKeyEvent *event)
{
    // Enter presses a focused button as Space does.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Unlike the click() in KitButton, this shows the button pressed for a moment before it
        // releases.
        animateClick();
        return;
    }
    KitButton::keyPressEvent(event);
}
