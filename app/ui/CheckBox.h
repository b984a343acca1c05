#pragma once

#include "KitButton.h"

// A Material 3 check box: an 18 px rounded square in a 40 px touch area, outlined when clear and
// filled with the primary colour and a check mark when checked, followed by its label. A click
// anywhere on it, Space or Enter toggles it.
class CheckBox : public KitButton
{
    Q_OBJECT
public:
    explicit CheckBox(const QString &text = QString(), QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};
