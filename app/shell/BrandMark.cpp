/*
 * Lays the logo and a bold, letter-spaced title out in one row; both are children of the mark,
 * which deletes them with itself.
 */
#include "BrandMark.h"

#include "BrandLogo.h"
#include "Fonts.h"

#include <QHBoxLayout>
#include <QLabel>

BrandMark::BrandMark(qreal size, qreal fontSize, const QString &title, QWidget *parent)
    : QWidget(parent)
    , m_logo(new BrandLogo(size, this))
    , m_title(new QLabel(title, this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kGap);
    row->addWidget(m_logo, 0, Qt::AlignVCenter);
    row->addWidget(m_title, 0, Qt::AlignVCenter);
    // Fixed in both directions, so a surrounding layout keeps the row at its size hint and gives
    // spare room to other widgets.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    QFont font = Fonts::textFont(fontSize, QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, kLetterSpacing);
    m_title->setFont(font);
    m_title->setObjectName(QStringLiteral("brandTitle"));
    // The label paints with the inherited window-text role, which the theme sets to on-surface.
    m_title->setForegroundRole(QPalette::WindowText);
}

QString BrandMark::title() const
{
    return m_title->text();
}
