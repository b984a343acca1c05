/*
 * Adds Enter handling and hover repaints to QAbstractButton and leaves painting to subclasses.
 */
#include "KitButton.h"

#include <QKeyEvent>

KitButton::KitButton(QWidget *parent)
    : QAbstractButton(parent)
{
}

void KitButton::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Does nothing on a disabled button; the key counts as handled here and isn't passed on.
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void KitButton::enterEvent(QEnterEvent *event)
{
    update();
    QAbstractButton::enterEvent(event);
}

void KitButton::leaveEvent(QEvent *event)
{
    update();
    QAbstractButton::leaveEvent(event);
}
