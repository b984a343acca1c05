#pragma once

#include <QObject>

#include <functional>
#include <typeindex>
#include <vector>

// The app-wide services. Each is registered with a factory, in order, and built on its first
// access; it then lives until the scope ends, which deletes the built ones newest first so a
// service may use an older one while it shuts down. The first scope alive is the app-wide one
// that pages reach through ServiceScope::current() or service<T>().
class ServiceScope
{
public:
    ServiceScope();
    ~ServiceScope();
    ServiceScope(const ServiceScope &) = delete;
    ServiceScope &operator=(const ServiceScope &) = delete;

    static ServiceScope *current();

    template<class T>
    void add(std::function<T *()> factory)
    {
        addFactory(typeid(T), [factory = std::move(factory)]() -> QObject * { return factory(); });
    }

    // The service of type T, built now if this is its first access; null when T is not registered.
    template<class T>
    T *get()
    {
        return static_cast<T *>(instance(typeid(T)));
    }

    template<class T>
    bool isCreated() const
    {
        return created(typeid(T));
    }

    // Registered services in registration order (type names, for diagnostics).
    std::vector<std::type_index> registrations() const;

private:
    struct Entry
    {
        std::type_index type;
        std::function<QObject *()> factory;
        QObject *instance = nullptr;
    };

    void addFactory(std::type_index type, std::function<QObject *()> factory);
    QObject *instance(std::type_index type);
    bool created(std::type_index type) const;

    std::vector<Entry> m_entries;
    std::vector<QObject *> m_creationOrder;
};

// The app-wide service of type T (created on first access); null without a scope.
template<class T>
T *service()
{
    ServiceScope *scope = ServiceScope::current();
    return scope ? scope->get<T>() : nullptr;
}
