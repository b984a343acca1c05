#pragma once

#include <QWidget>

class QPainter;

// The product logo drawn by code at any size: two device frames side by side with a dot between
// them, on a dark rounded square. Its colours are fixed and never follow the theme.
class BrandLogo : public QWidget
{
    Q_OBJECT
public:
    explicit BrandLogo(qreal size, QWidget *parent = nullptr);

    qreal logoSize() const { return m_size; }
    QSize sizeHint() const override;

    // Paints the logo into the square of side `size` at the painter's origin.
    static void paint(QPainter &painter, qreal size);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_size;
};
