#pragma once

#include <QWidget>

// The round badge at the top of the host screen: green with a screen-sharing glyph while
// sharing, the theme's primary container with a monitor glyph otherwise.
class StateEmblem : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kDiameter = 120;

    explicit StateEmblem(QWidget *parent = nullptr);

    bool isSharing() const { return m_sharing; }
    void setSharing(bool sharing);
    QString iconName() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_sharing = false;
};
