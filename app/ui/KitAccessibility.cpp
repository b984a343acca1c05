#include "KitAccessibility.h"

#include "KitButtonAccessible.h"

#include <QAbstractButton>
#include <QHash>
#include <QWidget>

namespace {

QHash<QString, QAccessible::Role> &roles()
{
    // The kit's own controls; other kit files add theirs through registerButtonRole().
    static QHash<QString, QAccessible::Role> table{
        {QStringLiteral("PillButton"), QAccessible::Button},      {QStringLiteral("IconButton"), QAccessible::Button},
        {QStringLiteral("Switch"), QAccessible::Button},          {QStringLiteral("CheckBox"), QAccessible::CheckBox},
        {QStringLiteral("RadioEntry"), QAccessible::RadioButton},
    };
    return table;
}

// Asked once per class of the object's meta-object chain, most derived first.
QAccessibleInterface *kitFactory(const QString &className, QObject *object)
{
    const auto role = roles().constFind(className);
    if (role == roles().constEnd())
        return nullptr;
    auto *button = qobject_cast<QAbstractButton *>(object);
    return button ? new KitButtonAccessible(button, *role) : nullptr;
}

} // namespace

namespace KitAccessibility {

void install()
{
    static const bool installed = [] {
        QAccessible::installFactory(kitFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

void registerButtonRole(const char *className, QAccessible::Role role)
{
    roles().insert(QString::fromLatin1(className), role);
}

} // namespace KitAccessibility
