#pragma once

#include "api/RelayIssuer.h"

#include <QObject>

class InstanceChannel;
class RelayServer;
class RendezvousService;
class SharedRegistrations;

// Issues relay keys: a key from this process's relay, sent to the device through the rendezvous
// service. Either service may be off (null), and then no key is issued here.
//
// With registrations shared among several server processes (share()), the device's host may
// be registered with another instance: the key is still issued on this relay, and the holding
// instance is asked over the database to send the host a relay request naming this relay
// (docs/rendezvous-protocol.md, "Several instances"). Requests that other instances post here
// are sent on to the hosts registered with this process.
class RelayBroker : public QObject, public RelayIssuer
{
    Q_OBJECT
public:
    RelayBroker(RendezvousService *rendezvous, RelayServer *relay, QString relayHost, quint16 relayPort,
                QObject *parent = nullptr);

    // Shares registrations and relay requests with the other instances; both must outlive this.
    void share(SharedRegistrations *registrations, InstanceChannel *channel);

    std::variant<Grant, Refusal> issue(qint64 accountId, const QString &deviceId) override;

private:
    std::variant<QByteArray, Refusal> newKey(qint64 accountId);
    std::variant<Grant, Refusal> issueShared(qint64 accountId, const QString &deviceId);
    // A relay request another instance posted for a host registered here.
    void deliver(const QByteArray &payload);

    RendezvousService *m_rendezvous;
    RelayServer *m_relay;
    QString m_relayHost;
    quint16 m_relayPort;
    SharedRegistrations *m_registrations = nullptr;
    InstanceChannel *m_channel = nullptr;
};
