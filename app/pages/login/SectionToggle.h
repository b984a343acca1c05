#pragma once

#include <QAbstractButton>

// The header of a section that opens and closes: its title at the leading edge and a chevron
// at the trailing edge that points down while closed and up while open. Checked means open.
class SectionToggle : public QAbstractButton
{
    Q_OBJECT
public:
    explicit SectionToggle(const QString &title, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
};
