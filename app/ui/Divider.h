#pragma once

#include <QWidget>

// A thin line between groups of content in the outline-variant colour, horizontal by default.
// `inset` leaves room at the leading end (to line up with text after an icon).
class Divider : public QWidget
{
    Q_OBJECT
public:
    explicit Divider(Qt::Orientation orientation = Qt::Horizontal, int inset = 0, QWidget *parent = nullptr);

    Qt::Orientation orientation() const { return m_orientation; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Qt::Orientation m_orientation;
    int m_inset;
};
