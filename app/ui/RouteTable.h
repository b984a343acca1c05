#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// Named routes: each name maps to a factory that builds a fresh page every time it is opened.
class RouteTable
{
public:
    using Factory = std::function<QWidget *()>;

    void add(const QString &name, Factory factory);
    bool contains(const QString &name) const;
    QStringList names() const;
    // A new page for the route, or null for an unknown name.
    QWidget *build(const QString &name) const;

private:
    QHash<QString, Factory> m_factories;
};
