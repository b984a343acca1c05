#pragma once

#include "KitButton.h"

#include <QColor>

class QLabel;

// A list entry that is one button: a leading widget (an avatar or an icon), a title and an
// optional subtitle. A click anywhere on it, Space or Enter presses it; assistive technology sees
// a button named by its title.
class EntryButton : public KitButton
{
    Q_OBJECT
public:
    EntryButton(QWidget *leading, const QString &title, const QString &subtitle = QString(), QWidget *parent = nullptr);

    QWidget *leading() const { return m_leading; }
    QString title() const { return text(); }
    QString subtitle() const;
    void setSubtitle(const QString &subtitle);
    // Title colour, for a destructive entry ("退出登录" in the error colour).
    void setTitleColor(const QColor &color);
    QLabel *subtitleLabel() const { return m_subtitle; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_leading;
    QLabel *m_title;
    QLabel *m_subtitle;
};
