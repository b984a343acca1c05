/*
 * Centres the logo, the given heading and a fixed notice in a column; the object name lets callers
 * tell one such page from another.
 */
#include "PlaceholderPage.h"

#include "BrandLogo.h"
#include "Fonts.h"

#include <QLabel>
#include <QVBoxLayout>

PlaceholderPage::PlaceholderPage(const QString &objectName, const QString &heading, QWidget *parent)
    : QWidget(parent)
    , m_heading(heading)
{
    setObjectName(objectName);
    // A plain child widget does not paint its own background, so without this the parent would
    // show through.
    setAutoFillBackground(true);
    auto *column = new QVBoxLayout(this);
    column->setSpacing(16);
    // Equal stretches above and below keep the content vertically centred.
    column->addStretch(1);
    column->addWidget(new BrandLogo(72, this), 0, Qt::AlignHCenter);

    auto *title = new QLabel(heading, this);
    title->setFont(Fonts::textFont(28, QFont::Bold));
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);

    auto *line = new QLabel(QStringLiteral("此界面将在后续版本中提供"), this);
    line->setFont(Fonts::textFont(14));
    line->setForegroundRole(QPalette::PlaceholderText);
    line->setAlignment(Qt::AlignHCenter);
    column->addWidget(line);
    column->addStretch(1);
}
