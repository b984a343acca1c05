/*
 * Turns registered factories into live objects on demand. addFactory keeps one entry per type,
 * instance finds an entry, runs its factory if no object is held yet and notes the result in the
 * creation order, and the destructor walks that order backwards. A pointer in this file holds the
 * scope that current() returns.
 */
#include "ServiceScope.h"

#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcServices, "tarvo.app.services")

namespace {
ServiceScope *g_current = nullptr;
}

ServiceScope::ServiceScope()
{
    if (!g_current)
        g_current = this;
}

ServiceScope::~ServiceScope()
{
    // An object is noted only after its factory returns. If the factory of A fetches B for the
    // first time, the order is B, A, so A is deleted while B still exists.
    for (auto it = m_creationOrder.rbegin(); it != m_creationOrder.rend(); ++it)
        delete *it;
    // A scope created while another was current never took the pointer, so its end must not clear
    // it.
    if (g_current == this)
        g_current = nullptr;
}

ServiceScope *ServiceScope::current()
{
    return g_current;
}

std::vector<std::type_index> ServiceScope::registrations() const
{
    std::vector<std::type_index> types;
    for (const Entry &e : m_entries)
        types.push_back(e.type);
    return types;
}

void ServiceScope::addFactory(std::type_index type, std::function<QObject *()> factory)
{
    auto existing = std::find_if(m_entries.begin(), m_entries.end(), [type](const Entry &e) { return e.type == type; });
    if (existing != m_entries.end()) {
        qCWarning(lcServices) << "service registered twice, keeping the first:" << type.name();
        return;
    }
    m_entries.push_back({type, std::move(factory)});
}

QObject *ServiceScope::instance(std::type_index type)
{
    auto entry = std::find_if(m_entries.begin(), m_entries.end(), [type](const Entry &e) { return e.type == type; });
    if (entry == m_entries.end()) {
        qCWarning(lcServices) << "service not registered:" << type.name();
        return nullptr;
    }
    if (!entry->instance) {
        // The factory may reach for another service, which may grow m_entries; keep the index.
        const auto index = entry - m_entries.begin();
        QObject *made = entry->factory();
        m_entries[index].instance = made;
        m_creationOrder.push_back(made);
        return made;
    }
    return entry->instance;
}

bool ServiceScope::created(std::type_index type) const
{
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [type](const Entry &e) { return e.type == type && e.instance; });
}
