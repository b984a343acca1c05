#pragma once

#include <QWidget>

// A picture of a widget's old look laid over it and faded out, so a theme change eases in.
class ThemeTransition : public QWidget
{
    Q_OBJECT
public:
    // Captures `root` now; the overlay removes itself when the fade ends.
    static ThemeTransition *start(QWidget *root, int durationMs);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ThemeTransition(QWidget *root, const QPixmap &oldLook);

    QPixmap m_oldLook;
    qreal m_opacity = 1.0;
};
