#pragma once

#include "KitButton.h"

#include <QVariantAnimation>

// An on/off switch with the Material 3 look: a 52 × 32 track, filled with the primary colour and
// carrying a large thumb at the trailing end when on, outlined with a small thumb when off.
// Space and Enter toggle it. Its text is not painted; it names the switch for assistive
// technology (the list entry beside it shows the words).
class Switch : public KitButton
{
    Q_OBJECT
public:
    explicit Switch(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void checkStateSet() override;

private:
    void followCheckedState();

    QVariantAnimation m_slide; // 0 = off position, 1 = on position
    qreal m_position = 0;
};
