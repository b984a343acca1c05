#pragma once

#include "PillButton.h"

// The kit's quiet action button: primary-coloured text without a fill.
class TextButton : public PillButton
{
    Q_OBJECT
public:
    explicit TextButton(const QString &text, QWidget *parent = nullptr);
};
