#pragma once

#include "PillButton.h"

// The overlay's way out: a filled pill with a back arrow before its label.
class ReturnButton : public PillButton
{
    Q_OBJECT
public:
    explicit ReturnButton(const QString &text, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
};
