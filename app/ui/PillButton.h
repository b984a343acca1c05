#pragma once

#include <QAbstractButton>

// The shape shared by the kit's text buttons: a 40 px pill, filled with the primary colour or
// bare with primary text, with a state layer on hover and press and the disabled look.
class PillButton : public QAbstractButton
{
    Q_OBJECT
public:
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // An icon glyph (ligature name) drawn before the text; empty for none.
    QString iconName() const { return m_iconName; }
    void setIconName(const QString &name);

protected:
    PillButton(const QString &text, bool filled, QWidget *parent);
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool m_filled;
    QString m_iconName;
};
