#pragma once

#include "KitButton.h"

#include <QColor>

class ProgressRing;

// One role on the role selection screen: a flat card with a border in the role's accent colour,
// a tinted circle holding the role's icon, its title and two-line description, and at the
// bottom a forward arrow, or a small ring while the card is busy. Its title is its text.
class RoleCard : public KitButton
{
    Q_OBJECT
public:
    RoleCard(const QString &iconName, const QString &title, const QString &description, const QColor &accent,
             QWidget *parent = nullptr);

    QString description() const { return m_description; }
    QColor accent() const { return m_accent; }

    bool isBusy() const { return m_busy; }
    void setBusy(bool busy);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    int bottomY() const;

    QString m_iconName;
    QString m_description;
    QColor m_accent;
    bool m_busy = false;
    ProgressRing *m_ring;
};
