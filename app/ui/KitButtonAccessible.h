#pragma once

#include <QAccessibleWidget>

class QAbstractButton;

// What assistive technology sees of a kit button: the visible label as the name (the tool tip
// for a bare icon), the role it was made with, checked state for switches, check boxes and radio
// entries, and a default action that presses it exactly as a click does.
class KitButtonAccessible : public QAccessibleWidget
{
public:
    KitButtonAccessible(QAbstractButton *button, QAccessible::Role role);

    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;

    QStringList actionNames() const override;
    void doAction(const QString &actionName) override;
    QStringList keyBindingsForAction(const QString &actionName) const override;

private:
    QAbstractButton *button() const;
};
