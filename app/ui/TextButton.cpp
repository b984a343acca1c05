/*
 * Passes its text to PillButton with the second argument false.
 */
#include "TextButton.h"

TextButton::TextButton(const QString &text, QWidget *parent)
    : PillButton(text, false, parent)
{
}
