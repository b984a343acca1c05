#pragma once

#include <QWidget>

class QVBoxLayout;

// A flat card: a rounded surface (radius 12, no border, no shadow) holding a column of content.
class Card : public QWidget
{
    Q_OBJECT
public:
    static constexpr qreal kRadius = 12.0;

    explicit Card(QWidget *parent = nullptr);

    // The card's column; widgets added here sit inside its 16 px padding.
    QVBoxLayout *contentLayout() const { return m_layout; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVBoxLayout *m_layout;
};
