#include "RelayBroker.h"

#include "RelayServer.h"
#include "ServerLogging.h"
#include "rendezvous/RendezvousService.h"

RelayBroker::RelayBroker(RendezvousService *rendezvous, RelayServer *relay, QString relayHost, quint16 relayPort)
    : m_rendezvous(rendezvous)
    , m_relay(relay)
    , m_relayHost(std::move(relayHost))
    , m_relayPort(relayPort)
{
}

std::variant<RelayIssuer::Grant, RelayIssuer::Refusal> RelayBroker::issue(qint64 accountId, const QString &deviceId)
{
    if (!m_rendezvous || !m_relay)
        return Refusal::ServiceOff;
    if (!m_rendezvous->isRegistered(deviceId))
        return Refusal::NotRegistered;
    RelayServer::KeyRefusal why = RelayServer::KeyRefusal::None;
    QByteArray key = m_relay->issueKey(accountId, &why);
    switch (why) {
    case RelayServer::KeyRefusal::None:
        break;
    case RelayServer::KeyRefusal::AccountRate:
        return Refusal::TooFast;
    case RelayServer::KeyRefusal::AccountFull:
        return Refusal::AccountBusy;
    case RelayServer::KeyRefusal::Full:
        return Refusal::Busy;
    }
    if (!m_rendezvous->sendRelayRequest(deviceId, key))
        return Refusal::NotRegistered;
    qCDebug(lcRelay, "relay key issued for device %s", qPrintable(deviceId));
    return Grant{m_relayHost, m_relayPort, std::move(key)};
}
