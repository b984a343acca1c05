#pragma once

#include <QAbstractButton>

// The kit's two text buttons: a pill filled with the primary colour, and a borderless text button
// in the primary colour. Both draw a state layer on hover and press, and the disabled look.
class PillButton : public QAbstractButton
{
    Q_OBJECT
public:
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    PillButton(const QString &text, bool filled, QWidget *parent);
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool m_filled;
    bool m_hovered = false;
};

class FilledButton : public PillButton
{
    Q_OBJECT
public:
    explicit FilledButton(const QString &text, QWidget *parent = nullptr);
};

class TextButton : public PillButton
{
    Q_OBJECT
public:
    explicit TextButton(const QString &text, QWidget *parent = nullptr);
};
