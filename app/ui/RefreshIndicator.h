#pragma once

#include <QVariantAnimation>
#include <QWidget>

// The round badge a RefreshList pulls down: an arc that grows with the pull and turns while a
// refresh runs.
class RefreshIndicator : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kDiameter = 40;

    RefreshIndicator(qreal strokeWidth, QWidget *parent = nullptr);

    // 0..1: how much of the way to a refresh the pull has come.
    void setProgress(qreal progress);
    void setSpinning(bool spinning);
    bool isSpinning() const { return m_spinning; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_stroke;
    qreal m_progress = 0;
    qreal m_phase = 0;
    bool m_spinning = false;
    QVariantAnimation m_turn;
};
