#pragma once

#include <QAccessibleWidget>

class QAbstractButton;

// How assistive technology sees a navigation destination: a page tab named by its label,
// selectable and selected while it is current, whose default action chooses it.
class AccessibleTab : public QAccessibleWidget
{
public:
    explicit AccessibleTab(QAbstractButton *button);

    // Registers the interface for the kit's tab-like buttons once per process.
    static void install();

    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    QStringList actionNames() const override;
    void doAction(const QString &actionName) override;

private:
    QAbstractButton *button() const;
};
