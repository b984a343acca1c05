#pragma once

#include <QImage>
#include <QWidget>

// What `w` paints, children included, on a transparent image of its size.
inline QImage render(QWidget &w)
{
    QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    w.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}
