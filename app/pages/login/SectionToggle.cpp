/*
 * Draws a checkable button by hand as a section header. The checked state inherited from
 * QAbstractButton is the open state, so a click or key press toggles it and the next paint picks
 * the chevron to match. Hover is read at paint time, which is why entering and leaving ask for a
 * repaint.
 */
#include "SectionToggle.h"

#include "Fonts.h"
#include "KitAccessibility.h"

#include <QKeyEvent>
#include <QPainter>

namespace {
constexpr int kHeight = 48;
constexpr int kPadding = 16;
constexpr int kChevron = 24;
const QColor kTitleGrey(0x75, 0x75, 0x75);
} // namespace

SectionToggle::SectionToggle(const QString &title, QWidget *parent)
    : QAbstractButton(parent)
{
    KitAccessibility::registerButtonRole("SectionToggle", QAccessible::Button);
    KitAccessibility::install();
    setText(title);
    setCheckable(true);
    setFont(Fonts::textFont(13));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize SectionToggle::sizeHint() const
{
    // A title 60 px wide gives 60 + 32 + 24 + 8 = 124 px, the last 8 being air before the chevron.
    return {fontMetrics().horizontalAdvance(text()) + 2 * kPadding + kChevron + 8, kHeight};
}

void SectionToggle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (underMouse() || hasFocus() || isDown()) {
        QColor layer = palette().color(QPalette::WindowText);
        // Press and focus share the stronger tint and win over hover.
        layer.setAlphaF(isDown() || hasFocus() ? 0.12f : 0.08f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(layer);
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    painter.setPen(kTitleGrey);
    painter.setFont(font());
    // The right edge stops where the chevron begins: at a width of 200, both meet at x = 160.
    painter.drawText(rect().adjusted(kPadding, 0, -kPadding - kChevron, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     text());
    painter.setPen(isChecked() ? palette().color(QPalette::Highlight)
                               : palette().color(QPalette::PlaceholderText));
    painter.setFont(Fonts::iconFont(kChevron));
    painter.drawText(QRect(width() - kPadding - kChevron, 0, kChevron, height()), Qt::AlignCenter,
                     isChecked() ? QStringLiteral("expand_less") : QStringLiteral("expand_more"));
}

void SectionToggle::keyPressEvent(QKeyEvent *event)
{
    // Return and Enter toggle like a mouse click; other keys, Space among them, go to the base
    // class.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void SectionToggle::enterEvent(QEnterEvent *event)
{
    update();
    QAbstractButton::enterEvent(event);
}

void SectionToggle::leaveEvent(QEvent *event)
{
    update();
    QAbstractButton::leaveEvent(event);
}
