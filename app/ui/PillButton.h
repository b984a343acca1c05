#pragma once

#include "KitButton.h"

class ProgressRing;

// The shape shared by the kit's text buttons: a 40 px pill, filled with the primary colour or
// bare with primary text, with a state layer on hover and press and the disabled look.
class PillButton : public KitButton
{
    Q_OBJECT
public:
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // An icon glyph (ligature name) before the label; none when empty.
    QString iconName() const { return m_iconName; }
    void setIconName(const QString &name);

    // A busy button shows a small ring in place of its label and icon, in the label's colour;
    // the label stays its accessible name.
    bool isBusy() const;
    void setBusy(bool busy);

protected:
    PillButton(const QString &text, bool filled, QWidget *parent);
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    bool m_filled;
    QString m_iconName;
    ProgressRing *m_ring = nullptr;
};
