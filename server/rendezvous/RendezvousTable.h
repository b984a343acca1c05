#pragma once

#include <QHash>
#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <optional>

// The devices registered with the rendezvous service, in memory only: where each one's
// datagrams come from, the key text it announced and when it was last heard from. The table
// has a fixed capacity and forgets a device that has been silent for longer than its lifetime.
class RendezvousTable
{
public:
    struct Endpoint
    {
        QHostAddress address;
        quint16 port = 0;
        bool operator==(const Endpoint &other) const = default;
    };

    struct Entry
    {
        Endpoint source;
        QString publicKey;
        qint64 lastSeenMs = 0;
    };

    RendezvousTable(int capacity, qint64 lifetimeMs);

    // Records or replaces a registration. False when the table is full and the device is new.
    // Silent devices dropped to make room are appended to *expired when given.
    bool registerDevice(const QString &deviceId, const Endpoint &source, const QString &publicKey, qint64 nowMs,
                        QStringList *expired = nullptr);
    // Refreshes a registered device; only its registered source may do so.
    bool heartbeat(const QString &deviceId, const Endpoint &source, qint64 nowMs);
    // A device still alive at nowMs.
    std::optional<Entry> find(const QString &deviceId, qint64 nowMs) const;
    // Drops every device silent for longer than the lifetime; returns how many, and appends
    // their ids to *removed when given.
    int expire(qint64 nowMs, QStringList *removed = nullptr);
    // The ids of the devices alive at nowMs.
    QStringList devices(qint64 nowMs) const;

    int size() const { return int(m_entries.size()); }

private:
    bool alive(const Entry &entry, qint64 nowMs) const;

    int m_capacity;
    qint64 m_lifetimeMs;
    QHash<QString, Entry> m_entries;
};
