#pragma once

#include <QWidget>

// A round avatar showing one letter: the first character of a user name in upper case, or "?"
// for a user without a name. Filled with the theme's primary container colour.
class InitialAvatar : public QWidget
{
    Q_OBJECT
public:
    InitialAvatar(qreal radius, qreal letterSize, QWidget *parent = nullptr);

    // The letter shown for `name`: its first character (a whole grapheme, so a character
    // outside the basic plane or with combining marks is not cut) in upper case; "?" when empty.
    static QString letterFor(const QString &name);

    QString letter() const { return m_letter; }
    void setName(const QString &name);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_radius;
    qreal m_letterSize;
    QString m_letter;
};
