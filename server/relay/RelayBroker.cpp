/*
 * Turns a request to reach a device into a relay key that both the caller and the device's host
 * receive. issue checks that the device is registered, takes a key from the local relay and has
 * the host told of it; if that message cannot be sent, the key is revoked. After share(), the
 * holder of the registration decides the way: the local rendezvous service, or a JSON message over
 * the channel. In the holding process that message arrives in deliver, which checks it and passes
 * it to the host.
 */
#include "RelayBroker.h"

#include "RelayServer.h"
#include "ServerLogging.h"
#include "rendezvous/InstanceChannel.h"
#include "rendezvous/RendezvousService.h"
#include "rendezvous/SharedRegistrations.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

constexpr int maxRelayHostLength = 255;

// issueShared writes these names and deliver reads them in another process. Instances on one
// database have to agree on them, or the receiver discards the request.
const QString deviceIdField = QStringLiteral("device_id");
const QString keyField = QStringLiteral("key");
const QString relayHostField = QStringLiteral("relay_host");
const QString relayPortField = QStringLiteral("relay_port");

} // namespace

RelayBroker::RelayBroker(RendezvousService *rendezvous, RelayServer *relay, QString relayHost, quint16 relayPort,
                         QObject *parent)
    : QObject(parent)
    , m_rendezvous(rendezvous)
    , m_relay(relay)
    , m_relayHost(std::move(relayHost))
    , m_relayPort(relayPort)
{
}

void RelayBroker::share(SharedRegistrations *registrations, InstanceChannel *channel)
{
    // A non-null m_registrations is what switches issue over to issueShared.
    m_registrations = registrations;
    m_channel = channel;
    connect(channel, &InstanceChannel::received, this, &RelayBroker::deliver);
}

std::variant<QByteArray, RelayIssuer::Refusal> RelayBroker::newKey(qint64 accountId)
{
    // Callers check m_relay for null first. The reason, not the returned key, decides the outcome;
    // a full relay falls out of the switch and becomes Busy.
    RelayServer::KeyRefusal why = RelayServer::KeyRefusal::None;
    QByteArray key = m_relay->issueKey(accountId, &why);
    switch (why) {
    case RelayServer::KeyRefusal::None:
        return key;
    case RelayServer::KeyRefusal::AccountRate:
        return Refusal::TooFast;
    case RelayServer::KeyRefusal::AccountFull:
        return Refusal::AccountBusy;
    case RelayServer::KeyRefusal::Full:
        break;
    }
    return Refusal::Busy;
}

std::variant<RelayIssuer::Grant, RelayIssuer::Refusal> RelayBroker::issue(qint64 accountId, const QString &deviceId)
{
    // This comes before the check for both services, since a process with only a relay can still
    // serve devices registered with other instances.
    if (m_relay && m_registrations)
        return issueShared(accountId, deviceId);
    if (!m_rendezvous || !m_relay)
        return Refusal::ServiceOff;
    // Checked before a key is made, so that asking for an absent device costs the account none of
    // its allowance.
    if (!m_rendezvous->isRegistered(deviceId))
        return Refusal::NotRegistered;
    auto key = newKey(accountId);
    if (const auto *refusal = std::get_if<Refusal>(&key))
        return *refusal;
    const QByteArray &bytes = std::get<QByteArray>(key);
    if (!m_rendezvous->sendRelayRequest(deviceId, bytes)) {
        // Revoking frees the account's place at once instead of when the key expires. The
        // allowance spent on the key is not given back.
        m_relay->revokeKey(bytes);
        return Refusal::NotRegistered;
    }
    qCDebug(lcRelay, "relay key issued for device %s", qPrintable(deviceId));
    return Grant{m_relayHost, m_relayPort, bytes};
}

// The key is valid on this relay only, so the host is told to come here, whichever instance
// passes it the request.
std::variant<RelayIssuer::Grant, RelayIssuer::Refusal> RelayBroker::issueShared(qint64 accountId,
                                                                               const QString &deviceId)
{
    const std::optional<QString> holder = m_registrations->holder(deviceId.toLongLong());
    if (!holder)
        return Refusal::NotRegistered;
    auto key = newKey(accountId);
    if (const auto *refusal = std::get_if<Refusal>(&key))
        return *refusal;
    const QByteArray &bytes = std::get<QByteArray>(key);
    // When this process holds the registration itself, the request skips the channel. It still
    // names the relay's endpoint explicitly.
    if (*holder == m_registrations->instanceId()) {
        if (!m_rendezvous || !m_rendezvous->sendRelayRequest(deviceId, bytes, RendezvousService::RelayEndpoint{m_relayHost, m_relayPort})) {
            m_relay->revokeKey(bytes);
            return Refusal::NotRegistered;
        }
        qCDebug(lcRelay, "relay key issued for device %s", qPrintable(deviceId));
        return Grant{m_relayHost, m_relayPort, bytes};
    }
    const QJsonObject request{{deviceIdField, deviceId},
                              {keyField, QString::fromLatin1(bytes)},
                              {relayHostField, m_relayHost},
                              {relayPortField, int(m_relayPort)}};
    // The device is registered but its instance could not be asked, hence Busy and not
    // NotRegistered. Success means only that the message was posted: the holder sends no answer,
    // and a key whose host never comes simply expires.
    if (!m_channel->post(*holder, QJsonDocument(request).toJson(QJsonDocument::Compact))) {
        m_relay->revokeKey(bytes);
        return Refusal::Busy;
    }
    qCDebug(lcRelay, "relay key issued for device %s, passed to instance %s", qPrintable(deviceId),
            qPrintable(*holder));
    return Grant{m_relayHost, m_relayPort, bytes};
}

void RelayBroker::deliver(const QByteArray &payload)
{
    // At most 18 digits without a leading zero, so the number fits a qint64: 42 passes, 0 and 042
    // do not.
    static const QRegularExpression deviceForm(QStringLiteral("^[1-9][0-9]{0,17}$"));
    // Malformed JSON gives an empty object. Its missing fields read as empty strings and port 0,
    // which the check below turns away.
    const QJsonObject request = QJsonDocument::fromJson(payload).object();
    const QString deviceId = request.value(deviceIdField).toString();
    const QString key = request.value(keyField).toString();
    const QString relayHost = request.value(relayHostField).toString();
    const int relayPort = request.value(relayPortField).toInt();
    if (!deviceForm.match(deviceId).hasMatch() || key.isEmpty() || key.size() > RelayServer::keyLength()
        || relayHost.isEmpty() || relayHost.size() > maxRelayHostLength || relayPort <= 0 || relayPort > 65535) {
        qCWarning(lcRelay, "ignored a relay request from another instance that is not one");
        return;
    }
    if (!m_rendezvous
        || !m_rendezvous->sendRelayRequest(deviceId, key.toLatin1(),
                                          RendezvousService::RelayEndpoint{relayHost, quint16(relayPort)})) {
        // The registration may have gone since the other instance looked it up. That instance is
        // not told.
        qCInfo(lcRelay, "relay request from another instance for device %s, which is not registered here",
               qPrintable(deviceId));
        return;
    }
    qCDebug(lcRelay, "relay request from another instance sent to device %s", qPrintable(deviceId));
}
