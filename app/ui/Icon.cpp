/*
 * Paints the icon's name as text in the icon font, whose ligatures turn the word into one glyph.
 * The size is fixed at construction, so setters only need a repaint.
 */
#include "Icon.h"

#include "Fonts.h"

#include <QPainter>

Icon::Icon(const QString &name, int size, QWidget *parent)
    : QWidget(parent)
    , m_name(name)
    , m_size(size)
{
    setFixedSize(size, size);
}

void Icon::setName(const QString &name)
{
    m_name = name;
    update();
}

void Icon::setColor(const QColor &color)
{
    m_color = color;
    update();
}

QSize Icon::sizeHint() const
{
    return {m_size, m_size};
}

void Icon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The palette is read at each paint, so an icon without its own colour follows palette
    // changes.
    painter.setPen(m_color.isValid() ? m_color : palette().color(foregroundRole()));
    painter.setFont(Fonts::iconFont(m_size));
    painter.drawText(rect(), Qt::AlignCenter, m_name);
}
