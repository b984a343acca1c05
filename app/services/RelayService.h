#pragma once

#include "RendezvousMessage.h"
#include "ServicePorts.h"
#include "ServiceResult.h"

#include <QByteArray>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>

class QSslSocket;
class QTcpSocket;
class QUdpSocket;
class TokenProtector;

// The rendezvous client. A host registers its device id with the rendezvous server over UDP,
// keeps the registration alive with heartbeats from the same socket (both signed with the
// device secret its bind left in the data directory, see docs/rendezvous-protocol.md), and answers a relay
// request from the server by opening a TCP connection to the relay server, writing the key and
// handing the connection to whoever shares the screen (relayConnected()). A request that names
// its relay (several servers share the work) is followed only when it is signed with the
// device secret and fresh.
//
// Observable: changed() is emitted exactly twice per registration attempt, when it starts and
// when it ends (isRegistered already holds its new value by then); nothing else emits it.
// failed() tells each failure that is otherwise only logged, for whoever keeps count.
class RelayService : public QObject
{
    Q_OBJECT

public:
    // Both servers live on one host; the rendezvous service on a UDP port, the relay on TCP.
    static constexpr quint16 defaultServerPort = tarvo::ports::rendezvous;
    static constexpr quint16 defaultRelayPort = tarvo::ports::relay;
    static constexpr std::chrono::milliseconds defaultHeartbeatInterval{30000};
    // The server forgets a device it has heard nothing from for 90 s; a host that has heard
    // nothing back for this long registers again.
    static constexpr std::chrono::milliseconds defaultSilenceLimit{80000};

    using MessageType = tarvo::RendezvousMessage;

    enum class Failure { Registration, Heartbeat, RelayConnection };
    Q_ENUM(Failure)

    explicit RelayService(QObject *parent = nullptr);
    ~RelayService() override;

    static QString defaultServerHost();

    QString serverHost() const { return m_serverHost; }
    int serverPort() const { return m_serverPort; }
    int relayPort() const { return m_relayPort; }

    QString deviceId() const { return m_deviceId; }
    void setDeviceId(const QString &deviceId) { m_deviceId = deviceId; }

    bool isRegistered() const { return m_state == State::Registered; }
    bool isConnecting() const { return m_state == State::Connecting; }

    // Starts a registration attempt unless one is under way or the service is registered.
    // It completes on a later turn of the event loop; a failure is logged and emits failed().
    void connectToServer();

    // Stores the server host and ports for the next attempt, heartbeats and relay connections.
    // No check, no notification, no new registration. A host named by the user outranks the
    // backend's from then on; an empty one leaves the choice to useBackendHost().
    void configureServer(const QString &host, int port, int relayPort);
    bool hasConfiguredServer() const { return m_configured; }
    // The account backend's address, where the rendezvous service runs unless the user named
    // another server; ignored once one is configured.
    void useBackendHost(const QString &address);

    // Stops the heartbeats, closes every socket and drops every listener; the service stays
    // quiet for the rest of its life.
    void dispose();

    // The heartbeat period; the default suits the server's expiry, tests shorten it.
    void setHeartbeatInterval(std::chrono::milliseconds interval);
    // How long the server may stay silent before the registration is sent again; tests shorten it.
    void setSilenceLimit(std::chrono::milliseconds limit) { m_silenceLimit = limit; }

signals:
    void changed();
    void failed(RelayService::Failure failure);
    // A relay connection is open and its key sent. A receiver that takes it sets itself (or
    // anything else) as its parent; one nobody takes is closed.
    void relayConnected(QSslSocket *socket);

private:
    enum class State { Idle, Connecting, Registered, Disposed };

    struct Endpoint
    {
        QHostAddress address;
        quint16 port = 0;
    };

    void setState(State state);
    QCoro::Task<> finishRegistration();
    ServiceResult<> registerOnce();
    QByteArray signedMessage(MessageType type, const QByteArray &body) const;
    QByteArray registrationPayload() const;
    QString generatePublicKey() const;
    ServiceResult<Endpoint> serverEndpoint() const;
    void sendHeartbeat();
    void registerAgain();
    void readDatagrams();
    void handleUdpMessage(const QByteArray &bytes);
    void handleConnectRequest(const QByteArray &payload);
    void handleRelayRequest(const QByteArray &payload);
    void handleSignedRelayRequest(const QByteArray &datagram);
    void connectToRelay(const QString &key, const QString &host, int port);
    void handOver(QSslSocket *socket);

    QString m_serverHost;
    bool m_configured = false;
    int m_serverPort = defaultServerPort;
    int m_relayPort = defaultRelayPort;
    QString m_deviceId;
    QByteArray m_secret; // empty when none is kept: the datagrams then carry a MAC nobody accepts
    std::shared_ptr<TokenProtector> m_protector;
    State m_state = State::Idle;
    QPointer<QUdpSocket> m_udpSocket;
    QPointer<QTcpSocket> m_relaySocket;
    QTimer m_heartbeatTimer;
    // Since the server last answered (or the registration went out).
    QElapsedTimer m_sinceAnswer;
    std::chrono::milliseconds m_silenceLimit = defaultSilenceLimit;
};
