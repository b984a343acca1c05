#pragma once

#include <QWidget>

class BrandLogo;
class QLabel;

// The logo followed by a title on one row, only as wide as its content. The title takes the
// theme's text-on-surface colour; the logo keeps its own colours.
class BrandMark : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kGap = 8;
    static constexpr qreal kLetterSpacing = 1.4;

    BrandMark(qreal size, qreal fontSize, const QString &title, QWidget *parent = nullptr);

    QString title() const;
    BrandLogo *logo() const { return m_logo; }
    QLabel *titleLabel() const { return m_title; }

private:
    BrandLogo *m_logo;
    QLabel *m_title;
};
