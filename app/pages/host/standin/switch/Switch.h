#pragma once

#include <QAbstractButton>
#include <QPainter>

// Stand-in for the kit's switch while it is not part of the tree: a checkable button drawn as
// a plain track and thumb.
class Switch : public QAbstractButton
{
    Q_OBJECT

public:
    explicit Switch(QWidget *parent = nullptr)
        : QAbstractButton(parent)
    {
        setCheckable(true);
        setFixedSize(52, 32);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor on = palette().color(QPalette::Highlight);
        painter.setPen(isChecked() ? Qt::NoPen : QPen(palette().color(QPalette::Mid), 2));
        painter.setBrush(isChecked() ? on : Qt::transparent);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 15, 15);
        painter.setPen(Qt::NoPen);
        painter.setBrush(isChecked() ? palette().color(QPalette::HighlightedText)
                                     : palette().color(QPalette::Mid));
        const qreal d = isChecked() ? 24 : 16;
        const qreal x = isChecked() ? width() - 4 - d : 8;
        painter.drawEllipse(QRectF(x, (height() - d) / 2, d, d));
    }
};
