/*
 * Describes a kit button to assistive technology by reading the live widget at each query, and
 * leaves what it doesn't cover to QAccessibleWidget. Press and toggle both end in click(), so they
 * run the same handlers as a user's click.
 */
#include "KitButtonAccessible.h"

#include <QAbstractButton>

KitButtonAccessible::KitButtonAccessible(QAbstractButton *button, QAccessible::Role role)
    : QAccessibleWidget(button, role)
{
}

QAbstractButton *KitButtonAccessible::button() const
{
    // The cast holds because the constructor accepts nothing but a QAbstractButton.
    return static_cast<QAbstractButton *>(widget());
}

QString KitButtonAccessible::text(QAccessible::Text t) const
{
    QAbstractButton *b = button();
    switch (t) {
    case QAccessible::Name: {
        // The first non-empty source wins: explicit name, then label, then tooltip.
        if (!b->accessibleName().isEmpty())
            return b->accessibleName();
        if (!b->text().isEmpty())
            return b->text();
        return b->toolTip(); // an icon's only words
    }
    case QAccessible::Description:
        if (!b->accessibleDescription().isEmpty())
            return b->accessibleDescription();
        // Without a label the tooltip may already be the name, and repeating it would have it read
        // out twice.
        return b->text().isEmpty() ? QString() : b->toolTip();
    default:
        return QAccessibleWidget::text(t);
    }
}

QAccessible::State KitButtonAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    QAbstractButton *b = button();
    if (b->isCheckable()) {
        s.checkable = true;
        s.checked = b->isChecked();
    }
    s.pressed = b->isDown();
    return s;
}

QStringList KitButtonAccessible::actionNames() const
{
    QStringList names;
    if (widget()->isEnabled()) {
        // The first action is the default one: pressing for plain buttons and radio entries,
        // toggling for switches and check boxes.
        const bool toggles = button()->isCheckable() && role() != QAccessible::RadioButton;
        // A checkable switch lists toggle, then press; a radio entry or plain button lists press
        // alone.
        names << (toggles ? toggleAction() : pressAction());
        if (toggles)
            names << pressAction();
    }
    return names + QAccessibleWidget::actionNames();
}

void KitButtonAccessible::doAction(const QString &actionName)
{
    // Agrees with actionNames(), which offers neither press nor toggle while the button is
    // disabled.
    if (!widget()->isEnabled())
        return;
    if (actionName == pressAction() || actionName == toggleAction())
        button()->click();
    else
        QAccessibleWidget::doAction(actionName);
}

QStringList KitButtonAccessible::keyBindingsForAction(const QString &actionName) const
{
    if (actionName == pressAction() || actionName == toggleAction())
        return {QStringLiteral("Space")};
    return QAccessibleWidget::keyBindingsForAction(actionName);
}
