#pragma once

#include <QAbstractButton>

// What every button of the kit does alike: Enter presses it as Space does (a plain button only
// answers Space), and it repaints when the pointer enters or leaves, since its hover tint
// follows underMouse().
class KitButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit KitButton(QWidget *parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
};
