#pragma once

#include "DatagramRate.h"
#include "RendezvousTable.h"
#include "RendezvousMessage.h"
#include "ServicePorts.h"

#include <QObject>
#include <QTimer>

class QUdpSocket;

// The UDP rendezvous service. A host registers (type 1, a JSON object naming its device id)
// and keeps the registration alive with heartbeats (type 2, the device id as text); the service
// answers each with a single type byte. It never answers anything else, and never with more
// bytes than it received, so it cannot be used to reflect or amplify traffic. It sends a
// registered host a relay request (type 4, the key) when the account asks for a relay.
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
    };

    static constexpr quint16 defaultPort = tarvo::ports::rendezvous;
    static constexpr int maxDatagramBytes = 1024;
    static constexpr int maxDeviceIdLength = 64;
    static constexpr int maxPublicKeyLength = 256;

    explicit RendezvousService(const Limits &limits, QObject *parent = nullptr);

    // Binds the UDP socket; returns the port, 0 on failure with *error set.
    quint16 listen(const QHostAddress &address, quint16 port, QString *error);

    bool isRegistered(const QString &deviceId) const;
    // Sends the registered device a relay request carrying the key; false when it is not registered.
    bool sendRelayRequest(const QString &deviceId, const QByteArray &key);

private:
    void readDatagrams();
    void handle(const QByteArray &datagram, const RendezvousTable::Endpoint &source, qint64 nowMs);
    bool handleRegistration(const QByteArray &payload, const RendezvousTable::Endpoint &source, qint64 nowMs);
    void reply(tarvo::RendezvousMessage type, const RendezvousTable::Endpoint &to);

    Limits m_limits;
    QUdpSocket *m_socket;
    RendezvousTable m_table;
    DatagramRate m_rate;
    QTimer m_sweep;
    qint64 m_refusedWhileFull = 0;
};
