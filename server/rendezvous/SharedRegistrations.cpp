#include "SharedRegistrations.h"

#include "RendezvousService.h"
#include "ServerLogging.h"
#include "store/Store.h"

#include <QDateTime>

#include <algorithm>

namespace {

qint64 nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

} // namespace

SharedRegistrations::SharedRegistrations(Store &store, QString instanceId, qint64 lifetimeMs,
                                         RendezvousService *rendezvous, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_instanceId(std::move(instanceId))
    , m_lifetimeMs(std::max<qint64>(lifetimeMs, 1000))
    , m_rendezvous(rendezvous)
{
    connect(&m_renew, &QTimer::timeout, this, &SharedRegistrations::renew);
}

SharedRegistrations::~SharedRegistrations()
{
    if (!m_renew.isActive())
        return;
    try {
        m_store.dropInstance(m_instanceId);
    } catch (const StoreError &e) {
        qCWarning(lcRendezvous, "cannot drop instance %s: %s", qPrintable(m_instanceId), e.what());
    }
}

bool SharedRegistrations::start(QString *error)
{
    const qint64 now = nowSeconds();
    try {
        // Rows under this id are from an earlier process: whatever it held, this one does not.
        m_store.dropInstance(m_instanceId);
        m_store.renewInstance(m_instanceId, now, now + (m_lifetimeMs + 999) / 1000);
    } catch (const StoreError &e) {
        *error = QString::fromUtf8(e.what());
        return false;
    }
    m_renew.start(int(m_lifetimeMs / 3));
    return true;
}

std::optional<QString> SharedRegistrations::holder(qint64 deviceId)
{
    return m_store.registrationHolder(deviceId, nowSeconds());
}

void SharedRegistrations::registered(qint64 deviceId)
{
    m_unforgotten.remove(deviceId);
    try {
        m_store.recordRegistration(deviceId, m_instanceId, nowSeconds());
    } catch (const StoreError &e) {
        qCWarning(lcRendezvous, "cannot share the registration of device %lld: %s", deviceId, e.what());
        m_restore = true;
    }
}

void SharedRegistrations::forgotten(const QList<qint64> &deviceIds)
{
    for (const qint64 deviceId : deviceIds)
        m_unforgotten.insert(deviceId);
    int failed = 0;
    for (auto it = m_unforgotten.begin(); it != m_unforgotten.end();) {
        try {
            m_store.dropRegistration(*it, m_instanceId);
            it = m_unforgotten.erase(it);
        } catch (const StoreError &) {
            ++failed;
            ++it;
        }
    }
    if (failed)
        qCWarning(lcRendezvous, "cannot drop %d shared registrations yet", failed);
}

void SharedRegistrations::renew()
{
    const qint64 now = nowSeconds();
    try {
        if (!m_store.renewInstance(m_instanceId, now, now + (m_lifetimeMs + 999) / 1000)) {
            qCWarning(lcRendezvous, "instance %s was taken for dead; sharing its registrations again",
                      qPrintable(m_instanceId));
            m_restore = true;
        }
        if (const int dropped = m_store.dropExpiredInstances(now))
            qCInfo(lcRendezvous, "%d silent server instances dropped with their registrations", dropped);
    } catch (const StoreError &e) {
        qCWarning(lcRendezvous, "cannot renew instance %s: %s", qPrintable(m_instanceId), e.what());
        return;
    }
    if (m_restore)
        restore(now);
    if (!m_unforgotten.isEmpty())
        forgotten({});
}

void SharedRegistrations::restore(qint64 now)
{
    const QList<qint64> held = m_rendezvous ? m_rendezvous->registeredDevices() : QList<qint64>();
    try {
        m_store.restoreRegistrations(m_instanceId, std::vector<qint64>(held.cbegin(), held.cend()), now);
        m_restore = false;
    } catch (const StoreError &e) {
        qCWarning(lcRendezvous, "cannot share %lld registrations again yet: %s", qint64(held.size()), e.what());
    }
}
