/*
 * Paints a rounded background in the palette's alternate base colour behind a padded column
 * layout, so the card's colour follows its palette without further code.
 */
#include "Card.h"

#include <QPainter>
#include <QVBoxLayout>

Card::Card(QWidget *parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(16, 16, 16, 16);
    m_layout->setSpacing(8);
}

void Card::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::AlternateBase));
    painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
}
