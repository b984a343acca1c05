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

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QVariantAnimation m_turn;
    qreal m_phase = 0;
};
