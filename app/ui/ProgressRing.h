#pragma once

#include <QVariantAnimation>
#include <QWidget>

// An indeterminate circular progress indicator: an arc that turns while the widget is shown.
class ProgressRing : public QWidget
{
    Q_OBJECT
public:
    explicit ProgressRing(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    bool isSpinning() const;

    // Small rings (inside a button or a card) use a thinner stroke and a fixed colour; by
    // default the stroke is 4 px in the palette's highlight colour.
    void setStrokeWidth(qreal width);
    void setColor(const QColor &color);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QVariantAnimation m_turn;
    qreal m_phase = 0;
    qreal m_stroke = 4.0;
    QColor m_color;
};
