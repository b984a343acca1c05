/*
 * Paints a disc with a letter that is worked out when the name is set, so painting only draws the
 * stored text. Until setName() is called the letter is the one for an empty name.
 */
#include "InitialAvatar.h"

#include "Fonts.h"
#include "Theme.h"

#include <QPainter>
#include <QTextBoundaryFinder>

InitialAvatar::InitialAvatar(qreal radius, qreal letterSize, QWidget *parent)
    : QWidget(parent)
    , m_radius(radius)
    , m_letterSize(letterSize)
    , m_letter(letterFor(QString()))
{
    setFixedSize(sizeHint());
}

QString InitialAvatar::letterFor(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("?");
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = graphemes.toNextBoundary();
    // For "e" followed by a combining acute accent the boundary is 2, so both code units are kept.
    // If no boundary is found, one unit is taken.
    return name.left(end > 0 ? end : 1).toUpper();
}

void InitialAvatar::setName(const QString &name)
{
    m_letter = letterFor(name);
    setAccessibleName(m_letter);
    update();
}

QSize InitialAvatar::sizeHint() const
{
    // Rounded to whole pixels: a radius of 18.25 gives a side of 37.
    const int side = qRound(2 * m_radius);
    return {side, side};
}

void InitialAvatar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme &colors = Theme::colors();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors.primaryContainer);
    painter.drawEllipse(QRectF(rect()));
    painter.setPen(colors.onPrimaryContainer);
    painter.setFont(Fonts::textFont(m_letterSize));
    painter.drawText(rect(), Qt::AlignCenter, m_letter);
}
