/*
 * Fixes PillButton's second argument to true and adds nothing else.
 */
#include "FilledButton.h"

FilledButton::FilledButton(const QString &text, QWidget *parent)
    : PillButton(text, true, parent)
{
}
