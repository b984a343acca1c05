#pragma once

#include <QAccessible>
#include <QWidget>

#include <functional>

// Walks what assistive technology sees below `root`, the way a screen reader or an automation
// tool does: through accessible interfaces only, never through widget pointers.
inline QAccessibleInterface *findAccessible(QAccessibleInterface *root,
                                            const std::function<bool(QAccessibleInterface *)> &match)
{
    if (!root)
        return nullptr;
    if (match(root))
        return root;
    for (int i = 0; i < root->childCount(); ++i) {
        if (QAccessibleInterface *found = findAccessible(root->child(i), match))
            return found;
    }
    return nullptr;
}

// The first visible control under `root` whose name is `name` and whose role is `role`.
inline QAccessibleInterface *findControl(QWidget *root, const QString &name, QAccessible::Role role)
{
    return findAccessible(QAccessible::queryAccessibleInterface(root), [&](QAccessibleInterface *i) {
        return i->role() == role && i->text(QAccessible::Name) == name && !i->state().invisible;
    });
}

// Any visible control under `root` named `name`, whatever its role.
inline QAccessibleInterface *findNamed(QWidget *root, const QString &name)
{
    return findAccessible(QAccessible::queryAccessibleInterface(root), [&](QAccessibleInterface *i) {
        return i->text(QAccessible::Name) == name && !i->state().invisible;
    });
}

// Runs the control's default action (the first it offers), as an assistive tool does.
inline bool pressAccessible(QAccessibleInterface *control)
{
    QAccessibleActionInterface *actions = control ? control->actionInterface() : nullptr;
    if (!actions || actions->actionNames().isEmpty())
        return false;
    actions->doAction(actions->actionNames().first());
    return true;
}
