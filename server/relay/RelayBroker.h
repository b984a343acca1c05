#pragma once

#include "api/RelayIssuer.h"

class RelayServer;
class RendezvousService;

// Issues relay keys: a key from the relay, sent to the device through the rendezvous service.
// Either service may be off (null), and then no key is issued.
class RelayBroker : public RelayIssuer
{
public:
    RelayBroker(RendezvousService *rendezvous, RelayServer *relay, QString relayHost, quint16 relayPort);

    std::variant<Grant, Refusal> issue(qint64 accountId, const QString &deviceId) override;

private:
    RendezvousService *m_rendezvous;
    RelayServer *m_relay;
    QString m_relayHost;
    quint16 m_relayPort;
};
