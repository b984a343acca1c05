#pragma once

#include "DatagramRate.h"
#include "RendezvousTable.h"
#include "RendezvousMessage.h"
#include "ReplayGuard.h"
#include "ServicePorts.h"

#include <QObject>
#include <QTimer>

#include <optional>

class DeviceSecrets;
class QUdpSocket;
class RegistrationListener;

// The UDP rendezvous service. A host registers (type 1) and keeps the registration alive with
// heartbeats (type 2), both signed with its device secret (docs/rendezvous-protocol.md); the
// service answers each accepted one with its single type byte. A datagram is checked whole
// before anything is recorded: its form, its timestamp, its MAC under the device's secret and
// its nonce; anything else is ignored without an answer, and never with more bytes than it
// received, so the service cannot be used to reflect or amplify traffic. It sends a registered
// host a relay request (type 4, the key) when the account asks for a relay, only ever to the
// address an accepted registration came from. When the request names the relay to use (several
// instances share a database, and the key is valid on one relay only), it is signed with the
// device's secret (type 6), so that nobody else can send a host to a relay of their choosing.
class RendezvousService : public QObject
{
    Q_OBJECT
public:
    struct Limits
    {
        int maxDevices = 50000;
        int datagramsPerAddressPerSecond = 20;
        int maxAddressesPerSecond = 65536;
        qint64 deviceLifetimeMs = 90 * 1000;
        int replayCapacity = 262144; // nonces remembered in all
        int noncesPerDevice = 256;   // within twice the time window
    };

    static constexpr quint16 defaultPort = tarvo::ports::rendezvous;
    static constexpr int maxDatagramBytes = 1024;
    static constexpr int maxPublicKeyLength = 256;

    // `secrets` answers which secret signs each device's datagrams; it must outlive the service.
    RendezvousService(const Limits &limits, DeviceSecrets *secrets, QObject *parent = nullptr);

    // Binds the UDP socket; returns the port, 0 on failure with *error set.
    quint16 listen(const QHostAddress &address, quint16 port, QString *error);

    struct RelayEndpoint
    {
        QString host;
        quint16 port = 0;
    };

    bool isRegistered(const QString &deviceId) const;
    // Sends the registered device a relay request carrying the key; false when it is not
    // registered (or, with a relay named, its secret cannot be had now). Without `relay`, the
    // bare key (type 4): the host uses the relay it is configured with. With it, the signed
    // request that names the relay (type 6).
    bool sendRelayRequest(const QString &deviceId, const QByteArray &key,
                          const std::optional<RelayEndpoint> &relay = std::nullopt);
    // The devices registered right now.
    QList<qint64> registeredDevices() const;
    // Told of every registration taken and every device forgotten; it must outlive the service.
    void setRegistrationListener(RegistrationListener *listener) { m_listener = listener; }

private:
    // Why datagrams were ignored, summed up once per sweep.
    struct Refusals
    {
        qint64 malformed = 0;
        qint64 stale = 0;
        qint64 unknownDevice = 0;
        qint64 deferred = 0;
        qint64 forged = 0;
        qint64 replayed = 0;
        qint64 tableFull = 0;
        qint64 total() const { return malformed + stale + unknownDevice + deferred + forged + replayed + tableFull; }
    };
    struct Claim
    {
        qint64 deviceId = 0;
        QString publicKey;
    };

    void readDatagrams();
    void handle(const QByteArray &datagram, const RendezvousTable::Endpoint &source, qint64 nowMs);
    // The device a datagram speaks for, when its body has the form its type requires.
    static std::optional<Claim> claimOf(tarvo::RendezvousMessage type, const QByteArray &body);
    // True when the datagram is fresh, signed with the device's secret and not seen before.
    bool authentic(const QByteArray &datagram, qint64 deviceId, qint64 timestamp, const QByteArray &nonce,
                   qint64 nowMs);
    void record(tarvo::RendezvousMessage type, const Claim &claim, const RendezvousTable::Endpoint &source,
                qint64 nowMs);
    void reply(tarvo::RendezvousMessage type, const RendezvousTable::Endpoint &to);
    void sweep();
    void tellForgotten(const QStringList &deviceIds);
    QByteArray signedRelayRequest(const QString &deviceId, const QByteArray &key, const RelayEndpoint &relay);

    Limits m_limits;
    DeviceSecrets *m_secrets;
    RegistrationListener *m_listener = nullptr;
    QUdpSocket *m_socket;
    RendezvousTable m_table;
    DatagramRate m_rate;
    ReplayGuard m_replay;
    QTimer m_sweep;
    Refusals m_refusals;
};
