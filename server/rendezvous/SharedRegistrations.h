#pragma once

#include "RegistrationListener.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <optional>

class RendezvousService;
class Store;

// This process's rendezvous registrations, shared with the other server processes on the same
// database (docs/rendezvous-protocol.md, "Several instances"): the database says which instance
// holds each device's registration, so that a relay request made at any instance reaches the
// one whose socket the host's NAT knows.
//
// Writes stay few whatever the heartbeats do: a row when a device registers and a delete when
// this process forgets it, plus the instance's own row renewed every third of the lifetime. A
// registration row lives as long as the instance that holds it (the row cascades away with
// it); heartbeats write nothing. Every instance drops the instances whose time ran out, so a
// process that dies leaves nothing behind for longer than the lifetime. An instance that finds
// its own row gone (it was taken for dead while stalled) writes its registrations again.
class SharedRegistrations : public QObject, public RegistrationListener
{
    Q_OBJECT
public:
    // `rendezvous` (may be null when this process takes no registrations) must outlive this.
    SharedRegistrations(Store &store, QString instanceId, qint64 lifetimeMs, RendezvousService *rendezvous,
                        QObject *parent = nullptr);
    // Drops this instance's row and with it its registrations, so that a clean stop is seen at once.
    ~SharedRegistrations() override;

    // Forgets what an earlier process with the same id left and marks this one alive; false,
    // with *error, when the database fails.
    bool start(QString *error);

    const QString &instanceId() const { return m_instanceId; }
    // The live instance that holds the device's registration, if any; throws StoreError.
    std::optional<QString> holder(qint64 deviceId);

    void registered(qint64 deviceId) override;
    void forgotten(const QList<qint64> &deviceIds) override;

private:
    void renew();
    void restore(qint64 now);

    Store &m_store;
    QString m_instanceId;
    qint64 m_lifetimeMs;
    RendezvousService *m_rendezvous;
    QTimer m_renew;
    bool m_restore = false;     // a write failed or the row was lost: write every registration again
    QSet<qint64> m_unforgotten; // deletes that failed, tried again at the next renewal
};
