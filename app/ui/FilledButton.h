#pragma once

#include "PillButton.h"

// The kit's main action button: a pill filled with the primary colour.
class FilledButton : public PillButton
{
    Q_OBJECT
public:
    explicit FilledButton(const QString &text, QWidget *parent = nullptr);
};
