/*
 * Gives navigation destinations their own accessibility interface. Once install() has registered
 * the factory, Qt calls it with a class name and an object, and it answers with a tab or with null
 * to let Qt look further. The tab reads its label and checked state from the button at each query,
 * so it keeps no state to update.
 */
#include "AccessibleTab.h"

#include <QAbstractButton>

namespace {
QAccessibleInterface *tabFactory(const QString &className, QObject *object)
{
    // isWidgetType() proves only that the object is a widget; the cast relies on
    // NavigationDestination deriving from QAbstractButton.
    if (className == QLatin1String("NavigationDestination") && object && object->isWidgetType())
        return new AccessibleTab(static_cast<QAbstractButton *>(object));
    return nullptr;
}
} // namespace

AccessibleTab::AccessibleTab(QAbstractButton *button)
    : QAccessibleWidget(button, QAccessible::PageTab)
{
}

void AccessibleTab::install()
{
    static const bool installed = [] {
        QAccessible::installFactory(tabFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

QAbstractButton *AccessibleTab::button() const
{
    return static_cast<QAbstractButton *>(widget());
}

QString AccessibleTab::text(QAccessible::Text t) const
{
    if (t == QAccessible::Name) {
        const QString name = widget()->accessibleName();
        return name.isEmpty() ? button()->text() : name;
    }
    return QAccessibleWidget::text(t);
}

QAccessible::State AccessibleTab::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    s.selectable = true;
    s.selected = button()->isChecked();
    s.checkable = true;
    s.checked = button()->isChecked();
    return s;
}

QStringList AccessibleTab::actionNames() const
{
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
}

void AccessibleTab::doAction(const QString &actionName)
{
    // click() takes the same path as a mouse click, so the button's signals fire and a disabled
    // button ignores it.
    if (actionName == pressAction())
        button()->click();
    else
        QAccessibleWidget::doAction(actionName);
}
