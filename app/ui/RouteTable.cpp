/*
 * Maps route names to page factories; adding a name again replaces its factory, and build() runs
 * the factory on each call.
 */
#include "RouteTable.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcRoutes, "tarvo.ui.routes")

void RouteTable::add(const QString &name, Factory factory)
{
    m_factories.insert(name, std::move(factory));
}

bool RouteTable::contains(const QString &name) const
{
    return m_factories.contains(name);
}

QStringList RouteTable::names() const
{
    QStringList names = m_factories.keys();
    // QHash keeps no stable order, so sorting makes the result predictable.
    names.sort();
    return names;
}

QWidget *RouteTable::build(const QString &name) const
{
    const auto it = m_factories.constFind(name);
    if (it == m_factories.constEnd()) {
        qCWarning(lcRoutes) << "unknown route" << name;
        return nullptr;
    }
    return (*it)();
}
