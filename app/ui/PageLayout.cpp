/*
 * Builds two nested page frames by setting widget properties and layout stretches; each function
 * returns a new widget without a parent, which the caller has to place.
 */
#include "PageLayout.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace PageLayout {

QScrollArea *scrollArea(QWidget *content)
{
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    // Must follow setWidget(), which turns background filling on for the content.
    content->setAutoFillBackground(false);
    return scroll;
}

QWidget *centredColumn(QWidget *column, int margin, Qt::Alignment vertical)
{
    auto *canvas = new QWidget;
    auto *centre = new QVBoxLayout(canvas);
    centre->setContentsMargins(margin, margin, margin, margin);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    // Stretch 100 against 1 and 1 gives the column about 98 % of the width until its maximum stops
    // it; the sides then split the rest equally.
    row->addWidget(column, 100);
    row->addStretch(1);
    if (vertical & Qt::AlignVCenter)
        centre->addStretch(1);
    centre->addLayout(row);
    centre->addStretch(1);
    return canvas;
}

} // namespace PageLayout
