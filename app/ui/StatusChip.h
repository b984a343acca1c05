#pragma once

#include <QLabel>

// A small rounded chip with a coloured dot and a short status text ("在线"). A label underneath,
// so assistive technology reads its text.
class StatusChip : public QLabel
{
    Q_OBJECT
public:
    enum class Tone { Positive, Neutral };

    explicit StatusChip(const QString &text = QString(), Tone tone = Tone::Neutral, QWidget *parent = nullptr);

    Tone tone() const { return m_tone; }
    void setStatus(const QString &text, Tone tone);

    // The chip's colours for a tone in the current theme.
    QColor boxColor() const;
    QColor dotColor() const;
    QColor textColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Tone m_tone;
};
