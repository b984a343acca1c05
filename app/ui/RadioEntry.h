#pragma once

#include "KitButton.h"

// One choice of a RadioList: a Material 3 radio button followed by a title and an optional
// description line. The whole row is the touch target; its title is its text.
class RadioEntry : public KitButton
{
    Q_OBJECT
public:
    explicit RadioEntry(const QString &title, const QString &description = QString(), QWidget *parent = nullptr);

    QString description() const { return m_description; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_description;
};
