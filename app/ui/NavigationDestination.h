#pragma once

#include "KitButton.h"

// One destination of a NavigationBar: an icon over a label, with the pill indicator behind the
// icon while it is the selected one. Checkable; assistive technology sees it as a page tab.
class NavigationDestination : public KitButton
{
    Q_OBJECT
public:
    NavigationDestination(const QString &iconName, const QString &label, QWidget *parent = nullptr);

    QString iconName() const { return m_iconName; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_iconName;
};
