#pragma once

#include <QAbstractButton>

// A round, borderless button that shows one icon glyph (app bar actions, the back control).
class IconButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit IconButton(const QString &iconName, QWidget *parent = nullptr);

    QString iconName() const { return m_iconName; }
    void setIconName(const QString &name);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString m_iconName;
};
