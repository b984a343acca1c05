#pragma once

#include "api/DeviceSecretListener.h"

#include <QByteArray>
#include <QHash>

#include <optional>

class Store;

// The devices' rendezvous secrets as the rendezvous service needs them: one look-up per
// datagram, answered from memory. What is not in memory is read from the store, at most
// `lookupsPerSecond` times a second, so that datagrams naming devices nobody knows cannot turn
// into a query each; devices without a secret are remembered as such for a while too. At most
// `capacity` devices are kept. A bind that replaces a secret drops the device at once.
class DeviceSecrets : public DeviceSecretListener
{
public:
    struct Limits
    {
        int capacity = 65536;
        int lookupsPerSecond = 200;
        qint64 knownLifetimeMs = 10 * 60 * 1000; // a secret held this long is read again
        qint64 unknownLifetimeMs = 60 * 1000;
    };

    enum class Outcome { Found, Unknown, Deferred };

    DeviceSecrets(Store &store, const Limits &limits);

    // The device's secret. Unknown: no such device, or it has none; Deferred: not in memory and
    // no look-up left this second (or the store failed), so nothing can be said now.
    Outcome find(qint64 deviceId, qint64 nowMs, QByteArray *secret);

    void secretReplaced(qint64 deviceId) override;

    int size() const { return int(m_entries.size()); }

private:
    struct Entry
    {
        std::optional<QByteArray> secret;
        qint64 expiresMs = 0;
    };

    bool takeLookup(qint64 nowMs);
    void makeRoom();

    Store &m_store;
    Limits m_limits;
    QHash<qint64, Entry> m_entries;
    double m_lookupTokens;
    qint64 m_lookupRefilledMs = -1;
};
